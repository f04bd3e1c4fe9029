#pragma once
// The first page of a Windows image (PE, 32-bit form): "MZ", the offset of
// the "PE" headers at 0x3C, and an optional header whose SizeOfImage is
// `sizeOfImage`. What a module walk reads to learn a Windows module's
// extent.
#include <cstdint>
#include <cstring>
#include <vector>

namespace testing_support {

inline std::vector<std::uint8_t> WindowsImageHeaders(std::uint32_t sizeOfImage)
{
    std::vector<std::uint8_t> page(0x1000, 0);
    page[0] = 'M';
    page[1] = 'Z';
    page[0x3C] = 0x80;
    page[0x80] = 'P';
    page[0x81] = 'E';
    page[0x80 + 24] = 0x0B; // optional header magic 0x10B
    page[0x80 + 25] = 0x01;
    std::memcpy(page.data() + 0x80 + 24 + 56, &sizeOfImage, 4);
    return page;
}

} // namespace testing_support
