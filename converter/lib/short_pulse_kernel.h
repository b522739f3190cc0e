// Turns eight samples at once into TAP data bytes when all eight are short
// pulses, by the same integer rounding as the encoder's table:
//
//   units = max(1, (ticks * k + r + 4d) / 8d)
//
// which is ((ticks * k + r) / d + 4) >> 3 in one division. The division is a
// multiplication by a 2^47 fixed-point reciprocal, exact for every tick count
// that gives a one-byte pulse; the encoder also checks the kernel against its
// table for every such count before it uses it. On CPUs without SSE2 the
// kernel is never enabled and the table does everything.
#pragma once

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TAPSMITH_HAVE_SSE2 1
#endif

#include "clock_scaler.h"

namespace tapsmith {

class ShortPulseKernel {
public:
    // Accepts tick counts from `lowest` to `highest`; everything else is left
    // to the caller.
    void configure(const ClockScaler& scaler, std::uint16_t lowest, std::uint16_t highest);
    bool enabled() const { return enabled_; }
    void disable() { enabled_ = false; }

#if TAPSMITH_HAVE_SSE2
    // The 8 samples (16 bytes, little-endian) at `in`: writes their 8 data
    // bytes at `out` and returns true, or returns false with nothing written
    // when one of them is not a short pulse.
    bool run(const std::uint8_t* in, std::uint8_t* out) const
    {
        const __m128i ticks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i outside = _mm_or_si128(_mm_subs_epu16(ticks, highest_), _mm_subs_epu16(lowest_, ticks));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(outside, _mm_setzero_si128())) != 0xFFFF)
            return false;
        const __m128i low = _mm_mullo_epi16(ticks, k_);
        const __m128i high = _mm_mulhi_epu16(ticks, k_);
        const __m128i first = divide(_mm_add_epi32(_mm_unpacklo_epi16(low, high), c_));
        const __m128i second = divide(_mm_add_epi32(_mm_unpackhi_epi16(low, high), c_));
        const __m128i units = _mm_max_epi16(_mm_packs_epi32(first, second), _mm_set1_epi16(1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, units));
        return true;
    }

private:
    // Four 32-bit lanes divided by 8d.
    __m128i divide(__m128i n) const
    {
        const __m128i even = _mm_srli_epi64(_mm_mul_epu32(n, m_), 47);
        const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), m_), 47);
        return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
    }

    __m128i k_, c_, m_, lowest_, highest_;
#else
    bool run(const std::uint8_t*, std::uint8_t*) const { return false; }
#endif

private:
    bool enabled_ = false;
};

}  // namespace tapsmith
