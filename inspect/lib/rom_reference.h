// The reference reader of the tape routine's blocks: the same reading as
// RomDecoder, written plainly, one wave at a time, each copy read whole at
// its end, with its own pilot tone, marker search and end of a copy and no
// SSE2, so that the tests can hold the fast reader to it. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine.h"
#include "rom_decoder.h"

namespace tapsmith::inspect {

class RomReference final : public RomReader {
public:
    RomReference(Machine machine, double clock_hz);
    void pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count) override;
    void finish() override;

private:
    void outside(std::uint64_t cycles, std::uint64_t offset);
    void inside(std::uint64_t cycles, std::uint64_t offset);
    void trailer();
    void endCopy();
    void readCopy();
    int markerAfter(std::size_t at, double unit, std::size_t& slots) const;

    const RomLoader& loader_;
    double clock_hz_;
    std::uint64_t pause_cycles_;
    double short_min_, short_max_;
    std::uint64_t now_ = 0;

    // Outside a copy: the pilot tone so far, its running mean as 32 times
    // the short pulse, where it began, whether it trails a copy, whether its
    // last pulse was an odd one.
    std::uint64_t pilot_ = 0;
    std::uint64_t pilot_mean32_ = 0;
    std::uint64_t pilot_start_ = 0;
    bool trailing_ = false;
    bool glitch_ = false;

    // Inside a copy.
    bool in_copy_ = false;
    BlockCopy copy_;
    std::uint64_t copy_pilot_start_ = 0;
    bool copy_trailing_ = false;
    std::vector<std::uint32_t> waves_;  // all of the copy's waves
    double start_unit_ = 0;             // the short pulse of its pilot tone
    double unit_ = 0;                   // the short pulse as the tape plays now
    std::uint64_t short_limit_ = 0;
    std::uint64_t pause_limit_ = 0;
    std::uint64_t spike_limit_ = 0;
    std::uint64_t short_sum_ = 0, shorts_ = 0, run_ = 0;
    std::size_t kept_bytes_ = 0;
};

}  // namespace tapsmith::inspect
