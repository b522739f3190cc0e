// The pieces of the fast reader that SSE2 speeds up, against their scalar
// forms: every mask where the domain is sixteen bits, and groups, bytes and
// wave lengths made to lie on and around every bound they compare with. (In a build
// without SSE2 both forms are the scalar one.)
#include "rom_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kernal_tape.h"
#include "machine.h"
#include "tape_analysis.h"

namespace tapsmith::inspect {
namespace {

TEST(Kernels, MaskCountsForEveryMask)
{
    for (unsigned mask = 0; mask <= 0xFFFF; ++mask) {
        unsigned start = 0, end = 0, bits = 0;
        while (start < 16 && (mask >> start & 1u) != 0)
            ++start;
        while (end < 16 && (mask >> (15 - end) & 1u) != 0)
            ++end;
        for (unsigned j = 0; j < 16; ++j)
            bits += mask >> j & 1u;
        ASSERT_EQ(shortsAtStart(mask), start) << mask;
        ASSERT_EQ(shortsAtEnd(mask), end) << mask;
        ASSERT_EQ(bitCount(mask), bits) << mask;
    }
}

template <typename Cycles>
void expectGroupAsPlain(const std::vector<Cycles>& waves, const GroupBounds& bounds)
{
    std::uint32_t kept[16], kept_plain[16];
    const GroupClasses g = classGroup(waves.data(), kept, bounds);
    const GroupClasses p = classGroupPlain(waves.data(), kept_plain, bounds);
    ASSERT_EQ(g.big, p.big);
    for (int j = 0; j < 16; ++j)
        ASSERT_EQ(kept[j], kept_plain[j]) << j;
    // A big wave sends the group wave by wave: the rest matters only
    // without one (and the sums are whole only then).
    if (!p.big) {
        ASSERT_EQ(g.below_low, p.below_low);
        ASSERT_EQ(g.below_high, p.below_high);
        ASSERT_EQ(g.spike, p.spike);
        ASSERT_EQ(g.short_sum, p.short_sum);
        ASSERT_EQ(g.total, p.total);
    }
}

// Groups of waves on, just below and just above each bound, and far off.
TEST(Kernels, GroupClassesAsOneWaveAtATime)
{
    tools::Lcg random(17);
    for (const std::uint64_t limit : {300u, 391u, 512u, 1140u}) {
        const GroupBounds bounds(limit - limit / 16, limit + limit / 16, limit * 40, limit / 2);
        const std::uint64_t edges[] = {bounds.low, bounds.high, bounds.pause_limit, bounds.spike_limit};
        std::vector<std::uint64_t> near;
        for (std::uint64_t edge : edges)
            for (std::uint64_t d = 0; d < 3; ++d)
                near.insert(near.end(), {edge - d, edge + d});
        near.insert(near.end(), {0, 1, limit, 0xFFFFFFFFu, 0x100000000ull + limit, 1ull << 40});
        for (int round = 0; round < 20000; ++round) {
            std::vector<std::uint64_t> wide(16);
            const bool any_big = round % 4 == 0;
            for (auto& w : wide) {
                const auto pick = random.next() % 8;
                w = pick < 4 ? near[random.next() % near.size()] : limit / 2 + random.next() % (2 * limit);
                if (!any_big && w >= bounds.pause_limit)
                    w = limit;
            }
            std::vector<std::uint32_t> narrow(wide.begin(), wide.end());
            for (auto& w : narrow)
                w = static_cast<std::uint32_t>(std::min<std::uint64_t>(w, 0xFFFFFFFFu));
            SCOPED_TRACE(round);
            expectGroupAsPlain(wide, bounds);
            expectGroupAsPlain(narrow, bounds);
        }
    }
}

void expectByteAsPlain(const std::uint32_t* w, double unit, const ByteShape& shape)
{
    const ByteRead due = readByteAt<true, true>(w, unit, shape), due_plain = readByteAt<true, false>(w, unit, shape);
    ASSERT_EQ(due.framed, due_plain.framed);
    ASSERT_EQ(due.value, due_plain.value);
    ASSERT_EQ(due.cycles, due_plain.cycles);
    const ByteRead found = readByteAt<false, true>(w, unit, shape);
    const ByteRead found_plain = readByteAt<false, false>(w, unit, shape);
    ASSERT_EQ(found.framed, found_plain.framed);
    ASSERT_EQ(found.value, found_plain.value);
    ASSERT_EQ(found.cycles, found_plain.cycles);
}

// Every nine-bit value (eight bits and the check bit, right or wrong) on
// every machine, its pulses stretched and squeezed so that the bit pairs'
// sums fall on, below and above their bounds; and pulses of any length.
TEST(Kernels, ByteReadAsOneBitAtATime)
{
    tools::Lcg random(29);
    for (const RomLoader& loader : kRomLoaders) {
        const ByteShape shape(loader.medium, loader.long_);
        for (const double unit : {390.0, 473.5, 960.0}) {
            const double pulse[3] = {unit, unit * loader.medium, unit * loader.long_};
            for (unsigned value = 0; value < 512; ++value)
                for (int round = 0; round < 12; ++round) {
                    const double spread = round * 0.03;  // up to a third off
                    std::uint32_t w[20];
                    const auto put = [&](int k, double length) {
                        w[k] = static_cast<std::uint32_t>(length * (1 + spread * random.unit()));
                    };
                    put(0, pulse[2]);
                    put(1, pulse[1]);
                    for (int bit = 0; bit < 9; ++bit) {
                        const bool one = (value >> bit & 1u) != 0;
                        put(2 + 2 * bit, pulse[one ? 1 : 0]);
                        put(3 + 2 * bit, pulse[one ? 0 : 1]);
                    }
                    SCOPED_TRACE(::testing::Message() << loader.name << " unit " << unit << " value " << value
                                                      << " round " << round);
                    expectByteAsPlain(w, unit, shape);
                    // A bit pair whose sum lies exactly on a bound.
                    const int bit = static_cast<int>(random.next() % 9);
                    for (const double widest : {kPairDue, kPairSearched})
                        for (const double side : {-1.0, 1.0}) {
                            const double bound = (1 + side * widest) * shape.bit_units * unit;
                            for (const double off : {-1.0, 0.0, 1.0}) {
                                const auto sum = static_cast<std::uint32_t>(side < 0 ? std::ceil(bound) : std::floor(bound)) +
                                                 static_cast<std::uint32_t>(off + 1) - 1;
                                const std::uint32_t first = w[2 + 2 * bit] < sum ? w[2 + 2 * bit] : sum / 3;
                                std::uint32_t edge[20];
                                std::copy(w, w + 20, edge);
                                edge[2 + 2 * bit] = first;
                                edge[3 + 2 * bit] = sum - first;
                                expectByteAsPlain(edge, unit, shape);
                            }
                        }
                }
        }
        // Waves of any length.
        for (int round = 0; round < 20000; ++round) {
            std::uint32_t w[20];
            for (auto& wave : w)
                wave = static_cast<std::uint32_t>(random.next() % 4000);
            expectByteAsPlain(w, 390 + random.next() % 600, shape);
        }
    }
}

// The counts and the histogram of waves, eight at a time where a batch
// allows, against the one-at-a-time forms and a plain count: lengths on and
// around every bound (0, a unit's half, 255 and 256 units, a long pulse, the
// highest powers of two, the pause), in batches of every size.
TEST(Kernels, CountsAndHistogramAsOneWaveAtATime)
{
    constexpr double kClock = 985248;
    std::vector<std::uint32_t> lengths;
    for (std::uint32_t c = 0; c <= 2100; ++c)
        lengths.push_back(c);
    for (std::uint32_t bit = 11; bit < 32; ++bit)
        for (std::uint32_t c : {(1u << bit) - 1, 1u << bit, (1u << bit) + 1})
            lengths.push_back(c);
    for (std::uint32_t c : {98523u, 98524u, 98525u, 0xFFFFFFF0u, 0xFFFFFFFBu})
        lengths.push_back(c);
    // Runs of one length too, and the lot in a shuffled order.
    for (std::uint32_t c : {4u, 2047u, 2048u, 2051u, 2052u})
        lengths.insert(lengths.end(), 37, c);
    tools::Lcg random(7);
    for (std::size_t k = lengths.size(); k > 1; --k)
        std::swap(lengths[k - 1], lengths[random.next() % k]);

    std::array<std::uint64_t, 257> plain{};
    for (const std::uint32_t c : lengths)
        ++plain[std::min<std::uint64_t>(256, std::max<std::uint64_t>(1, (std::uint64_t{c} + 4) / 8))];

    TapeStats one(kClock);
    TapeStats::Waves one_waves(one);
    for (const std::uint32_t c : lengths) {
        const std::uint64_t wide = c;
        one.pulses(&wide, nullptr, 1);
        one_waves.pulses(&wide, nullptr, 1);
    }
    one_waves.finish();
    ASSERT_EQ(one.histogram, plain);
    ASSERT_GT(one.pause_count, 0u);

    for (const std::size_t batch : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{13}, std::size_t{64},
                                    std::size_t{1027}, lengths.size()}) {
        SCOPED_TRACE(batch);
        TapeStats many(kClock);
        TapeStats::Waves waves(many);
        for (std::size_t at = 0; at < lengths.size(); at += batch) {
            const std::size_t n = std::min(batch, lengths.size() - at);
            many.evenPulses(lengths.data() + at, at, 1, n);
            waves.evenPulses(lengths.data() + at, at, 1, n);
        }
        waves.finish();
        EXPECT_EQ(many.histogram, plain);
        EXPECT_EQ(many.pulse_count, one.pulse_count);
        EXPECT_EQ(many.total_cycles, one.total_cycles);
        EXPECT_EQ(many.long_pulses, one.long_pulses);
        EXPECT_EQ(many.pause_count, one.pause_count);
        ASSERT_EQ(many.pauses.size(), one.pauses.size());
        for (std::size_t k = 0; k < one.pauses.size(); ++k) {
            EXPECT_EQ(many.pauses[k].at_seconds, one.pauses[k].at_seconds);
            EXPECT_EQ(many.pauses[k].seconds, one.pauses[k].seconds);
        }
    }
}

}  // namespace
}  // namespace tapsmith::inspect
