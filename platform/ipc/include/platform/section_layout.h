#pragma once
// How a named shared section lies in its file (platform/shared.h): the
// caller's bytes from offset 0, then, at the next multiple of 64, a control
// block whose first 64-bit word says how far the section is set up: the
// state in its low half (kSectionReady once the first mapper's initialiser
// has run), the setting-up process in its high half. A process that maps
// the file by other means (a Windows client library under Wine) uses a
// section only once it is ready. Header only, no dependencies.
#include <cstddef>
#include <cstdint>

namespace platform::section_layout {

inline constexpr std::uint32_t kSectionUninitialised = 0;
inline constexpr std::uint32_t kSectionInitialising = 1;
inline constexpr std::uint32_t kSectionReady = 2;
inline constexpr std::size_t kControlSize = 64;

// Where the control block of a section of `size` bytes starts.
constexpr std::size_t ControlOffset(std::size_t size) { return (size + 63) / 64 * 64; }
// The size of the section's file.
constexpr std::size_t FileSize(std::size_t size) { return ControlOffset(size) + kControlSize; }

} // namespace platform::section_layout
