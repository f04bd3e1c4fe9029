#pragma once
// What the user can see changes at most once a frame of the screen: windows
// that poll what they show (the monitor windows, the status bar) never do
// so faster than the screen they are on shows frames.
#include <chrono>

class QWidget;

namespace platform::gui {

// The refresh rate (Hz) of the screen the widget is on; 60 when the
// platform does not tell (or gives nonsense).
double RefreshRate(const QWidget& widget);

// One frame of a screen refreshing `hz` times a second (60 when `hz` is not
// a rate).
std::chrono::nanoseconds DisplayFrame(double hz);

// A window's polling interval of `ms`, lengthened to one frame of a screen
// that refreshes more slowly than the window polls (whole milliseconds,
// rounded down: at 60 Hz a 16 ms timer stays 16 ms).
int PacedInterval(int ms, double hz);

} // namespace platform::gui
