// The camera soak: the main sheet runs the simulated camera as the program
// does while faults come one after the other: unplug and replug (also the
// moment a start ends), dropped replies, failed image and reply reads of
// every length from 1 to 20, bad packets, and stop and start. After each,
// tracking must resume by itself; now and then the sheet is shut down in
// the middle of a fault, and that must finish within its bound.
//
// It runs for ORVANE_SOAK_SECONDS (90 by default) and has its own label,
// "soak": ctest -L soak.
#include <string>
#include <vector>

#include "simcam/imaging/packets.h"
#include "simcam/imaging/render.h"
#include "soak_rounds.h"

namespace {

using namespace std::chrono_literals;
using namespace sheet_test;

class CameraSoak : public soak::SoakTest {
protected:
    // The packets a camera must survive: each of the encoder's faults.
    std::vector<std::vector<std::uint8_t>> BadPackets()
    {
        namespace im = simcam::imaging;
        const im::Image image = im::Render(std::vector<im::Disc>{{320.5, 240.5, 6, 255}}, 640, 480);
        std::vector<std::vector<std::uint8_t>> out;
        for (int k = 0; k < 5; ++k) {
            im::PacketParams p;
            p.revision = device->model().revision;
            p.frameId = static_cast<std::uint8_t>(200 + k);
            p.faults.badHeaderCheck = k == 0;
            p.faults.badFooterCheck = k == 1;
            p.faults.highHeaderBits = k == 2;
            p.faults.truncate = k == 3 ? 7 : 0;
            p.faults.pad = k == 4 ? 9 : 0;
            out.push_back(im::EncodePacket(image, p));
        }
        out.push_back({0x01, 0x02, 0x03});            // shorter than a header
        out.push_back({0x00, 0x00, 0x00, 0x00, 0xFF}); // a header and one stray byte
        return out;
    }

    void Replug(bool rightAfterStart)
    {
        hub.unplugGeneric(devicePath);
        Eventually([&] { return !sheet->CameraThread().DevicePresent(); });
        hub.replugGeneric(devicePath);
        if (rightAfterStart) {
            Eventually([&] { return sheet->CameraThread().CameraStarted(); });
            hub.unplugGeneric(devicePath);
            Eventually([&] { return !sheet->CameraThread().DevicePresent(); });
            hub.replugGeneric(devicePath);
        }
    }

    // Injects fault `kind` (its `n`-th use); returns its name.
    std::string Inject(int kind, int n)
    {
        const int length = n % 20 + 1;
        switch (kind) {
        case 0:
            Replug(false);
            return "unplug";
        case 1:
            Replug(true);
            return "unplug after a start";
        case 2:
            // Replies lost while the camera thread reads the status: one loss
            // is resent, two end in the watchdog's kill.
            device->dropReplies(n % 3 + 1);
            sheet->CameraThread().RequestRead(CCameraThread::kReadStatus);
            sheet->CameraThread().Wake();
            return "dropped replies";
        case 3:
            // Replies lost while the camera starts: the start may fail and is tried again.
            device->dropReplies(n % 3 + 1);
            sheet->CameraThread().Suspend();
            sheet->CameraThread().Resume();
            return "dropped replies at a start";
        case 4:
            device->failReads(length, simcam::Path::Image);
            return "failed image reads";
        case 5:
            device->failReads(length, simcam::Path::Reply);
            return "failed reply reads";
        case 6:
            for (const auto& packet : BadPackets())
                device->pushImagePacket(packet);
            return "bad packets";
        default:
            sheet->CameraThread().Suspend();
            sheet->CameraThread().Resume();
            return "stop and start";
        }
    }
};

TEST_F(CameraSoak, TrackingResumesAfterEveryFaultAndEveryShutdownEndsInTime)
{
    soak::Rounds rounds = SheetRounds();
    rounds.kinds = 8;
    rounds.inject = [this](int kind, int n) { return Inject(kind, n); };
    rounds.restart = [this] {
        device->dropReplies(0);
        Restart();
    };
    soak::Run("camera soak", 90, rounds);
}

} // namespace
