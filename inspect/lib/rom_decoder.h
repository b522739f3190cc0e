// The blocks of the machines' own tape routine, found in full waves and read
// byte by byte. Each copy is read on its own: the length of a short pulse
// comes from the copy's own pilot tone and follows the tape's speed from
// byte to byte, a bit is told by which of its two pulses is the longer, and
// after a byte that does not read the next byte marker is looked for and
// the bytes in between count as failed at their places. No I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "machine.h"
#include "tape_reader.h"
#include "uninitialized.h"

namespace tapsmith::inspect {

// One copy of a block as it was read.
struct BlockCopy {
    double at_seconds = 0;      // where its pilot tone begins
    std::uint64_t offset = 0;   // the input's byte where its first byte marker begins
    std::uint64_t pilot_waves = 0;
    double short_cycles = 0;    // its pilot tone's short pulse, which the copy is read by
    // Every byte in the order read: 9 countdown bytes, the data, the
    // checksum; -1 where a byte did not read. Empty when not kept.
    std::vector<std::int16_t> bytes;
    std::size_t byte_count = 0;  // kept or not
    bool end_marker = false;     // the long and short pulse after the checksum were there
    // The repeat counts down from $09, the first copy from $89; -1 when no
    // countdown byte read.
    int repeat() const;
};

struct ByteRead;  // rom_kernels.h

// What reads the blocks of the tape routine from full waves: the fast
// decoder below, or the plain reference (rom_reference.h) that it is
// compared with. Both find the same copies, wave for wave.
class RomReader : public PulseListener {
public:
    // Memory stays bounded on tapes of any length: copies are kept up to
    // kMaxCopies, and their bytes up to kMaxKeptBytes in all (headers always).
    static constexpr std::size_t kMaxCopies = 100000;
    static constexpr std::size_t kMaxKeptBytes = 4 << 20;
    static constexpr std::size_t kMinPilot = 64;

    // After the last wave: the copy still open ends.
    virtual void finish() = 0;

    std::vector<BlockCopy> copies;
    std::uint64_t copies_not_kept = 0;
    std::uint64_t other_waves = 0;  // in no block of the tape routine (turbo loaders, noise)

    // The first kClassWaves waves of every copy (its first hundred bytes or
    // so: all three pulses, at the copy's own speed) by length in TAP units,
    // as TapeStats counts the tape's: the tape routine's pulse classes
    // without the turbo loaders' pulses beside them. A bounded share of each
    // copy, so that the counting costs nothing worth measuring.
    static constexpr std::size_t kClassWaves = 2048;
    std::array<std::uint64_t, 257> copy_histogram{};

protected:
    // Counts a copy's waves from its `first`-th on, `count` of them, as far
    // as they are among its first kClassWaves.
    void countClassWaves(const std::uint32_t* waves, std::size_t first, std::size_t count)
    {
        for (std::size_t k = 0; k < count && first + k < kClassWaves; ++k) {
            const std::uint64_t units = (std::uint64_t{waves[k]} + 4) / 8;
            ++copy_histogram[units >= 256 ? 256 : units == 0 ? 1 : units];
        }
    }
};

// The fast reader: sixteen waves at a time where none ends the copy, and a
// copy's bytes read as its waves come in, with SSE2 where there is SSE2.
class RomDecoder final : public RomReader {
public:
    RomDecoder(Machine machine, double clock_hz);
    void pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count) override;
    void evenPulses(const std::uint32_t* cycles, std::uint64_t first, unsigned stride, std::size_t count) override;
    void finish() override;

private:
    void wave(std::uint64_t cycles, std::uint64_t offset);
    std::uint64_t limitOf(double unit) const;
    template <typename Cycles>
    std::size_t copyWaves(const Cycles* cycles, std::size_t i, std::size_t count);
    template <typename Cycles>
    std::size_t pilotWaves(const Cycles* cycles, std::size_t i, std::size_t count);
    void trailerFound();
    void search(std::uint64_t cycles, std::uint64_t start);
    void endCopy();
    void readBytes(bool last);

    template <bool kExpected>
    ByteRead readByte(std::size_t at, double unit) const;
    std::size_t readRun(std::size_t at, double& unit, std::size_t count);

    const RomLoader& encoding_;
    double clock_hz_;
    std::uint64_t pause_cycles_;
    double short_min_, short_max_;  // where a pilot tone's short pulse may lie
    bool tone_never_starts_copy_;   // no wave that goes on with a pilot tone can start a copy
    double bit_units_, marker_units_, byte_units_;
    std::uint64_t now_ = 0;         // cycles so far

    // Outside a copy: the pilot tone so far.
    std::uint64_t pilot_ = 0;
    std::uint64_t pilot_mean32_ = 0;  // 32 times its short pulse
    std::uint64_t pilot_start_ = 0;
    bool trailing_ = false;  // these short pulses follow a copy
    bool glitch_ = false;    // the last pulse was an odd one inside the pilot tone
    // Inside a copy.
    bool in_copy_ = false;
    BlockCopy copy_;
    std::uint64_t copy_pilot_start_ = 0;
    bool copy_trailing_ = false;
    std::uint64_t pause_limit_ = 0;  // a pulse this long is a pause, and ends the copy
    std::uint64_t spike_limit_ = 0;  // a pulse shorter is a spike
    double unit_ = 0;                // the short pulse as the tape plays now
    std::uint64_t short_limit_ = 0;  // below: a short pulse
    std::uint64_t band_low_ = 0, band_high_ = 0;  // around it, for sixteen waves at a time
    std::uint64_t short_sum_ = 0, short_count_ = 0;
    std::uint64_t run_ = 0;          // short pulses in a row
    std::vector<std::uint32_t, UninitializedAllocator<std::uint32_t>> waves_;  // the copy's waves from the base_-th on
    std::size_t base_ = 0;
    std::size_t read_at_ = 0;  // the wave where the next byte is read
    double read_unit_ = 0;     // the short pulse for it
    std::size_t kept_bytes_ = 0;
};

}  // namespace tapsmith::inspect
