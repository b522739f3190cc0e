// Writes tapes the way the Commodore machines' own tape routines do, as KR4T
// dumps:
// the generator's sample and benchmark dumps, and the fixtures of the tests
// that decode them again.
#pragma once

#include <cstdint>
#include <vector>

namespace tapsmith::tools {

constexpr double kTicksPerSecond = 2000000.0;
constexpr double kPalCycles = 985248.0;

// Deterministic jitter, so that every run writes the same bytes.
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : state_(seed) {}
    std::uint32_t next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    int jitter(int spread) { return static_cast<int>(next() % (2 * spread + 1)) - spread; }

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

    // A wave of any length, as one sample or as two halves.
    void pulse(std::uint64_t ticks)
    {
        if (!half_waves_) {
            counted(ticks);
            return;
        }
        counted(ticks / 2);
        counted(ticks - ticks / 2);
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
// clock (about 390, 536 and 698 microseconds).
constexpr TapeTiming kCommodore64Timing = {{0x30 * 8 * kTicksPerSecond / kPalCycles,
                                            0x42 * 8 * kTicksPerSecond / kPalCycles,
                                            0x56 * 8 * kTicksPerSecond / kPalCycles}};
// The C16 and the Plus/4 poll the tape input around the TED's bad lines
// and so write slower pulses in proportion 1 : 2 : 4: half-waves of 240,
// 480 and 960 microseconds.
constexpr TapeTiming kCommodore16Timing = {{960, 1920, 3840}};

inline const TapeTiming& timingOf(std::uint8_t machine)
{
    return machine == 2 ? kCommodore16Timing : kCommodore64Timing;
}

class KernalTapeWriter {
public:
    // Writes in the encoding of the dump's machine, or in `timing`.
    KernalTapeWriter(DumpBuilder& dump, std::uint32_t seed, const TapeTiming* timing = nullptr)
        : dump_(dump), random_(seed), timing_(timing != nullptr ? *timing : timingOf(dump.machine()))
    {
    }

    void pulse(Pulse kind)
    {
        dump_.pulse(static_cast<std::uint64_t>(timing_.ticks[kind] + random_.jitter(12)));
    }
    void silence(double seconds) { dump_.pulse(static_cast<std::uint64_t>(seconds * kTicksPerSecond)); }

    // A byte: marker, eight bits from the lowest, odd parity bit.
    void byte(std::uint8_t value)
    {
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

    // Pilot tone, countdown sync, data, checksum and end marker; then the
    // repeat that the loader uses to correct errors.
    void block(const std::vector<std::uint8_t>& data, int pilot_pulses)
    {
        copy(data, false, pilot_pulses);
        copy(data, true, 0x4F);
        for (int i = 0; i < 0x4E; ++i)
            pulse(kShort);
    }

    // One copy of a block: the first counts down from $89, the repeat from
    // $09. `checksum` replaces the right one, to make a damaged copy.
    void copy(const std::vector<std::uint8_t>& data, bool repeat, int pilot_pulses, int checksum = -1)
    {
        for (int i = 0; i < pilot_pulses; ++i)
            pulse(kShort);
        for (std::uint8_t sync = 9; sync >= 1; --sync)
            byte(static_cast<std::uint8_t>((repeat ? 0x00 : 0x80) | sync));
        std::uint8_t sum = 0;
        for (std::uint8_t value : data) {
            byte(value);
            sum ^= value;
        }
        byte(checksum < 0 ? sum : static_cast<std::uint8_t>(checksum));
        pulse(kLong);
        pulse(kShort);
    }

private:
    void bit_(int one)
    {
        pulse(one ? kMedium : kShort);
        pulse(one ? kShort : kMedium);
    }

    DumpBuilder& dump_;
    Lcg random_;
    TapeTiming timing_;
};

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

inline std::vector<std::uint8_t> headerBlock(const char* name, std::uint16_t start, std::uint16_t end)
{
    std::vector<std::uint8_t> header(192, 0x20);
    header[0] = 1;  // BASIC program, loaded where it was saved from
    header[1] = static_cast<std::uint8_t>(start);
    header[2] = static_cast<std::uint8_t>(start >> 8);
    header[3] = static_cast<std::uint8_t>(end);
    header[4] = static_cast<std::uint8_t>(end >> 8);
    for (std::size_t i = 0; i < 16 && name[i] != '\0'; ++i)
        header[5 + i] = static_cast<std::uint8_t>(name[i]);
    return header;
}


}  // namespace tapsmith::tools
