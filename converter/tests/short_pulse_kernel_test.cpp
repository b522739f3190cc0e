#include "short_pulse_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "clock_scaler.h"

namespace tapsmith {
namespace {

std::uint32_t lastOneByteTicks(const ClockScaler& row)
{
    std::uint32_t ticks = 0;
    while ((std::uint64_t{ticks + 1} * row.k + row.r) / row.d + 4 < 256 * 8)
        ++ticks;
    return ticks;
}

#if TAPSMITH_HAVE_SSE2
// The rounding of the byte table, written out in 64 bits.
std::uint8_t expectedByte(const ClockScaler& row, std::uint32_t ticks)
{
    const std::uint64_t cycles = (std::uint64_t{ticks} * row.k + row.r) / row.d;
    return static_cast<std::uint8_t>(std::max<std::uint64_t>(1, (cycles + 4) / 8));
}

std::vector<std::uint8_t> littleEndian(const std::vector<std::uint16_t>& samples)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t sample : samples) {
        bytes.push_back(static_cast<std::uint8_t>(sample));
        bytes.push_back(static_cast<std::uint8_t>(sample >> 8));
    }
    return bytes;
}

// Every tick count that makes a one-byte pulse, on every machine and video
// standard, alone and summed from two halves.
TEST(ShortPulseKernel, GivesTheTablesByteForEveryOneBytePulse)
{
    for (const ClockScaler& row : kClockTable) {
        SCOPED_TRACE(::testing::Message() << "machine " << int(row.machine) << " video " << int(row.video));
        const std::uint32_t highest = lastOneByteTicks(row);
        ShortPulseKernel kernel;
        kernel.configure(row, 0, highest);
        ASSERT_TRUE(kernel.enabled());

        std::vector<std::uint16_t> ticks;
        std::vector<std::uint16_t> halves;
        for (std::uint32_t t = 0; t <= highest; ++t) {
            ticks.push_back(static_cast<std::uint16_t>(t));
            halves.push_back(static_cast<std::uint16_t>(t / 2));
            halves.push_back(static_cast<std::uint16_t>(t - t / 2));
        }
        while (ticks.size() % 16 != 0) {
            ticks.push_back(static_cast<std::uint16_t>(highest));
            halves.push_back(static_cast<std::uint16_t>(highest));
            halves.push_back(0);
        }
        const std::size_t groups = ticks.size() / 16;
        std::vector<std::uint8_t> singles(ticks.size()), pairs(ticks.size());
        ASSERT_EQ(kernel.run(littleEndian(ticks).data(), groups, singles.data()), groups);
        ASSERT_EQ(kernel.runPairs(littleEndian(halves).data(), groups, pairs.data()), groups);
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            ASSERT_EQ(singles[i], expectedByte(row, ticks[i])) << ticks[i] << " ticks";
            ASSERT_EQ(pairs[i], expectedByte(row, ticks[i])) << ticks[i] << " ticks in two halves";
        }
    }
}

// A group with one pulse outside the range, in any lane, is left to the
// caller with nothing written for it; the groups before it are done.
TEST(ShortPulseKernel, StopsAtTheFirstGroupWithAnotherPulse)
{
    const ClockScaler& row = kClockTable[0];
    const std::uint32_t highest = lastOneByteTicks(row);
    ShortPulseKernel kernel;
    kernel.configure(row, 300, highest);
    ASSERT_TRUE(kernel.enabled());
    const std::uint16_t outsiders[] = {0, 299, static_cast<std::uint16_t>(highest + 1), 0x8000, 0xFFFF};
    for (std::uint16_t outsider : outsiders) {
        for (std::size_t lane = 0; lane < 16; ++lane) {
            SCOPED_TRACE(::testing::Message() << outsider << " in lane " << lane);
            std::vector<std::uint16_t> ticks(48, 400);
            ticks[16 + lane] = outsider;
            std::vector<std::uint8_t> out(48, 0xEE);
            EXPECT_EQ(kernel.run(littleEndian(ticks).data(), 3, out.data()), 1u);
            EXPECT_EQ(out[0], expectedByte(row, 400));
            EXPECT_EQ(out[15], expectedByte(row, 400));
            EXPECT_EQ(out[16], 0xEE);

            // A half too long for a one-byte pulse stops the pairs too,
            // whatever the sum (an overflow plus a partner wraps to a short one).
            if (outsider <= highest)
                continue;
            std::vector<std::uint16_t> halves(96, 200);
            halves[32 + 2 * lane + 1] = outsider;
            std::fill(out.begin(), out.end(), 0xEE);
            EXPECT_EQ(kernel.runPairs(littleEndian(halves).data(), 3, out.data()), 1u);
            EXPECT_EQ(out[15], expectedByte(row, 400));
            EXPECT_EQ(out[16], 0xEE);
        }
    }
    // A pair whose sum falls below the lowest count stops it too.
    std::vector<std::uint16_t> halves(32, 200);
    halves[6] = 50;
    halves[7] = 50;
    std::vector<std::uint8_t> out(16);
    EXPECT_EQ(kernel.runPairs(littleEndian(halves).data(), 1, out.data()), 0u);
}

#else

// Without SSE2 (or in a build with TAPSMITH_NO_SIMD) the kernel never takes
// a pulse: the table does all.
TEST(ShortPulseKernel, NeverEnabledWithoutSimd)
{
    for (const ClockScaler& row : kClockTable) {
        ShortPulseKernel kernel;
        kernel.configure(row, 0, lastOneByteTicks(row));
        EXPECT_FALSE(kernel.enabled());
    }
}

#endif

TEST(ShortPulseKernel, RefusesARangeBeyondOneBytePulses)
{
    ShortPulseKernel kernel;
    kernel.configure(kClockTable[0], 0, lastOneByteTicks(kClockTable[0]) + 1);
    EXPECT_FALSE(kernel.enabled());
    kernel.configure(kClockTable[0], 500, 400);
    EXPECT_FALSE(kernel.enabled());
}

}  // namespace
}  // namespace tapsmith
