#pragma once
// The emulator program (VSLMOUSE_PROGRAM) on an X display, its windows
// offscreen; ended with SIGKILL (or with the test program that started it).
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>

#include "testing/child_spawn.h"

namespace mouse_test {

class EmulatorProcess {
public:
    explicit EmulatorProcess(const std::string& display)
    {
        std::vector<std::string> env = {"DISPLAY=" + display, "QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view v(*e);
            if (!v.starts_with("DISPLAY=") && !v.starts_with("QT_QPA_PLATFORM="))
                env.emplace_back(v);
        }
        // With the parent-death signal: a killed test leaves no program.
        if (testing_support::SpawnChild(pid_, VSLMOUSE_PROGRAM, {VSLMOUSE_PROGRAM}, {}, &env) != 0)
            pid_ = -1;
    }
    ~EmulatorProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

} // namespace mouse_test
