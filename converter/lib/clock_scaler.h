// Converts lengths measured by the KR4T's 2 MHz counter into CPU cycles of
// the target machine.
#pragma once

#include <cstdint>

namespace tapsmith {

// cycles = (ticks * k + r) / d, rounded to nearest with halves up (r = d / 2).
// Inputs are at most 131070 ticks (two summed half-waves), so the product
// never leaves 32 bits.
struct ClockScaler {
    std::uint8_t machine;  // 0 = C=64, 1 = VIC, 2 = C=16
    std::uint8_t video;    // 0 = PAL, 1 = NTSC
    std::uint32_t k;
    std::uint32_t r;
    std::uint32_t d;

    std::uint32_t cycles(std::uint32_t ticks) const { return (ticks * k + r) / d; }

    // The row for a machine and video standard; the first row for any pair
    // that the header check would have refused.
    static const ClockScaler& select(std::uint8_t machine, std::uint8_t video);
};

extern const ClockScaler kClockTable[6];

// TAP units (8 cycles each) of a pulse, rounded to nearest; never 0, because
// a TAP data byte of 0 introduces a long-pulse record.
inline std::uint32_t tapUnits(std::uint32_t cycles)
{
    const std::uint32_t units = (cycles + 4) >> 3;
    return units == 0 ? 1 : units;
}

}  // namespace tapsmith
