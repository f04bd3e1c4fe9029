#pragma once
// What the view library's Wine tests read from the real program: the pose
// it publishes, read as a game reads it, and what its view library said.
#include <cstdint>
#include <optional>
#include <string>

#include "testing/client_process.h"
#include "testing/vistrel_process.h"

namespace views_wine_test {

struct Pose {
    std::uint16_t frame = 0;
    float roll = 0, pitch = 0, yaw = 0, x = 0, y = 0, z = 0;
};

// The published pose, read once through a client; none when the read failed.
inline std::optional<Pose> Published(testing_support::ClientProcess& client)
{
    const auto f = testing_support::ClientProcess::numbers(client.ask("getdata"));
    if (f.size() < 10 || f[0] != 0)
        return std::nullopt;
    Pose p;
    p.frame = static_cast<std::uint16_t>(f[2]);
    p.roll = static_cast<float>(f[4]);
    p.pitch = static_cast<float>(f[5]);
    p.yaw = static_cast<float>(f[6]);
    p.x = static_cast<float>(f[7]);
    p.y = static_cast<float>(f[8]);
    p.z = static_cast<float>(f[9]);
    return p;
}

// How many lines of the view library's debug output say `text`.
inline int ViewsSaid(const testing_support::VistrelProcess& program, const std::string& text)
{
    int n = 0;
    for (const std::string& line : program.lines("VSLViews: "))
        n += line.find(text) != std::string::npos;
    return n;
}

} // namespace views_wine_test
