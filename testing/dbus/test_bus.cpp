#include "testing/test_bus.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "testing/child_spawn.h"
#include "testing/end_child.h"

namespace testing_support {

TestBus::TestBus(const std::filesystem::path& dir)
{
    const auto config = dir / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << dir.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                             "<allow user=\"*\"/></policy></busconfig>\n";
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    // The daemon writes its address to the pipe; its complaints (it cannot
    // raise its file limit here) are not the test's. With the parent-death
    // signal: a killed test leaves no daemon.
    ChildActions actions;
    actions.close(fds[0]).dup2(fds[1], fds[1]).open(2, "/dev/null", O_WRONLY);
    if (SpawnChild(pid_, "dbus-daemon",
                   {"dbus-daemon", "--config-file=" + config.string(), "--print-address=" + std::to_string(fds[1]),
                    "--nofork", "--nopidfile"},
                   actions, nullptr, true) != 0)
        pid_ = -1;
    ::close(fds[1]);
    char buffer[512];
    std::string line;
    ssize_t n = 0;
    while (line.find('\n') == std::string::npos && (n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        line.append(buffer, std::size_t(n));
    ::close(fds[0]);
    if (auto end = line.find('\n'); end != std::string::npos)
        address_ = line.substr(0, end);
}

TestBus::~TestBus() { EndChild(pid_); }

} // namespace testing_support
