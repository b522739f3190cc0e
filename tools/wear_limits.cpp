// How worn a tape may be before tapsmith-inspect stops reading it: tapes
// saved here as each machine's own tape routine writes them (two programs
// of 600 bytes), worn by one fault at a time at growing strengths, read
// from the dump and from the images tapsmith makes of it. Prints, for each
// fault and machine, the strongest wear at which every file of every input
// still reads whole, and the strengths at which reading failed.
//
//   wear_limits [seed]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_of.h"
#include "inspection.h"
#include "kernal_tape.h"

namespace {

using namespace tapsmith;
using Bytes = std::vector<std::uint8_t>;

Bytes worn(std::uint8_t machine_event, const tools::Wear& wear)
{
    tools::DumpBuilder dump(machine_event, 0);
    tools::KernalTapeWriter tape(dump, 0x1541, nullptr, wear);
    tape.silence(0.5);
    for (int file = 0; file < 2; ++file) {
        const Bytes program = tools::patternedBytes(600, 37, static_cast<unsigned>(file));
        const std::string name = "FILE" + std::to_string(file);
        tape.block(tools::headerBlock(name.c_str(), 0x1001, static_cast<std::uint16_t>(0x1001 + program.size())),
                   tools::KernalTapeWriter::kHeader);
        tape.flushDropout();
        tape.silence(0.3);
        tape.block(program, tools::KernalTapeWriter::kData);
        tape.flushDropout();
        tape.silence(1.0);
    }
    return dump.bytes();
}

bool readsWhole(const Bytes& bytes)
{
    inspect::Inspection in;
    in.feed(bytes.data(), bytes.size());
    in.finish();
    int good = 0;
    for (const inspect::RomFile& f : in.files)
        good += f.program() && f.recovered() && f.contents().size() == 602;
    return in.files.size() == 2 && good == 2;
}

// Every input made of the dump reads whole.
bool allRead(std::uint8_t machine_event, const tools::Wear& wear)
{
    const Bytes dump = worn(machine_event, wear);
    if (!readsWhole(dump) || !readsWhole(tools::imageOf(dump, true)))
        return false;
    return (machine_event & 0x20) == 0 || readsWhole(tools::imageOf(dump, false));
}

struct Fault {
    const char* name;
    void (*set)(tools::Wear&, double);
};

}  // namespace

int main(int argc, char** argv)
{
    const std::uint32_t seed = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 7;
    const Fault faults[] = {
        {"speed fast", [](tools::Wear& w, double s) { w.speed = 1 + s; }},
        {"speed slow", [](tools::Wear& w, double s) { w.speed = 1 - s; }},
        {"drift faster", [](tools::Wear& w, double s) { w.drift = s; }},
        {"drift slower", [](tools::Wear& w, double s) { w.drift = -s; }},
        {"wow 0.5 Hz", [](tools::Wear& w, double s) { w.wow = s; w.wow_hz = 0.5; }},
        {"wow 4 Hz", [](tools::Wear& w, double s) { w.wow = s; w.wow_hz = 4; }},
        {"jitter", [](tools::Wear& w, double s) { w.jitter = s; }},
        {"unequal halves", [](tools::Wear& w, double s) { w.unequal = s; }},
        {"dropouts /10000", [](tools::Wear& w, double s) { w.dropouts = s * 10; }},
    };
    const double strengths[] = {0.02, 0.05, 0.1, 0.12, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
    const std::pair<std::uint8_t, const char*> machines[] = {
        {0x00, "C64"}, {0x20, "C64 half"}, {0x01, "VIC-20"}, {0x21, "VIC half"}, {0x02, "Plus/4"}, {0x22, "Plus/4 half"}};
    std::printf("strongest wear at which every file reads whole (dumps and their images); failures after it\n");
    for (const Fault& fault : faults) {
        std::printf("%s\n", fault.name);
        for (const auto& [machine_event, name] : machines) {
            double best = 0;
            std::string failed;
            for (double s : strengths) {
                tools::Wear wear;
                wear.seed = seed;
                fault.set(wear, s);
                if (!allRead(machine_event, wear)) {
                    char at[16];
                    std::snprintf(at, sizeof at, " %g", fault.set == faults[8].set ? s * 10 : s);
                    failed += at;
                } else if (failed.empty()) {
                    best = fault.set == faults[8].set ? s * 10 : s;
                }
            }
            std::printf("  %-12s %5g%s%s\n", name, best, failed.empty() ? "" : "   failed at", failed.c_str());
        }
    }
    return 0;
}
