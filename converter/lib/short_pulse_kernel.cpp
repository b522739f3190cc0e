#include "short_pulse_kernel.h"

#include <algorithm>
#include <iterator>

namespace tapsmith {

#if TAPSMITH_HAVE_SSE2
// The multiply and shift that stand for the table's division: only the
// vector code uses them.
namespace {
struct Reciprocal {
    std::uint32_t m = 0;  // 0: none found
    std::uint32_t c = 0;
    int shift = 0;
    std::uint32_t highest = 0;  // the last tick count it is exact for
};

std::int64_t unitsBeforeClamp(const ClockScaler& scaler, std::uint32_t ticks)
{
    return (scaler.cycles(ticks) + 4) >> 3;
}

// Finds m, c and shift with (ticks * m + c) >> shift == the units (before
// the clamp to 1) of every tick count from 0 to the last one-byte pulse. For
// each ticks, with u its units, c must lie in [u << shift - ticks * m,
// (u + 1) << shift - ticks * m - 1]; a c in all of these ranges is exact.
Reciprocal findReciprocal(const ClockScaler& scaler)
{
    std::uint32_t highest = 0;
    while (unitsBeforeClamp(scaler, highest + 1) <= 255)
        ++highest;
    for (int shift = 16; shift <= 24; ++shift) {
        const double ideal = static_cast<double>(scaler.k) / (8.0 * scaler.d) * static_cast<double>(1u << shift);
        for (std::int64_t m = static_cast<std::int64_t>(ideal) - 2; m <= static_cast<std::int64_t>(ideal) + 3; ++m) {
            if (m <= 0 || m >= (1 << 17))
                continue;
            std::int64_t c_min = 0;
            std::int64_t c_max = std::int64_t{1} << 32;
            for (std::uint32_t ticks = 0; ticks <= highest && c_min <= c_max; ++ticks) {
                const std::int64_t u = unitsBeforeClamp(scaler, ticks);
                c_min = std::max(c_min, (u << shift) - ticks * m);
                c_max = std::min(c_max, ((u + 1) << shift) - ticks * m - 1);
            }
            // The sum must also stay within the 16-bit high half.
            if (c_min <= c_max && (highest * m + c_min) >> 32 == 0)
                return {static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(c_min), shift, highest};
        }
    }
    return {};
}

// Searched on first use of a row and kept.
template <std::size_t Row>
const Reciprocal& reciprocalOfRow()
{
    static const Reciprocal found = findReciprocal(kClockTable[Row]);
    return found;
}

const Reciprocal& reciprocalOf(const ClockScaler& scaler)
{
    static const Reciprocal& (*const kRows[])() = {&reciprocalOfRow<0>, &reciprocalOfRow<1>, &reciprocalOfRow<2>,
                                                   &reciprocalOfRow<3>, &reciprocalOfRow<4>, &reciprocalOfRow<5>};
    static_assert(std::size(kRows) == std::size(kClockTable), "one reciprocal per row");
    return kRows[&scaler - kClockTable]();
}
}  // namespace
#endif

void ShortPulseKernel::configure(const ClockScaler& scaler, std::uint32_t lowest, std::uint32_t highest)
{
    enabled_ = false;
#if TAPSMITH_HAVE_SSE2
    const Reciprocal& r = reciprocalOf(scaler);
    if (r.m == 0 || lowest > highest || highest > r.highest)
        return;
    const auto lanes = [](std::uint32_t value) { return _mm_set1_epi16(static_cast<short>(value & 0xFFFF)); };
    m_low_ = lanes(r.m);
    m_has_bit16_ = (r.m >> 16) != 0;
    c_low_ = lanes(r.c);
    sign_ = lanes(0x8000);
    c_low_signed_ = lanes(r.c ^ 0x8000);
    c_high_ = lanes(r.c >> 16);
    shift_ = _mm_cvtsi32_si128(r.shift - 16);
    lowest_ = lanes(lowest);
    span_ = lanes(highest - lowest);
    highest_ = lanes(highest);
    enabled_ = true;
#else
    (void)scaler;
    (void)lowest;
    (void)highest;
#endif
}

#if TAPSMITH_HAVE_SSE2
namespace {
__m128i load(const std::uint8_t* in) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)); }
}  // namespace

// The sixteen bytes of a group, unless a lane of `bad` is nonzero.
bool ShortPulseKernel::store(__m128i first, __m128i second, __m128i bad, std::uint8_t* out) const
{
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(bad, _mm_setzero_si128())) != 0xFFFF)
        return false;
    const __m128i bytes = _mm_packus_epi16(units(first), units(second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_max_epu8(bytes, _mm_set1_epi8(1)));
    return true;
}

std::size_t ShortPulseKernel::run(const std::uint8_t* in, std::size_t groups, std::uint8_t* out) const
{
    std::size_t done = 0;
    for (; done < groups; ++done, in += 32, out += 16) {
        const __m128i first = load(in);
        const __m128i second = load(in + 16);
        if (!store(first, second, _mm_or_si128(outside(first), outside(second)), out))
            break;
    }
    return done;
}

std::size_t ShortPulseKernel::runPairs(const std::uint8_t* in, std::size_t groups, std::uint8_t* out) const
{
    std::size_t done = 0;
    for (; done < groups; ++done, in += 64, out += 16) {
        const __m128i a = load(in), b = load(in + 16), c = load(in + 32), d = load(in + 48);
        const __m128i big_half = _mm_or_si128(_mm_or_si128(above(a), above(b)), _mm_or_si128(above(c), above(d)));
        const __m128i first = pairSums(a, b);
        const __m128i second = pairSums(c, d);
        if (!store(first, second, _mm_or_si128(big_half, _mm_or_si128(outside(first), outside(second))), out))
            break;
    }
    return done;
}
#else
std::size_t ShortPulseKernel::run(const std::uint8_t*, std::size_t, std::uint8_t*) const { return 0; }
std::size_t ShortPulseKernel::runPairs(const std::uint8_t*, std::size_t, std::uint8_t*) const { return 0; }
#endif

}  // namespace tapsmith
