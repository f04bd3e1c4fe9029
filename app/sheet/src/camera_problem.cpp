#include "app/camera_problem.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace usb = platform::usb;

namespace {

constexpr std::string_view kRuleName = "70-orvane-cameras.rules";
constexpr std::string_view kReadme = "See \"Camera ids and udev\" in the README.";
constexpr std::string_view kReload =
    "sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=usb --action=add";

std::string Ids(std::uint16_t vendor, std::uint16_t product)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", vendor, product);
    return text;
}

bool Among(const std::vector<usb::UsbId>& ids, std::uint16_t vendor, std::uint16_t product)
{
    return std::any_of(ids.begin(), ids.end(),
                       [&](const usb::UsbId& id) { return id.vendor == vendor && id.product == product; });
}

std::string Camera(const usb::OpenFailure& failure)
{
    return "The camera at " + failure.place + " (" + Ids(failure.vendor, failure.product) + ")";
}

// How the user at the seat gets the camera of `failure`.
std::string GiveAccess(const usb::OpenFailure& failure, const CameraSearch& search)
{
    std::error_code ec;
    const bool installed = !search.udevRule.empty() && std::filesystem::exists(search.udevRule, ec);
    if (installed && Among(search.builtInIds, failure.vendor, failure.product)) {
        const std::string rule = search.udevRule.string();
        if (UdevReadsRulesIn(search.udevRule.parent_path()))
            return "Its udev rule " + rule + " gives the user at the seat access to it: have udev read it again, " +
                   std::string(kReload) + ", or plug the camera in again.";
        return "Its udev rule " + rule + " gives the user at the seat access to it, once udev reads it: sudo ln -s " +
               rule + " /etc/udev/rules.d/ (or sudo cp it there), then " + std::string(kReload) +
               ", or plug the camera in again.";
    }
    return "A udev rule gives the user at the seat access to it: the line '" +
           UdevRuleLine({failure.vendor, failure.product}) + "' in /etc/udev/rules.d/" + std::string(kRuleName) +
           " (made as root), then " + std::string(kReload) + ", or plug the camera in again.";
}

} // namespace

bool UdevReadsRulesIn(const std::filesystem::path& folder)
{
    static constexpr std::array<std::string_view, 3> kRead = {"/usr/lib/udev/rules.d", "/lib/udev/rules.d",
                                                             "/usr/local/lib/udev/rules.d"};
    std::string text = folder.lexically_normal().string();
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return std::find(kRead.begin(), kRead.end(), text) != kRead.end();
}

std::filesystem::path InstalledUdevRule(const std::filesystem::path& libraries)
{
    // <prefix>/lib/orvane -> <prefix>/lib/udev/rules.d/
    return libraries.parent_path() / "udev" / "rules.d" / std::string(kRuleName);
}

std::string UdevRuleLine(usb::UsbId id)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%04x\", "
                  "ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"",
                  id.vendor, id.product);
    return text;
}

CameraProblem DescribeOpenFailure(const usb::OpenFailure& failure, const CameraSearch& search)
{
    // Only a camera that answered but was refused is the user's to mend;
    // one that is not there is what the status already says.
    if (failure.place.empty())
        return {};
    switch (failure.code) {
    case usb::kErrorAccessDenied: // both drivers' (a Win32 code)
        return {Camera(failure) + " cannot be opened: this user may not open its device node " + failure.node + ". " +
                    GiveAccess(failure, search) + " Vistrel takes the camera up as soon as it may. " +
                    std::string(kReadme),
                true};
    case usb::kErrorSharingViolation:
    case usb::kStatusExclusive:
        return {Camera(failure) + " is in use by another program (another Vistrel, say): end that program, and "
                                  "Vistrel takes the camera up by itself.",
                true};
    case usb::kErrorGenFailure:
        return {Camera(failure) + " answers, but not as a camera of this program: its USB interface is laid out "
                                  "otherwise. Check the ids the program looks for. " +
                    std::string(kReadme),
                false};
    default:
        return {};
    }
}

CameraProblem DescribeSearch(const CameraSearch& search)
{
    if (!search.realCameras || !search.ids.empty())
        return {};
    return {"No camera ids are set, so no camera is looked for: this program was built without ORVANE_USB_IDS. "
            "Give the cameras' USB ids (vendor:product in hexadecimal, as lsusb lists them) in the environment, "
            "ORVANE_USB_IDS=vvvv:pppp vistrel, or build the program with cmake -DORVANE_USB_IDS=vvvv:pppp. " +
                std::string(kReadme),
            false};
}
