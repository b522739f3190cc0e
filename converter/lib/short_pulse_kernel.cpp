#include "short_pulse_kernel.h"

namespace tapsmith {

void ShortPulseKernel::configure(const ClockScaler& scaler, std::uint16_t lowest, std::uint16_t highest)
{
#if TAPSMITH_HAVE_SSE2
    const std::uint64_t divisor = 8 * std::uint64_t{scaler.d};
    k_ = _mm_set1_epi16(static_cast<short>(scaler.k));
    c_ = _mm_set1_epi32(static_cast<int>(scaler.r + 4 * scaler.d));
    m_ = _mm_set1_epi32(static_cast<int>(((std::uint64_t{1} << 47) + divisor - 1) / divisor));
    lowest_ = _mm_set1_epi16(static_cast<short>(lowest));
    highest_ = _mm_set1_epi16(static_cast<short>(highest));
    // k must fit the 16-bit multiply and the reciprocal 32 bits.
    enabled_ = lowest <= highest && scaler.k < 0x8000 && divisor > (std::uint64_t{1} << 15);
#else
    (void)scaler;
    (void)lowest;
    (void)highest;
    enabled_ = false;
#endif
}

}  // namespace tapsmith
