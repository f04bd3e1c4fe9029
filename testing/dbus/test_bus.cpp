#include "testing/test_bus.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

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
    const std::string configArg = "--config-file=" + config.string();
    const std::string printArg = "--print-address=" + std::to_string(fds[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        ::fcntl(fds[1], F_SETFD, 0);  // the daemon writes its address here
        // The daemon's complaints (it cannot raise its file limit here) are not the test's.
        if (const int null = ::open("/dev/null", O_WRONLY); null >= 0)
            ::dup2(null, 2);
        ::execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), printArg.c_str(), "--nofork", "--nopidfile",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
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
