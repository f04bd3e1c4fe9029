#pragma once
// The module's view state, the same in both builds: an 88-byte section
// shared by every process that maps the module, 22 32-bit slots holding
// 16-bit view values. Any thread of any process may touch a slot, so every
// access is atomic. Nothing here but the C++ library.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "client/ovclient.h"
#include "fsmodule/module_interface.h"

namespace fsmodule {

enum Slot : int {
    kInitialised = 0,
    kA = 1, kLastA = 2,
    kB = 3, kLastB = 4,
    kC = 5, kLastC = 6,
    kD = 7, kLastD = 8,
    kE = 9, kLastE = 10,
    kF = 11, kLastF = 12,
    kCustom = 13, kLastCustom = 14,
    kStepD = 15, kStepE = 16, kStepF = 17,
    kReset = 18,
    kCustomId = 19,
    kChanged = 20,
    kEventCount = 21,
    kSlotCount = 22,
};
inline constexpr std::size_t kSectionBytes = kSlotCount * 4;
static_assert(kSectionBytes == 88);
inline constexpr const char* kSectionName = "Vistrel-2002";
inline constexpr std::int32_t kUnsent = 0x3FFF;
inline constexpr std::int32_t kViewLimit = 16383;
inline constexpr std::int32_t kStepSize = 327;

// The slots as the module starts: every "last sent" value unsent.
inline constexpr std::int32_t kInitialSlots[kSlotCount] = {
    0, 0, kUnsent, 0, kUnsent, 0, kUnsent, 0, kUnsent, 0, kUnsent, 0, kUnsent, 0, kUnsent, 0, 0, 0, 0, 0, 0, 0,
};

// Results of the view exports.
enum : std::int32_t { kViewOk = 0, kViewOutOfRange = 1, kViewNotInitialised = 2 };

class ViewSlots {
public:
    // `words` points at the 22 slots (the mapped section).
    explicit ViewSlots(void* words) : words_(static_cast<std::int32_t*>(words)) {}
    // The initial values, written by the first process to map the section.
    static void Initialise(void* words);

    std::int32_t Get(Slot s) const;
    void Set(Slot s, std::int32_t v);
    std::int32_t Take(Slot s); // reads and clears
    void Add(Slot s, std::int32_t n);

    // The exports' bodies.
    std::int32_t SetView(std::int32_t a, std::int32_t b);
    std::int32_t SetViewEx(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, std::int32_t e,
                           std::int32_t f);
    std::int32_t SetCustomView(std::int32_t id, std::int32_t value);
    std::int32_t ResetView();

    // One period's sending: when something changed, the changed values go
    // out through `send` (skipped when the simulator gave no function).
    void SendChanges(SimSendEvent send);

private:
    std::int32_t* words_;
};

// Yaw or pitch of the pose record as a view value (truncated); none when it
// is not a number the conversion can take.
std::optional<std::int32_t> ViewValue(float v);

// One period of the view thread: when `getData` reads the pose record (0),
// its yaw and pitch become a and b, and c to f 0; then the changes go out.
template <typename GetData>
void ViewPeriod(ViewSlots& slots, GetData&& getData, SimSendEvent send)
{
    OVPosePacket pose{};
    if (getData(&pose) == OV_OK) {
        const auto yaw = ViewValue(pose.value[2]);
        const auto pitch = ViewValue(pose.value[1]);
        if (yaw && pitch)
            slots.SetViewEx(*yaw, *pitch, 0, 0, 0, 0);
    }
    slots.SendChanges(send);
}

// The view thread's period: the setting "MSFSSleepTime" raised to 20 and
// limited to 500 ms.
inline constexpr std::uint32_t kDefaultPeriodMs = 20;
inline constexpr std::uint32_t kMaxPeriodMs = 500;
inline std::uint32_t ClampPeriod(std::uint32_t ms)
{
    return ms < kDefaultPeriodMs ? kDefaultPeriodMs : ms > kMaxPeriodMs ? kMaxPeriodMs : ms;
}

// The program profile id the module registers.
inline constexpr std::uint16_t kProgramProfileId = 2302;

} // namespace fsmodule
