// What a tape holds, pulse by pulse: counts, pauses and a histogram; the
// pulse classes of the machine's own tape routine as the histogram shows
// them; spikes. No I/O.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "machine.h"
#include "tape_reader.h"

namespace tapsmith::inspect {

constexpr std::uint64_t kUnitCycles = 8;  // a TAP unit

// Half-waves joined into full waves by their place in the pair, as the
// forced version-1 conversion joins them: the first and the second half of
// each wave. A pause passes on its own and starts the pairing anew; a half
// left without a partner before it counts twice.
class WaveJoiner final : public PulseListener {
public:
    WaveJoiner(PulseListener& next, bool half_wave, std::uint64_t pause_cycles)
        : direct_(next), next_(next), half_wave_(half_wave), pause_cycles_(pause_cycles)
    {
    }
    void pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count) override;
    void evenPulses(const std::uint32_t* cycles, std::uint64_t first, unsigned stride, std::size_t count) override;
    void finish();

private:
    PulseListener& direct_;
    PulseBatch next_;
    bool half_wave_;
    std::uint64_t pause_cycles_;
    bool holding_ = false;
    std::uint64_t held_ = 0;
    std::uint64_t held_at_ = 0;
};

struct Pause {
    double at_seconds;
    double seconds;
};

// The first pass: every pulse as the input holds it, and the full waves.
class TapeStats final : public PulseListener {
public:
    static constexpr std::size_t kMaxPausesKept = 1000;

    explicit TapeStats(double clock_hz);
    void pulses(const std::uint64_t* cycles, const std::uint64_t*, std::size_t count) override { add(cycles, count); }
    void evenPulses(const std::uint32_t* cycles, std::uint64_t, unsigned, std::size_t count) override;
    // Full waves, for the histogram. Counted in eight tables in turn, so that
    // a run of waves of one length does not wait on its own last count;
    // finish() adds them up into `histogram`.
    class Waves final : public PulseListener {
    public:
        explicit Waves(TapeStats& stats) : stats_(stats) {}
        void pulses(const std::uint64_t* cycles, const std::uint64_t*, std::size_t count) override { add(cycles, count); }
        void evenPulses(const std::uint32_t* cycles, std::uint64_t, unsigned, std::size_t count) override;
        void finish()
        {
            for (std::size_t u = 0; u < 257; ++u)
                for (std::size_t lane = 0; lane < kLanes; ++lane)
                    stats_.histogram[u] += lanes_[lane * 257 + u];
            lanes_.fill(0);
            counted_ = 0;
        }

    private:
        // The tables count in 32 bits (half the cache they would take in
        // 64), added to the histogram before any count could wrap.
        void counting(std::size_t count)
        {
            if (counted_ + count > 0xFFFFFFFFu)
                finish();
            counted_ += count;
        }
        template <typename Cycles>
        void add(const Cycles* cycles, std::size_t count)
        {
            counting(count);
            std::uint32_t* const bins = lanes_.data();
            std::size_t i = 0;
            for (; i + kLanes <= count; i += kLanes)
                for (std::size_t lane = 0; lane < kLanes; ++lane)
                    ++bins[lane * 257 + bin(cycles[i + lane])];
            for (; i < count; ++i)
                ++bins[bin(cycles[i])];
        }
        static std::size_t bin(std::uint64_t cycles)
        {
            const std::uint64_t units = (cycles + kUnitCycles / 2) / kUnitCycles;
            return units >= 256 ? 256 : units == 0 ? 1 : units;
        }
        TapeStats& stats_;
        static constexpr std::size_t kLanes = 8;
        std::array<std::uint32_t, kLanes * 257> lanes_{};
        std::uint64_t counted_ = 0;  // waves in the tables
    };

    double clock_hz;
    std::uint64_t pause_cycles;  // a pulse at least this long is a pause
    std::uint64_t pulse_count = 0;
    std::uint64_t total_cycles = 0;
    std::uint64_t long_pulses = 0;  // too long for one TAP byte
    std::uint64_t pause_count = 0;
    Pause longest_pause = {0, 0};
    std::vector<Pause> pauses;  // the first kMaxPausesKept
    // Full waves by length in TAP units; index 0 holds none, 256 the longer ones.
    std::array<std::uint64_t, 257> histogram{};

private:
    template <typename Cycles>
    void add(const Cycles* cycles, std::size_t count)
    {
        std::uint64_t total = total_cycles;  // kept in a register through the loop
        for (std::size_t i = 0; i < count; ++i) {
            if (cycles[i] >= 256 * kUnitCycles) {
                total_cycles = total;
                longPulse(cycles[i]);
            }
            total += cycles[i];
        }
        total_cycles = total;
        pulse_count += count;
    }
    void longPulse(std::uint64_t cycles);
};

// The three pulse lengths of a Commodore tape routine, found in a histogram.
struct PulseClasses {
    bool found = false;
    double centre[3] = {0, 0, 0};  // short, medium, long, in TAP units
    // A wave of u units is short when u < bound[1], medium below bound[2],
    // long below bound[3]; below bound[0] it belongs to none.
    double bound[4] = {0, 0, 0, 0};
};
// `pilot_short`: where the tape routine's decoder read blocks, their pilot
// tones' short pulse in TAP units (0: it read none). The short class is then
// the peak there, not whichever peaks of the tape fit the proportion: a
// turbo loader's two widths may fit it better than the ROM loader's pulses.
PulseClasses findPulseClasses(const std::array<std::uint64_t, 257>& histogram, Machine machine,
                              double pilot_short = 0);

// The shortest real pulses of a tape: below `lowest` (TAP units) a full wave
// belongs to no block of any loader.
double spikeBound(const PulseClasses& classes);
// A turbo loader's bits 0 and 1 at `zero` and `one` TAP units: the bound as
// the ROM loader's short pulse has it, half the step to the next width below.
double spikeBound(double zero, double one);

// Short pulses apart from the shortest real ones, and the -t value (KR4T
// ticks) that would drop them where a clear gap parts the two. `lowest`:
// the least of the spike bounds of the loaders whose blocks the tape holds
// (0: none, and no spikes).
struct Spikes {
    std::uint64_t count = 0;
    unsigned longest_units = 0;
    unsigned gap_units[2] = {0, 0};  // empty from .. to
    bool clear_gap = false;
    // More than one pulse in a hundred: a population of pulses (a block no
    // loader read), not noise; no threshold is advised that would drop them.
    bool many = false;
    std::uint32_t threshold_ticks = 0;
};
Spikes findSpikes(const std::array<std::uint64_t, 257>& histogram, double lowest, double clock_hz);

}  // namespace tapsmith::inspect
