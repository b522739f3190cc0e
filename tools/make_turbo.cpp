// Writes a test tape in a turbo format (turbo_tape.h), worn as asked, as a
// KR4T dump or a TAP image: for benchmarks, manual checks and the fixtures.
//
//   make_turbo <format> <out> [options]
//
// <format>: one of turbo_tape.h's keys (tt64, freeload, novaload, ...), or
// "rom+tt64x2": a ROM file and two Turbo Tape files.
// Options:
//   --bytes N         the program's size (default 600)
//   --start HEX       its start address (default 0801)
//   --name TEXT       its name (default TAPSMITH)
//   --boot            a boot file in the ROM's format first, pauses around
//   --files N         the turbo file N times, a second's pause after each
//                     (a large tape for benchmarks)
//   --spread          widths spread over the saver's range, not ideal
//   --seed N          the wear's seed (default 1)
//   --tap 1|2         a TAP image of that version instead of a dump
//   --half            a dump of half waves
//   --layout FILE     also write the tape's layout, byte by byte, as text
//   --speed X --drift X --drift-seconds X --wow X --wow-hz X --jitter X
//   --unequal X --dropouts X --dropout-waves N --garbled --spikes X
//                     the wear (kernal_tape.h's Wear; speed 1 is true)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "turbo_tape.h"
#include "write_file.h"

namespace {

using namespace tapsmith::tools;

int usage()
{
    std::fprintf(stderr, "usage: make_turbo <format> <out> [--bytes N] [--start HEX] [--name TEXT] [--boot] [--files N] [--spread]\n"
                         "         [--seed N] [--tap 1|2] [--half] [--layout FILE] [--speed X] [--drift X]\n"
                         "         [--drift-seconds X] [--wow X] [--wow-hz X] [--jitter X] [--unequal X]\n"
                         "         [--dropouts X] [--dropout-waves N] [--garbled] [--spikes X]\n"
                         "formats:");
    for (const turbo::FormatInfo& info : turbo::kFormats)
        std::fprintf(stderr, " %s", info.key);
    std::fprintf(stderr, " rom+tt64x2\n");
    return 2;
}

// The wear's options: name and where its number goes.
struct WearOption {
    const char* name;
    void (*set)(Wear&, double);
};
const WearOption kWearOptions[] = {
    {"--speed", [](Wear& w, double v) { w.speed = v; }},
    {"--drift", [](Wear& w, double v) { w.drift = v; }},
    {"--drift-seconds", [](Wear& w, double v) { w.drift_seconds = v; }},
    {"--wow", [](Wear& w, double v) { w.wow = v; }},
    {"--wow-hz", [](Wear& w, double v) { w.wow_hz = v; }},
    {"--jitter", [](Wear& w, double v) { w.jitter = v; }},
    {"--unequal", [](Wear& w, double v) { w.unequal = v; }},
    {"--dropouts", [](Wear& w, double v) { w.dropouts = v; }},
    {"--dropout-waves", [](Wear& w, double v) { w.dropout_waves = static_cast<int>(v); }},
    {"--spikes", [](Wear& w, double v) { w.spikes = v; }},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string format = argv[1];
    const char* out = argv[2];
    std::size_t size = 600;
    long files = 1;
    unsigned start = 0x0801;
    std::string name = "TAPSMITH";
    bool boot = false;
    turbo::TurboOptions options;
    Wear wear;
    int tap = 0;
    bool half = false;
    const char* layout = nullptr;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--boot") {
            boot = true;
            continue;
        }
        if (option == "--spread") {
            options.spread = true;
            continue;
        }
        if (option == "--half") {
            half = true;
            continue;
        }
        if (option == "--garbled") {
            wear.garbled = true;
            continue;
        }
        if (value == nullptr)
            return usage();
        ++i;
        if (option == "--bytes")
            size = std::strtoul(value, nullptr, 10);
        else if (option == "--start")
            start = static_cast<unsigned>(std::strtoul(value, nullptr, 16));
        else if (option == "--files")
            files = std::atol(value);
        else if (option == "--name")
            name = value;
        else if (option == "--seed")
            wear.seed = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
        else if (option == "--tap")
            tap = std::atoi(value);
        else if (option == "--layout")
            layout = value;
        else {
            const WearOption* found = nullptr;
            for (const WearOption& w : kWearOptions)
                if (option == w.name)
                    found = &w;
            if (found == nullptr)
                return usage();
            found->set(wear, std::strtod(value, nullptr));
        }
    }
    if ((tap != 0 && tap != 1 && tap != 2) || size == 0 || start + size > 0x10000 || files < 1)
        return usage();

    const turbo::Bytes program = patternedBytes(size, 37, 1);
    turbo::TurboTape tape;
    if (format == "rom+tt64x2") {
        tape = turbo::romAndTwoTurboTape64(program, patternedBytes(size, 11, 7));
    } else {
        const turbo::FormatInfo* info = turbo::formatNamed(format);
        if (info == nullptr)
            return usage();
        const auto at = static_cast<std::uint16_t>(start);
        tape = boot ? turbo::bootedTape(info->format, name, at, program, options) : turbo::TurboTape();
        if (!boot)
            tape.addTurboFile(info->format, name, at, program, options);
        for (long more = 1; more < files; ++more) {
            if (!boot && more == 1)
                tape.addPause(1.0);
            tape.addTurboFile(info->format, name, at, program, options);
            tape.addPause(1.0);
        }
    }
    const turbo::Bytes bytes = tap != 0 ? tape.image(wear, tap) : tape.dump(wear, half ? 0x20 : 0x00);
    if (bytes.empty() || !writeFile(out, bytes)) {
        std::fprintf(stderr, "make_turbo: cannot write %s\n", out);
        return 1;
    }
    if (layout != nullptr && !writeFile(layout, tape.layout())) {
        std::fprintf(stderr, "make_turbo: cannot write %s\n", layout);
        return 1;
    }
    return 0;
}
