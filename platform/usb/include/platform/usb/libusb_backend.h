#pragma once
// The libusb backend for real cameras, on libusb's asynchronous transfers.
//
// Cameras are found by vendor and product id ("vvvv:pppp,...", hexadecimal):
// the ids the build was configured with (the ORVANE_USB_IDS cache variable),
// which the ORVANE_USB_IDS environment variable replaces, or adds to when its
// value starts with '+'. A camera's generic-driver path is "usb:B-P.P..."
// (bus and port numbers); own-driver indices and generic-driver paths follow
// the bus and port order, compared as numbers. Endpoints in interface 0
// descriptor order: pipe 0 OUT (commands), pipe 1 IN (replies), pipe 2 IN
// (images, optional).
//
// One device is known by its bus, ports and device address: unplugged and
// plugged in again at the same port it is a new device (a new address), so
// the handles of the old one answer "device removed" while a new open gets
// the new one, and the backend tells a removal and an arrival even when both
// came between two looks.
//
// Threads: one event thread per backend runs libusb's completions (woken
// when the backend ends), and one notice thread raises the arrival and
// removal notices in order, from libusb's hotplug callbacks where libusb has
// them, else from a rescan every `rescanMs`. Notices never run on the event
// thread, so a listener may close handles.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <libusb.h>

#include "platform/usb/driver.h"

namespace platform::usb {

struct UsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
};

// Parses "vvvv:pppp,vvvv:pppp"; entries that do not parse are skipped.
std::vector<UsbId> parseUsbIds(std::string_view text);

// The ids the build was configured with ("" when none).
std::string_view builtInUsbIds();

// The ids to look for: `builtIn`, replaced by the environment's value, or
// with the value's ids added when it starts with '+' (null or empty: the
// built-in ids alone).
std::vector<UsbId> cameraUsbIds(std::string_view builtIn, const char* environment);

// Maps a libusb result to the generic driver's status numbers.
std::uint32_t statusFromLibusb(int result);
// Maps the end of an asynchronous transfer likewise.
std::uint32_t statusFromTransfer(libusb_transfer_status status);

struct LibusbTiming {
    unsigned int ownWriteTimeoutMs = 1000;
    // Where hotplug is not used: the rescan's period (0: only on rescan()).
    unsigned int rescanMs = 1000;
    // Use libusb's hotplug callbacks where it has them (else the rescan).
    bool hotplug = true;
    // How long a handle that goes waits for its cancelled transfers.
    unsigned int closeWaitMs = 2000;
};

class LibusbBackend : public Backend {
public:
    // Compares the present cameras with what was last seen and raises the
    // notices of what changed, on the calling thread.
    virtual void rescan() = 0;
    // Whether arrivals and removals come from libusb's hotplug callbacks.
    virtual bool usesHotplug() const = 0;
};

// The backend for cameras of `ids` (a failing libusb init gives a backend
// that finds no device).
std::unique_ptr<LibusbBackend> makeLibusbBackend(std::vector<UsbId> ids, LibusbTiming timing = {});
// With the ids of cameraUsbIds(builtInUsbIds(), $ORVANE_USB_IDS).
std::unique_ptr<LibusbBackend> makeLibusbBackend();

} // namespace platform::usb
