// What a tape holds, pulse by pulse: counts, pauses and a histogram in the
// first pass; the pulse classes of the machine's own tape routine taken from
// that histogram; its blocks and files in the second pass. No I/O.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tape_reader.h"

namespace tapsmith::inspect {

constexpr std::uint64_t kUnitCycles = 8;  // a TAP unit

// Half-waves joined into full waves, as the C64's and the VIC-20's tape
// input sees them: two halves of about the same length make one wave; a
// half that has no such partner counts twice; a pause passes as it is.
class WaveJoiner final : public PulseListener {
public:
    WaveJoiner(PulseListener& next, bool half_wave, std::uint64_t pause_cycles)
        : direct_(next), next_(next), half_wave_(half_wave), pause_cycles_(pause_cycles)
    {
    }
    void pulse(std::uint64_t cycles) override;
    void pulses(const std::uint64_t* cycles, std::size_t count) override;
    void finish();

private:
    void step(std::uint64_t cycles);

    PulseListener& direct_;
    PulseBatch next_;
    bool half_wave_;
    std::uint64_t pause_cycles_;
    std::uint64_t held_ = 0;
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
    void pulse(std::uint64_t cycles) override { step(cycles); }  // as the input holds it
    void pulses(const std::uint64_t* cycles, std::size_t count) override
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
    // A full wave, for the histogram.
    class Waves final : public PulseListener {
    public:
        explicit Waves(TapeStats& stats) : stats_(stats) {}
        void pulse(std::uint64_t cycles) override
        {
            const std::uint64_t units = (cycles + kUnitCycles / 2) / kUnitCycles;
            ++stats_.histogram[units >= 256 ? 256 : units == 0 ? 1 : units];
        }
        void pulses(const std::uint64_t* cycles, std::size_t count) override
        {
            std::uint64_t* const bins = stats_.histogram.data();
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint64_t units = (cycles[i] + kUnitCycles / 2) / kUnitCycles;
                ++bins[units >= 256 ? 256 : units == 0 ? 1 : units];
            }
        }

    private:
        TapeStats& stats_;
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
    void step(std::uint64_t cycles)
    {
        ++pulse_count;
        if (cycles >= 256 * kUnitCycles)
            longPulse(cycles);
        total_cycles += cycles;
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
// `machine` as in the headers: 0 C=64, 1 VIC-20, 2 C16/Plus4.
PulseClasses findPulseClasses(const std::array<std::uint64_t, 257>& histogram, std::uint8_t machine);

// Short pulses apart from the shortest real ones, and the -t value (KR4T
// ticks) that would drop them where a clear gap parts the two.
struct Spikes {
    std::uint64_t count = 0;
    unsigned longest_units = 0;
    unsigned gap_units[2] = {0, 0};  // empty from .. to
    bool clear_gap = false;
    std::uint32_t threshold_ticks = 0;
};
Spikes findSpikes(const std::array<std::uint64_t, 257>& histogram, const PulseClasses& classes, double clock_hz);

// One copy of a block as the tape routine wrote it.
struct BlockCopy {
    double at_seconds = 0;
    bool repeat = false;  // the second copy, which counts down from $09
    std::size_t size = 0;             // bytes of data, checksum not included
    std::vector<std::uint8_t> data;  // the data, while the decoder keeps data (see RomDecoder)
    std::size_t failed_bytes = 0;     // bytes that did not read
    bool checksum_ok = false;
    bool ended = false;  // the end-of-data marker was read
    bool good() const { return checksum_ok && failed_bytes == 0 && ended; }
};

// The second pass: full waves into the blocks of the ROM loader.
class RomDecoder final : public PulseListener {
public:
    static constexpr std::size_t kMaxBlockBytes = 65536 + 16;
    // Memory stays bounded on tapes of any length: the data of the blocks is
    // kept up to this many bytes in all (headers always), and the blocks
    // themselves up to this many; the rest are counted.
    static constexpr std::size_t kMaxKeptBytes = 4 << 20;
    static constexpr std::size_t kMaxBlocks = 100000;

    RomDecoder(const PulseClasses& classes, double clock_hz)
        : classes_(classes), clock_hz_(clock_hz), pause_cycles_(static_cast<std::uint64_t>(clock_hz / 10))
    {
        // The bounds in whole cycles: a wave of c cycles is below bound b
        // when c < b * 8, that is when c < ceil(b * 8).
        for (int i = 0; i < 4; ++i)
            bound_cycles_[i] = static_cast<std::uint64_t>(std::ceil(classes.bound[i] * kUnitCycles));
    }
    void pulse(std::uint64_t cycles) override;
    void pulses(const std::uint64_t* cycles, std::size_t count) override
    {
        for (std::size_t i = 0; i < count; ++i)
            pulse(cycles[i]);
    }
    void finish();

    std::vector<BlockCopy> blocks;
    std::uint64_t blocks_not_kept = 0;
    std::uint64_t other_pulses = 0;  // in no ROM-loader block (turbo loaders, noise)

private:
    enum Class { kShort, kMedium, kLong, kOther };
    Class classify(std::uint64_t cycles) const;
    void startBlock();
    void endBlock(bool ended);
    void bitPulse(Class c);

    PulseClasses classes_;
    double clock_hz_;
    std::uint64_t pause_cycles_;
    std::uint64_t bound_cycles_[4] = {0, 0, 0, 0};
    bool after_block_ = false;  // the short pulses that follow a block are its trailer
    std::uint64_t cycles_so_far_ = 0;
    std::uint64_t pilot_ = 0;  // short pulses in a row outside a block
    std::uint64_t pilot_start_ = 0;
    std::uint64_t shorts_in_row_ = 0;  // inside a block, between bytes
    bool in_block_ = false;
    BlockCopy block_;
    std::vector<int> bytes_;  // -1: failed
    std::size_t kept_bytes_ = 0;
    // Inside a block: the pulses since the last byte marker.
    Class pending_ = kOther;
    bool have_pending_ = false;
    int bit_ = -1;  // -1: waiting for a marker; 0..8 the bit being read; 9: a marker's second pulse
    std::uint16_t value_ = 0;
    bool byte_failed_ = false;
};

// A file as the tape routine saved it: a header and, for programs, the data.
struct RomFile {
    int type = 0;  // 1 relocatable program, 3 program, 4 data file, 5 end of tape; 0 a block without a header
    std::string name;  // as stored, PETSCII
    std::uint16_t start = 0, end = 0;
    std::vector<BlockCopy> header;  // its copies
    std::vector<BlockCopy> data;
    bool headerGood() const;
    bool dataGood() const;  // true when it has no data block to need
    bool allGood() const;
    bool loads() const { return headerGood() && dataGood(); }
    const char* verdict() const;
    const char* typeName() const;
};
std::vector<RomFile> groupFiles(const std::vector<BlockCopy>& blocks);

}  // namespace tapsmith::inspect
