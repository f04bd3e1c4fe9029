#pragma once
// Simulated cameras as USB devices, for libusb under umockdev: a test bed
// process (testing/usb_bed/server.cpp) makes a private /sys and /dev with a
// root hub per bus and the cameras asked for, and answers their usbdevfs
// ioctls with the simulated camera's protocol. A process sees those devices
// when it runs under umockdev's preload with the bed's folder
// (environment()): a child such as the real program, or, through
// RunUnderUsbBed, the test program itself. The bed runs in a process of its
// own, so the code under test never shares one with umockdev's threads.
//
// A test that uses it is declared with orvane_uses_usb_bed(<target>) in its
// CMakeLists.txt, which gives USB_BED_PATH.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace testing_support {

// USB ids the bed's cameras carry in the tests.
inline constexpr const char* kBedCameraIds = "f0ca:0001";
inline constexpr std::uint16_t kBedVendor = 0xF0CA;
inline constexpr std::uint16_t kBedProduct = 0x0001;
// A device of the same maker that is no camera.
inline constexpr std::uint16_t kBedOtherProduct = 0x0002;

class UsbBed {
public:
    // Starts the bed program `server`; ready() tells whether it came up.
    explicit UsbBed(const std::string& server);
    ~UsbBed();
    UsbBed(const UsbBed&) = delete;
    UsbBed& operator=(const UsbBed&) = delete;

    // The bed this process was started again for by RunUnderUsbBed; null
    // when it was not.
    static UsbBed* Inherited();

    bool ready() const { return fd_ >= 0 && !root_.empty(); }
    // The testbed's folder (UMOCKDEV_DIR).
    const std::string& root() const { return root_; }
    // What a process needs to see the bed's devices: UMOCKDEV_DIR, umockdev's
    // preload and the sanitizers' settings that go with it. LD_PRELOAD,
    // ASAN_OPTIONS and TSAN_OPTIONS keep what the caller's environment had.
    std::vector<std::pair<std::string, std::string>> environment() const;

    // One command line (testing/usb_bed/server.cpp lists them); the answer,
    // "ok ..." or "error ...".
    std::string command(const std::string& line);
    bool ok(const std::string& line) { return command(line).rfind("ok", 0) == 0; }

    // A camera at `port` ("1-10"); its device number, -1 on failure.
    // `options` as the add command takes them ("revision=8 scene=still").
    int add(const std::string& port, const std::string& options = "",
            std::uint16_t vendor = kBedVendor, std::uint16_t product = kBedProduct);
    bool unplug(const std::string& port) { return ok("unplug " + port); }
    // The mode of the camera's device node at `port` (0: nobody but a
    // process that overrides files' modes may open it, see
    // testing/file_modes.h; 0600: its owner may).
    bool setNodeMode(const std::string& port, unsigned mode)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%o", mode);
        return ok("mode " + port + " " + text);
    }
    // Claims of the camera at `port` are refused as busy (another program
    // holds it) while `on`.
    bool setBusy(const std::string& port, bool on) { return ok("busy " + port + (on ? " 1" : " 0")); }
    // The new device number, -1 on failure.
    int replug(const std::string& port);
    int quickReplug(const std::string& port);
    // Endpoint counters of the port's present plug ("submits81", "discards",
    // "clearhalts", "claims", "refused", "setconfigs", "clients").
    std::map<std::string, int> counters(const std::string& port);
    // The frames the camera at `port` was sent, oldest first.
    std::vector<std::vector<std::uint8_t>> frames(const std::string& port);

private:
    friend void RunUnderUsbBed(int argc, char** argv, const std::string& server);
    // `execNext`: this program runs itself again in place next, the bed
    // staying its child.
    UsbBed(const std::string& server, bool execNext);
    UsbBed(int fd, pid_t pid);
    bool readLine(std::string& line, std::chrono::milliseconds limit);

    std::mutex mutex_;
    int fd_ = -1;
    pid_t pid_ = -1;
    std::string root_;
    std::string buffered_;
};

// For a test program that runs libusb itself: call first thing in main().
// Starts a bed and runs the program again, in place, under umockdev's
// preload with the bed's environment; UsbBed::Inherited() then is that bed.
// A listing of the tests (--gtest_list_tests) runs without one. Returns
// when the program already runs under the bed (or cannot be started so,
// saying why on standard error; Inherited() is then null).
void RunUnderUsbBed(int argc, char** argv, const std::string& server);

} // namespace testing_support
