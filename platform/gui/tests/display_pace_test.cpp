// Polling windows keep their own pace on common screens and slow down to
// a slower screen's frames; a screen that tells no rate counts as 60 Hz.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "platform/gui/display_pace.h"

TEST(DisplayPace, AWindowNeverPollsFasterThanItsScreenShows)
{
    struct Case {
        int ms;
        double hz;
        int paced;
    };
    const Case cases[] = {
        {16, 60.0, 16},   // the camera image window on a common screen keeps its timer
        {33, 60.0, 33},   // the gauges and head windows
        {16, 144.0, 16},  // a faster screen never speeds a window up
        {16, 30.0, 33},   // a slow screen slows it down to its frames
        {33, 24.0, 41},
        {16, 0.0, 16},    // no rate told: 60 Hz
        {16, std::numeric_limits<double>::quiet_NaN(), 16},
        {16, -5.0, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::gui::PacedInterval(c.ms, c.hz), c.paced) << c.ms << " ms at " << c.hz << " Hz";
    using std::chrono::microseconds;
    EXPECT_EQ(std::chrono::duration_cast<microseconds>(platform::gui::DisplayFrame(60.0)), microseconds(16666));
    EXPECT_EQ(platform::gui::DisplayFrame(0.0), platform::gui::DisplayFrame(60.0));
}
