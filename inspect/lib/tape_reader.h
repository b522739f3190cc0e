// Reads a KR4T dump or a TAP image (versions 0, 1 and 2, "C64-TAPE-RAW" or
// "C16-TAPE-RAW"), told apart by their first bytes, and hands on its pulses
// in CPU cycles of the machine it names. Fed in blocks of any size; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine.h"

namespace tapsmith::inspect {

enum class Format { Unknown, Dump, Tap };

struct TapeHeader {
    Format format = Format::Unknown;
    unsigned version = 0;     // the dump's format version, or the TAP version
    Machine machine = Machine::C64;        // the machine it is read as
    Machine named_machine = Machine::C64;  // the one the header names
    std::uint8_t video = 0;   // 0 = PAL, 1 = NTSC
    bool half_wave = false;   // each pulse is a half wave
    double clock_hz = 0;      // the machine's CPU clock
    std::uint32_t size_field = 0;  // a TAP image's data size, as its header says
};

class PulseListener {
public:
    virtual ~PulseListener() = default;
    // Pulses as the input holds them (full or half waves), in CPU cycles,
    // each with the byte offset in the input where it begins.
    virtual void pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count) = 0;
    // Pulses that begin at evenly spaced bytes of the input, pulse k at
    // `first + k * stride`: the reader's common case, a dump's sample without
    // an overflow or an image's one-byte pulse, so never a pause and always
    // within 32 bits. A listener that needs no offsets, or reckons the few it
    // needs, takes them without the array; by default they are written out
    // for pulses().
    virtual void evenPulses(const std::uint32_t* cycles, std::uint64_t first, unsigned stride, std::size_t count);
};

// Pulses gathered for a listener and handed over in batches.
class PulseBatch {
public:
    explicit PulseBatch(PulseListener& listener) : listener_(listener) {}
    void add(std::uint64_t cycles, std::uint64_t offset)
    {
        cycles_[count_] = cycles;
        offsets_[count_++] = offset;
        if (count_ == kSize)
            flush();
    }
    void flush()
    {
        if (count_ != 0)
            listener_.pulses(cycles_, offsets_, count_);
        count_ = 0;
    }

private:
    static constexpr std::size_t kSize = 1024;
    PulseListener& listener_;
    std::uint64_t cycles_[kSize];
    std::uint64_t offsets_[kSize];
    std::size_t count_ = 0;
};

// How the reader and the decoder go through the input: `Fast` takes the
// common cases many pulses at a time (SSE2 where there is SSE2) and reads a
// copy's bytes as its waves come in; `Reference` goes one byte and one wave
// at a time and reads each copy whole at its end. Both read the same; the
// reference is there to be compared with.
enum class Paths { Fast, Reference };

class TapeReader {
public:
    explicit TapeReader(PulseListener& listener, Paths paths = Paths::Fast)
        : sink_(listener), listener_(listener), fast_(paths == Paths::Fast)
    {
    }

    void feed(const std::uint8_t* bytes, std::size_t count);
    // Before the first block: read the input as `machine`'s, whatever its
    // header names: its encoding, and for a dump its clock.
    void readAs(Machine machine) { read_as_ = machine; }
    // After the last block: the pulse still open, and what the end tells.
    void finish();

    const TapeHeader& header() const { return header_; }
    // False when the input is no dump or TAP image we can read (see problems()).
    bool readable() const { return readable_; }
    // What is wrong with the input, one sentence each.
    const std::vector<std::string>& problems() const { return problems_; }
    // False when part of the data is missing or the size field is wrong.
    bool complete() const { return complete_; }
    std::uint64_t overflowRuns() const { return overflow_runs_; }
    std::uint64_t dataBytes() const { return data_bytes_; }

private:
    // The inspection's two readers of one block (shared_samples.h).
    friend struct SharedSamples;
    // `cycles_given`: the samples the fast loop reads hold cycles, written
    // there by another reader through `cycles_out`.
    void read(const std::uint8_t* bytes, std::size_t count, bool cycles_given, std::uint8_t* cycles_out);
    void readHeader();
    void dumpByte(std::uint8_t byte, std::uint64_t at);
    void tapByte(std::uint8_t byte, std::uint64_t at);

    PulseListener& sink_;
    PulseBatch listener_;
    bool fast_;
    TapeHeader header_;
    std::optional<Machine> read_as_;
    bool readable_ = true;
    bool complete_ = true;
    std::vector<std::string> problems_;
    std::uint8_t head_[20] = {};
    std::size_t head_fill_ = 0;
    std::uint64_t data_bytes_ = 0;
    std::uint64_t fed_ = 0;  // bytes of the input before the current block

    // Dumps: ticks to cycles, a sample cut in two, an overflow run.
    std::vector<std::uint32_t> cycles_;  // of every tick count
    bool cycles_fit_ = false;            // in 16 bits, and never 0xFFFF (an overflow)
    int low_byte_ = -1;
    std::uint64_t overflow_cycles_ = 0;
    bool in_overflow_ = false;
    std::uint64_t pulse_start_ = 0;  // where the pulse being read began
    std::uint64_t overflow_runs_ = 0;

    // TAP: the bytes of a long-pulse record still to come.
    int record_left_ = 0;
    std::uint32_t record_ = 0;
    int record_shift_ = 0;
};

// The name of a video standard, as people write it.
const char* videoName(std::uint8_t video);

}  // namespace tapsmith::inspect
