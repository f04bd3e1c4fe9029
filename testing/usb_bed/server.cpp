// The USB test bed: simulated cameras served as USB devices through
// umockdev, for a process that runs libusb under umockdev's preload
// (testing/usb_bed.h starts this program and talks to it).
//
//   orvane_usb_bed <control-fd> <parent-pid>
//
// It makes a testbed (a private /sys and /dev), prints "ready <testbed
// folder>" on the control descriptor and then answers one command a line,
// "ok ..." or "error ...". It ends when the control descriptor closes, on
// SIGTERM, or when its parent dies. Commands (ports are sysfs names, "1-10":
// bus 1, port 10 of its root hub; endpoints in hexadecimal):
//   add PORT VID:PID [revision=N] [pipes=2|3] [order=bad] [maxpacket=N]
//       [configured=0] [fpga=running|noupload|unconfigured]
//       [scene=none|still|moving]
//                                  a camera there; "ok DEVNUM"
//   unplug PORT                    pulled out (pending URBs end -ESHUTDOWN)
//   replug PORT                    back, with a new device number
//   quick-replug PORT              out and in again at once; "ok DEVNUM"
//   fault PORT EP stall|babble|buserror
//                                  the endpoint's next URB fails so (a
//                                  stall lasts until CLEAR_HALT)
//   wire PORT EP BYTES MS          the next packet of EP: BYTES arrive at
//                                  once, the rest MS later
//   busy PORT 0|1                  claims answer EBUSY (another program
//                                  holds the camera)
//   mode PORT OCTAL                the device node's mode (0: the user may
//                                  not open it, as without a udev rule)
//   push-reply PORT HEX            a reply on the reply endpoint
//   push-image PORT HEX            a packet on the image path
//   push-pattern PORT N SEED       a packet of N bytes ((SEED + i) & 0xFF)
//   camera PORT drop-replies N | fail-reads N | fail-image-reads N
//   frames PORT                    "ok COUNT HEX..." frames written to it
//   counters PORT                  "ok name=value ..." of the present plug
//   devnum PORT                    "ok DEVNUM"
//   remove PORT                    unplugged and forgotten
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <glob.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <umockdev.h>

#include "simcam/device.h"
#include "simcam/hub.h"
#include "usbfs_device.h"

namespace {

using usb_bed::Fault;
using usb_bed::UsbfsDevice;

std::string Hex(const std::uint8_t* data, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

bool FromHex(const std::string& text, std::vector<std::uint8_t>& out)
{
    if (text.size() % 2 != 0)
        return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string byte = text.substr(i, 2);
        const long v = std::strtol(byte.c_str(), &end, 16);
        if (end != byte.c_str() + 2)
            return false;
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

struct CameraSetup {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    simcam::Model model;
    bool badOrder = false;  // IN endpoint first, as no camera has it
    bool unconfigured = false;  // no configuration set when it is plugged in
    std::uint16_t maxPacket = 512;
    enum class Scene { None, Still, Moving } scene = Scene::None;
};

// Device and configuration descriptors of one camera: interface 0 with a
// bulk OUT endpoint (commands) and one or two bulk IN endpoints.
std::vector<std::uint8_t> Descriptors(const CameraSetup& setup, std::vector<std::uint8_t>& endpoints)
{
    endpoints = {0x01, 0x81};
    if (setup.model.pipes >= 3)
        endpoints.push_back(0x82);
    if (setup.badOrder)
        std::swap(endpoints[0], endpoints[1]);
    const auto lo = [](unsigned v) { return static_cast<std::uint8_t>(v & 0xFF); };
    const auto hi = [](unsigned v) { return static_cast<std::uint8_t>(v >> 8); };
    std::vector<std::uint8_t> d = {18, 1, 0x00, 0x02, 0, 0, 0, 64, lo(setup.vendor), hi(setup.vendor),
                                   lo(setup.product), hi(setup.product), 0x00, 0x01, 0, 0, 0, 1};
    const unsigned total = 9 + 9 + 7 * static_cast<unsigned>(endpoints.size());
    const std::vector<std::uint8_t> config = {9, 2, lo(total), hi(total), 1, 1, 0, 0x80, 50};
    d.insert(d.end(), config.begin(), config.end());
    const std::vector<std::uint8_t> iface = {9, 4, 0, 0, static_cast<std::uint8_t>(endpoints.size()), 0xFF, 0, 0, 0};
    d.insert(d.end(), iface.begin(), iface.end());
    for (std::uint8_t ep : endpoints) {
        const std::vector<std::uint8_t> e = {7, 5, ep, 2, lo(setup.maxPacket), hi(setup.maxPacket), 0};
        d.insert(d.end(), e.begin(), e.end());
    }
    return d;
}

// MurmurHash2 (32 bits, seeded with the length), as libudev hashes the
// subsystem and device type into a message's header for its socket filters.
std::uint32_t FilterHash(std::string_view text)
{
    constexpr std::uint32_t m = 0x5bd1e995;
    std::uint32_t h = static_cast<std::uint32_t>(text.size());
    std::size_t i = 0;
    for (; i + 4 <= text.size(); i += 4) {
        std::uint32_t k = 0;
        std::memcpy(&k, text.data() + i, 4);
        k *= m;
        k ^= k >> 24;
        k *= m;
        h = h * m ^ k;
    }
    switch (text.size() - i) {
    case 3:
        h ^= static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[i + 2])) << 16;
        [[fallthrough]];
    case 2:
        h ^= static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[i + 1])) << 8;
        [[fallthrough]];
    case 1:
        h ^= static_cast<std::uint8_t>(text[i]);
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

// Sends a uevent to every udev monitor of the testbed's processes (the
// sockets umockdev's preload binds there), in libudev's message format. A
// monitor that does not keep up loses the message, as a netlink listener
// does; umockdev's own sender ends the process there instead.
void SendUevent(const std::string& root, const std::vector<std::pair<std::string, std::string>>& properties,
                const std::string& subsystem, const std::string& devtype)
{
    struct Header {
        char prefix[8];
        std::uint32_t magic;
        std::uint32_t headerSize;
        std::uint32_t propertiesOffset;
        std::uint32_t propertiesLength;
        std::uint32_t subsystemHash;
        std::uint32_t devtypeHash;
        std::uint32_t tagBloomHigh;
        std::uint32_t tagBloomLow;
    };
    std::string body;
    for (const auto& [name, value] : properties) {
        body += name + "=" + value;
        body.push_back('\0');
    }
    Header header{};
    std::memcpy(header.prefix, "libudev", 8);
    header.magic = htonl(0xfeedcafe);
    header.headerSize = sizeof header;
    header.propertiesOffset = sizeof header;
    header.propertiesLength = static_cast<std::uint32_t>(body.size());
    header.subsystemHash = htonl(FilterHash(subsystem));
    header.devtypeHash = htonl(FilterHash(devtype));
    iovec parts[2] = {{&header, sizeof header}, {body.data(), body.size()}};

    glob_t found{};
    if (::glob((root + "/event[0-9]*").c_str(), GLOB_NOSORT, nullptr, &found) != 0) {
        ::globfree(&found);
        return;
    }
    for (std::size_t i = 0; i < found.gl_pathc; ++i) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", found.gl_pathv[i]);
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        msghdr message{};
        message.msg_name = &address;
        message.msg_namelen = sizeof address;
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        if (::sendmsg(fd, &message, 0) < 0 && errno == ECONNREFUSED)
            ::unlink(found.gl_pathv[i]);  // its process closed the monitor
        ::close(fd);
    }
    ::globfree(&found);
}

class Bed {
public:
    Bed() : bed_(umockdev_testbed_new()) {}
    ~Bed()
    {
        for (auto& [name, port] : ports_)
            if (port.live)
                retired_[port.devnode] = port.live;
        for (auto& [node, device] : retired_)
            device->stop();
        g_object_unref(bed_);
        retired_.clear();
    }
    Bed(const Bed&) = delete;
    Bed& operator=(const Bed&) = delete;

    std::string root() const
    {
        gchar* dir = umockdev_testbed_get_root_dir(bed_);
        std::string out = dir;
        g_free(dir);
        return out;
    }

    std::string handle(const std::string& line)
    {
        std::istringstream in(line);
        std::string command, name;
        in >> command >> name;
        if (command.empty())
            return "error empty command";
        if (command == "add")
            return add(name, in);
        auto it = ports_.find(name);
        if (it == ports_.end())
            return "error no camera at port '" + name + "'";
        Port& port = it->second;
        if (command == "unplug") {
            if (!unplug(port))
                return "error not plugged in";
            return "ok";
        }
        if (command == "replug") {
            if (port.live)
                return "error still plugged in";
            return plug(port);
        }
        if (command == "quick-replug") {
            if (!unplug(port))
                return "error not plugged in";
            return plug(port);
        }
        if (command == "remove") {
            unplug(port);
            ports_.erase(it);
            return "ok";
        }
        if (command == "devnum")
            return port.live ? "ok " + std::to_string(port.live->devnum()) : "error not plugged in";
        if (command == "frames") {
            std::string out = "ok";
            const auto frames = port.device->frameBytes();
            out += " " + std::to_string(frames.size());
            for (const auto& f : frames)
                out += " " + (f.empty() ? std::string("-") : Hex(f.data(), f.size()));
            return out;
        }
        if (command == "push-reply" || command == "push-image") {
            std::string hex;
            std::vector<std::uint8_t> bytes;
            if (!(in >> hex) || !FromHex(hex, bytes))
                return "error bad hex";
            if (command == "push-reply")
                port.device->pushReply(std::move(bytes));
            else
                port.device->pushImagePacket(std::move(bytes));
            return "ok";
        }
        if (command == "push-pattern") {
            std::size_t n = 0;
            unsigned seed = 0;
            if (!(in >> n >> seed) || n > (1u << 20))
                return "error push-pattern N SEED";
            std::vector<std::uint8_t> bytes(n);
            for (std::size_t i = 0; i < n; ++i)
                bytes[i] = static_cast<std::uint8_t>(seed + i);
            port.device->pushImagePacket(std::move(bytes));
            return "ok";
        }
        if (command == "camera") {
            std::string what;
            int n = 0;
            if (!(in >> what >> n))
                return "error camera WHAT N";
            if (what == "drop-replies")
                port.device->dropReplies(n);
            else if (what == "fail-reads")
                port.device->failReads(n, simcam::Path::Reply);
            else if (what == "fail-image-reads")
                port.device->failReads(n, simcam::Path::Image);
            else
                return "error unknown camera fault '" + what + "'";
            return "ok";
        }
        if (!port.live)
            return "error not plugged in";
        if (command == "fault") {
            std::string ep, kind;
            if (!(in >> ep >> kind))
                return "error fault PORT EP KIND";
            const auto address = static_cast<std::uint8_t>(std::strtoul(ep.c_str(), nullptr, 16));
            if (kind == "stall")
                port.live->inject(address, Fault::Stall);
            else if (kind == "babble")
                port.live->inject(address, Fault::Babble);
            else if (kind == "buserror")
                port.live->inject(address, Fault::BusError);
            else
                return "error unknown fault '" + kind + "'";
            return "ok";
        }
        if (command == "wire") {
            std::string ep;
            int bytes = 0, ms = 0;
            if (!(in >> ep >> bytes >> ms))
                return "error wire PORT EP BYTES MS";
            port.live->holdOnWire(static_cast<std::uint8_t>(std::strtoul(ep.c_str(), nullptr, 16)), bytes, ms);
            return "ok";
        }
        if (command == "mode") {
            std::string text;
            if (!(in >> text))
                return "error mode PORT OCTAL";
            const auto mode = static_cast<mode_t>(std::strtoul(text.c_str(), nullptr, 8));
            if (::chmod((root() + port.devnode).c_str(), mode & 07777) != 0)
                return std::string("error ") + std::strerror(errno);
            return "ok";
        }
        if (command == "busy") {
            int on = 0;
            in >> on;
            port.live->setBusyClaim(on != 0);
            return "ok";
        }
        if (command == "counters") {
            const usb_bed::Counters c = port.live->counters();
            std::string out = "ok";
            for (const auto& [ep, n] : c.submits) {
                char name[32];
                std::snprintf(name, sizeof name, " submits%02x=%d", ep, n);
                out += name;
            }
            out += " discards=" + std::to_string(c.discards) + " clearhalts=" + std::to_string(c.clearHalts) +
                   " claims=" + std::to_string(c.claims) + " refused=" + std::to_string(c.refusedClaims) +
                   " setconfigs=" + std::to_string(c.setConfigurations) + " clients=" + std::to_string(c.clients);
            return out;
        }
        return "error unknown command '" + command + "'";
    }

private:
    struct Port {
        std::string name;
        int bus = 1;
        CameraSetup setup;
        std::vector<std::uint8_t> endpoints;
        std::vector<std::uint8_t> descriptors;
        std::shared_ptr<simcam::Device> device;
        std::shared_ptr<UsbfsDevice> live;
        std::string syspath;
        std::string devnode;
        int devnum = 0;
        bool everPlugged = false;
    };

    std::string add(const std::string& name, std::istringstream& in)
    {
        int bus = 0, number = 0;
        char dash = 0;
        std::istringstream parse(name);
        if (!(parse >> bus >> dash >> number) || dash != '-' || bus < 1 || bus > 255 || number < 1 || number > 255 ||
            parse.peek() != EOF)
            return "error a port is BUS-PORT, say 1-10";
        if (ports_.count(name))
            return "error port taken";
        std::string ids;
        in >> ids;
        CameraSetup setup;
        unsigned vendor = 0, product = 0;
        if (std::sscanf(ids.c_str(), "%x:%x", &vendor, &product) != 2)
            return "error ids are VID:PID";
        setup.vendor = static_cast<std::uint16_t>(vendor);
        setup.product = static_cast<std::uint16_t>(product);
        setup.model.fpga = simcam::FpgaStart::NoUpload;
        for (std::string option; in >> option;) {
            const auto eq = option.find('=');
            const std::string key = option.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
            if (key == "revision")
                setup.model.revision = std::atoi(value.c_str());
            else if (key == "pipes")
                setup.model.pipes = std::clamp(std::atoi(value.c_str()), 2, 3);
            else if (key == "order")
                setup.badOrder = value == "bad";
            else if (key == "configured")
                setup.unconfigured = value == "0";
            else if (key == "maxpacket")
                setup.maxPacket = static_cast<std::uint16_t>(std::atoi(value.c_str()));
            else if (key == "fpga")
                setup.model.fpga = value == "running"        ? simcam::FpgaStart::Running
                                  : value == "unconfigured" ? simcam::FpgaStart::Unconfigured
                                                            : simcam::FpgaStart::NoUpload;
            else if (key == "scene")
                setup.scene = value == "still"    ? CameraSetup::Scene::Still
                             : value == "moving" ? CameraSetup::Scene::Moving
                                                 : CameraSetup::Scene::None;
            else
                return "error unknown option '" + option + "'";
        }
        ensureRootHub(bus);
        Port port;
        port.name = name;
        port.bus = bus;
        port.setup = setup;
        port.descriptors = Descriptors(setup, port.endpoints);
        port.device = std::make_shared<simcam::Device>(setup.model);
        if (setup.scene != CameraSetup::Scene::None) {
            simcam::SceneSettings scene;
            scene.revision = setup.model.revision;
            scene.still = setup.scene == CameraSetup::Scene::Still;
            port.device->setImageSource(simcam::MakeSceneSource(scene));
        }
        port.syspath = "/sys/devices/usb" + std::to_string(bus) + "/" + name;
        auto& stored = ports_[name] = std::move(port);
        return plug(stored);
    }

    void ensureRootHub(int bus)
    {
        if (!hubs_.insert(bus).second)
            return;
        char number[8];
        std::snprintf(number, sizeof number, "%03d", bus);
        const std::string text = std::string("P: /devices/usb") + std::to_string(bus) + "\nN: bus/usb/" + number +
                                 "/001\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/bus/usb/" + number +
                                 "/001\nE: BUSNUM=" + number + "\nE: DEVNUM=001\nA: busnum=" +
                                 std::to_string(bus) + "\\n\nA: devnum=1\\n\nA: bConfigurationValue=1\\n\n"
                                 "A: speed=480\\n\nA: idVendor=1d6b\\n\nA: idProduct=0002\\n\n"
                                 "H: descriptors=12010002090001406B1D0200060503020101"
                                 "09021900010100E0000904000001090000000705810304000C\n";
        addRecord(text);
        nextDevnum_[bus] = 2;
    }

    bool addRecord(const std::string& text)
    {
        GError* error = nullptr;
        const bool ok = umockdev_testbed_add_from_string(bed_, text.c_str(), &error);
        if (error != nullptr) {
            std::fprintf(stderr, "usb bed: %s\n", error->message);
            g_error_free(error);
        }
        return ok;
    }

    // The next device number of the bus (2-127; 1 is its root hub), past
    // those of the cameras plugged in there now.
    int takeDevnum(int bus)
    {
        for (;;) {
            int& next = nextDevnum_[bus];
            if (next < 2 || next > 127)
                next = 2;
            const int devnum = next++;
            const bool taken = std::any_of(ports_.begin(), ports_.end(), [&](const auto& entry) {
                const Port& p = entry.second;
                return p.bus == bus && p.live && p.devnum == devnum;
            });
            if (!taken)
                return devnum;
        }
    }

    // Plugs the camera in with the next device number of its bus.
    std::string plug(Port& port)
    {
        const int devnum = takeDevnum(port.bus);
        char bus[8], dev[8];
        std::snprintf(bus, sizeof bus, "%03d", port.bus);
        std::snprintf(dev, sizeof dev, "%03d", devnum);
        const std::string node = std::string("/dev/bus/usb/") + bus + "/" + dev;
        // The number comes round again after 126 plugs: the device that had
        // it went long ago, and its node is made afresh (a new inode, as the
        // kernel makes one) with the new device's handler on it.
        if (auto old = retired_.find(node); old != retired_.end()) {
            umockdev_testbed_detach_ioctl(bed_, node.c_str(), nullptr);
            old->second->stop();
            retired_.erase(old);
        }
        ::unlink((root() + node).c_str());
        std::vector<std::uint8_t> in;
        for (std::uint8_t ep : port.endpoints)
            if (ep & 0x80)
                in.push_back(ep);
        if (port.everPlugged)
            port.device->replug();  // a power cycle: the camera starts afresh
        port.everPlugged = true;
        const std::string syspath = port.syspath;
        std::filesystem::create_directories(root() + "/dev/bus/usb/" + bus);
        auto device = std::make_shared<UsbfsDevice>(
            port.device, devnum, in, port.setup.maxPacket,
            [this, syspath](int value) {
                const std::string text = std::to_string(value) + "\n";
                umockdev_testbed_set_attribute(bed_, syspath.c_str(), "bConfigurationValue", text.c_str());
            },
            root() + node);
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(bed_, node.c_str(), device->handler(), &error)) {
            std::string why = error != nullptr ? error->message : "attach failed";
            if (error != nullptr)
                g_error_free(error);
            return "error " + why;
        }
        char ids[128];
        std::snprintf(ids, sizeof ids, "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\nE: PRODUCT=%x/%x/100\n",
                      port.setup.vendor, port.setup.product, port.setup.vendor, port.setup.product);
        // No "N:" line: the node is the FIFO made above.
        const std::string text = "P: /devices/usb" + std::to_string(port.bus) + "/" + port.name +
                                 "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + node +
                                 "\nE: BUSNUM=" + bus + "\nE: DEVNUM=" + dev + "\n" + ids +
                                 "A: busnum=" + std::to_string(port.bus) + "\\n\nA: devnum=" + std::to_string(devnum) +
                                 // Empty while unconfigured, as the kernel shows it.
                                 "\\n\nA: bConfigurationValue=" + (port.setup.unconfigured ? "" : "1\\n") +
                                 "\nA: speed=480\\n\nA: bNumConfigurations=1\\n\n"
                                 "H: descriptors=" + Hex(port.descriptors.data(), port.descriptors.size()) + "\n";
        if (!addRecord(text))
            return "error the device was not added";
        port.devnode = node;
        port.devnum = devnum;
        uevent(port, "add");
        port.live = std::move(device);
        return "ok " + std::to_string(devnum);
    }

    void uevent(const Port& port, const char* action)
    {
        char bus[8], dev[8], product[32];
        std::snprintf(bus, sizeof bus, "%03d", port.bus);
        std::snprintf(dev, sizeof dev, "%03d", port.devnum);
        std::snprintf(product, sizeof product, "%x/%x/100", port.setup.vendor, port.setup.product);
        SendUevent(root(),
                   {{"ACTION", action},
                    {"DEVPATH", "/devices/usb" + std::to_string(port.bus) + "/" + port.name},
                    {"SUBSYSTEM", "usb"},
                    {"SEQNUM", std::to_string(++seqnum_)},
                    {"DEVNAME", port.devnode},
                    {"DEVTYPE", "usb_device"},
                    {"BUSNUM", bus},
                    {"DEVNUM", dev},
                    {"PRODUCT", product}},
                   "usb", "usb_device");
    }

    bool unplug(Port& port)
    {
        if (!port.live)
            return false;
        port.live->unplug();
        port.device->unplug();
        umockdev_testbed_remove_device(bed_, port.syspath.c_str());
        uevent(port, "remove");
        // Its clients may still hold the node open: it answers ENODEV.
        retired_[port.devnode] = std::move(port.live);
        return true;
    }

    UMockdevTestbed* bed_;
    std::set<int> hubs_;
    std::map<int, int> nextDevnum_;
    std::map<std::string, Port> ports_;
    std::map<std::string, std::shared_ptr<UsbfsDevice>> retired_;  // unplugged, by node
    unsigned long long seqnum_ = 0;
};

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: orvane_usb_bed CONTROL-FD PARENT-PID\n");
        return 2;
    }
    const int control = std::atoi(argv[1]);
    // Gone with the test that started it, whatever way it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != static_cast<pid_t>(std::atol(argv[2])))
        return 1;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocked before any thread starts, so only the signalfd sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const int sigfd = ::signalfd(-1, &signals, SFD_CLOEXEC);

    int status = 0;
    {
        Bed bed;
        if (!WriteAll(control, "ready " + bed.root() + "\n"))
            return 1;
        std::string pending;
        for (bool running = true; running;) {
            pollfd fds[2] = {{control, POLLIN, 0}, {sigfd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                status = 1;
                break;
            }
            if (fds[1].revents != 0)
                break;
            char buffer[4096];
            const ssize_t n = ::read(control, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (auto eol = pending.find('\n'); eol != std::string::npos; eol = pending.find('\n')) {
                const std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                if (!WriteAll(control, bed.handle(line) + "\n")) {
                    running = false;
                    break;
                }
            }
        }
    }
    ::close(sigfd);
    return status;
}
