// Makes KR4T dumps from scratch: the project's sample (a short BASIC
// program recorded the way the C=64's tape routine writes it) and large
// synthetic captures for benchmarks.
//
//   make_dump sample <out.dmp> [<machine/event byte> <video byte>]
//   make_dump bench <out.dmp> <megabytes> [<machine/event byte>]
//
// The header bytes (hexadecimal) only relabel the same pulses, so that tests
// can convert the sample as any machine, video standard and event type.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "write_file.h"

namespace {

using tapsmith::tools::writeFile;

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
    explicit DumpBuilder(std::uint8_t machine_event = 0x00, std::uint8_t video = 0)
    {
        std::uint8_t header[20] = {'K', 'R', '4', 'T', '-', 'T', 'A', 'P', '-', 'R', 'A', 'W',
                                   1, machine_event, video, 16, 0x80, 0x84, 0x1E, 0x00};
        bytes_.assign(header, header + sizeof header);
    }

    void sample(std::uint16_t ticks)
    {
        bytes_.push_back(static_cast<std::uint8_t>(ticks));
        bytes_.push_back(static_cast<std::uint8_t>(ticks >> 8));
    }

    // A pulse of any length: the counter overflows every 0xFFFF ticks.
    void pulse(std::uint64_t ticks)
    {
        while (ticks >= 0xFFFF) {
            sample(0xFFFF);
            ticks -= 0xFFFF;
        }
        sample(static_cast<std::uint16_t>(ticks == 0 ? 1 : ticks));
    }

    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// The C=64 tape routine's three pulse lengths, in TAP units of 8 cycles.
enum Pulse { kShort = 0x30, kMedium = 0x42, kLong = 0x56 };

class KernalTapeWriter {
public:
    KernalTapeWriter(DumpBuilder& dump, std::uint32_t seed) : dump_(dump), random_(seed) {}

    void pulse(Pulse units)
    {
        const double ticks = units * 8 * kTicksPerSecond / kPalCycles;
        dump_.pulse(static_cast<std::uint64_t>(ticks + random_.jitter(12)));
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
        for (int copy = 0; copy < 2; ++copy) {
            for (int i = 0; i < (copy == 0 ? pilot_pulses : 0x4F); ++i)
                pulse(kShort);
            for (std::uint8_t sync = 9; sync >= 1; --sync)
                byte(static_cast<std::uint8_t>((copy == 0 ? 0x80 : 0x00) | sync));
            std::uint8_t checksum = 0;
            for (std::uint8_t value : data) {
                byte(value);
                checksum ^= value;
            }
            byte(checksum);
            pulse(kLong);
            pulse(kShort);
        }
        for (int i = 0; i < 0x4E; ++i)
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
};

// 10 PRINT "HELLO FROM TAPSMITH"
// 20 GOTO 10
std::vector<std::uint8_t> basicProgram(std::uint16_t load_address)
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

std::vector<std::uint8_t> headerBlock(const char* name, std::uint16_t start, std::uint16_t end)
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


int makeSample(const char* path, std::uint8_t machine_event, std::uint8_t video)
{
    DumpBuilder dump(machine_event, video);
    KernalTapeWriter tape(dump, 0x1541);
    const std::uint16_t start = 0x0801;
    const std::vector<std::uint8_t> program = basicProgram(start);
    tape.silence(0.5);  // the motor starts: one long pulse made of counter overflows
    tape.block(headerBlock("TAPSMITH", start, static_cast<std::uint16_t>(start + program.size())), 0x6A00);
    tape.silence(0.3);
    tape.block(program, 0x1A00);
    tape.silence(1.0);
    return writeFile(path, dump.bytes()) ? 0 : 1;
}

// Pilot tones and random data like a real capture, with a few spikes and a
// silence between blocks, until the dump reaches the size asked for.
int makeBench(const char* path, long megabytes, std::uint8_t machine_event)
{
    const std::size_t target = static_cast<std::size_t>(megabytes) * 1000 * 1000;
    DumpBuilder dump(machine_event);
    dump.bytes().reserve(target + 1024 * 1024);
    KernalTapeWriter tape(dump, 64);
    Lcg random(128);
    while (dump.bytes().size() < target) {
        std::vector<std::uint8_t> data(8192);
        for (auto& value : data)
            value = static_cast<std::uint8_t>(random.next());
        tape.block(data, 0x1A00);
        for (int spike = 0; spike < 16; ++spike)
            dump.sample(static_cast<std::uint16_t>(20 + random.next() % 60));
        tape.silence(0.2 + (random.next() % 100) / 100.0);
    }
    return writeFile(path, dump.bytes()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "sample") == 0)
        return makeSample(argv[2], 0x00, 0);
    if (argc == 5 && std::strcmp(argv[1], "sample") == 0)
        return makeSample(argv[2], static_cast<std::uint8_t>(std::strtoul(argv[3], nullptr, 16)),
                          static_cast<std::uint8_t>(std::strtoul(argv[4], nullptr, 16)));
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "bench") == 0 && std::atol(argv[3]) > 0)
        return makeBench(argv[2], std::atol(argv[3]),
                         argc == 5 ? static_cast<std::uint8_t>(std::strtoul(argv[4], nullptr, 16)) : 0);
    std::fprintf(stderr, "usage: make_dump sample <out.dmp> [<machine/event byte> <video byte>]\n"
                         "       make_dump bench <out.dmp> <megabytes> [<machine/event byte>]\n");
    return 2;
}
