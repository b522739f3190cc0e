// Turns the samples of a checked dump into TAP data items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_sink.h"
#include "console.h"
#include "dump_header.h"

namespace tapsmith {

// Event types 2 and 3 record half-waves, 0 and 1 full waves.
inline bool isHalfWave(std::uint8_t machine_event)
{
    return (machine_event & 0x20) != 0 || (machine_event & 0x30) == 0x30;
}

// The TAP version that a dump becomes: 2 keeps half-waves, 1 is forced.
inline bool writesVersion2(std::uint8_t machine_event, bool force_v1)
{
    return isHalfWave(machine_event) && !force_v1;
}

class PulseEncoder {
public:
    // `threshold`: samples shorter than this many ticks are spikes and are
    // dropped (0 = keep everything). It applies to full waves and to the
    // half-wave pairs that force_v1 joins into full waves.
    PulseEncoder(DumpHeader header, bool force_v1, std::uint32_t threshold);

    // Appends the data items for every sample of `dump` (header included,
    // `length` bytes in all) to `sink`. A lone byte after the last whole
    // sample is not a sample and is ignored. Returns 0, or -1 after the
    // first failed write.
    int encode(const std::uint8_t* dump, std::size_t length, ByteSink& sink, Console& console) const;

private:
    std::uint32_t units(std::uint32_t ticks) const { return units_[ticks]; }
    int emit(ByteSink& sink, std::uint64_t& pending, std::uint32_t ticks, Console& console) const;
    int encodeSingles(const std::uint8_t* next, const std::uint8_t* end, ByteSink& sink, Console& console) const;
    int encodePairs(const std::uint8_t* next, const std::uint8_t* end, ByteSink& sink, Console& console) const;

    bool half_wave_;
    bool force_v1_;
    bool version2_;
    std::uint32_t threshold_;
    // TAP units of every possible tick count (up to two summed samples),
    // computed once per machine and video standard so that the walk does no
    // division.
    const std::uint16_t* units_;
    // The data byte of every single sample that is written as one byte, 0
    // for the others (long pulses, overflows, spikes): the hot loop needs
    // one lookup and one test per sample.
    std::vector<std::uint8_t> short_byte_;
};

}  // namespace tapsmith
