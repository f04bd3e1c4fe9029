#pragma once
// What stands between a camera and its start that the user can act on, in
// the words the user is told once: a camera this user may not open (no udev
// rule gives it to the user at the seat), one another program holds, and a
// build that looks for no camera at all (no camera ids). Qt-free.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/usb/driver.h"
#include "platform/usb/libusb_backend.h"

struct CameraProblem {
    // What the user is told; empty when nothing stands in the way.
    std::string text;
    // A camera is there and may be had later (its node opened to the user,
    // the other program ending): its start is tried again now and then.
    bool retry = false;

    friend bool operator==(const CameraProblem&, const CameraProblem&) = default;
};

// What the program knows of the cameras it looks for.
struct CameraSearch {
    // It looks for real cameras (over libusb), not the simulated one.
    bool realCameras = false;
    // The ids it looks for (the build's, or the environment's), and the
    // build's own, from which the installed udev rule was made.
    std::vector<platform::usb::UsbId> ids;
    std::vector<platform::usb::UsbId> builtInIds;
    // The udev rule an install put beside the program (empty for a build
    // tree); whether it is there is looked at when it is told.
    std::filesystem::path udevRule;
};

// The install's udev rule for a program whose libraries are in
// `libraries` (<prefix>/lib/orvane): <prefix>/lib/udev/rules.d/...
std::filesystem::path InstalledUdevRule(const std::filesystem::path& libraries);

// Whether udev reads rules from `folder` without being told (Debian's udev
// reads /usr/local/lib/udev/rules.d too; /etc/udev/rules.d is the
// administrator's, where a rule of another prefix is linked).
bool UdevReadsRulesIn(const std::filesystem::path& folder);

// The udev rule line that gives the user at the seat the device of `id`.
std::string UdevRuleLine(platform::usb::UsbId id);

// Why the camera did not start, from the last failed open of its device:
// empty for a camera that is simply not there (the status tells that).
CameraProblem DescribeOpenFailure(const platform::usb::OpenFailure& failure, const CameraSearch& search);

// What a search for real cameras without ids is told (empty otherwise).
CameraProblem DescribeSearch(const CameraSearch& search);
