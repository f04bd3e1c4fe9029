#pragma once
// The rounds of a camera soak: faults one after the other, each followed by
// the wait for tracking to resume by itself; now and then the sheet is shut
// down in the middle of a fault, which must finish within its bound. The
// figures (time to recover, per kind of fault) are printed at the end.
#include "../tests/sheet_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace soak {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline constexpr auto kRecoveryBound = 10s;
inline constexpr auto kShutdownBound = 3s;

struct Rounds {
    int kinds = 0;
    // Injects fault `kind`, its `n`-th use; returns its name.
    std::function<std::string(int kind, int n)> inject;
    // Whether the engine counts frames again within the bound.
    std::function<bool(std::chrono::milliseconds bound)> tracking;
    // Ends the sheet in the middle of the fault.
    std::function<void()> shutdown;
    // A new sheet after a shutdown, tracking.
    std::function<void()> restart;
    // What the camera thread says, for a round that failed.
    std::function<std::string()> state;
    // Brings tracking back for the next round after one that failed.
    std::function<void()> recover;
};

// Runs rounds for ORVANE_SOAK_SECONDS (`defaultSeconds` without it) and
// prints the figures under `title`.
inline void Run(const char* title, int defaultSeconds, const Rounds& r)
{
    struct Figures {
        std::vector<double> ms;
        int failures = 0;
    };
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const char* env = std::getenv("ORVANE_SOAK_SECONDS");
    const auto budget = std::chrono::seconds(env != nullptr ? std::max(1, std::atoi(env)) : defaultSeconds);
    std::map<std::string, Figures> recovery;
    Figures shutdowns;
    const auto end = Clock::now() + budget;
    int round = 0;
    for (; Clock::now() < end; ++round) {
        const int kind = round % r.kinds;
        const std::string name = r.inject(kind, round / r.kinds);
        if (round % 11 == 10) {
            // Shut down in the middle of the fault, then start afresh.
            const auto begin = Clock::now();
            r.shutdown();
            const auto took = Clock::now() - begin;
            shutdowns.ms.push_back(ms(took));
            if (took > kShutdownBound) {
                ++shutdowns.failures;
                ADD_FAILURE() << "shutdown during \"" << name << "\" took " << ms(took) << " ms";
            }
            r.restart();
            continue;
        }
        const auto begin = Clock::now();
        Figures& f = recovery[name];
        if (r.tracking(std::chrono::duration_cast<std::chrono::milliseconds>(kRecoveryBound))) {
            f.ms.push_back(ms(Clock::now() - begin));
        } else {
            ++f.failures;
            ADD_FAILURE() << "round " << round << ": tracking did not resume after \"" << name << "\" ("
                          << r.state() << ")";
            r.recover();
        }
    }

    auto line = [](const std::string& what, Figures& f) {
        std::sort(f.ms.begin(), f.ms.end());
        const double median = f.ms.empty() ? 0.0 : f.ms[f.ms.size() / 2];
        const double max = f.ms.empty() ? 0.0 : f.ms.back();
        std::printf("  %-28s %4zu ok, %d failed; median %7.1f ms, max %7.1f ms\n", what.c_str(), f.ms.size(),
                    f.failures, median, max);
    };
    std::printf("%s: %d rounds in %lld s\n", title, round, static_cast<long long>(budget.count()));
    int failures = shutdowns.failures;
    for (auto& [what, f] : recovery) {
        line(what, f);
        failures += f.failures;
    }
    line("shutdown during a fault", shutdowns);
    EXPECT_EQ(failures, 0);
    EXPECT_GT(round, r.kinds) << "every kind of fault came at least once";
}

// The sheet of a soak: the rounds' hooks on it, but for the faults.
class SoakTest : public sheet_test::StreamingSheetTest {
protected:
    Rounds SheetRounds()
    {
        Rounds r;
        r.tracking = [this](std::chrono::milliseconds bound) { return Tracking(bound); };
        r.shutdown = [this] {
            sheet->OnDestroy();
            sheet.reset();
        };
        r.restart = [this] { Restart(); };
        r.state = [this] {
            return std::string("camera thread: ") + (sheet->CameraThread().DevicePresent() ? "present" : "absent") +
                   ", " + (sheet->CameraThread().CameraStarted() ? "started" : "not started") +
                   (sheet->CameraThread().Configuring() ? ", configuring" : "") + "; device " +
                   (sheet->CameraSystem().IsUsbDeviceOpen() ? "open" : "closed");
        };
        r.recover = [this] {
            // Back for the next round: a notice, as a replug would give.
            sheet->OnDeviceChange();
            Tracking();
        };
        return r;
    }
};

} // namespace soak
