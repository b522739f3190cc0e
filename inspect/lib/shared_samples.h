// How the inspection reads each block twice, once for the counting and
// once for the decoding (on the helper's thread): in a full-wave dump the
// counting writes over each sample its fast loop reads the cycles it stands
// for, and the decoding takes them as they are. An arrangement of the
// inspection and its benchmark, not for other callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rom_decoder.h"
#include "tape_analysis.h"
#include "tape_reader.h"

namespace tapsmith::inspect {

// What a dump's samples hold where the fast loop reads them: their ticks, as
// the dump has them, or the cycles that another reader of the same blocks
// wrote over them.
enum class Samples { Ticks, Cycles };

struct SharedSamples {
    static void feed(TapeReader& reader, const std::uint8_t* bytes, std::size_t count, Samples samples)
    {
        reader.read(bytes, count, samples == Samples::Cycles, nullptr);
    }
    // feed(), writing over each sample of a dump that the fast loop reads
    // (and only those) the cycles it stands for, in 16 bits, little-endian:
    // a second reader, given the same blocks with Samples::Cycles, then need
    // not look them up again. Overflows, samples split between blocks and
    // images are left as they are. Both readers take the same turns through
    // a block, so the samples one wrote over are those the other reads.
    static void feedWritingCycles(TapeReader& reader, std::uint8_t* bytes, std::size_t count)
    {
        reader.read(bytes, count, false, bytes);
    }
};

// The joined waves to two listeners: the histogram's and the turbo
// loaders', as the counting hands them over.
struct BothWaves final : PulseListener {
    BothWaves(PulseListener& first, PulseListener& second) : first(first), second(second) {}
    void pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count) override
    {
        first.pulses(cycles, offsets, count);
        second.pulses(cycles, offsets, count);
    }
    void evenPulses(const std::uint32_t* cycles, std::uint64_t first_offset, unsigned stride, std::size_t count) override
    {
        first.evenPulses(cycles, first_offset, stride, count);
        second.evenPulses(cycles, first_offset, stride, count);
    }
    PulseListener& first;
    PulseListener& second;
};

// The decoding on its own: a reader, the waves joined, the decoder of the
// tape routine's blocks. What a helper runs beside the counting.
class TapeDecoding final : public PulseListener {
public:
    explicit TapeDecoding(Paths paths = Paths::Fast) : reader_(*this, paths), paths_(paths) {}
    void readAs(Machine machine) { reader_.readAs(machine); }
    void feed(const std::uint8_t* bytes, std::size_t count, Samples samples = Samples::Ticks)
    {
        SharedSamples::feed(reader_, bytes, count, samples);
    }
    void finish();
    // None until the input's header has been read.
    RomReader* decoder() const { return decoder_.get(); }

    void pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count) override;
    void evenPulses(const std::uint32_t* cycles, std::uint64_t first, unsigned stride, std::size_t count) override;

private:
    void start();

    TapeReader reader_;
    Paths paths_;
    std::unique_ptr<RomReader> decoder_;
    std::unique_ptr<WaveJoiner> joiner_;
};

// Whether the counting writes the cycles over the samples for the decoding
// (Inspection::feedWritable()): worth it for a full-wave dump, whose
// decoding has more to do than its counting.
inline bool countingWritesCycles(const TapeHeader& header)
{
    return header.format == Format::Dump && !header.half_wave;
}

}  // namespace tapsmith::inspect
