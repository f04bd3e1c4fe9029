// The libusb backend over the real libusb, on simulated cameras that the USB
// test bed serves through umockdev (testing/usb_bed.h): the program runs
// again under umockdev's preload at start (see main below), and every test
// plugs in the cameras it needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/libusb_backend.h"
#include "testing/file_modes.h"
#include "testing/usb_bed.h"

namespace usb = platform::usb;
using testing_support::UsbBed;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Room for a loaded machine and the sanitizers: what happens "at once" here
// takes a few milliseconds.
constexpr auto kSoon = 5s;
// A cancel, close or abort returns within milliseconds (a fraction of one
// here, a few under the sanitizers); the median of five is held to 20 ms, which
// a reader that notices a cancel only when a poll slice ends misses.
constexpr auto kCancelBound = 20ms;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

template <typename F>
bool Eventually(F f, std::chrono::milliseconds limit = 5s)
{
    const auto until = Clock::now() + limit;
    while (!f()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed)
{
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(seed + i);
    return out;
}

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    char b[3];
    for (std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        out += b;
    }
    return out;
}

// Whether `got` is exactly the packet `want`; says where it differs.
::testing::AssertionResult SamePacket(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                         << " were sent; they differ from byte " << at;
}

// The notices a backend raised, in order.
class NoticeLog {
public:
    explicit NoticeLog(usb::DeviceNotices& notices) : notices_(notices)
    {
        id_ = notices_.subscribe([this](const usb::DeviceNotice& n) {
            std::lock_guard lock(mutex_);
            seen_.push_back((n.kind == usb::DeviceNotice::Kind::Arrival ? "arrival " : "removal ") + n.path);
            changed_.notify_all();
        });
    }
    ~NoticeLog() { notices_.unsubscribe(id_); }
    std::vector<std::string> seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Waits (bounded) until `count` notices came; all of them.
    std::vector<std::string> await(std::size_t count, std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return seen_.size() >= count; });
        return seen_;
    }

private:
    usb::DeviceNotices& notices_;
    int id_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> seen_;
};

std::uint32_t Ioctl(usb::GenericHandle& h, std::uint32_t code, const void* in = nullptr, std::size_t inSize = 0,
                    void* out = nullptr, std::size_t outSize = 0)
{
    std::uint32_t returned = 0;
    return h.ioControl(code, std::span(static_cast<const std::uint8_t*>(in), in ? inSize : 0),
                       std::span(static_cast<std::uint8_t*>(out), out ? outSize : 0), returned);
}

std::uint32_t Bind(usb::GenericHandle& h, std::uint8_t endpoint)
{
    return Ioctl(h, usb::kIoctlBind, &endpoint, 1);
}

class LibusbBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bed = UsbBed::Inherited();
        ASSERT_NE(bed, nullptr) << "the USB test bed did not start";
    }
    void TearDown() override
    {
        backends.clear();
        for (const auto& port : ports)
            bed->command("remove " + port);
    }

    // A camera at `port`; the test removes it at the end.
    int Add(const std::string& port, const std::string& options = "",
            std::uint16_t product = testing_support::kBedProduct)
    {
        ports.push_back(port);
        const int devnum = bed->add(port, options, testing_support::kBedVendor, product);
        EXPECT_GT(devnum, 0) << "no camera at " << port;
        return devnum;
    }

    // A backend that looks for the bed's cameras; by default it notices
    // arrivals and removals only on rescan() (or through hotplug).
    usb::LibusbBackend& Make(bool hotplug = false, unsigned rescanMs = 0)
    {
        usb::LibusbTiming timing;
        timing.rescanMs = rescanMs;
        timing.hotplug = hotplug;
        backends.push_back(usb::makeLibusbBackend({{testing_support::kBedVendor, testing_support::kBedProduct}},
                                                  timing));
        return *backends.back();
    }

    std::vector<std::uint8_t> LastFrame(const std::string& port)
    {
        auto frames = bed->frames(port);
        return frames.empty() ? std::vector<std::uint8_t>{} : frames.back();
    }
    std::size_t FrameCount(const std::string& port) { return bed->frames(port).size(); }

    // A generic handle on `path` bound to `endpoint`.
    std::shared_ptr<usb::GenericHandle> OpenBound(usb::LibusbBackend& b, const std::string& path,
                                                  std::uint8_t endpoint)
    {
        std::uint32_t error = 0;
        auto h = b.genericDriver().open(path, error);
        EXPECT_TRUE(h) << "open " << path << ": " << error;
        if (h) {
            EXPECT_EQ(Bind(*h, endpoint), 0u);
        }
        return h;
    }

    UsbBed* bed = nullptr;
    std::vector<std::string> ports;
    std::vector<std::unique_ptr<usb::LibusbBackend>> backends;
};

// A frame written through the backend reached the camera at `port`.
#define EXPECT_FRAME_AT(port, frame) EXPECT_EQ(Hex(LastFrame(port)), Hex(frame)) << "at " << (port)

} // namespace

TEST(LibusbIds, ParsesHexPairsAndSkipsJunk)
{
    auto ids = usb::parseUsbIds("1234:00ab,zz:1,abcd:ef01,5:");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].vendor, 0x1234);
    EXPECT_EQ(ids[0].product, 0x00AB);
    EXPECT_EQ(ids[1].product, 0xEF01);
    EXPECT_EQ(usb::statusFromLibusb(LIBUSB_ERROR_TIMEOUT), usb::kStatusTimeout);
    EXPECT_EQ(usb::statusFromLibusb(LIBUSB_ERROR_NO_DEVICE), usb::kStatusDeviceRemoved);
    EXPECT_EQ(usb::statusFromLibusb(LIBUSB_ERROR_PIPE), usb::kStatusStall);
}

TEST(LibusbIds, TheEnvironmentReplacesOrAddsToTheBuiltInIds)
{
    auto pairs = [](const std::vector<usb::UsbId>& ids) {
        std::vector<std::pair<int, int>> out;
        for (const auto& id : ids)
            out.emplace_back(id.vendor, id.product);
        return out;
    };
    using P = std::vector<std::pair<int, int>>;
    const std::string_view built = "1234:0001,1234:0002";
    EXPECT_EQ(pairs(usb::cameraUsbIds(built, nullptr)), (P{{0x1234, 1}, {0x1234, 2}}));
    EXPECT_EQ(pairs(usb::cameraUsbIds(built, "")), (P{{0x1234, 1}, {0x1234, 2}}));
    EXPECT_EQ(pairs(usb::cameraUsbIds(built, "abcd:0003")), (P{{0xabcd, 3}}));
    EXPECT_EQ(pairs(usb::cameraUsbIds(built, "+abcd:0003,1234:0001")), (P{{0x1234, 1}, {0x1234, 2}, {0xabcd, 3}}));
    EXPECT_EQ(pairs(usb::cameraUsbIds("", "+abcd:0003")), (P{{0xabcd, 3}}));
    EXPECT_EQ(pairs(usb::cameraUsbIds("", nullptr)), P{});
    EXPECT_EQ(usb::builtInUsbIds(), ORVANE_BUILT_IN_USB_IDS);
}

TEST(BackendChoice, ParsesAndFallsBackToNone)
{
    usb::BackendChoice c{};
    EXPECT_TRUE(usb::parseBackendChoice("auto", c));
    EXPECT_EQ(c, usb::BackendChoice::Auto);
    EXPECT_FALSE(usb::parseBackendChoice("SIM", c));
    auto none = usb::makeBackend(usb::BackendChoice::Auto, nullptr,
                                 [] { return std::unique_ptr<usb::Backend>(std::make_unique<usb::NullBackend>()); });
    EXPECT_EQ(none->name(), "none");
    EXPECT_FALSE(none->ownDriver().open(0));
}

// ---- enumeration and order -------------------------------------------------

// Bus, then port numbers as numbers: port 10 comes after port 2 (as text it
// would come first), and other makers' devices and the maker's other
// products are no cameras.
TEST_F(LibusbBackendTest, CamerasAreOrderedByBusAndPortNumbers)
{
    Add("2-1");
    Add("1-10");
    Add("1-3", "", testing_support::kBedOtherProduct);
    Add("1-2");
    auto& b = Make();
    EXPECT_TRUE(b.anyCameraPresent());
    EXPECT_EQ(b.genericDriver().devicePaths(usb::kCameraInterfaceGuid1),
              (std::vector<std::string>{"usb:1-2", "usb:1-10", "usb:2-1"}));
    EXPECT_TRUE(b.genericDriver().devicePaths(usb::kCameraInterfaceGuid2).empty());

    // Own-driver indices follow the same order: a frame through index i
    // reaches the i-th camera.
    const char* order[] = {"1-2", "1-10", "2-1"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto h = b.ownDriver().open(i);
        ASSERT_TRUE(h);
        const std::vector<std::uint8_t> frame = {0x10, static_cast<std::uint8_t>(i), 0x80};
        std::uint32_t n = 0;
        EXPECT_TRUE(h->write(frame, n));
        EXPECT_EQ(n, 3u);
        EXPECT_FRAME_AT(order[i], frame);
    }
    EXPECT_FALSE(b.ownDriver().open(3));
}

TEST_F(LibusbBackendTest, NoCameraNoPathsAndNoOpen)
{
    Add("1-4", "", testing_support::kBedOtherProduct);
    auto& b = Make();
    EXPECT_FALSE(b.anyCameraPresent());
    EXPECT_TRUE(b.genericDriver().devicePaths(usb::kCameraInterfaceGuid1).empty());
    EXPECT_FALSE(b.ownDriver().open(0));
    std::uint32_t error = 0;
    EXPECT_FALSE(b.genericDriver().open("usb:1-4", error));
    EXPECT_EQ(error, usb::kErrorFileNotFound);
}

// A camera whose interface starts with an IN endpoint is not one of ours.
TEST_F(LibusbBackendTest, OpenRefusesWrongEndpointDirections)
{
    Add("1-1", "order=bad");
    Add("1-2");
    auto& b = Make();
    EXPECT_FALSE(b.ownDriver().open(0));
    EXPECT_TRUE(b.ownDriver().open(1));
    std::uint32_t error = 0;
    EXPECT_FALSE(b.genericDriver().open("usb:1-1", error));
    EXPECT_TRUE(b.genericDriver().open("usb:1-2", error));
}

// A camera that comes unconfigured gets its configuration (a standard
// SET_CONFIGURATION request) when it is first opened, before its interface is
// claimed; the generic driver's own request then finds it configured.
TEST_F(LibusbBackendTest, AnUnconfiguredCameraIsConfiguredWhenFirstOpened)
{
    Add("1-2", "configured=0");
    auto& b = Make();
    std::uint32_t error = 0;
    auto h = b.genericDriver().open("usb:1-2", error);
    ASSERT_TRUE(h) << error;
    EXPECT_EQ(bed->counters("1-2")["setconfigs"], 1);
    usb::ConfigurationRequest req{};
    EXPECT_EQ(Ioctl(*h, usb::kIoctlSetConfiguration, &req, sizeof req), usb::kStatusAlreadyConfigured);
    EXPECT_EQ(bed->counters("1-2")["setconfigs"], 1);
    ASSERT_EQ(Bind(*h, 0x01), 0u);
    std::vector<std::uint8_t> frame = {0x10, 0x80, 0x80};
    auto w = std::make_shared<usb::Request>(frame);
    h->submitWrite(w);
    ASSERT_EQ(w->wait(5000), platform::kWaitObject0);
    EXPECT_EQ(w->status(), 0u);
    EXPECT_FRAME_AT("1-2", frame);
}

// ---- reads and writes --------------------------------------------------------

TEST_F(LibusbBackendTest, OwnDriverReadsOneReplyOrPacketPerCallAndSharesOneClaim)
{
    Add("1-2", "revision=7");
    auto& b = Make();
    auto h = b.ownDriver().open(0);
    auto again = b.ownDriver().open(0);  // the read handle and a per-write handle
    ASSERT_TRUE(h && again);
    EXPECT_EQ(bed->counters("1-2")["claims"], 1);

    std::uint32_t n = 0;
    const std::vector<std::uint8_t> frame = {0x10, 0x80, 0x80};
    EXPECT_TRUE(again->write(frame, n));
    EXPECT_EQ(n, 3u);
    EXPECT_FRAME_AT("1-2", frame);
    const std::size_t before = FrameCount("1-2");
    EXPECT_TRUE(h->write({}, n));  // an empty frame sends nothing
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(FrameCount("1-2"), before);

    // Two replies and two packets queued: each read gets exactly one.
    ASSERT_TRUE(bed->ok("push-reply 1-2 07200100000602"));
    ASSERT_TRUE(bed->ok("push-reply 1-2 0520aa"));
    ASSERT_TRUE(bed->ok("push-pattern 1-2 3000 1"));
    ASSERT_TRUE(bed->ok("push-pattern 1-2 512 9"));  // a packet of exactly one USB packet
    std::vector<std::uint8_t> buf(0x8000);
    ASSERT_TRUE(h->read(usb::kOwnReplyPath, buf, n));
    EXPECT_EQ(Hex({buf.begin(), buf.begin() + n}), "07200100000602");
    ASSERT_TRUE(h->read(usb::kOwnReplyPath, buf, n));
    EXPECT_EQ(Hex({buf.begin(), buf.begin() + n}), "0520aa");
    std::vector<std::uint8_t> image(0x50000);
    ASSERT_TRUE(h->read(usb::kOwnImagePath, image, n));
    EXPECT_TRUE(SamePacket({image.begin(), image.begin() + n}, Pattern(3000, 1)));
    ASSERT_TRUE(h->read(usb::kOwnImagePath, image, n));
    EXPECT_EQ(n, 512u);
    EXPECT_FALSE(h->read(7, buf, n)) << "no such path";

    // An idle read waits until the handle is closed.
    auto idle = std::async(std::launch::async, [&] {
        std::uint32_t got = 0;
        return h->read(usb::kOwnReplyPath, buf, got);
    });
    EXPECT_EQ(idle.wait_for(100ms), std::future_status::timeout);
    h->close();
    ASSERT_EQ(idle.wait_for(kSoon), std::future_status::ready);
    EXPECT_FALSE(idle.get());
    EXPECT_FALSE(h->write(frame, n)) << "a closed handle writes nothing";
    // The other handle still works.
    EXPECT_TRUE(again->write(frame, n));
}

TEST_F(LibusbBackendTest, GenericDriverConfiguresBindsReadsAndWrites)
{
    Add("1-2", "revision=7");
    auto& b = Make();
    ASSERT_TRUE(b.genericDriver().enumerationAvailable());
    auto paths = b.genericDriver().devicePaths(usb::kCameraInterfaceGuid1);
    ASSERT_EQ(paths, std::vector<std::string>{"usb:1-2"});
    std::uint32_t error = 0;
    auto writer = b.genericDriver().open(paths[0], error);
    auto reader = b.genericDriver().open(paths[0], error);
    ASSERT_TRUE(writer && reader);

    usb::ConfigurationRequest req{};
    EXPECT_EQ(Ioctl(*writer, usb::kIoctlSetConfiguration, &req, sizeof req), usb::kStatusAlreadyConfigured);
    EXPECT_EQ(Ioctl(*writer, usb::kIoctlSetConfiguration, &req, 4), usb::kStatusInvalidParameter);
    usb::ConfigurationInformation info{};
    ASSERT_EQ(Ioctl(*writer, usb::kIoctlGetConfigurationInfo, nullptr, 0, &info, sizeof info), 0u);
    EXPECT_EQ(info.numberOfPipes, 3u);
    EXPECT_EQ(info.pipes[0].endpointAddress, 0x01);
    EXPECT_EQ(info.pipes[1].endpointAddress, 0x81);
    EXPECT_EQ(info.pipes[2].endpointAddress, 0x82);
    EXPECT_EQ(info.pipes[1].maximumPacketSize, 512);
    usb::DriverInformation drv{};
    ASSERT_EQ(Ioctl(*writer, usb::kIoctlGetDriverInfo, nullptr, 0, &drv, sizeof drv), 0u);
    EXPECT_EQ(drv.apiVersion, 0x0230);
    EXPECT_EQ(Ioctl(*writer, 0x80942000), usb::kStatusUnsupportedIoctl);

    // Unbound, or bound the other way, nothing moves.
    std::vector<std::uint8_t> buf(0x4000);
    auto r = std::make_shared<usb::Request>(buf);
    reader->submitRead(r);
    ASSERT_EQ(r->wait(5000), platform::kWaitObject0);
    EXPECT_EQ(r->status(), usb::kStatusNotBound);

    ASSERT_EQ(Bind(*writer, 0x01), 0u);
    ASSERT_EQ(Bind(*reader, 0x81), 0u);
    std::vector<std::uint8_t> frame = {0x10, 0x80, 0x80};
    auto w = std::make_shared<usb::Request>(frame);
    writer->submitWrite(w);
    ASSERT_EQ(w->wait(5000), platform::kWaitObject0);
    EXPECT_EQ(w->status(), 0u);
    EXPECT_EQ(w->transferred(), 3u);
    EXPECT_FRAME_AT("1-2", frame);
    auto wrongWay = std::make_shared<usb::Request>(buf);
    writer->submitRead(wrongWay);
    ASSERT_EQ(wrongWay->wait(5000), platform::kWaitObject0);
    EXPECT_EQ(wrongWay->status(), usb::kStatusNotBound);

    // Requests queued ahead of the data complete in order, one reply each.
    std::vector<std::vector<std::uint8_t>> bufs(3, std::vector<std::uint8_t>(0x4000));
    std::vector<std::shared_ptr<usb::Request>> reqs;
    for (auto& b2 : bufs) {
        reqs.push_back(std::make_shared<usb::Request>(b2));
        reader->submitRead(reqs.back());
    }
    ASSERT_TRUE(bed->ok("push-reply 1-2 0620010000"));
    ASSERT_TRUE(bed->ok("push-reply 1-2 0620020000ff"));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(reqs[i]->wait(5000), platform::kWaitObject0);
        EXPECT_EQ(reqs[i]->status(), 0u);
    }
    EXPECT_EQ(Hex({bufs[0].begin(), bufs[0].begin() + reqs[0]->transferred()}), "0620010000");
    EXPECT_EQ(Hex({bufs[1].begin(), bufs[1].begin() + reqs[1]->transferred()}), "0620020000ff");
    EXPECT_TRUE(reqs[2]->pending());
    EXPECT_EQ(Ioctl(*reader, usb::kIoctlAbortPipe), 0u);
    ASSERT_EQ(reqs[2]->wait(5000), platform::kWaitObject0);
    EXPECT_EQ(reqs[2]->status(), usb::kStatusCancelled);

    // The image pipe on a handle of its own.
    auto image = OpenBound(b, paths[0], 0x82);
    ASSERT_TRUE(image);
    std::vector<std::uint8_t> big(317440);
    auto p = std::make_shared<usb::Request>(big);
    image->submitRead(p);
    ASSERT_TRUE(bed->ok("push-pattern 1-2 20000 3"));
    ASSERT_EQ(p->wait(5000), platform::kWaitObject0);
    EXPECT_EQ(p->status(), 0u);
    EXPECT_TRUE(SamePacket({big.begin(), big.begin() + p->transferred()}, Pattern(20000, 3)));
}

// ---- cancel and abort ----------------------------------------------------------

// A blocked read returns within milliseconds of a cancel, a close or an
// abort; an idle read keeps one transfer in flight rather than polling.
TEST_F(LibusbBackendTest, CancelCloseAndAbortReturnWithinMilliseconds)
{
    Add("1-2", "revision=7");
    auto& b = Make();
    // An own-driver read, or a generic-driver request, waits for a reply
    // that never comes; once its transfer is at the camera, `stop` ends it.
    // The time from the stop until the read returns.
    auto ownRead = [&](const std::function<void(usb::OwnDriverHandle&)>& stop) -> std::optional<double> {
        auto h = b.ownDriver().open(0);
        if (!h)
            return std::nullopt;
        const int before = bed->counters("1-2")["submits81"];
        std::vector<std::uint8_t> buf(0x8000);
        std::atomic<Clock::time_point> ended{};
        auto read = std::async(std::launch::async, [&] {
            std::uint32_t n = 0;
            const bool ok = h->read(usb::kOwnReplyPath, buf, n);
            ended = Clock::now();
            return ok;
        });
        if (!Eventually([&] { return bed->counters("1-2")["submits81"] > before; }))
            return std::nullopt;
        const auto begin = Clock::now();
        stop(*h);
        if (read.wait_for(kSoon) != std::future_status::ready || read.get())
            return std::nullopt;
        return Ms(ended.load() - begin);
    };
    auto genericRead = [&](const std::function<void(usb::GenericHandle&)>& stop) -> std::optional<double> {
        auto h = OpenBound(b, "usb:1-2", 0x81);
        if (!h)
            return std::nullopt;
        const int before = bed->counters("1-2")["submits81"];
        std::vector<std::uint8_t> buf(0x4000);
        auto r = std::make_shared<usb::Request>(buf);
        h->submitRead(r);
        if (!Eventually([&] { return bed->counters("1-2")["submits81"] > before; }))
            return std::nullopt;
        const auto begin = Clock::now();
        stop(*h);
        if (r->wait(5000) != platform::kWaitObject0 || r->status() != usb::kStatusCancelled)
            return std::nullopt;
        return Ms(Clock::now() - begin);
    };
    struct Case {
        const char* what;
        std::function<std::optional<double>()> run;
    };
    const Case cases[] = {
        {"own-driver cancel", [&] { return ownRead([](usb::OwnDriverHandle& h) { h.cancel(); }); }},
        {"own-driver close", [&] { return ownRead([](usb::OwnDriverHandle& h) { h.close(); }); }},
        {"generic cancel", [&] { return genericRead([](usb::GenericHandle& h) { h.cancelIo(); }); }},
        {"generic abort",
         [&] { return genericRead([](usb::GenericHandle& h) { EXPECT_EQ(Ioctl(h, usb::kIoctlAbortPipe), 0u); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i) {
            const auto took = c.run();
            ASSERT_TRUE(took) << "the read did not end as cancelled";
            ms.push_back(*took);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%-18s median %6.2f ms, max %6.2f ms\n", c.what, ms[2], ms[4]);
        EXPECT_LT(ms[2], (std::chrono::duration<double, std::milli>(kCancelBound).count()));
    }

    // An idle read holds one transfer; it does not give it up and ask again.
    auto h = b.ownDriver().open(0);
    ASSERT_TRUE(h);
    const int before = bed->counters("1-2")["submits81"];
    std::vector<std::uint8_t> buf(0x8000);
    auto read = std::async(std::launch::async, [&] {
        std::uint32_t n = 0;
        return h->read(usb::kOwnReplyPath, buf, n);
    });
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(bed->counters("1-2")["submits81"] - before, 1);
    h->close();
    EXPECT_EQ(read.wait_for(kSoon), std::future_status::ready);
}

// ---- faults on the bus ---------------------------------------------------------

// A stalled pipe fails its transfers until it is reset; babble and bus errors
// fail the one transfer they hit.
TEST_F(LibusbBackendTest, StallsLastUntilTheResetAndOtherErrorsFailOneTransfer)
{
    Add("1-2", "revision=7");
    auto& b = Make();
    auto writer = OpenBound(b, "usb:1-2", 0x01);
    auto reader = OpenBound(b, "usb:1-2", 0x81);
    ASSERT_TRUE(writer && reader);
    std::vector<std::uint8_t> frame = {0x10, 0x80, 0x80};
    auto write = [&] {
        auto w = std::make_shared<usb::Request>(frame);
        writer->submitWrite(w);
        EXPECT_EQ(w->wait(5000), platform::kWaitObject0);
        return w->status();
    };
    std::vector<std::uint8_t> buf(0x4000);
    auto read = [&] {
        auto r = std::make_shared<usb::Request>(buf);
        reader->submitRead(r);
        EXPECT_EQ(r->wait(5000), platform::kWaitObject0);
        return r->status();
    };

    ASSERT_TRUE(bed->ok("fault 1-2 01 stall"));
    EXPECT_EQ(write(), usb::kStatusStall);
    EXPECT_EQ(write(), usb::kStatusStall) << "a halted endpoint stays halted";
    const std::size_t frames = FrameCount("1-2");
    EXPECT_EQ(Ioctl(*writer, usb::kIoctlResetPipe), 0u);
    EXPECT_EQ(bed->counters("1-2")["clearhalts"], 1);
    EXPECT_EQ(write(), 0u);
    EXPECT_EQ(FrameCount("1-2"), frames + 1);

    // The readers reset no pipe (only the command pipe is reset, after a
    // failed write): a stalled IN pipe is cleared by the driver before its
    // next transfer, so a stall, like babble or a bus error, fails one read.
    struct Case {
        const char* fault;
        std::uint32_t status;
        int clears;  // halts cleared for it
    };
    for (const Case& c : {Case{"stall", usb::kStatusStall, 1}, Case{"babble", usb::kStatusOverrun, 0},
                          Case{"buserror", usb::kStatusFailed, 0}}) {
        SCOPED_TRACE(c.fault);
        const int clears = bed->counters("1-2")["clearhalts"];
        ASSERT_TRUE(bed->ok(std::string("fault 1-2 81 ") + c.fault));
        EXPECT_EQ(read(), c.status);
        ASSERT_TRUE(bed->ok("push-reply 1-2 0720010000"));
        EXPECT_EQ(read(), 0u) << "the next transfer works";
        EXPECT_EQ(bed->counters("1-2")["clearhalts"] - clears, c.clears);
    }
    // A reset of a reader's pipe works as well.
    ASSERT_TRUE(bed->ok("fault 1-2 81 stall"));
    EXPECT_EQ(read(), usb::kStatusStall);
    EXPECT_EQ(Ioctl(*reader, usb::kIoctlResetPipe), 0u);
    ASSERT_TRUE(bed->ok("push-reply 1-2 0720010000"));
    EXPECT_EQ(read(), 0u);

    // So on the own driver, which has no reset at all.
    auto own = b.ownDriver().open(0);
    ASSERT_TRUE(own);
    ASSERT_TRUE(bed->ok("fault 1-2 81 stall"));
    std::uint32_t n = 0;
    EXPECT_FALSE(own->read(usb::kOwnReplyPath, buf, n));
    ASSERT_TRUE(bed->ok("push-reply 1-2 0720020000"));
    ASSERT_TRUE(own->read(usb::kOwnReplyPath, buf, n));
    EXPECT_EQ(Hex({buf.begin(), buf.begin() + n}), "0720020000");
}

// A packet that is half on the wire when a read is cancelled, or that takes
// longer than any poll slice, is never returned in pieces nor joined with the
// next one: a read returns one whole packet or fails.
TEST_F(LibusbBackendTest, APacketOnTheWireIsNeverSplitNorJoined)
{
    Add("1-2", "revision=7");
    auto& b = Make();
    struct Reader {
        const char* what;
        // Starts a read of the image path; the future gives its bytes, or
        // nothing when it failed.
        std::function<std::future<std::optional<std::vector<std::uint8_t>>>()> start;
        std::function<void()> cancel;
    };
    auto own = b.ownDriver().open(0);
    auto generic = OpenBound(b, "usb:1-2", 0x82);
    ASSERT_TRUE(own && generic);
    std::vector<std::uint8_t> ownBuf(0x50000), genericBuf(317440);
    const Reader readers[] = {
        {"own driver",
         [&] {
             return std::async(std::launch::async, [&]() -> std::optional<std::vector<std::uint8_t>> {
                 std::uint32_t n = 0;
                 if (!own->read(usb::kOwnImagePath, ownBuf, n))
                     return std::nullopt;
                 return std::vector<std::uint8_t>(ownBuf.begin(), ownBuf.begin() + n);
             });
         },
         [&] { own->cancel(); }},
        {"generic driver",
         [&] {
             auto r = std::make_shared<usb::Request>(genericBuf);
             generic->submitRead(r);
             return std::async(std::launch::async, [&, r]() -> std::optional<std::vector<std::uint8_t>> {
                 if (r->wait(30000) != platform::kWaitObject0 || r->status() != 0)
                     return std::nullopt;
                 return std::vector<std::uint8_t>(genericBuf.begin(), genericBuf.begin() + r->transferred());
             });
         },
         [&] { generic->cancelIo(); }},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.what);
        // Slow: 1024 of 3000 bytes at once, the rest 300 ms later.
        ASSERT_TRUE(bed->ok("wire 1-2 82 1024 300"));
        ASSERT_TRUE(bed->ok("push-pattern 1-2 3000 1"));
        auto slow = reader.start();
        ASSERT_EQ(slow.wait_for(10s), std::future_status::ready);
        auto got = slow.get();
        ASSERT_TRUE(got);
        EXPECT_TRUE(SamePacket(*got, Pattern(3000, 1)));

        // Cancelled with 1024 bytes on the wire: the read fails, the rest of
        // that packet is dropped, and the next read gets the next packet.
        const int before = bed->counters("1-2")["submits82"];
        ASSERT_TRUE(bed->ok("wire 1-2 82 1024 3000"));
        ASSERT_TRUE(bed->ok("push-pattern 1-2 3000 2"));
        auto cut = reader.start();
        ASSERT_TRUE(Eventually([&] { return bed->counters("1-2")["submits82"] > before; }));
        std::this_thread::sleep_for(50ms);  // the packet's first part is in
        reader.cancel();
        ASSERT_EQ(cut.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(cut.get());
        ASSERT_TRUE(bed->ok("push-pattern 1-2 2000 7"));
        auto next = reader.start();
        ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
        got = next.get();
        ASSERT_TRUE(got);
        EXPECT_TRUE(SamePacket(*got, Pattern(2000, 7)));
    }
}

// ---- unplug and replug ---------------------------------------------------------

// Pulled out with reads and requests pending: every one ends at once with
// "device removed", and so does everything tried later on those handles.
TEST_F(LibusbBackendTest, UnplugEndsPendingReadsAndRequests)
{
    for (bool hotplug : {true, false}) {
        SCOPED_TRACE(hotplug ? "hotplug" : "rescan");
        Add("1-2", "revision=7");
        auto& b = Make(hotplug);
        auto log = std::make_unique<NoticeLog>(b.notices());
        NoticeLog& notices = *log;
        auto own = b.ownDriver().open(0);
        auto generic = OpenBound(b, "usb:1-2", 0x82);
        ASSERT_TRUE(own && generic);
        std::vector<std::uint8_t> reply(0x8000), image(0x50000), big(317440);
        auto ownReply = std::async(std::launch::async, [&] {
            std::uint32_t n = 0;
            return own->read(usb::kOwnReplyPath, reply, n);
        });
        auto ownImage = std::async(std::launch::async, [&] {
            std::uint32_t n = 0;
            return own->read(usb::kOwnImagePath, image, n);
        });
        auto request = std::make_shared<usb::Request>(big);
        generic->submitRead(request);
        ASSERT_TRUE(Eventually([&] {
            auto c = bed->counters("1-2");
            return c["submits81"] >= 1 && c["submits82"] >= 2;
        }));
        ASSERT_TRUE(bed->unplug("1-2"));
        ASSERT_EQ(ownReply.wait_for(kSoon), std::future_status::ready);
        ASSERT_EQ(ownImage.wait_for(kSoon), std::future_status::ready);
        EXPECT_FALSE(ownReply.get());
        EXPECT_FALSE(ownImage.get());
        ASSERT_EQ(request->wait(5000), platform::kWaitObject0);
        EXPECT_EQ(request->status(), usb::kStatusDeviceRemoved);

        std::uint32_t n = 0;
        const std::vector<std::uint8_t> frame = {0x10, 0x80, 0x80};
        EXPECT_FALSE(own->write(frame, n));
        EXPECT_FALSE(own->read(usb::kOwnReplyPath, reply, n));
        auto later = std::make_shared<usb::Request>(big);
        generic->submitRead(later);
        ASSERT_EQ(later->wait(5000), platform::kWaitObject0);
        EXPECT_EQ(later->status(), usb::kStatusDeviceRemoved);
        EXPECT_EQ(Ioctl(*generic, usb::kIoctlResetPipe), usb::kStatusDeviceRemoved);
        EXPECT_FALSE(b.ownDriver().open(0));
        if (!hotplug)
            b.rescan();
        EXPECT_EQ(notices.await(1), std::vector<std::string>{"removal usb:1-2"});
        own.reset();
        generic.reset();
        log.reset();  // before the backend it listens to
        backends.clear();
        bed->command("remove 1-2");
    }
}

// Replugged (a new device number at the same port), slowly or at once while
// the old handles still live: the old handles answer "device removed", a new
// open gets the new device, and the backend tells a removal and an arrival,
// with hotplug and with a rescan that comes only after both.
TEST_F(LibusbBackendTest, AReplugIsARemovalAndAnArrivalAndANewOpenGetsTheNewDevice)
{
    struct Case {
        const char* what;
        bool hotplug;
        bool quick;
    };
    for (const Case& c : {Case{"replug, hotplug", true, false}, Case{"quick replug, hotplug", true, true},
                          Case{"replug, rescan", false, false}, Case{"quick replug, rescan", false, true}}) {
        SCOPED_TRACE(c.what);
        const int first = Add("1-2", "revision=7");
        auto& b = Make(c.hotplug);
        auto log = std::make_unique<NoticeLog>(b.notices());
        NoticeLog& notices = *log;
        auto own = b.ownDriver().open(0);
        std::uint32_t error = 0;
        auto generic = OpenBound(b, "usb:1-2", 0x01);
        ASSERT_TRUE(own && generic);

        int second = -1;
        if (c.quick) {
            second = bed->quickReplug("1-2");
        } else {
            ASSERT_TRUE(bed->unplug("1-2"));
            if (c.hotplug) {
                EXPECT_EQ(notices.await(1), std::vector<std::string>{"removal usb:1-2"});
            }
            second = bed->replug("1-2");
        }
        ASSERT_GT(second, 0);
        EXPECT_NE(second, first);
        if (!c.hotplug)
            b.rescan();
        EXPECT_EQ(notices.await(2), (std::vector<std::string>{"removal usb:1-2", "arrival usb:1-2"}));

        // The old handles are dead.
        std::uint32_t n = 0;
        std::vector<std::uint8_t> frame = {0x10, 0x11, 0x12};
        EXPECT_FALSE(own->write(frame, n));
        EXPECT_EQ(Ioctl(*generic, usb::kIoctlResetPipe), usb::kStatusDeviceRemoved);
        auto w = std::make_shared<usb::Request>(frame);
        generic->submitWrite(w);
        ASSERT_EQ(w->wait(5000), platform::kWaitObject0);
        EXPECT_EQ(w->status(), usb::kStatusDeviceRemoved);

        // New opens reach the new device, while the old handles live on.
        auto fresh = b.ownDriver().open(0);
        ASSERT_TRUE(fresh);
        const std::vector<std::uint8_t> hello = {0x10, 0x21, 0x22};
        EXPECT_TRUE(fresh->write(hello, n));
        EXPECT_FRAME_AT("1-2", hello);
        auto freshGeneric = b.genericDriver().open("usb:1-2", error);
        ASSERT_TRUE(freshGeneric);
        EXPECT_EQ(Bind(*freshGeneric, 0x01), 0u);
        std::vector<std::uint8_t> again = {0x10, 0x31, 0x32};
        auto w2 = std::make_shared<usb::Request>(again);
        freshGeneric->submitWrite(w2);
        ASSERT_EQ(w2->wait(5000), platform::kWaitObject0);
        EXPECT_EQ(w2->status(), 0u);
        EXPECT_FRAME_AT("1-2", again);
        EXPECT_EQ(bed->counters("1-2")["claims"], 1) << "one claim of the new device, shared";

        own.reset();
        generic.reset();
        fresh.reset();
        freshGeneric.reset();
        log.reset();  // before the backend it listens to
        backends.clear();
        bed->command("remove 1-2");
    }
}

// A bus has device numbers 2-127 for its devices: a camera replugged more
// often than that gets its old numbers again, and is still served.
TEST_F(LibusbBackendTest, DeviceNumbersComeRoundAndTheCameraIsStillServed)
{
    const int first = Add("1-2", "revision=7");
    auto& b = Make(true);
    std::set<int> seen{first};
    for (int i = 0; i < 130; ++i) {
        const int number = bed->quickReplug("1-2");
        ASSERT_GT(number, 1) << "replug " << i;
        seen.insert(number);
    }
    EXPECT_EQ(seen.size(), 126u) << "every number of the bus but the root hub's";
    auto own = b.ownDriver().open(0);
    ASSERT_TRUE(own);
    std::uint32_t n = 0;
    const std::vector<std::uint8_t> hello = {0x10, 0x41, 0x42};
    EXPECT_TRUE(own->write(hello, n));
    EXPECT_FRAME_AT("1-2", hello);
    own.reset();
    backends.clear();
    bed->command("remove 1-2");
}

// With hotplug, a camera that comes or goes is told at once, without a
// rescan; the maker's other devices are not.
TEST_F(LibusbBackendTest, HotplugTellsArrivalsAndRemovalsOfCamerasOnly)
{
    auto& b = Make(true);
    EXPECT_TRUE(b.usesHotplug());
    NoticeLog notices(b.notices());
    Add("1-5", "", testing_support::kBedOtherProduct);
    Add("1-3");
    EXPECT_EQ(notices.await(1), std::vector<std::string>{"arrival usb:1-3"});
    ASSERT_TRUE(bed->unplug("1-3"));
    ASSERT_TRUE(bed->unplug("1-5"));
    EXPECT_EQ(notices.await(2), (std::vector<std::string>{"arrival usb:1-3", "removal usb:1-3"}));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(notices.seen().size(), 2u) << "nothing for the other device";
}

// Without hotplug, the backend's own rescan finds what changed.
TEST_F(LibusbBackendTest, WithoutHotplugThePeriodicRescanTellsChanges)
{
    auto& b = Make(false, 20);
    EXPECT_FALSE(b.usesHotplug());
    NoticeLog notices(b.notices());
    Add("1-3");
    EXPECT_EQ(notices.await(1), std::vector<std::string>{"arrival usb:1-3"});
    ASSERT_GT(bed->quickReplug("1-3"), 0);
    EXPECT_EQ(notices.await(3),
              (std::vector<std::string>{"arrival usb:1-3", "removal usb:1-3", "arrival usb:1-3"}));
}

// ---- claims --------------------------------------------------------------------

// A camera another program holds cannot be opened, and both drivers say
// so, apart from a camera the user may not open and one that is not there;
// once it is let go, it opens.
TEST_F(LibusbBackendTest, ABusyCameraIsNotOpenedUntilItIsFree)
{
    Add("1-2", "revision=7");
    auto& b = Make();
    ASSERT_TRUE(bed->setBusy("1-2", true));
    usb::OpenFailure failure;
    EXPECT_FALSE(b.ownDriver().open(0, failure));
    EXPECT_EQ(failure.code, usb::kErrorSharingViolation);
    EXPECT_EQ(failure.place, "USB bus 1, port 2");
    std::uint32_t error = 0;
    EXPECT_FALSE(b.genericDriver().open("usb:1-2", error));
    EXPECT_EQ(error, usb::kStatusExclusive) << "held by another program";
    EXPECT_GE(bed->counters("1-2")["refused"], 2);
    ASSERT_TRUE(bed->setBusy("1-2", false));
    auto h = b.ownDriver().open(0, failure);
    EXPECT_TRUE(h);
    EXPECT_EQ(failure.code, 0u);

    // A second program (another libusb context) finds it busy while the
    // first holds it.
    auto& other = Make();
    EXPECT_FALSE(other.ownDriver().open(0));
    h.reset();
    EXPECT_TRUE(other.ownDriver().open(0));
}

// A camera whose device node the user may not open (no udev rule gives it
// to the user at the seat): both drivers say access denied, the own driver
// with where the camera is, its node and its ids, as the user needs them to
// give it access; once the node is the user's, it opens at once.
TEST_F(LibusbBackendTest, ACameraTheUserMayNotOpenIsToldApart)
{
    const int devnum = Add("1-3", "revision=7");
    auto& b = Make();
    ASSERT_TRUE(bed->setNodeMode("1-3", 0));
    {
        const testing_support::HeldToFileModes held;
        usb::OpenFailure failure;
        EXPECT_FALSE(b.ownDriver().open(0, failure));
        EXPECT_EQ(failure.code, usb::kErrorAccessDenied);
        EXPECT_EQ(failure.place, "USB bus 1, port 3");
        char node[32];
        std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", devnum);
        EXPECT_EQ(failure.node, node);
        EXPECT_EQ(failure.vendor, testing_support::kBedVendor);
        EXPECT_EQ(failure.product, testing_support::kBedProduct);
        std::uint32_t error = 0;
        EXPECT_FALSE(b.genericDriver().open("usb:1-3", error));
        EXPECT_EQ(error, usb::kErrorAccessDenied);
        // No such camera is told apart from both.
        EXPECT_FALSE(b.ownDriver().open(1, failure));
        EXPECT_EQ(failure.code, usb::kErrorFileNotFound);
        EXPECT_TRUE(failure.place.empty());
        EXPECT_FALSE(b.genericDriver().open("usb:1-9", error));
        EXPECT_EQ(error, usb::kErrorFileNotFound);

        ASSERT_TRUE(bed->setNodeMode("1-3", 0600));
        EXPECT_TRUE(b.ownDriver().open(0, failure));
        EXPECT_EQ(failure.code, 0u);
    }
}

// A stall of the command pipe on the own driver, which has no reset: the
// write it hit fails, the pipe is cleared at once (as the camera library
// resets the generic driver's after a failed write), and the next write
// goes, on this handle and on one opened after it.
TEST_F(LibusbBackendTest, AStalledCommandPipeOfTheOwnDriverIsClearedAfterTheFailedWrite)
{
    Add("1-2", "revision=7");
    auto& b = Make();
    const std::vector<std::uint8_t> frame = {0x10, 0x80, 0x80};
    std::uint32_t n = 0;
    {
        auto own = b.ownDriver().open(0);
        ASSERT_TRUE(own);
        const int clears = bed->counters("1-2")["clearhalts"];
        ASSERT_TRUE(bed->ok("fault 1-2 01 stall"));
        EXPECT_FALSE(own->write(frame, n));
        EXPECT_EQ(bed->counters("1-2")["clearhalts"] - clears, 1);
        const std::size_t frames = FrameCount("1-2");
        EXPECT_TRUE(own->write(frame, n));
        EXPECT_EQ(n, frame.size());
        EXPECT_EQ(FrameCount("1-2"), frames + 1);
        EXPECT_FRAME_AT("1-2", frame);
        // Stalled again, and closed before anything else is written.
        ASSERT_TRUE(bed->ok("fault 1-2 01 stall"));
        EXPECT_FALSE(own->write(frame, n));
        own->close();
    }
    auto again = b.ownDriver().open(0);
    ASSERT_TRUE(again);
    const std::size_t frames = FrameCount("1-2");
    EXPECT_TRUE(again->write(frame, n)) << "a stall outlives neither a close nor a reopen";
    EXPECT_EQ(FrameCount("1-2"), frames + 1);
}

// Destroyed while a read waits: the read ends and every thread is joined.
TEST_F(LibusbBackendTest, DestroyingTheBackendEndsWaitingReads)
{
    Add("1-2", "revision=7");
    auto& b = Make(true);
    auto h = b.ownDriver().open(0);
    ASSERT_TRUE(h);
    std::vector<std::uint8_t> buf(0x8000);
    auto read = std::async(std::launch::async, [&] {
        std::uint32_t n = 0;
        return h->read(usb::kOwnReplyPath, buf, n);
    });
    ASSERT_TRUE(Eventually([&] { return bed->counters("1-2")["submits81"] >= 1; }));
    const auto begin = Clock::now();
    h->close();
    backends.clear();
    ASSERT_EQ(read.wait_for(kSoon), std::future_status::ready);
    EXPECT_FALSE(read.get());
    EXPECT_LT(Clock::now() - begin, 2s);
    h.reset();
}

int main(int argc, char** argv)
{
    testing_support::RunUnderUsbBed(argc, argv, USB_BED_PATH);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
