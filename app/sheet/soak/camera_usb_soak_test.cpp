// The camera soak over USB: the main sheet runs a camera through the real
// libusb, the simulated camera served as a USB device by the USB test bed
// (testing/usb_bed.h; this program runs again under umockdev's preload at
// start), while faults come one after the other: unplug and replug, a quick
// replug, a stalled image pipe, babble and a packet held half on the wire,
// failed image and reply reads of every length from 1 to 20, dropped
// replies, and stop and start. After each, tracking must resume by itself;
// now and then the sheet is shut down in the middle of a fault, and that
// must finish within its bound.
//
// It runs for ORVANE_SOAK_SECONDS (60 by default) with the label "soak".
#include <fstream>
#include <memory>
#include <string>

#include "platform/usb/libusb_backend.h"
#include "soak_rounds.h"
#include "testing/usb_bed.h"

namespace {

using namespace std::chrono_literals;
using testing_support::UsbBed;

constexpr const char* kPort = "1-2";

class UsbCameraSoak : public soak::SoakTest {
protected:
    std::string AttachCamera() override
    {
        bed = UsbBed::Inherited();
        if (bed == nullptr)
            return {};
        // It starts unconfigured: every plug loads the FPGA image over USB.
        testing_support::WriteCameraImage(dir.path());
        bed->add(kPort, "revision=8 fpga=unconfigured scene=still");
        backend = platform::usb::makeLibusbBackend({{testing_support::kBedVendor, testing_support::kBedProduct}});
        Orvane::CameraManager::SetDefaultBackend(backend.get());
        return std::string("usb:") + kPort;
    }
    platform::usb::Backend& CameraBackend() override
    {
        if (backend)
            return *backend;
        return hub;
    }
    void ShowScene() override {}  // the bed's camera shows a still head

    void SetUp() override
    {
        ASSERT_NE(UsbBed::Inherited(), nullptr) << "the USB test bed did not start";
        soak::SoakTest::SetUp();
    }
    void TearDown() override
    {
        soak::SoakTest::TearDown();
        backend.reset();
        if (bed != nullptr)
            bed->command(std::string("remove ") + kPort);
    }

    bool Bed(const std::string& command)
    {
        const std::string answer = bed->command(command);
        EXPECT_EQ(answer.rfind("ok", 0), 0u) << command << ": " << answer;
        return answer.rfind("ok", 0) == 0;
    }

    // Injects fault `kind` (its `n`-th use); returns its name.
    std::string Inject(int kind, int n)
    {
        const std::string length = std::to_string(n % 20 + 1);
        const std::string port = kPort;
        switch (kind) {
        case 0:
            Bed("unplug " + port);
            Eventually([&] { return !sheet->CameraThread().DevicePresent(); });
            Bed("replug " + port);
            return "unplug";
        case 1:
            Bed("quick-replug " + port);
            return "quick replug";
        case 2:
            Bed("fault " + port + " 82 stall");
            return "stalled image pipe";
        case 3:
            Bed("fault " + port + " 82 babble");
            Bed("wire " + port + " 82 1024 40");
            return "babble, a slow packet";
        case 4:
            Bed("camera " + port + " fail-image-reads " + length);
            return "failed image reads";
        case 5:
            Bed("camera " + port + " fail-reads " + length);
            return "failed reply reads";
        case 6:
            // Replies lost while the camera thread reads the status.
            Bed("camera " + port + " drop-replies " + std::to_string(n % 3 + 1));
            sheet->CameraThread().RequestRead(CCameraThread::kReadStatus);
            sheet->CameraThread().Wake();
            return "dropped replies";
        default:
            sheet->CameraThread().Suspend();
            sheet->CameraThread().Resume();
            return "stop and start";
        }
    }

    UsbBed* bed = nullptr;
    std::unique_ptr<platform::usb::LibusbBackend> backend;
};

TEST_F(UsbCameraSoak, TrackingResumesAfterEveryFaultAndEveryShutdownEndsInTime)
{
    soak::Rounds rounds = SheetRounds();
    rounds.kinds = 8;
    rounds.inject = [this](int kind, int n) { return Inject(kind, n); };
    rounds.restart = [this] {
        bed->command(std::string("camera ") + kPort + " drop-replies 0");
        Restart();
    };
    soak::Run("camera soak over USB", 60, rounds);
}

} // namespace

int main(int argc, char** argv)
{
    testing_support::RunUnderUsbBed(argc, argv, USB_BED_PATH);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
