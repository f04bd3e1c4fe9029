// The generic-driver classes: error texts, opening, pipe threads, writes.
#include <gtest/gtest.h>

#include <cstring>

#include "camera/usbio.h"
#include "camera_fixture.h"
#include "testing/test_clock.h"

using namespace camera_test;
namespace usb = platform::usb;

TEST(CUsbIoErrors, TextsAndTruncation)
{
    char buf[200];
    struct Row {
        unsigned code;
        const char* text;
    } rows[] = {
        {0, "Error code 0x00000000: No error."},
        {0xE0000004, "Error code 0xE0000004: HC Error: stall PID."},
        {0xE8001000, "Error code 0xE8001000: USBD Error: Insufficient resources."},
        {0xE0050000, "Error code 0xE0050000: USBD Error: ISO not accessed, submitted too late."},
        {0xE000101C, "Error code 0xE000101C: API Version does not match."},
        {0xE0001107, "Error code 0xE0001107: The handle is already opened."},
        {0xE000101E, "Error code 0xE000101E: Windows system error code."},
        {5, "Error code 0x00000005: Windows system error code."},
    };
    for (const auto& r : rows)
        EXPECT_STREQ(CUsbIo::FormatErrorText(buf, sizeof buf, r.code), r.text);
    char small[10];
    std::memset(small, 'x', sizeof small);
    CUsbIo::FormatErrorText(small, sizeof small, 0);
    EXPECT_STREQ(small, "Error cod");
    char one[1] = {'x'};
    CUsbIo::FormatErrorText(one, 1, 0);
    EXPECT_EQ(one[0], '\0');
}

TEST(CUsbIoOpen, Outcomes)
{
    simcam::Hub hub;
    simcam::Model oldApi, newest, tooNew;
    oldApi.apiVersion = 0x022F;
    newest.apiVersion = 0x02FF;
    tooNew.apiVersion = 0x0300;
    std::string good = hub.addGeneric();
    hub.addGeneric(oldApi);
    hub.addGeneric(newest);
    hub.addGeneric(tooNew);
    auto& driver = hub.genericDriver();
    const usb::Guid guid = usb::kCameraInterfaceGuid1;
    auto set = CUsbIo::CreateDeviceList(driver, &guid);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->paths.size(), 4u);
    EXPECT_FALSE(CUsbIo::CreateDeviceList(driver, nullptr));

    CUsbIo io(driver);
    EXPECT_EQ(io.OpenDevice(0, set.get(), nullptr), USBIO_ERR_INVALID_PARAMETER);
    EXPECT_EQ(io.OpenDevice(4, set.get(), &guid), USBIO_ERR_NO_SUCH_DEVICE_INSTANCE);
    EXPECT_EQ(io.OpenDevice(1, set.get(), &guid), USBIO_ERR_VERSION_MISMATCH);
    EXPECT_FALSE(io.IsOpen());
    EXPECT_EQ(io.OpenDevice(3, set.get(), &guid), USBIO_ERR_VERSION_MISMATCH);
    EXPECT_EQ(io.OpenDevice(2, set.get(), &guid), 0u);
    EXPECT_EQ(io.OpenDevice(0, set.get(), &guid), USBIO_ERR_DEVICE_ALREADY_OPENED);
    io.CloseDevice();
    EXPECT_EQ(io.OpenDevice(0, set.get(), &guid), 0u);
    EXPECT_EQ(io.GetDevicePathName(), good);
    io.CloseDevice();
    EXPECT_EQ(io.OpenDevice(0, nullptr, nullptr), USBIO_ERR_DEVICE_NOT_FOUND);  // "\\.\USBIO_Device0"
    EXPECT_EQ(io.SendIoControl(usb::kIoctlResetPipe, nullptr, 0, nullptr, 0, nullptr), USBIO_ERR_DEVICE_NOT_OPEN);
    hub.setEnumerationAvailable(false);
    EXPECT_EQ(io.OpenDevice(0, set.get(), &guid), USBIO_ERR_LOAD_SETUP_API_FAILED);
    EXPECT_FALSE(CUsbIo::CreateDeviceList(driver, &guid));
}

// A device this user may not open, one another program holds and one that
// is not there keep their causes apart: the Win32 code of a refused open,
// the driver's own code for a device held for exclusive use, and its "not
// found"; the last open's result stays readable for what the user is told.
TEST(CUsbIoOpen, RefusalsKeepTheirCauses)
{
    struct Refusing final : usb::GenericDriver {
        bool enumerationAvailable() const override { return true; }
        std::vector<std::string> devicePaths(const usb::Guid&) override { return {}; }
        std::shared_ptr<usb::GenericHandle> open(std::string_view path, std::uint32_t& error) override
        {
            error = path == "denied" ? usb::kErrorAccessDenied
                    : path == "held" ? usb::kStatusExclusive
                                     : usb::kErrorFileNotFound;
            return nullptr;
        }
    } driver;
    CUsbIo io(driver);
    struct Case {
        const char* path;
        unsigned status;
    };
    for (const Case& c : {Case{"denied", 5u}, Case{"held", 0xE0001020u}, Case{"gone", USBIO_ERR_DEVICE_NOT_FOUND}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(io.OpenPath(c.path), c.status);
        EXPECT_EQ(io.GetLastOpenStatus(), c.status);
        EXPECT_FALSE(io.IsOpen());
    }
    char text[200];
    EXPECT_STREQ(CUsbIo::FormatErrorText(text, sizeof text, 0xE0001020),
                 "Error code 0xE0001020: The device is acquired by another process for exclusive use.");
}

// The camera keeps why its own driver's device did not open, and forgets it
// once the device opens.
TEST(CUsbIoOpen, TheCameraKeepsWhyItsDeviceDidNotOpen)
{
    testing_support::TestClock clock;
    simcam::Hub hub(clock);
    auto device = hub.addOwn(0);
    Orvane::Camera camera(hub, 0, nullptr, fastTiming(), clock);
    device->failOpen(true);
    EXPECT_FALSE(camera.OpenUsbDevice());
    EXPECT_EQ(camera.GetLastOpenFailure().code, usb::kErrorAccessDenied);
    device->failOpen(false);
    EXPECT_TRUE(camera.OpenUsbDevice());
    EXPECT_EQ(camera.GetLastOpenFailure().code, 0u);
    device->unplug();
    EXPECT_FALSE(camera.OpenUsbDevice());
    EXPECT_EQ(camera.GetLastOpenFailure().code, usb::kErrorFileNotFound);
    camera.CloseUsbDevice();
}

namespace {

struct CountingReader : CUsbIoReader {
    using CUsbIoReader::CUsbIoReader;
    ~CountingReader() override { StopThread(); }
    std::atomic<int> good{0}, bad{0};
    std::vector<unsigned> order;
    std::mutex mutex;

protected:
    void ProcessBuffer(CUsbIoBuf* buf) override
    {
        if (buf->Status != 0) {
            ++bad;
            return;
        }
        std::lock_guard lock(mutex);
        order.push_back(buf->Buffer[2]);
        ++good;
    }
};

} // namespace

TEST(CUsbIoThreads, ReaderDeliversInOrderAndStopsAfterErrors)
{
    simcam::Hub hub;
    std::string path = hub.addGeneric();
    auto device = hub.generic(path);
    CountingReader reader(hub.genericDriver());
    ASSERT_EQ(reader.AttachToPath(path, 0x81), 0u);
    ASSERT_TRUE(reader.CreateBufferPool(64, 4));
    EXPECT_FALSE(reader.CreateBufferPool(64, 4));
    ASSERT_TRUE(reader.RunThread(3));
    EXPECT_FALSE(reader.RunThread(3));
    for (std::uint8_t i = 0; i < 6; ++i)
        device->pushReply({3, 0x20, i});
    ASSERT_TRUE(eventually([&] { return reader.good == 6; }));
    {
        std::lock_guard lock(reader.mutex);
        EXPECT_EQ(reader.order, (std::vector<unsigned>{0, 1, 2, 3, 4, 5}));
    }
    // Unplugged, every read fails: the fourth error in a row ends the thread.
    hub.unplugGeneric(path);
    ASSERT_TRUE(eventually([&] { return reader.bad >= 4; }));
    EXPECT_TRUE(reader.StopThread());
}

TEST(CUsbIoThreads, StopReturnsWithReadsInFlight)
{
    simcam::Hub hub;
    std::string path = hub.addGeneric();
    CountingReader reader(hub.genericDriver());
    ASSERT_EQ(reader.AttachToPath(path, 0x82), 0u);
    ASSERT_TRUE(reader.CreateBufferPool(0x8000, 4));
    ASSERT_TRUE(reader.RunThread(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(reader.StopThread());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(reader.good, 0);
    ASSERT_TRUE(reader.RunThread(3));  // runs again after a stop
}

TEST(CUsbIoThreads, StalledWriteTimesOutAndResetsThePipe)
{
    SimCamera sim(simcam::Model{}, fastTiming(), 1024);
    sim.device->stallWrites(true);
    unsigned char frame[] = {0x13};
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sim.camera->WriteUsbBuffer(frame, 1));  // nothing was transferred
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    EXPECT_EQ(sim.device->resetPipes(), 1);
    sim.device->stallWrites(false);
    EXPECT_TRUE(sim.camera->WriteUsbBuffer(frame, 1));
}

TEST(CUsbIoCamera, GenericDriverCameraRunsTheChannel)
{
    simcam::Model m;
    m.hardwareInterface = 1;
    Orvane::DoubleBuffer<Orvane::CameraPacket> packets;
    packets.Emplace(0x100u);
    SimCamera sim(m, fastTiming(), 1024, &packets);
    Orvane::Camera& k = *sim.camera;
    EXPECT_TRUE(k.IsUSBIODriver());
    EXPECT_EQ(k.GetConfigurationData().GetSerialNumber(), 60000u);
    unsigned v = 0;
    EXPECT_TRUE(k.FPGARegRead(32, &v));
    EXPECT_EQ(v, 100u);
    EXPECT_EQ(k.ReadLeds(), 0);
    // Image packets come on pipe 2 through the image reader.
    sim.device->pushImagePacket({0, 1, 0xAB, 1, 7, 7});
    ASSERT_EQ(packets.Wait(3000), platform::kWaitObject0);
    auto* p = packets.TakeFilled();
    EXPECT_EQ(p->GetNumBytesInPacket(), 2u);
    packets.GiveBack(p);
    // A single pipe, or a path that is not there: the open fails.
    simcam::Model two;
    two.pipes = 1;
    std::string bad = sim.hub.addGeneric(two);
    Orvane::Camera other(sim.hub, 1025, nullptr, fastTiming());
    other.SetUSBIODevicePath(bad);
    EXPECT_FALSE(other.OpenUsbDevice());
    other.SetUSBIODevicePath("missing");
    EXPECT_FALSE(other.OpenUsbDevice());
    EXPECT_FALSE(other.IsUsbDeviceOpen());
}

namespace {

// The simulated hub, with the image pipe's reads held for the test to
// complete from its own thread, in any order.
class HeldImageReads final : public usb::Backend {
public:
    explicit HeldImageReads(simcam::Hub& hub) : hub_(hub), generic_(*this) {}
    std::string_view name() const override { return "held image reads"; }
    usb::OwnDriver& ownDriver() override { return hub_.ownDriver(); }
    usb::GenericDriver& genericDriver() override { return generic_; }
    usb::DeviceNotices& notices() override { return hub_.notices(); }
    bool anyCameraPresent() override { return hub_.anyCameraPresent(); }

    // The image reads queued so far, in order.
    std::vector<std::shared_ptr<usb::Request>> held()
    {
        std::lock_guard lock(mutex_);
        return held_;
    }

private:
    class Handle final : public usb::GenericHandle {
    public:
        Handle(HeldImageReads& owner, std::shared_ptr<usb::GenericHandle> inner)
            : owner_(owner), inner_(std::move(inner))
        {
        }
        std::uint32_t ioControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                std::uint32_t& returned) override
        {
            if (code == usb::kIoctlBind && !in.empty())
                endpoint_ = in[0];
            if (code == usb::kIoctlAbortPipe)
                cancelHeld();
            return inner_->ioControl(code, in, out, returned);
        }
        void submitRead(std::shared_ptr<usb::Request> request) override
        {
            if (endpoint_ != 0x82) {
                inner_->submitRead(std::move(request));
                return;
            }
            std::lock_guard lock(owner_.mutex_);
            owner_.held_.push_back(std::move(request));
        }
        void submitWrite(std::shared_ptr<usb::Request> request) override { inner_->submitWrite(std::move(request)); }
        void cancelIo() override
        {
            cancelHeld();
            inner_->cancelIo();
        }

    private:
        void cancelHeld()
        {
            if (endpoint_ == 0x82)
                for (auto& r : owner_.held())
                    r->complete(usb::kStatusCancelled, 0);
        }

        HeldImageReads& owner_;
        std::shared_ptr<usb::GenericHandle> inner_;
        std::atomic<int> endpoint_{0};
    };
    class Generic final : public usb::GenericDriver {
    public:
        explicit Generic(HeldImageReads& owner) : owner_(owner) {}
        bool enumerationAvailable() const override { return true; }
        std::vector<std::string> devicePaths(const usb::Guid& guid) override
        {
            return owner_.hub_.genericDriver().devicePaths(guid);
        }
        std::shared_ptr<usb::GenericHandle> open(std::string_view path, std::uint32_t& error) override
        {
            auto inner = owner_.hub_.genericDriver().open(path, error);
            return inner ? std::make_shared<Handle>(owner_, std::move(inner)) : nullptr;
        }

    private:
        HeldImageReads& owner_;
    };

    simcam::Hub& hub_;
    Generic generic_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<usb::Request>> held_;
};

} // namespace

// An image packet goes to the camera from the driver's completion, not from
// the reader thread afterwards: the packet of the second read in flight is
// queued for the packet processor while the reader still waits for the
// first; and it is queued once, not again when the reader gets to it.
TEST(CUsbIoCamera, ImagePacketsReachTheCameraFromTheCompletionOnce)
{
    simcam::Hub hub;
    HeldImageReads backend(hub);
    const std::string path = hub.addGeneric();
    Orvane::DoubleBuffer<Orvane::CameraPacket> packets;
    packets.Emplace(0x100u);
    packets.Emplace(0x100u);
    Orvane::Camera camera(backend, 1024, &packets, fastTiming());
    camera.SetUSBIODevicePath(path);
    camera.InitializeCameraCommunication();
    camera.ReadCameraData();
    ASSERT_TRUE(camera.GetConfigurationData().WaitValidFor(5000));
    ASSERT_TRUE(eventually([&] { return backend.held().size() >= 2; }));
    const auto reads = backend.held();
    const std::uint8_t packet[] = {0, 1, 0xAB, 1, 7, 7};

    std::memcpy(reads[1]->buffer().data(), packet, sizeof packet);
    ASSERT_TRUE(reads[1]->complete(0, sizeof packet));
    auto* p = packets.TakeFilled();
    ASSERT_NE(p, nullptr) << "not queued by the completion";
    EXPECT_EQ(p->GetNumBytesInPacket(), 2u);
    packets.GiveBack(p);

    // The reader takes both back (the first read came back empty) and
    // queues them again; nothing more reaches the camera.
    const std::size_t before = reads.size();
    ASSERT_TRUE(reads[0]->complete(0, 0));
    ASSERT_TRUE(eventually([&] { return backend.held().size() >= before + 2; }));
    EXPECT_EQ(packets.TakeFilled(), nullptr) << "queued a second time";

    // A failed read is the reader's, as ever: nothing reaches the camera.
    ASSERT_GE(reads.size(), 3u);
    ASSERT_TRUE(reads[2]->complete(usb::kStatusFailed, 0));
    ASSERT_TRUE(eventually([&] { return backend.held().size() >= before + 3; }));
    EXPECT_EQ(packets.TakeFilled(), nullptr);
}
