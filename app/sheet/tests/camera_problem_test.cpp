// What the user is told about a camera that cannot be had, by its cause and
// by where the program was installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/camera_problem.h"
#include "testing/temp_dir.h"

namespace {

namespace usb = platform::usb;

usb::OpenFailure Refused(std::uint32_t code)
{
    return {code, "USB bus 3, port 1.4", "/dev/bus/usb/003/007", 0xf0ca, 0x0001};
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CameraProblem, EachCauseIsToldWithWhereTheCameraIsAndWhatToDo)
{
    testing_support::TempDir dir{"camera-problem"};
    // An install to /opt/orvane's like: udev does not read its rule there.
    const std::filesystem::path opt = dir.path() / "opt" / "orvane" / "lib" / "orvane";
    const std::filesystem::path rule = InstalledUdevRule(opt);
    std::filesystem::create_directories(rule.parent_path());
    std::ofstream(rule) << "# rule\n";
    EXPECT_EQ(rule, dir.path() / "opt/orvane/lib/udev/rules.d/70-orvane-cameras.rules");

    CameraSearch built;
    built.realCameras = true;
    built.ids = {{0xf0ca, 0x0001}};
    built.builtInIds = built.ids;
    CameraSearch installed = built;
    installed.udevRule = rule;
    CameraSearch fromEnvironment = installed; // ids given at run time: the rule does not name them
    fromEnvironment.builtInIds = {{0x1234, 0x5678}};

    struct Case {
        const char* what;
        usb::OpenFailure failure;
        const CameraSearch* search;
        bool retry;
        std::vector<std::string> told;
    };
    const std::string camera = "The camera at USB bus 3, port 1.4 (f0ca:0001)";
    const std::string line = "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"f0ca\", "
                             "ATTR{idProduct}==\"0001\", TAG+=\"uaccess\"";
    const Case cases[] = {
        {"denied, build tree", Refused(usb::kErrorAccessDenied), &built, true,
         {camera + " cannot be opened: this user may not open its device node /dev/bus/usb/003/007.",
          "the line '" + line + "' in /etc/udev/rules.d/70-orvane-cameras.rules",
          "sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=usb --action=add",
          "See \"Camera ids and udev\" in the README."}},
        {"denied, installed where udev does not look", Refused(usb::kErrorAccessDenied), &installed, true,
         {camera + " cannot be opened", "Its udev rule " + rule.string(),
          "sudo ln -s " + rule.string() + " /etc/udev/rules.d/", "sudo udevadm control --reload-rules"}},
        {"denied, ids from the environment", Refused(usb::kErrorAccessDenied), &fromEnvironment, true,
         {camera + " cannot be opened", "the line '" + line + "'"}},
        {"held by another program (own driver)", Refused(usb::kErrorSharingViolation), &built, true,
         {camera + " is in use by another program"}},
        {"held by another program (generic driver)", Refused(usb::kStatusExclusive), &built, true,
         {camera + " is in use by another program"}},
        {"not a camera's interface", Refused(usb::kErrorGenFailure), &built, false, {camera + " answers, but not as a camera"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CameraProblem p = DescribeOpenFailure(c.failure, *c.search);
        EXPECT_EQ(p.retry, c.retry);
        for (const std::string& part : c.told)
            EXPECT_TRUE(Has(p.text, part)) << "\"" << part << "\" not in: " << p.text;
    }
    // Where udev reads the rule already, it is only to be read again.
    for (const char* folder : {"/usr/lib/udev/rules.d", "/usr/local/lib/udev/rules.d/", "/lib/udev/rules.d"})
        EXPECT_TRUE(UdevReadsRulesIn(folder)) << folder;
    for (const char* folder : {"/opt/orvane/lib/udev/rules.d", "/etc/udev/rules.d", "/usr/lib/udev"})
        EXPECT_FALSE(UdevReadsRulesIn(folder)) << folder;
    EXPECT_TRUE(Has(DescribeOpenFailure(Refused(usb::kErrorAccessDenied), installed).text, "Its udev rule"));
}

TEST(CameraProblem, NothingIsToldForACameraThatIsNotThereOrTheSimulatedOne)
{
    CameraSearch search;
    search.realCameras = true;
    search.ids = {{0xf0ca, 0x0001}};
    EXPECT_EQ(DescribeOpenFailure({usb::kErrorFileNotFound, {}, {}, 0, 0}, search), CameraProblem{});
    EXPECT_EQ(DescribeOpenFailure({}, search), CameraProblem{});
    EXPECT_EQ(DescribeSearch(search), CameraProblem{});
    EXPECT_EQ(DescribeSearch(CameraSearch{}), CameraProblem{}) << "the simulated camera needs no ids";
}

TEST(CameraProblem, RealCamerasWithoutIdsAreToldHowToGiveThem)
{
    CameraSearch search;
    search.realCameras = true;
    const CameraProblem p = DescribeSearch(search);
    EXPECT_FALSE(p.retry);
    EXPECT_TRUE(Has(p.text, "No camera ids are set")) << p.text;
    EXPECT_TRUE(Has(p.text, "ORVANE_USB_IDS=vvvv:pppp vistrel")) << p.text;
    EXPECT_TRUE(Has(p.text, "cmake -DORVANE_USB_IDS=vvvv:pppp")) << p.text;
}

} // namespace
