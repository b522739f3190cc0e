// Writes tapes the way the Commodore machines' own tape routines do, as KR4T
// dumps: the generator's sample and benchmark dumps, and the fixtures of the
// tests that decode them again. Each machine's framing (pilot tones, end
// markers, gaps) is its ROM's, and a tape can be worn the way old tapes and
// decks wear, deterministically from a seed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tapsmith::tools {

constexpr double kTicksPerSecond = 2000000.0;
constexpr double kPalCycles = 985248.0;

// Deterministic randomness, so that every run writes the same bytes.
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : state_(seed) {}
    std::uint32_t next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    int jitter(int spread) { return static_cast<int>(next() % (2 * spread + 1)) - spread; }
    // Uniform in [-1, 1].
    double unit() { return static_cast<double>(next() % 2000001u) / 1000000.0 - 1.0; }

private:
    std::uint32_t state_;
};

class DumpBuilder {
public:
    // Event types 2 and 3 record half-waves: each wave then takes two samples.
    explicit DumpBuilder(std::uint8_t machine_event = 0x00, std::uint8_t video = 0)
        : machine_(machine_event & 0x0F), half_waves_((machine_event & 0x20) != 0 || (machine_event & 0x30) == 0x30)
    {
        std::uint8_t header[20] = {'K', 'R', '4', 'T', '-', 'T', 'A', 'P', '-', 'R', 'A', 'W',
                                   1, machine_event, video, 16, 0x80, 0x84, 0x1E, 0x00};
        bytes_.assign(header, header + sizeof header);
    }

    std::uint8_t machine() const { return machine_; }

    void sample(std::uint16_t ticks)
    {
        bytes_.push_back(static_cast<std::uint8_t>(ticks));
        bytes_.push_back(static_cast<std::uint8_t>(ticks >> 8));
    }

    // A wave of any length, as one sample or as two halves; `first_half`
    // is the share of the wave in its first half (a worn deck's halves
    // differ, their sum stays).
    void pulse(std::uint64_t ticks, double first_half = 0.5)
    {
        if (!half_waves_) {
            counted(ticks);
            return;
        }
        const std::uint64_t first =
            first_half == 0.5 ? ticks / 2 : static_cast<std::uint64_t>(std::llround(static_cast<double>(ticks) * first_half));
        counted(first);
        counted(ticks - first);
    }

    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    // The counter overflows every 0xFFFF ticks.
    void counted(std::uint64_t ticks)
    {
        while (ticks >= 0xFFFF) {
            sample(0xFFFF);
            ticks -= 0xFFFF;
        }
        sample(static_cast<std::uint16_t>(ticks == 0 ? 1 : ticks));
    }

    std::uint8_t machine_;
    bool half_waves_;
    std::vector<std::uint8_t> bytes_;
};

// The tape routine's three pulses: a bit is a short and a medium one (0) or
// a medium and a short one (1), a byte begins with a long and a medium one.
enum Pulse { kShort, kMedium, kLong };

// Their lengths as full waves, in KR4T ticks.
struct TapeTiming {
    double ticks[3];
};
// The C=64 and the VIC-20: 0x30, 0x42 and 0x56 TAP units at the C=64's PAL
// clock (about 390, 536 and 698 microseconds), the ROM loader's pulses as
// the TAP format's description gives them.
constexpr TapeTiming kCommodore64Timing = {{0x30 * 8 * kTicksPerSecond / kPalCycles,
                                            0x42 * 8 * kTicksPerSecond / kPalCycles,
                                            0x56 * 8 * kTicksPerSecond / kPalCycles}};
// The C16 and the Plus/4: the TED KERNAL's tape writer (tapwrt.src) times
// half-waves of 240, 480 and 960 microseconds (tshort, tlong, tbyte), so
// full waves of 480, 960 and 1920.
constexpr TapeTiming kCommodore16Timing = {{960, 1920, 3840}};

inline const TapeTiming& timingOf(std::uint8_t machine)
{
    return machine == 2 ? kCommodore16Timing : kCommodore64Timing;
}

// How a machine frames the two copies of a block.
struct TapeFraming {
    int header_pilot;  // short pulses before the first copy of a header
    int data_pilot;    // and of a data block
    int repeat_pilot;  // and of the repeat
    bool end_marker;   // a long and a short pulse after the checksum
    int copy_trailer;  // a medium pulse and this many short ones after each copy's checksum
    int block_trailer; // short pulses after the repeat
};
// The C=64's KERNAL (and the VIC-20's, which it comes from): the leader of
// a header and of a data block, then after each copy a long pulse and the
// first of 80 short ones ("PUT 80 CASSETTE SYNCS AT END", WRNC in the
// KERNAL source); the repeat follows those 80, and after it the motor stops.
constexpr TapeFraming kCommodore64Framing = {0x6A00, 0x1A00, 0x4F, true, 0, 0x4E};
// The TED KERNAL (tapwrt.src, welemb): 16382 short dipoles before the
// first copy of any block ($40 * 256 - 2), the countdown, the data and the
// checksum, one long dipole (a medium pulse here), 194 short ones of which
// the last is cut when the next copy starts or the motor stops, so 193.
// The repeat's leader is as long as the stack pointer left in X (242 in the
// machines measured), and a medium pulse comes before it.
constexpr TapeFraming kCommodore16Framing = {16382, 16382, 242, false, 193, 0};

inline const TapeFraming& framingOf(std::uint8_t machine)
{
    return machine == 2 ? kCommodore16Framing : kCommodore64Framing;
}

// What forty years do to a tape and a deck, each fault off at 0.
struct Wear {
    double speed = 1.0;          // the deck runs this much fast (>1) or slow
    double drift = 0.0;          // the speed changes by this much ...
    double drift_seconds = 20;   // ... over this long, then stays
    double wow = 0.0;            // the speed swings by this much ...
    double wow_hz = 2.0;         // ... this often
    double jitter = 0.0;         // each wave is longer or shorter by up to this much
    double unequal = 0.0;        // the first half of each wave is this much longer, the second shorter
    double dropouts = 0.0;       // in 10000 waves, this many take the next few with them
    int dropout_waves = 0;       // a dropout merges this many waves into one (0: two to four) ...
    bool garbled = false;        // ... or, garbled, plays them back as as many waves of random lengths
    double spikes = 0.0;         // in 10000 waves, this many are cut in two by a spike ...
    double spike_seconds = 20e-6;  // ... this long
    std::uint32_t seed = 1;
    bool any() const
    {
        return speed != 1.0 || drift != 0 || wow != 0 || jitter != 0 || unequal != 0 || dropouts != 0 ||
               spikes != 0;
    }
};

// A worn deck playing a tape back: each wave as it was recorded goes in,
// the waves the worn tape gives back come out, to `out(length, first_half)`
// in the same unit. The speed wanders with time on the tape, so the deck
// is told how many units make a second. A fault that is off draws no
// random number, so that adding one leaves the other faults' waves as
// they were.
class WornDeck {
public:
    explicit WornDeck(const Wear& wear, double units_per_second = kTicksPerSecond)
        : wear_(wear), worn_(wear.seed), per_second_(units_per_second)
    {
    }

    const Wear& wear() const { return wear_; }

    template <class Out>
    void wave(double length, Out&& out)
    {
        const double t = elapsed_ / per_second_;
        elapsed_ += length;
        double speed = wear_.speed * (1 + wear_.drift * std::min(1.0, t / wear_.drift_seconds));
        speed *= 1 + wear_.wow * std::sin(2 * 3.14159265358979 * wear_.wow_hz * t);
        double played = length / speed;
        if (wear_.jitter != 0)
            played *= 1 + wear_.jitter * worn_.unit();
        if (merge_left_ > 0) {
            merged_ += played;
            ++merged_count_;
            if (--merge_left_ == 0)
                flush(out);
            return;
        }
        if (wear_.dropouts != 0 && static_cast<double>(worn_.next() % 1000000u) < wear_.dropouts * 100) {
            merged_ = played;
            merged_count_ = 1;
            // two to four waves become one, or as many as asked
            merge_left_ = wear_.dropout_waves > 1 ? wear_.dropout_waves - 1 : 1 + static_cast<int>(worn_.next() % 3u);
            return;
        }
        if (wear_.spikes != 0 && static_cast<double>(worn_.next() % 1000000u) < wear_.spikes * 100) {
            // A spike is an edge of its own: the wave splits into the spike and the rest.
            const double spike = std::min(played / 2, wear_.spike_seconds * per_second_);
            put(spike, out);
            put(played - spike, out);
            return;
        }
        put(played, out);
    }

    // Time with no waves on it (the motor stops, a gap): it counts for the
    // drift and the wow, and the deck's speed stretches it.
    double pass(double length)
    {
        elapsed_ += length;
        return length / wear_.speed;
    }

    // The waves still held by a dropout, written out: merged into one, or
    // garbled into as many, of random lengths that add up to theirs.
    template <class Out>
    void flush(Out&& out)
    {
        if (merged_ > 0 && wear_.garbled && merged_count_ > 1) {
            std::vector<double> cuts(static_cast<std::size_t>(merged_count_));
            double total = 0;
            for (double& cut : cuts)
                total += cut = 0.2 + (worn_.next() % 1000u) / 1000.0;
            for (double cut : cuts)
                put(merged_ * cut / total, out);
        } else if (merged_ > 0) {
            put(merged_, out);
        }
        merged_ = 0;
        merge_left_ = 0;
        merged_count_ = 0;
    }

private:
    template <class Out>
    void put(double length, Out&& out)
    {
        out(length, 0.5 * (1 + wear_.unequal));
    }

    Wear wear_;
    Lcg worn_;
    double per_second_;
    double elapsed_ = 0;
    double merged_ = 0;
    int merge_left_ = 0;
    int merged_count_ = 0;
};

// Where a worn deck's waves go: into a dump, to the nearest tick.
struct IntoDump {
    DumpBuilder& dump;
    void operator()(double ticks, double first_half) const
    {
        dump.pulse(static_cast<std::uint64_t>(std::llround(ticks)), first_half);
    }
};

// Spikes in one byte of a copy, as a crackle on the tape leaves them: each
// cuts one of the byte's waves in two, from its first bit on, a wave after
// another.
struct SpikeBurst {
    std::size_t at = 0;       // the data byte they fall in
    int count = 0;            // 0: none
    double seconds = 15e-6;   // each spike this long
};

class KernalTapeWriter {
public:
    enum BlockKind { kHeader, kData };

    // Writes in the encoding of the dump's machine, or in `timing`.
    KernalTapeWriter(DumpBuilder& dump, std::uint32_t seed, const TapeTiming* timing = nullptr, Wear wear = {})
        : dump_(dump), random_(seed), timing_(timing != nullptr ? *timing : timingOf(dump.machine())),
          framing_(framingOf(dump.machine())), deck_(wear)
    {
    }

    const TapeFraming& framing() const { return framing_; }

    void pulse(Pulse kind)
    {
        const double ticks = timing_.ticks[kind] + random_.jitter(12);
        if (burst_skip_ > 0) {
            --burst_skip_;
        } else if (burst_left_ > 0) {
            --burst_left_;
            const double spike = std::min(ticks / 2, burst_ticks_);
            wave(spike);
            wave(ticks - spike);
            return;
        }
        if (losing_)
            lost_ticks_ += ticks;
        else
            wave(ticks);
    }
    void silence(double seconds)
    {
        flushDropout();
        dump_.pulse(static_cast<std::uint64_t>(deck_.pass(seconds * kTicksPerSecond)));
    }

    // A byte: marker, eight bits from the lowest, odd parity bit. A `lost`
    // byte is played back as one long wave, as a dropout leaves it.
    void byte(std::uint8_t value, bool lost = false)
    {
        if (lost) {
            losing_ = true;
            lost_ticks_ = 0;
            byte(value);
            losing_ = false;
            dump_.pulse(static_cast<std::uint64_t>(lost_ticks_));
            return;
        }
        pulse(kLong);
        pulse(kMedium);
        int parity = 1;
        for (int bit = 0; bit < 8; ++bit) {
            const int one = (value >> bit) & 1;
            parity ^= one;
            bit_(one);
        }
        bit_(parity);
    }

    // Both copies of a block with the machine's own pilot tones and gaps.
    void block(const std::vector<std::uint8_t>& data, BlockKind kind)
    {
        block(data, kind == kHeader ? framing_.header_pilot : framing_.data_pilot);
    }
    // The same with a pilot tone of `pilot_pulses` before the first copy.
    void block(const std::vector<std::uint8_t>& data, int pilot_pulses)
    {
        copy(data, false, pilot_pulses);
        gap();
        copy(data, true, framing_.repeat_pilot);
        for (int i = 0; i < framing_.block_trailer; ++i)
            pulse(kShort);
    }

    // What comes between a copy and its repeat's pilot tone.
    void gap()
    {
        if (framing_.copy_trailer > 0)
            pulse(kMedium);
    }

    // One copy of a block: pilot tone, countdown sync (the first copy counts
    // down from $89, the repeat from $09), data, checksum, end. `checksum`
    // replaces the right one, to make a damaged copy; the bytes of the data
    // at the places in `lost` are lost to dropouts; `burst` puts spikes in
    // one of them.
    void copy(const std::vector<std::uint8_t>& data, bool repeat, int pilot_pulses, int checksum = -1,
              const std::vector<std::size_t>& lost = {}, const SpikeBurst& burst = {})
    {
        for (int i = 0; i < pilot_pulses; ++i)
            pulse(kShort);
        for (std::uint8_t sync = 9; sync >= 1; --sync)
            byte(static_cast<std::uint8_t>((repeat ? 0x00 : 0x80) | sync));
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (burst.count > 0 && i == burst.at) {
                burst_skip_ = 2;  // the byte marker
                burst_left_ = burst.count;
                burst_ticks_ = burst.seconds * kTicksPerSecond;
            }
            byte(data[i], std::find(lost.begin(), lost.end(), i) != lost.end());
            burst_skip_ = 0;
            burst_left_ = 0;
            sum ^= data[i];
        }
        // A place one past the data loses the checksum byte.
        byte(checksum < 0 ? sum : static_cast<std::uint8_t>(checksum),
             std::find(lost.begin(), lost.end(), data.size()) != lost.end());
        if (framing_.end_marker) {
            pulse(kLong);
            pulse(kShort);
        } else {
            pulse(kMedium);
            for (int i = 0; i < framing_.copy_trailer; ++i)
                pulse(kShort);
        }
    }

    // The waves still held by a dropout, written out.
    void flushDropout() { deck_.flush(IntoDump{dump_}); }

private:
    void bit_(int one)
    {
        pulse(one ? kMedium : kShort);
        pulse(one ? kShort : kMedium);
    }

    // A wave as the machine wrote it, as the worn tape plays it back.
    void wave(double ticks)
    {
        if (!deck_.wear().any()) {
            dump_.pulse(static_cast<std::uint64_t>(ticks));
            return;
        }
        deck_.wave(ticks, IntoDump{dump_});
    }

    DumpBuilder& dump_;
    Lcg random_;
    TapeTiming timing_;
    TapeFraming framing_;
    WornDeck deck_;
    int burst_skip_ = 0;   // waves of the byte before its spikes
    int burst_left_ = 0;   // spikes still to come in it
    double burst_ticks_ = 0;
    bool losing_ = false;
    double lost_ticks_ = 0;
};

// `size` bytes of made-up program data, byte i being i * step + first
// (mod 256): every value turns up, in no order a decoder could lean on.
inline std::vector<std::uint8_t> patternedBytes(std::size_t size, unsigned step, unsigned first)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * step + first);
    return bytes;
}

// 10 PRINT "HELLO FROM TAPSMITH"
// 20 GOTO 10
inline std::vector<std::uint8_t> basicProgram(std::uint16_t load_address)
{
    const std::vector<std::vector<std::uint8_t>> lines = {
        {10, 0, 0x99, ' ', '"', 'H', 'E', 'L', 'L', 'O', ' ', 'F', 'R', 'O', 'M', ' ',
         'T', 'A', 'P', 'S', 'M', 'I', 'T', 'H', '"', 0},
        {20, 0, 0x89, ' ', '1', '0', 0},
    };
    std::vector<std::uint8_t> program;
    std::uint16_t address = load_address;
    for (const auto& line : lines) {
        address = static_cast<std::uint16_t>(address + 2 + line.size());
        program.push_back(static_cast<std::uint8_t>(address));
        program.push_back(static_cast<std::uint8_t>(address >> 8));
        program.insert(program.end(), line.begin(), line.end());
    }
    program.push_back(0);
    program.push_back(0);
    return program;
}

// The 192 bytes of a header: type (1 relocatable program, 3 program at a
// fixed address, 4 data file, 5 end of tape), start and end address, name
// padded with blanks.
inline std::vector<std::uint8_t> headerBlock(const char* name, std::uint16_t start, std::uint16_t end,
                                             std::uint8_t type = 1)
{
    std::vector<std::uint8_t> header(192, 0x20);
    header[0] = type;
    header[1] = static_cast<std::uint8_t>(start);
    header[2] = static_cast<std::uint8_t>(start >> 8);
    header[3] = static_cast<std::uint8_t>(end);
    header[4] = static_cast<std::uint8_t>(end >> 8);
    for (std::size_t i = 0; i < 16 && name[i] != '\0'; ++i)
        header[5 + i] = static_cast<std::uint8_t>(name[i]);
    return header;
}

// The blocks of a data file (OPEN1,1,1 ... PRINT#1 ... CLOSE1): each is 192
// bytes, $02 and then the data; the last ends the data with $00.
inline std::vector<std::vector<std::uint8_t>> dataFileBlocks(const std::vector<std::uint8_t>& data)
{
    std::vector<std::vector<std::uint8_t>> blocks;
    std::size_t at = 0;
    do {
        std::vector<std::uint8_t> block(192, 0x20);
        block[0] = 2;
        std::size_t i = 1;
        for (; i < 192 && at < data.size(); ++i)
            block[i] = data[at++];
        if (i < 192 && at == data.size()) {
            block[i] = 0;
            at = data.size() + 1;
        }
        blocks.push_back(block);
    } while (at <= data.size());
    return blocks;
}

}  // namespace tapsmith::tools
