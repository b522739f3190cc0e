// What the two readers of the tape routine's blocks share (the fast one in
// rom_decoder.cpp and the plain reference in rom_reference.cpp): the
// constants of a copy's framing, and the pieces of the fast paths that
// SSE2 speeds up, each beside its scalar form, which the tests compare.
// Internal to the inspection; no I/O.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "simd.h"

namespace tapsmith::inspect {

// A short pulse of any of these machines lies near 400 cycles (about 390
// microseconds on the C=64, 480 on the C16); a deck far off speed still
// gives one in this range.
inline constexpr double kShortCycles[2] = {230, 700};
// A pause ends a copy; a dropout that swallows a few waves, or a whole
// byte (about 25 short pulses long on the C=64, 33 on the C16), does not.
inline constexpr double kPauseShorts = 50;
// A wave shorter than this many of the pilot tone's short pulses is no
// pulse of the ROM's, whose shortest is the short one, however fast the
// deck runs: a spike. It leaves the tape's speed as it was; counted among
// the short pulses, a burst of them in one byte would drag the short
// pulse's length down until the real short pulses were no longer short,
// and the copy would not end at its trailer but swallow the repeat.
inline constexpr double kSpikeShorts = 0.5;
// Short pulses in a row that end a copy: in the data there are at most two.
inline constexpr std::uint64_t kTrailerRun = 16;
// The short pulses at the start and at the end of a group of sixteen, from
// its mask of short pulses (bit 0 the first).
inline unsigned shortsAtStart(unsigned mask)
{
    // Of ~mask the bits above the sixteenth are ones: never 0.
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ctz(~mask));
#else
    unsigned n = 0;
    while (n < 16 && (mask >> n & 1u) != 0)
        ++n;
    return n;
#endif
}

// The mask's top sixteen bits are ones below it, so the count is whole
// for every mask, sixteen shorts too, and __builtin_clz never sees 0.
inline unsigned shortsAtEnd(unsigned mask)
{
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_clz(~(mask << 16)));
#else
    unsigned n = 0;
    while (n < 16 && (mask >> (15 - n) & 1u) != 0)
        ++n;
    return n;
#endif
}

// Counts of cycles, always far below 2^53, to and from doubles: through
// signed conversions, which x86-64 does in one instruction where unsigned
// ones take several, and without the library's ceil().
inline double asDouble(std::uint64_t cycles) { return static_cast<double>(static_cast<std::int64_t>(cycles)); }
inline std::uint64_t wholeCycles(double cycles) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(cycles)); }
inline std::uint64_t wholeCyclesUp(double cycles)
{
    const std::uint64_t down = wholeCycles(cycles);
    return down + (asDouble(down) < cycles ? 1 : 0);
}

// Of sixteen bits, by table: no library call on CPUs that lack the
// instruction, and fewer steps than adding the bits up.
inline constexpr std::array<std::uint8_t, 256> kBitCounts = [] {
    std::array<std::uint8_t, 256> counts{};
    for (unsigned v = 0; v < 256; ++v)
        counts[v] = static_cast<std::uint8_t>((v & 1) + counts[v >> 1]);
    return counts;
}();
inline unsigned bitCount(unsigned mask) { return kBitCounts[mask & 0xFF] + kBitCounts[(mask >> 8) & 0xFF]; }

// How far a byte's reading may stray from the ROM's lengths, in proportion
// to what each should be, before it does not frame. Where a byte is due, a
// bit pair may be off by kPairDue and the marker need only be longer than
// a bit by kMarkerOverBit; where a marker is searched for, the pairs must
// be closer (kPairSearched) and each pulse in its class, so that no byte is
// read from the wrong wave. A marker is at most kMarkerLongest of its
// length, its long pulse at most kLongLongest of a long one and not shorter
// than the medium one after it by more than kLongUnderMedium; in a searched
// byte the longer pulse of each pair is a third of the way to a medium one.
inline constexpr double kPairDue = 0.3;
inline constexpr double kPairSearched = 0.2;
inline constexpr double kMarkerOverBit = 1.08;
inline constexpr double kMarkerLongest = 1.4;
inline constexpr double kLongUnderMedium = 1.05;
inline constexpr double kLongLongest = 1.25;
// A byte that read moves the short pulse halfway to what it measured,
// unless it measured below kSpeedLowest or above kSpeedHighest of it.
inline constexpr double kSpeedLowest = 0.8;
inline constexpr double kSpeedHighest = 1.25;
// A searched marker lies within kSlotSlack of a byte's whole slots after the
// byte that did not read.
inline constexpr double kSlotSlack = 0.35;
// A copy begins with a pulse of at most kFirstLongest of a long one after
// the pilot tone.
inline constexpr double kFirstLongest = 1.3;

// How far past a byte that did not read the next marker is looked for.
inline constexpr std::size_t kSearchWaves = 120;
// What reading a byte may look at beyond it: the search, a byte after the
// marker it finds, and a margin.
inline constexpr std::size_t kReadAhead = kSearchWaves + 64;
// The waves of a byte: a marker and nine bits of two pulses each.
inline constexpr std::size_t kByteWaves = 20;
// Reading a byte before the copy has ended looks at most this far past it:
// a search of kSearchWaves, then a marker and a byte after the last place
// searched; and the trailer's kTrailerRun waves, which are taken off the
// copy when it ends, must lie beyond all of that.
static_assert(kSearchWaves + 2 * kByteWaves + kTrailerRun <= kReadAhead,
              "a byte read before the copy's end could depend on waves not yet there");
// The fast loop classes waves in groups of this many, from multiples of it.
inline constexpr std::size_t kGroupWaves = 16;
static_assert((kGroupWaves & (kGroupWaves - 1)) == 0, "groups are found by masking the low bits");
// A copy's waves are kept from the byte being read on, and about this many
// before it, so that the window stays in the CPU's cache (and small enough
// that the fuzz target's short inputs move it).
inline constexpr std::size_t kWavesKept = 4096;
// What is dropped keeps the groups where they were.
static_assert(kWavesKept % kGroupWaves == 0, "the waves kept are whole groups");
inline constexpr std::size_t kMaxCopyWaves = (65536 + 32) * 20;

// The tape's speed from byte to byte, after a byte that read and lasted
// `cycles`: every byte lasts as long, so the short pulse moves halfway to
// what the byte measured, unless that is far off.
inline double unitAfterByte(double unit, double cycles, double byte_units)
{
    const double measured = cycles / byte_units;
    if (measured > unit * kSpeedLowest && measured < unit * kSpeedHighest)
        unit += (measured - unit) * 0.5;
    return unit;
}

// The lengths of a byte of the machine's encoding, in short pulses.
struct ByteShape {
    double medium, long_;  // the medium and the long pulse
    double bit_units;      // a bit: a short and a medium pulse
    double marker_units;   // the byte marker: a long and a medium one
    double byte_units;     // the marker and nine bits
    ByteShape(double medium_, double long__)
        : medium(medium_), long_(long__), bit_units(1 + medium_), marker_units(long__ + medium_),
          byte_units(marker_units + 9 * bit_units)
    {
    }
};

struct ByteRead {
    bool framed = false;  // a marker and nine bit pairs of the right lengths
    int value = -1;       // -1: the check bit is wrong
    double cycles = 0;    // the byte's length
};

// Sixteen waves of a copy, classed against the two edges of a band around
// the short pulses' limit: below `low` a wave is short whatever the limit in
// the band, from `high` on it is not. Where both masks agree, the limit's
// exact value does not matter, so the group need not wait for the division
// that sets it from the group before. Waves are stored as they go.
struct GroupClasses {
    unsigned below_low = 0, below_high = 0;  // bit j for wave j
    std::uint64_t short_sum = 0;            // of the waves below `low`
    std::uint64_t total = 0;
    bool big = false;                        // a wave of at least the pause limit
    bool spike = false;                      // a wave below the spike limit
};

// The band's edges, the pause limit and the spike limit as the group loop
// compares them, made again only when the band moves.
struct GroupBounds {
    std::uint64_t low, high, pause_limit, spike_limit;
#if TAPSMITH_HAVE_SSE2
    // Unsigned 32-bit compares as signed ones, with the top bit flipped.
    // All four bounds are far below 2^31.
    __m128i low_s, high_s, pause_s, spike_s;
#endif
    GroupBounds(std::uint64_t low_, std::uint64_t high_, std::uint64_t pause_limit_, std::uint64_t spike_limit_)
        : low(low_), high(high_), pause_limit(pause_limit_), spike_limit(spike_limit_)
    {
#if TAPSMITH_HAVE_SSE2
        low_s = _mm_set1_epi32(static_cast<std::int32_t>(low) ^ INT32_MIN);
        high_s = _mm_set1_epi32(static_cast<std::int32_t>(high) ^ INT32_MIN);
        pause_s = _mm_set1_epi32(static_cast<std::int32_t>(pause_limit - 1) ^ INT32_MIN);
        spike_s = _mm_set1_epi32(static_cast<std::int32_t>(spike_limit) ^ INT32_MIN);
#endif
    }
};

#if TAPSMITH_HAVE_SSE2

// Four waves as 32-bit lanes, and what lies above 32 bits (nonzero: a
// wave too long for a copy).
struct FourWaves {
    __m128i low, upper;
};
inline FourWaves fourWaves(const std::uint64_t* cycles)
{
    const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cycles)));
    const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cycles + 2)));
    return {_mm_castps_si128(_mm_shuffle_ps(a, b, 0x88)), _mm_castps_si128(_mm_shuffle_ps(a, b, 0xDD))};
}
inline FourWaves fourWaves(const std::uint32_t* cycles)
{
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(cycles)), _mm_setzero_si128()};
}
#endif

// The same, one wave at a time: the form the SSE2 one is tested against.
template <typename Cycles>
inline GroupClasses classGroupPlain(const Cycles* cycles, std::uint32_t* kept, const GroupBounds& bounds)
{
    GroupClasses g;
    for (unsigned j = 0; j < 16; ++j) {
        const std::uint64_t c = cycles[j];
        kept[j] = static_cast<std::uint32_t>(c);
        g.big |= c >= bounds.pause_limit;
        g.spike |= c < bounds.spike_limit;
        const std::uint64_t is_low = c < bounds.low;
        g.below_low |= static_cast<unsigned>(is_low) << j;
        g.below_high |= static_cast<unsigned>(c < bounds.high) << j;
        g.short_sum += c & (0 - is_low);
        g.total += c;
    }
    return g;
}

// One group of sixteen waves classed and stored, SSE2 where there is SSE2.
// The sums are whole only where no wave is `big`.
template <typename Cycles>
inline GroupClasses classGroup(const Cycles* cycles, std::uint32_t* kept, const GroupBounds& bounds)
{
    GroupClasses g;
#if TAPSMITH_HAVE_SSE2
    const __m128i sign = _mm_set1_epi32(INT32_MIN);
    const __m128i low_s = bounds.low_s, high_s = bounds.high_s, pause_s = bounds.pause_s, spike_s = bounds.spike_s;
    __m128i upper = _mm_setzero_si128(), big = _mm_setzero_si128(), spike = _mm_setzero_si128();
    __m128i sum = _mm_setzero_si128(), total = _mm_setzero_si128();
    __m128i lows[4], highs[4];
    for (int v = 0; v < 4; ++v) {
        const FourWaves four = fourWaves(cycles + 4 * v);
        const __m128i w = four.low;
        upper = _mm_or_si128(upper, four.upper);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(kept + 4 * v), w);
        const __m128i ws = _mm_xor_si128(w, sign);
        big = _mm_or_si128(big, _mm_cmpgt_epi32(ws, pause_s));
        spike = _mm_or_si128(spike, _mm_cmpgt_epi32(spike_s, ws));
        lows[v] = _mm_cmpgt_epi32(low_s, ws);
        highs[v] = _mm_cmpgt_epi32(high_s, ws);
        sum = _mm_add_epi32(sum, _mm_and_si128(w, lows[v]));
        total = _mm_add_epi32(total, w);
    }
    // The sixteen compares of each kind packed into bytes, in order, and
    // their top bits taken at once.
    const auto maskOf = [](const __m128i* c) {
        const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(c[0], c[1]), _mm_packs_epi32(c[2], c[3]));
        return static_cast<unsigned>(_mm_movemask_epi8(bytes));
    };
    g.below_low = maskOf(lows);
    g.below_high = maskOf(highs);
    g.spike = _mm_movemask_epi8(spike) != 0;
    g.big = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(upper, big), _mm_setzero_si128())) != 0xFFFF;
    // Each lane holds four waves below the pause limit, so no lane
    // overflows. Both sums at once: lanes s t s t, then s+s t+t.
    __m128i both = _mm_add_epi32(_mm_unpacklo_epi32(sum, total), _mm_unpackhi_epi32(sum, total));
    both = _mm_add_epi32(both, _mm_shuffle_epi32(both, 0x4E));
    g.short_sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(both));
    g.total = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(both, 0x55)));
#else
    g = classGroupPlain(cycles, kept, bounds);
#endif
    return g;
}

// `expected`: a byte is due here, so the marker need only be longer than a
// bit. Where one is searched for, each pulse must have its class's length
// and each bit a short and a longer pulse, so that a byte is not read from
// the wrong wave. `kVector`: the bit pairs four at a time with SSE2 where
// there is SSE2 (the fast paths), else one at a time (the reference).
template <bool kExpected, bool kVector>
inline ByteRead readByteAt(const std::uint32_t* w, double unit, const ByteShape& shape)
{
    const double bit_units_ = shape.bit_units, marker_units_ = shape.marker_units;
    constexpr bool expected = kExpected;
    ByteRead r;
    const double widest = expected ? kPairDue : kPairSearched;
    const auto pair_min = wholeCyclesUp((1 - widest) * bit_units_ * unit);
    const auto pair_max = wholeCycles((1 + widest) * bit_units_ * unit);
    // The nine bit pairs: their sums within the bounds, and which pulse of
    // each is the longer.
    std::uint64_t total = static_cast<std::uint64_t>(w[0]) + w[1];
    int value = 0;
    bool framed = true;
#if TAPSMITH_HAVE_SSE2
    if (kVector) {
        // A copy's waves lie below its pause limit, far below 2^31, so
        // signed compares and 32-bit sums are exact.
        const auto load = [w](int k) { return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k))); };
        const __m128 v0 = load(2), v1 = load(6), v2 = load(10), v3 = load(14);
        const __m128i a0 = _mm_castps_si128(_mm_shuffle_ps(v0, v1, 0x88));  // first pulses of bits 0-3
        const __m128i b0 = _mm_castps_si128(_mm_shuffle_ps(v0, v1, 0xDD));
        const __m128i a1 = _mm_castps_si128(_mm_shuffle_ps(v2, v3, 0x88));  // bits 4-7
        const __m128i b1 = _mm_castps_si128(_mm_shuffle_ps(v2, v3, 0xDD));
        const __m128i s0 = _mm_add_epi32(a0, b0), s1 = _mm_add_epi32(a1, b1);
        const __m128i lo = _mm_set1_epi32(static_cast<std::int32_t>(std::min<std::uint64_t>(pair_min, INT32_MAX)));
        const __m128i hi = _mm_set1_epi32(static_cast<std::int32_t>(std::min<std::uint64_t>(pair_max, INT32_MAX)));
        const __m128i out = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(lo, s0), _mm_cmpgt_epi32(s0, hi)),
                                         _mm_or_si128(_mm_cmpgt_epi32(lo, s1), _mm_cmpgt_epi32(s1, hi)));
        framed = _mm_movemask_epi8(out) == 0;
        value = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(a0, b0))) |
                _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(a1, b1))) << 4;
        __m128i sum = _mm_add_epi32(_mm_add_epi32(s0, s1), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w)));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
        const std::uint64_t a = w[18], b = w[19];
        framed &= a + b >= pair_min && a + b <= pair_max;
        value |= (a > b ? 1 : 0) << 8;
        total = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum)) + a + b;
    } else
#endif
    {
        for (int bit = 0; bit < 9; ++bit) {
            const std::uint64_t a = w[2 + 2 * bit], b = w[3 + 2 * bit];
            total += a + b;
            framed &= a + b >= pair_min && a + b <= pair_max;
            // Short-medium is 0, medium-short is 1: the longer pulse tells,
            // whatever the tape's speed.
            value |= (a > b ? 1 : 0) << bit;
        }
    }
    r.cycles = asDouble(total);
    // The marker: a long and a medium pulse, longer together than any bit.
    const double least = expected ? bit_units_ * kMarkerOverBit : (marker_units_ + bit_units_) / 2;
    const double marker = asDouble(static_cast<std::uint64_t>(w[0]) + w[1]);
    if (marker < unit * least || marker > unit * marker_units_ * kMarkerLongest || w[0] * kLongUnderMedium < w[1])
        return r;
    const double m = shape.medium, l = shape.long_;
    if (!expected && (w[0] < unit * (m + l) / 2 || w[0] > unit * l * kLongLongest || w[1] < unit * (1 + m) / 2 ||
                      w[1] > unit * (m + l) / 2))
        return r;
    if (!framed)
        return r;
    if (!expected)
        for (int bit = 0; bit < 9; ++bit) {
            const double a = w[2 + 2 * bit], b = w[3 + 2 * bit];
            if (std::max(a, b) < std::min(a, b) * (1 + (m - 1) / 3))
                return r;
        }
    r.framed = true;
    // The check bit makes the number of ones odd.
    r.value = bitCount(static_cast<unsigned>(value)) % 2 == 1 ? (value & 0xFF) : -1;
    return r;
}

}  // namespace tapsmith::inspect
