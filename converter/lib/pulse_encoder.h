// Turns the samples of a checked dump into TAP data items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_sink.h"
#include "console.h"
#include "dump_header.h"
#include "short_pulse_kernel.h"

namespace tapsmith {

// The TAP version that a dump becomes: 2 keeps half-waves, 1 is forced.
inline bool writesVersion2(std::uint8_t machine_event, bool force_v1)
{
    return isHalfWave(machine_event) && !force_v1;
}

// Walks the samples of a dump in pieces of any size (a sample or a pair cut
// by the end of a piece is completed by the next), carrying from piece to
// piece the long pulse still pending and, for half-waves forced into full
// waves, the pairing and its parity.
class PulseEncoder {
public:
    // `threshold`: samples shorter than this many ticks are spikes and are
    // dropped (0 = keep everything). It applies to full waves and to the
    // half-wave pairs that force_v1 joins into full waves.
    PulseEncoder(DumpHeader header, bool force_v1, std::uint32_t threshold);

    // Once, before the first piece: says so where the threshold does not apply.
    void start(Console& console) const;
    // Appends the data items of the sample bytes in `bytes` (a piece of the
    // dump after its header) to `sink`. Returns 0, or -1 after the first
    // failed write (reported).
    int feed(const std::uint8_t* bytes, std::size_t count, ByteSink& sink, Console& console);
    // After the last piece: writes what is still held. A lone byte after the
    // last whole sample is not a sample and is ignored.
    int finish(ByteSink& sink, Console& console);

    // A whole dump in memory, header included: start, one piece, finish.
    int encode(const std::uint8_t* dump, std::size_t length, ByteSink& sink, Console& console);

private:
    std::uint32_t units(std::uint32_t ticks) const { return units_[ticks]; }
    int emit(ByteSink& sink, std::uint32_t ticks, Console& console);
    int sample(ByteSink& sink, std::uint32_t ticks, Console& console);
    int feedPairs(const std::uint8_t* next, const std::uint8_t* end, ByteSink& sink, Console& console);
    int feedSingles(const std::uint8_t* next, const std::uint8_t* end, ByteSink& sink, Console& console);

    bool half_wave_;
    bool force_v1_;
    bool version2_;
    bool pairs_;  // half-waves joined into full waves
    std::uint32_t threshold_;
    // TAP units of every possible tick count (up to two summed samples),
    // computed once per machine and video standard so that the walk does no
    // division.
    const std::uint16_t* units_;
    // The data byte of every single sample that is written as one byte, 0
    // for the others (long pulses, overflows, spikes): the hot loop needs
    // one lookup and one test per sample.
    std::vector<std::uint8_t> short_byte_;
    // The same bytes for runs of short pulses, sixteen at a time.
    ShortPulseKernel kernel_;

    // Carried from piece to piece.
    std::uint64_t pending_ = 0;  // TAP units of a long pulse not yet written
    bool odd_half_ = true;       // the next half-wave that is not an overflow opens a pair
    bool holding_first_ = false;  // a pair's first half waits for its partner
    std::uint32_t first_half_ = 0;
    bool has_low_byte_ = false;  // a sample cut in two: its low byte
    std::uint8_t low_byte_ = 0;
};

}  // namespace tapsmith
