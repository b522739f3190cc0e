// Makes KR4T dumps from scratch: the project's sample (a short BASIC
// program recorded the way the C=64's tape routine writes it, or another
// machine's) and large
// synthetic captures for benchmarks.
//
//   make_dump sample <out.dmp> [<machine/event byte> <video byte>]
//   make_dump bench <out.dmp> <megabytes> [<machine/event byte>]
//   make_dump golden <dir>
//
// The header bytes (hexadecimal) name the machine, the video standard and
// the event type; the pulses are the machine's own (the C=64's for the
// VIC-20 too, slower ones for the C16/Plus4), and for event types 2 and 3
// every wave is written as its two halves.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernal_tape.h"
#include "write_file.h"

namespace {

using namespace tapsmith::tools;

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

// The tapes whose reports tapsmith-inspect's golden test compares byte for
// byte (tests/fixtures/inspect): a worn C=64 tape, a VIC-20 tape with a
// burst of spikes in its program's first copy, a C16 tape of half waves
// with bytes lost in its program's first copy and others in its repeat. Short pilot
// tones keep them small.
int makeGolden(const std::string& dir)
{
    struct Tape {
        const char* name;
        std::uint8_t machine_event;
        Wear wear;
        SpikeBurst burst;
        std::vector<std::size_t> lost[2];
    };
    Wear worn;
    worn.jitter = 0.13;
    worn.unequal = 0.4;
    worn.wow = 0.04;
    worn.dropouts = 3;
    worn.seed = 9;
    const Tape tapes[] = {
        {"worn-c64.dmp", 0x00, worn, {}, {}},
        {"spikes-vic20.dmp", 0x01, {}, {40, 6}, {}},
        {"lost-bytes-c16.dmp", 0x22, {}, {}, {{5, 6, 90}, {30}}},
    };
    bool ok = true;
    for (const Tape& t : tapes) {
        DumpBuilder dump(t.machine_event);
        KernalTapeWriter tape(dump, 0x64, nullptr, t.wear);
        const std::uint16_t start = 0x1001;
        const std::vector<std::uint8_t> program = patternedBytes(120, 11, 7);
        const std::vector<std::uint8_t> header = headerBlock("GOLDEN", start, static_cast<std::uint16_t>(start + program.size()));
        tape.silence(0.3);
        tape.copy(header, false, 600);
        tape.gap();
        tape.copy(header, true, 300);
        tape.silence(0.2);
        tape.copy(program, false, 600, -1, t.lost[0], t.burst);
        tape.gap();
        tape.copy(program, true, 300, -1, t.lost[1]);
        tape.silence(0.5);
        tape.flushDropout();
        ok = writeFile(dir + "/" + t.name, dump.bytes()) && ok;
    }
    return ok ? 0 : 1;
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
    if (argc == 3 && std::strcmp(argv[1], "golden") == 0)
        return makeGolden(argv[2]);
    std::fprintf(stderr, "usage: make_dump sample <out.dmp> [<machine/event byte> <video byte>]\n"
                         "       make_dump bench <out.dmp> <megabytes> [<machine/event byte>]\n"
                         "       make_dump golden <dir>\n");
    return 2;
}
