// Turns runs of short pulses into TAP data bytes sixteen samples at a time,
// by the same integer rounding as the encoder's table:
//
//   units = max(1, ((ticks * k + r) / d + 4) >> 3)
//
// For the tick counts that make one-byte pulses (a few thousand), that
// division equals (ticks * m + c) >> shift for some 17-bit m: configure()
// searches m, shift and c from the inequalities that every such count must
// meet, so the result is exact by construction, and refuses the clock row
// when nothing fits. In 16-bit lanes the product is mulhi:mullo, so eight
// pulses take a handful of SSE2 instructions where the table takes eight
// loads. Without SSE2 the kernel is never enabled and the table does all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd.h"

#include "clock_scaler.h"

namespace tapsmith {

class ShortPulseKernel {
public:
    // Accepts tick counts from `lowest` to `highest`, all of which must give
    // at most 255 units; everything else is left to the caller.
    void configure(const ClockScaler& scaler, std::uint32_t lowest, std::uint32_t highest);
    bool enabled() const { return enabled_; }

    // Converts groups of 16 samples (32 bytes) from `in` into 16 data bytes
    // each at `out`, at most `groups` of them, up to the first group that
    // holds a sample outside the accepted range. Returns the groups done.
    std::size_t run(const std::uint8_t* in, std::size_t groups, std::uint8_t* out) const;
    // The same for half-waves joined in pairs: a group is 16 pairs (64
    // bytes), each pair's two halves summed into one pulse. A half that is
    // itself outside the range (an overflow among them) stops the kernel.
    std::size_t runPairs(const std::uint8_t* in, std::size_t groups, std::uint8_t* out) const;

private:
    bool enabled_ = false;
#if TAPSMITH_HAVE_SSE2
    __m128i units(__m128i ticks) const
    {
        __m128i high = _mm_mulhi_epu16(ticks, m_low_);
        if (m_has_bit16_)
            high = _mm_add_epi16(high, ticks);
        const __m128i low = _mm_add_epi16(_mm_mullo_epi16(ticks, m_low_), c_low_);
        // The carry out of the low half: low < c_low, compared unsigned.
        const __m128i carry = _mm_cmplt_epi16(_mm_xor_si128(low, sign_), c_low_signed_);
        high = _mm_sub_epi16(_mm_add_epi16(high, c_high_), carry);
        return _mm_srl_epi16(high, shift_);
    }
    bool store(__m128i first, __m128i second, __m128i bad, std::uint8_t* out) const;
    __m128i outside(__m128i ticks) const
    {
        return _mm_subs_epu16(_mm_sub_epi16(ticks, lowest_), span_);
    }
    // Nonzero in the lanes above `highest`.
    __m128i above(__m128i ticks) const { return _mm_subs_epu16(ticks, highest_); }
    // Two halves of at most `highest` (a few thousand) each are positive as
    // signed 16-bit numbers, so the signed multiply-add sums them exactly.
    static __m128i pairSums(__m128i halves, __m128i more_halves)
    {
        const __m128i ones = _mm_set1_epi16(1);
        return _mm_packs_epi32(_mm_madd_epi16(halves, ones), _mm_madd_epi16(more_halves, ones));
    }

    __m128i m_low_, c_low_, c_low_signed_, c_high_, sign_, shift_, lowest_, span_, highest_;
    bool m_has_bit16_ = false;
#endif
};

}  // namespace tapsmith
