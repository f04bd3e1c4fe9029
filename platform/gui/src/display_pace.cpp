#include "platform/gui/display_pace.h"

#include <algorithm>
#include <cmath>

#include <QScreen>
#include <QWidget>

namespace platform::gui {

namespace {
constexpr double kUsualRate = 60.0;

double Usable(double hz) { return std::isfinite(hz) && hz >= 1.0 && hz <= 1000.0 ? hz : kUsualRate; }
} // namespace

double RefreshRate(const QWidget& widget)
{
    const QScreen* screen = widget.screen();
    return Usable(screen != nullptr ? screen->refreshRate() : 0.0);
}

std::chrono::nanoseconds DisplayFrame(double hz)
{
    return std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / Usable(hz)));
}

int PacedInterval(int ms, double hz) { return std::max(ms, static_cast<int>(1000.0 / Usable(hz))); }

} // namespace platform::gui
