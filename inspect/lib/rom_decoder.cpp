#include "rom_decoder.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TAPSMITH_HAVE_SSE2 1
#endif

namespace tapsmith::inspect {

int BlockCopy::repeat() const
{
    int first = 0, repeat = 0;
    for (std::size_t i = 0; i < 9 && i < bytes.size(); ++i) {
        if (bytes[i] < 0)
            continue;
        const int countdown = static_cast<int>(9 - i);
        if (bytes[i] == (0x80 | countdown))
            ++first;
        else if (bytes[i] == countdown)
            ++repeat;
    }
    if (first == repeat)
        return -1;
    return repeat > first ? 1 : 0;
}

namespace {

// A short pulse of any of these machines lies near 400 cycles (about 390
// microseconds on the C=64, 480 on the C16); a deck far off speed still
// gives one in this range.
constexpr double kShortCycles[2] = {230, 700};
// A pause ends a copy; a dropout that swallows a few waves, or a whole
// byte (about 25 short pulses long on the C=64, 33 on the C16), does not.
constexpr double kPauseShorts = 50;
// Short pulses in a row that end a copy: in the data there are at most two.
constexpr std::uint64_t kTrailerRun = 16;
// The short pulses at the start and at the end of a group of sixteen, from
// its mask of short pulses (bit 0 the first).
unsigned shortsAtStart(unsigned mask)
{
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ctz(~mask));
#else
    unsigned n = 0;
    while (n < 16 && (mask >> n & 1u) != 0)
        ++n;
    return n;
#endif
}

// (a mask of sixteen shorts never gets here: it ends the copy)
unsigned shortsAtEnd(unsigned mask)
{
#if defined(__GNUC__)
    return 15 - static_cast<unsigned>(31 - __builtin_clz(~mask & 0xFFFFu));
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
double asDouble(std::uint64_t cycles) { return static_cast<double>(static_cast<std::int64_t>(cycles)); }
std::uint64_t wholeCycles(double cycles) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(cycles)); }
std::uint64_t wholeCyclesUp(double cycles)
{
    const std::uint64_t down = wholeCycles(cycles);
    return down + (asDouble(down) < cycles ? 1 : 0);
}

// Of sixteen bits, by table: no library call on CPUs that lack the
// instruction, and fewer steps than adding the bits up.
constexpr std::array<std::uint8_t, 256> kBitCounts = [] {
    std::array<std::uint8_t, 256> counts{};
    for (unsigned v = 0; v < 256; ++v)
        counts[v] = static_cast<std::uint8_t>((v & 1) + counts[v >> 1]);
    return counts;
}();
unsigned bitCount(unsigned mask) { return kBitCounts[mask & 0xFF] + kBitCounts[(mask >> 8) & 0xFF]; }

// How far a byte's reading may stray from the ROM's lengths, in proportion
// to what each should be, before it does not frame. Where a byte is due, a
// bit pair may be off by kPairDue and the marker need only be longer than
// a bit by kMarkerOverBit; where a marker is searched for, the pairs must
// be closer (kPairSearched) and each pulse in its class, so that no byte is
// read from the wrong wave. A marker is at most kMarkerLongest of its
// length, its long pulse at most kLongLongest of a long one and not shorter
// than the medium one after it by more than kLongUnderMedium; in a searched
// byte the longer pulse of each pair is a third of the way to a medium one.
constexpr double kPairDue = 0.3;
constexpr double kPairSearched = 0.2;
constexpr double kMarkerOverBit = 1.08;
constexpr double kMarkerLongest = 1.4;
constexpr double kLongUnderMedium = 1.05;
constexpr double kLongLongest = 1.25;
// A byte that read moves the short pulse halfway to what it measured,
// unless it measured below kSpeedLowest or above kSpeedHighest of it.
constexpr double kSpeedLowest = 0.8;
constexpr double kSpeedHighest = 1.25;
// A searched marker lies within kSlotSlack of a byte's whole slots after the
// byte that did not read.
constexpr double kSlotSlack = 0.35;
// A copy begins with a pulse of at most kFirstLongest of a long one after
// the pilot tone.
constexpr double kFirstLongest = 1.3;

// How far past a byte that did not read the next marker is looked for.
constexpr std::size_t kSearchWaves = 120;
// What reading a byte may look at beyond it: the search, a byte after the
// marker it finds, and a margin.
constexpr std::size_t kReadAhead = kSearchWaves + 64;
// A copy's waves are kept from the byte being read on, and about this many
// before it, so that the window stays in the CPU's cache (and small enough
// that the fuzz target's short inputs move it).
constexpr std::size_t kWavesKept = 4096;
constexpr std::size_t kMaxCopyWaves = (65536 + 32) * 20;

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

}  // namespace

RomDecoder::RomDecoder(Machine machine, double clock_hz, Paths paths)
    : encoding_(romLoaderOf(machine)), clock_hz_(clock_hz), fast_(paths == Paths::Fast),
      pause_cycles_(static_cast<std::uint64_t>(clock_hz / 10)),
      short_min_(kShortCycles[0] * clock_hz / 985248), short_max_(kShortCycles[1] * clock_hz / 985248)
{
    bit_units_ = 1 + encoding_.medium;
    marker_units_ = encoding_.long_ + encoding_.medium;
    byte_units_ = marker_units_ + 9 * bit_units_;
}

// Sixteen waves of a copy, classed against the two edges of a band around
// the short pulses' limit: below `low` a wave is short whatever the limit in
// the band, from `high` on it is not. Where both masks agree, the limit's
// exact value does not matter, so the group need not wait for the division
// that sets it from the group before. Waves are stored as they go.
struct RomDecoder::GroupClasses {
    unsigned below_low = 0, below_high = 0;  // bit j for wave j
    std::uint64_t short_sum = 0;            // of the waves below `low`
    std::uint64_t total = 0;
    bool big = false;                        // a wave of at least the pause limit
};

// The band's edges and the pause limit as the group loop compares them,
// made again only when the band moves.
struct RomDecoder::GroupBounds {
    std::uint64_t low, high, pause_limit;
#if TAPSMITH_HAVE_SSE2
    // Unsigned 32-bit compares as signed ones, with the top bit flipped.
    // All three bounds are far below 2^31.
    __m128i low_s, high_s, pause_s;
#endif
    GroupBounds(std::uint64_t low_, std::uint64_t high_, std::uint64_t pause_limit_)
        : low(low_), high(high_), pause_limit(pause_limit_)
    {
#if TAPSMITH_HAVE_SSE2
        low_s = _mm_set1_epi32(static_cast<std::int32_t>(low) ^ INT32_MIN);
        high_s = _mm_set1_epi32(static_cast<std::int32_t>(high) ^ INT32_MIN);
        pause_s = _mm_set1_epi32(static_cast<std::int32_t>(pause_limit - 1) ^ INT32_MIN);
#endif
    }
};

#if TAPSMITH_HAVE_SSE2
namespace {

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

}  // namespace
#endif

template <typename Cycles>
inline RomDecoder::GroupClasses RomDecoder::classGroup(const Cycles* cycles, std::uint32_t* kept,
                                                       const GroupBounds& bounds)
{
    GroupClasses g;
#if TAPSMITH_HAVE_SSE2
    const __m128i sign = _mm_set1_epi32(INT32_MIN);
    const __m128i low_s = bounds.low_s, high_s = bounds.high_s, pause_s = bounds.pause_s;
    __m128i upper = _mm_setzero_si128(), big = _mm_setzero_si128();
    __m128i sum = _mm_setzero_si128(), total = _mm_setzero_si128();
    __m128i lows[4], highs[4];
    for (int v = 0; v < 4; ++v) {
        const FourWaves four = fourWaves(cycles + 4 * v);
        const __m128i w = four.low;
        upper = _mm_or_si128(upper, four.upper);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(kept + 4 * v), w);
        const __m128i ws = _mm_xor_si128(w, sign);
        big = _mm_or_si128(big, _mm_cmpgt_epi32(ws, pause_s));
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
    g.big = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(upper, big), _mm_setzero_si128())) != 0xFFFF;
    // Each lane holds four waves below the pause limit, so no lane
    // overflows. Both sums at once: lanes s t s t, then s+s t+t.
    __m128i both = _mm_add_epi32(_mm_unpacklo_epi32(sum, total), _mm_unpackhi_epi32(sum, total));
    both = _mm_add_epi32(both, _mm_shuffle_epi32(both, 0x4E));
    g.short_sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(both));
    g.total = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(both, 0x55)));
#else
    for (unsigned j = 0; j < 16; ++j) {
        const std::uint64_t c = cycles[j];
        kept[j] = static_cast<std::uint32_t>(c);
        g.big |= c >= bounds.pause_limit;
        const std::uint64_t is_low = c < bounds.low;
        g.below_low |= static_cast<unsigned>(is_low) << j;
        g.below_high |= static_cast<unsigned>(c < bounds.high) << j;
        g.short_sum += c & (0 - is_low);
        g.total += c;
    }
#endif
    return g;
}

// Inside a copy: the waves kept for reading, until the copy ends or the
// batch does. Returns where it stopped; a wave that ends the copy with a
// pause is left for wave(). The state lives in locals through the loop.
template <typename Cycles>
std::size_t RomDecoder::copyWaves(const Cycles* cycles, std::size_t i, std::size_t count)
{
    std::size_t size = waves_.size();
    if (waves_.capacity() < size + (count - i))
        waves_.reserve(std::max(waves_.capacity() * 2, size + (count - i)));
    waves_.resize(size + (count - i));
    std::uint32_t* const kept = waves_.data();
    const std::uint64_t pause_limit = pause_limit_;
    std::uint64_t now = now_, run = run_, sum = short_sum_, shorts = short_count_;
    double unit = unit_;
    std::uint64_t limit = short_limit_;
    std::uint64_t band_low = band_low_, band_high = band_high_;
    // The tape's speed, from the short pulses of the last sixteen waves.
    const auto followSpeed = [&] {
        unit = (unit + asDouble(sum) / asDouble(shorts)) / 2;
        limit = limitOf(unit);
        sum = 0;
        shorts = 0;
    };
    GroupBounds bounds(band_low, band_high, pause_limit);
    const bool groups = fast_;
    const std::size_t size_cap = kMaxCopyWaves - base_;  // the most waves kept here
    bool trailer = false, pause = false;
    for (;;) {
        // Sixteen waves at a time, from a multiple of sixteen, where none of
        // them ends the copy: the same as one at a time below, with the short
        // pulses as a bit mask and no branch for each wave.
        while (groups && i + 16 <= count && (size & 15) == 0 && size + 16 < size_cap) {
            if (limit < band_low || limit > band_high) {
                // The tape's speed has moved the limit out of the band.
                band_low = limit - limit / 16;
                band_high = limit + limit / 16;
                bounds = GroupBounds(band_low, band_high, pause_limit);
            }
            const GroupClasses g = classGroup(cycles + i, kept + size, bounds);
            unsigned mask = g.below_low;
            std::uint64_t group_sum = g.short_sum;
            if (g.below_low != g.below_high) {
                // A wave near the limit: classed by the limit itself.
                mask = 0;
                group_sum = 0;
                for (unsigned j = 0; j < 16; ++j) {
                    const std::uint64_t c = kept[size + j];
                    const std::uint64_t is_short = c < limit;
                    mask |= static_cast<unsigned>(is_short) << j;
                    group_sum += c & (0 - is_short);
                }
            }
            if (g.big || run + shortsAtStart(mask) >= kTrailerRun)
                break;  // a pause or the trailer: wave by wave
            run = shortsAtEnd(mask);  // they begin the next run
            now += g.total;
            sum += group_sum;
            shorts += bitCount(mask);
            size += 16;
            i += 16;
            if (shorts != 0)
                followSpeed();
        }
        if (i >= count)
            break;
        const std::uint64_t c = cycles[i];
        if (c >= pause_limit || size >= size_cap) {
            pause = true;
            break;
        }
        kept[size++] = static_cast<std::uint32_t>(c);
        ++i;
        now += c;
        // Short pulses in a row: in the data no more than two are (a bit is
        // a short and a longer pulse), in the trailer and the next pilot
        // tone all are. Without branches, as the pulses come in no order a
        // CPU could guess.
        const std::uint64_t is_short = c < limit;
        run = (run + 1) & (0 - is_short);
        sum += c & (0 - is_short);
        shorts += is_short;
        if (run >= kTrailerRun) {
            trailer = true;
            break;
        }
        // The tape's speed, followed from the short pulses of every 16
        // waves: a wow of a few hertz changes it by a few per cent in that
        // time.
        if ((size & 15) == 0 && shorts != 0)
            followSpeed();
    }
    waves_.resize(size);
    now_ = now;
    run_ = run;
    short_sum_ = sum;
    short_count_ = shorts;
    unit_ = unit;
    short_limit_ = limit;
    band_low_ = band_low;
    band_high_ = band_high;
    if (pause)
        endCopy();  // the pause itself goes to wave()
    else if (trailer)
        trailerFound();
    else if (fast_)
        readBytes(false);  // the reference reads each copy whole at its end
    return i;
}

// The short pulses' limit for the short pulse `unit`, in whole cycles, so
// that the loop over the waves compares integers.
std::uint64_t RomDecoder::limitOf(double unit) const { return wholeCycles(unit * (1 + encoding_.medium) / 2); }

void RomDecoder::pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count)
{
    std::size_t i = 0;
    while (i < count) {
        if (in_copy_) {
            i = copyWaves(cycles, i, count);
            continue;
        }
        wave(cycles[i], offsets[i]);
        ++i;
    }
}

// Inside a copy the offsets are not needed; outside, each wave's is reckoned.
void RomDecoder::evenPulses(const std::uint32_t* cycles, std::uint64_t first, unsigned stride, std::size_t count)
{
    std::size_t i = 0;
    while (i < count) {
        if (in_copy_) {
            i = copyWaves(cycles, i, count);
            continue;
        }
        wave(cycles[i], first + i * stride);
        ++i;
    }
}

// The copy's trailer, or the next pilot tone, has begun: the copy is over.
void RomDecoder::trailerFound()
{
    std::uint64_t run_cycles = 0;
    for (std::size_t k = waves_.size() - kTrailerRun; k < waves_.size(); ++k)
        run_cycles += waves_[k];
    const std::uint64_t at = now_ - run_cycles;
    waves_.resize(waves_.size() - kTrailerRun);
    const std::uint64_t mean32 = run_cycles * 32 / kTrailerRun;
    if (base_ + waves_.size() < 20) {
        // Not a byte: a dropout in the pilot tone looked like a marker, and
        // the pilot tone goes on.
        in_copy_ = false;
        pilot_ = copy_.pilot_waves + base_ + waves_.size() + kTrailerRun;
        pilot_mean32_ = mean32;
        pilot_start_ = copy_pilot_start_;
        trailing_ = copy_trailing_;
        glitch_ = false;
        return;
    }
    endCopy();
    pilot_ = kTrailerRun;
    pilot_mean32_ = mean32;
    pilot_start_ = at;
    trailing_ = true;
    glitch_ = false;
}

// Outside a copy: one wave.
void RomDecoder::wave(std::uint64_t cycles, std::uint64_t offset)
{
    const std::uint64_t start = now_;
    now_ += cycles;
    {
        // A long pulse right after a pilot tone, in the machine's
        // proportion, starts a copy.
        const double mean = asDouble(pilot_mean32_) / 32;
        const double ratio = pilot_ > 0 ? asDouble(cycles) / mean : 0;
        if (pilot_ >= kMinPilot && !glitch_ && mean >= short_min_ && mean <= short_max_ &&
            ratio >= (encoding_.medium + encoding_.long_) / 2 && ratio <= encoding_.long_ * kFirstLongest) {
            in_copy_ = true;
            copy_ = BlockCopy();
            copy_.at_seconds = static_cast<double>(pilot_start_) / clock_hz_;
            copy_.offset = offset;
            copy_.pilot_waves = pilot_;
            copy_pilot_start_ = pilot_start_;
            copy_trailing_ = trailing_;
            read_at_ = 0;
            read_unit_ = mean;
            pause_limit_ = static_cast<std::uint64_t>(mean * kPauseShorts);
            unit_ = mean;
            short_limit_ = limitOf(mean);
            run_ = 0;
            short_sum_ = 0;
            short_count_ = 0;
            waves_.clear();
            base_ = 0;
            waves_.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(cycles, 0xFFFFFFFFu)));
            pilot_ = 0;
            trailing_ = false;
            return;
        }
        search(cycles, start);
    }
}

// Outside a copy: the pilot tone goes on, or ends here. Its mean is kept
// as 32 times the cycles, a running mean over the last 32 or so pulses.
void RomDecoder::search(std::uint64_t cycles, std::uint64_t start)
{
    const std::uint64_t w320 = cycles * 320;  // 10 times the pulse, against 32 times the mean
    if (pilot_ > 0 && w320 >= 7 * pilot_mean32_ && w320 <= 14 * pilot_mean32_) {
        ++pilot_;
        const std::int64_t change = static_cast<std::int64_t>(cycles * 32) - static_cast<std::int64_t>(pilot_mean32_);
        pilot_mean32_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(pilot_mean32_) +
                                                   (pilot_ < 32 ? change / static_cast<std::int64_t>(pilot_) : change / 32));
        glitch_ = false;
        return;
    }
    // One odd pulse inside a pilot tone (a dropout, a spike) does not end it.
    if (pilot_ >= kMinPilot / 4 && !glitch_ && cycles < pause_cycles_) {
        ++pilot_;
        glitch_ = true;
        return;
    }
    // Short pulses that led nowhere are noise, unless they trail a copy; a
    // pause is no pulse of any loader, and the one pulse between a copy's
    // trailer and its repeat's pilot tone belongs to the loader.
    const bool after_copy = trailing_;
    if (!trailing_)
        other_waves += pilot_;
    trailing_ = false;
    glitch_ = false;
    pilot_ = 0;
    const double w = asDouble(cycles);
    if (w >= short_min_ && w <= short_max_) {
        pilot_ = 1;
        pilot_mean32_ = cycles * 32;
        pilot_start_ = start;
        trailing_ = after_copy;
    } else if (cycles < pause_cycles_ && !after_copy) {
        ++other_waves;
    }
}

// The byte at the copy's wave `at`, whose twenty waves the caller has seen
// to be there.
template <bool kExpected>
inline RomDecoder::ByteRead RomDecoder::readByte(std::size_t at, double unit) const
{
    const std::uint32_t* const w = waves_.data() + (at - base_);
    return fast_ ? readByteAt<kExpected, true>(w, unit) : readByteAt<kExpected, false>(w, unit);
}

// `expected`: a byte is due here, so the marker need only be longer than a
// bit. Where one is searched for, each pulse must have its class's length
// and each bit a short and a longer pulse, so that a byte is not read from
// the wrong wave. `kVector`: the bit pairs four at a time with SSE2 where
// there is SSE2 (the fast paths), else one at a time (the reference).
template <bool kExpected, bool kVector>
inline RomDecoder::ByteRead RomDecoder::readByteAt(const std::uint32_t* w, double unit) const
{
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
    const double m = encoding_.medium, l = encoding_.long_;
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

// Bytes due one after another from `at` on, as long as each frames, up to
// `count` of them: the common case, in a loop whose state stays in
// registers, the bytes written into room made for them at once. The same
// bytes and the same speed as reading them one by one below. Returns how
// many were read.
std::size_t RomDecoder::readRun(std::size_t at, double& unit_io, std::size_t count)
{
    std::vector<std::int16_t>& bytes = copy_.bytes;
    const std::size_t had = bytes.size();
    bytes.resize(had + count);
    std::int16_t* const first = bytes.data() + had;
    std::int16_t* out = first;
    const std::uint32_t* w = waves_.data() + (at - base_);
    const double byte_units = byte_units_;
    double unit = unit_io;
    for (; count > 0; --count, w += 20) {
        const ByteRead r = readByteAt<true, true>(w, unit);
        if (!r.framed)
            break;
        *out++ = static_cast<std::int16_t>(r.value);
        unit = unitAfterByte(unit, r.cycles, byte_units);
    }
    const std::size_t read = static_cast<std::size_t>(out - first);
    bytes.resize(had + read);
    unit_io = unit;
    return read;
}

// The copy's waves into bytes, a byte's place kept when it does not read.
// Read as the waves come in, up to where a byte's reading could still
// depend on waves yet to come (the search for the next marker looks that
// far ahead), and to the end with `last`: the same bytes as reading the
// whole copy at its end, with the work spread over the copy.
void RomDecoder::readBytes(bool last)
{
    BlockCopy& copy = copy_;
    const std::size_t n = base_ + waves_.size();
    const auto wave = [this](std::size_t k) { return waves_[k - base_]; };  // by its place in the copy
    double unit = read_unit_;
    std::size_t at = read_at_;
    std::vector<std::int16_t>& bytes = copy.bytes;
    // A byte is read where its waves are there, and those that its search
    // could look at unless this is the copy's end.
    const std::size_t needed = last ? 20 : kReadAhead;
    while (last ? at < n : at + kReadAhead <= n) {
        if (fast_ && at + needed <= n) {
            at += 20 * readRun(at, unit, (n - needed - at) / 20 + 1);
            if (at + needed > n)
                continue;
        }
        if (n - at < 20) {
            // What follows the last byte: the end marker's long pulse, or
            // (the C16's) a medium one; more is a byte cut short.
            const double first = wave(at) / unit;
            if (n - at <= 2)
                copy.end_marker = encoding_.end_marker && first >= (encoding_.medium + encoding_.long_) / 2;
            else if (n - at >= 10)
                bytes.push_back(-1);
            break;
        }
        const ByteRead r = readByte<true>(at, unit);
        if (r.framed) {
            bytes.push_back(static_cast<std::int16_t>(r.value));
            unit = unitAfterByte(unit, r.cycles, byte_units_);
            at += 20;
            continue;
        }
        // Lost: the next marker that reads, where a byte may begin.
        const double slot = byte_units_ * unit;
        double elapsed = 0;
        std::size_t found = 0;
        std::size_t slots = 0;
        for (std::size_t q = at + 1; q + 20 <= n && q <= at + kSearchWaves; ++q) {
            elapsed += wave(q - 1);
            const std::size_t k = static_cast<std::size_t>(std::lround(elapsed / slot));
            if (k == 0 || std::fabs(elapsed - static_cast<double>(k) * slot) > kSlotSlack * slot)
                continue;
            // A marker that reads, and a byte after it where there is room.
            const ByteRead next = readByte<false>(q, unit);
            if (next.framed && next.value >= 0 && (q + 40 > n || readByte<true>(q + 20, unit).framed)) {
                found = q;
                slots = k;
                break;
            }
        }
        if (found == 0) {
            bytes.push_back(-1);
            at += 20;
            continue;
        }
        bytes.insert(bytes.end(), slots, -1);
        at = found;
    }
    read_at_ = at;
    read_unit_ = unit;
    // The waves read are not needed again: they are dropped, in multiples
    // of sixteen so that the groups stay where they were.
    if (!last && at - base_ >= kWavesKept) {
        const std::size_t drop = (at - base_) & ~static_cast<std::size_t>(15);
        waves_.erase(waves_.begin(), waves_.begin() + static_cast<std::ptrdiff_t>(drop));
        base_ += drop;
    }
}

void RomDecoder::endCopy()
{
    in_copy_ = false;
    if (base_ + waves_.size() < 20) {  // not one byte: noise after a pilot tone
        other_waves += base_ + waves_.size() + copy_.pilot_waves;
        return;
    }
    readBytes(true);
    copy_.byte_count = copy_.bytes.size();
    if (copies.size() >= kMaxCopies) {
        ++copies_not_kept;
        return;
    }
    // Headers (192 bytes) are always kept; other blocks while there is room.
    if (copy_.byte_count != 202) {
        if (kept_bytes_ + copy_.byte_count > kMaxKeptBytes)
            std::vector<std::int16_t>().swap(copy_.bytes);
        else
            kept_bytes_ += copy_.byte_count;
    }
    copies.push_back(std::move(copy_));
    copy_ = BlockCopy();
}

void RomDecoder::finish()
{
    if (in_copy_)
        endCopy();
    if (!trailing_)
        other_waves += pilot_;
    pilot_ = 0;
}

}  // namespace tapsmith::inspect
