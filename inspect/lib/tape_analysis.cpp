#include "tape_analysis.h"

#include <algorithm>
#include <cmath>

#include "simd.h"

namespace tapsmith::inspect {

namespace {

// Whether every one of `count` pulses is shorter than `limit`.
bool allBelow(const std::uint32_t* cycles, std::size_t count, std::uint64_t limit)
{
    if (limit > 0xFFFFFFFFu)
        return true;
    std::size_t i = 0;
#if TAPSMITH_HAVE_SSE2
    // Unsigned compares as signed ones, with the top bit flipped.
    const __m128i sign = _mm_set1_epi32(INT32_MIN);
    const __m128i last = _mm_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint32_t>(limit - 1) ^ 0x80000000u));
    __m128i over = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cycles + i));
        over = _mm_or_si128(over, _mm_cmpgt_epi32(_mm_xor_si128(c, sign), last));
    }
    if (_mm_movemask_epi8(over) != 0)
        return false;
#endif
    for (; i < count; ++i)
        if (cycles[i] >= limit)
            return false;
    return true;
}

}  // namespace

// --- joining half-waves -------------------------------------------------------

void WaveJoiner::pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count)
{
    if (!half_wave_) {
        direct_.pulses(cycles, offsets, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (cycles[i] >= pause_cycles_) {
            if (holding_)
                next_.add(2 * held_, held_at_);
            holding_ = false;
            next_.add(cycles[i], offsets[i]);
        } else if (!holding_) {
            held_ = cycles[i];
            held_at_ = offsets[i];
            holding_ = true;
        } else {
            next_.add(held_ + cycles[i], held_at_);
            holding_ = false;
        }
    }
    next_.flush();
}

// Pulses of the reader's common case are never pauses (a dump's sample
// without an overflow, a TAP image's one-byte pulse), so they pair in turn
// and the joined waves are evenly spaced too.
void WaveJoiner::evenPulses(const std::uint32_t* cycles, std::uint64_t first, unsigned stride, std::size_t count)
{
    if (!half_wave_) {
        direct_.evenPulses(cycles, first, stride, count);
        return;
    }
    if (!allBelow(cycles, count, pause_cycles_)) {
        PulseListener::evenPulses(cycles, first, stride, count);
        return;
    }
    std::size_t k = 0;
    if (holding_ && count > 0) {
        next_.add(held_ + cycles[0], held_at_);
        holding_ = false;
        k = 1;
    }
    next_.flush();
    std::uint32_t joined[512];
    while (count - k >= 2) {
        const std::size_t n = std::min((count - k) / 2, sizeof joined / sizeof joined[0]);
        std::size_t j = 0;
#if TAPSMITH_HAVE_SSE2
        // Four pairs at a time: the first halves and the second halves
        // apart, then added (both below the pause limit, so no sum wraps).
        for (; j + 4 <= n; j += 4) {
            const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cycles + k + 2 * j)));
            const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cycles + k + 2 * j + 4)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(joined + j),
                             _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, 0x88)),
                                           _mm_castps_si128(_mm_shuffle_ps(a, b, 0xDD))));
        }
#endif
        for (; j < n; ++j)
            joined[j] = cycles[k + 2 * j] + cycles[k + 2 * j + 1];
        direct_.evenPulses(joined, first + k * stride, 2 * stride, n);
        k += 2 * n;
    }
    if (k < count) {
        held_ = cycles[k];
        held_at_ = first + k * stride;
        holding_ = true;
    }
}

void WaveJoiner::finish()
{
    if (holding_)
        next_.add(2 * held_, held_at_);
    holding_ = false;
    next_.flush();
}

// --- counts, pauses, histogram ------------------------------------------------

TapeStats::TapeStats(double clock) : clock_hz(clock), pause_cycles(static_cast<std::uint64_t>(clock / 10)) {}

void TapeStats::Waves::evenPulses(const std::uint32_t* cycles, std::uint64_t, unsigned, std::size_t count)
{
    std::size_t i = 0;
#if TAPSMITH_HAVE_SSE2
    counting(count - count % 8);
    std::uint32_t* const bins = lanes_.data();
    // Eight bins worked out side by side: units rounded to nearest, in 16
    // bits (a pack that saturates keeps the longer ones long), 0 counted as
    // 1, the longer ones as 256. These pulses are below 2^32 - 4, so the
    // rounding does not wrap, and their units below 2^29, positive as
    // signed 32 bits.
    const __m128i half_unit = _mm_set1_epi32(static_cast<std::int32_t>(kUnitCycles / 2));
    const __m128i top = _mm_set1_epi16(256), one = _mm_set1_epi16(1);
    alignas(16) std::uint16_t index[8];
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cycles + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cycles + i + 4));
        const __m128i units = _mm_packs_epi32(_mm_srli_epi32(_mm_add_epi32(a, half_unit), 3),
                                              _mm_srli_epi32(_mm_add_epi32(b, half_unit), 3));
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_max_epi16(_mm_min_epi16(units, top), one));
        for (std::size_t lane = 0; lane < 8; ++lane)
            ++bins[lane * 257 + index[lane]];
    }
#endif
    add(cycles + i, count - i);
}

void TapeStats::evenPulses(const std::uint32_t* cycles, std::uint64_t, unsigned, std::size_t count)
{
    std::size_t i = 0;
#if TAPSMITH_HAVE_SSE2
    // Eight pulses at a time where none is a long pulse (which may be a
    // pause, whose place is the total before it), summed in 32-bit lanes
    // and added to the total every 4096 groups at the latest.
    // A long pulse has a bit at 256 units (2048 cycles) or above.
    static_assert(256 * kUnitCycles == 2048);
    const __m128i long_bits = _mm_set1_epi32(-2048);
    const __m128i zero = _mm_setzero_si128();
    while (i + 8 <= count) {
        const std::size_t end = std::min(count - count % 8, i + 8 * 4096);
        __m128i sum = _mm_setzero_si128();
        std::size_t done = i;
        for (; done < end; done += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cycles + done));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cycles + done + 4));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(_mm_or_si128(a, b), long_bits), zero)) != 0xFFFF)
                break;
            sum = _mm_add_epi32(sum, _mm_add_epi32(a, b));
        }
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
        total_cycles += static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
        pulse_count += done - i;
        i = done;
        if (done < end) {  // a long pulse among these eight
            add(cycles + i, 8);
            i += 8;
        }
    }
#endif
    add(cycles + i, count - i);
}

// Called before the pulse is added to the total, which is where it starts.
void TapeStats::longPulse(std::uint64_t cycles)
{
    ++long_pulses;
    if (cycles < pause_cycles)
        return;
    const Pause pause = {static_cast<double>(total_cycles) / clock_hz, static_cast<double>(cycles) / clock_hz};
    ++pause_count;
    if (pauses.size() < kMaxPausesKept)
        pauses.push_back(pause);
    if (pause.seconds > longest_pause.seconds)
        longest_pause = pause;
}

// --- pulse classes ------------------------------------------------------------

namespace {

// The centre of the peak at `peak`, weighed over its neighbours.
double centreOf(const std::array<std::uint64_t, 257>& histogram, unsigned peak)
{
    double sum = 0, weight = 0;
    for (unsigned u = peak > 3 ? peak - 3 : 1; u <= peak + 3 && u <= 255; ++u) {
        sum += static_cast<double>(u) * static_cast<double>(histogram[u]);
        weight += static_cast<double>(histogram[u]);
    }
    return weight > 0 ? sum / weight : peak;
}

}  // namespace

// The three pulses of a Commodore tape routine stand in a fixed proportion,
// whatever the speed of the recorder was: about 1 : 1.375 : 1.79 on the C=64
// and the VIC-20, 1 : 2 : 4 on the C16 and the Plus/4, which poll the tape
// input around the TED's bad lines and so write slower pulses. The medium
// and the long pulse must lie within the ranges of the machine's loader.
// Of the peaks of the histogram, the three in the machine's proportion that
// hold the most waves are taken: on a tape of little data the short pulses
// of the pilot tone are the tallest, on one of much data the medium ones may
// be.
PulseClasses findPulseClasses(const std::array<std::uint64_t, 257>& histogram, Machine machine, double pilot_short)
{
    const RomLoader& loader = romLoaderOf(machine);
    PulseClasses classes;
    std::vector<unsigned> peaks;
    for (unsigned u = 8; u <= 255; ++u) {
        if (histogram[u] < 16)
            continue;
        bool highest = true;
        for (unsigned v = u - 4; v <= u + 4 && v <= 255 && highest; ++v)
            highest = v == u || histogram[v] < histogram[u] || (histogram[v] == histogram[u] && v > u);
        if (highest)
            peaks.push_back(u);
    }
    std::sort(peaks.begin(), peaks.end(), [&](unsigned a, unsigned b) { return histogram[a] > histogram[b]; });
    if (peaks.size() > 12)
        peaks.resize(12);
    std::uint64_t best = 0;
    // The pilot tones' short pulse, as the decoder measured it, lies within
    // its peak's few units; a tenth either side leaves room for the speed
    // moving between blocks.
    const auto nearPilot = [&](double centre) {
        return pilot_short <= 0 || std::fabs(centre - pilot_short) <= pilot_short / 10;
    };
    for (unsigned s : peaks)
        for (unsigned m : peaks)
            for (unsigned l : peaks) {
                const double cs = centreOf(histogram, s), cm = centreOf(histogram, m), cl = centreOf(histogram, l);
                if (!nearPilot(cs) ||
                    cm < cs * loader.medium_range[0] || cm > cs * loader.medium_range[1] ||
                    cl < cs * loader.long_range[0] || cl > cs * loader.long_range[1])
                    continue;
                // The long pulse marks bytes: far fewer than the others, but there.
                const std::uint64_t weight = histogram[s] + histogram[m] + histogram[l];
                if (weight <= best || histogram[l] * 40 < std::min(histogram[s], histogram[m]))
                    continue;
                best = weight;
                classes.found = true;
                classes.centre[0] = cs;
                classes.centre[1] = cm;
                classes.centre[2] = cl;
            }
    if (!classes.found && pilot_short > 0) {
        // Blocks were read, yet their peaks do not stand out from the others
        // (a few short blocks on a long turbo tape): the loader's proportion
        // from their pilot tones.
        classes.found = true;
        classes.centre[0] = pilot_short;
        classes.centre[1] = pilot_short * loader.medium;
        classes.centre[2] = pilot_short * loader.long_;
    }
    if (!classes.found)
        return classes;
    const double s = classes.centre[0], m = classes.centre[1], l = classes.centre[2];
    classes.bound[0] = s - (m - s) / 2;
    classes.bound[1] = (s + m) / 2;
    classes.bound[2] = (m + l) / 2;
    classes.bound[3] = l + (l - m) / 2;
    return classes;
}

double spikeBound(const PulseClasses& classes) { return classes.found ? classes.bound[0] : 0; }

double spikeBound(double zero, double one) { return zero - (one - zero) / 2; }

Spikes findSpikes(const std::array<std::uint64_t, 257>& histogram, double lowest, double clock_hz)
{
    Spikes spikes;
    if (lowest <= 0)
        return spikes;
    const unsigned below = static_cast<unsigned>(std::ceil(lowest));
    for (unsigned u = 1; u < below && u <= 255; ++u)
        if (histogram[u] != 0) {
            spikes.count += histogram[u];
            spikes.longest_units = u;
        }
    if (spikes.count == 0)
        return spikes;
    unsigned real = spikes.longest_units + 1;
    while (real <= 255 && histogram[real] == 0)
        ++real;
    spikes.gap_units[0] = spikes.longest_units + 1;
    spikes.gap_units[1] = real - 1;
    std::uint64_t all = 0;
    for (const std::uint64_t n : histogram)
        all += n;
    spikes.many = spikes.count * 100 > all;
    spikes.clear_gap = real - spikes.longest_units > 3 && !spikes.many;
    // Halfway through the gap, in ticks of the KR4T's 2 MHz counter.
    const double middle = (spikes.longest_units + real) / 2.0 * kUnitCycles;
    spikes.threshold_ticks = static_cast<std::uint32_t>(std::lround(middle * 2000000.0 / clock_hz));
    return spikes;
}

}  // namespace tapsmith::inspect
