// How worn a turbo tape may be before tapsmith-inspect stops reading it:
// tapes in each turbo format written by the generator (turbo_tape.h, from
// the formats' descriptions: two files of 600 and 300 bytes, widths spread
// over a saver's range), worn by one fault at a time at growing strengths,
// read from a dump of full waves, one of half waves and the TAP image
// tapsmith makes of the first. Prints, for each format and fault, the
// strongest wear at which every file of every input reads right (start,
// end, bytes, a good check) with each of the seeds (each seed also spreads
// the widths anew), and the strength tried next, at which one did not.
// Drift changes the speed by its whole amount over the tape's length. Then
// dropouts: at how many of six places in the first file's data a dropout
// of 2 to 16 waves merged into one costs that file only the bytes it
// covers, in dumps of full and of half waves, the other file good.
// A figure, never a pass or fail.
//
//   turbo_wear_limits [--ideal] [seeds [format]]
//     --ideal: every width the format's ideal one; seeds: default 3 (1 to 3);
//     format: one of turbo_tape.h's keys (default: every format)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_of.h"
#include "inspection.h"
#include "turbo_tape.h"

namespace {

using namespace tapsmith;
using namespace tapsmith::tools;
using turbo::Bytes;

struct Written {
    std::string name;
    std::uint16_t start;
    Bytes data;
};

const Written& fileOf(int k)
{
    static const Written files[] = {{"FIRST", 0x0801, patternedBytes(600, 37, 1)},
                                    {"SECOND", 0x2000, patternedBytes(300, 11, 7)}};
    return files[k];
}

bool paged(turbo::Format f)
{
    return f == turbo::Format::kNovaloadSpecial || f == turbo::Format::kOcean || f == turbo::Format::kOceanAA;
}

// The bytes a file loads: a paged format loads whole pages from the
// start's, the last filled with $00.
Bytes loaded(turbo::Format f, const Bytes& data)
{
    if (!paged(f))
        return data;
    Bytes out;
    for (const Bytes& page : turbo::pagesOf(data))
        out.insert(out.end(), page.begin(), page.end());
    return out;
}

// The tape: the two files with a pause before and after each, their widths
// spread as `seed` draws them (or ideal, with --ideal).
bool g_spread = true;

turbo::TurboTape tapeOf(turbo::Format f, const Bytes& first, std::uint32_t seed = 1)
{
    turbo::TurboOptions options;
    options.spread = g_spread;
    turbo::TurboTape tape(seed);
    tape.addPause(0.5);
    tape.addTurboFile(f, fileOf(0).name, fileOf(0).start, first, options);
    tape.addPause(1.0);
    tape.addTurboFile(f, fileOf(1).name, fileOf(1).start, fileOf(1).data, options);
    tape.addPause(1.0);
    return tape;
}

double secondsOf(const turbo::TurboTape& tape)
{
    double cycles = 0;
    for (const turbo::Wave& w : tape.waves())
        cycles += w.cycles;
    return cycles / kPalCycles;
}

void inspect(inspect::Inspection& in, const Bytes& input)
{
    in.feed(input.data(), input.size());
    in.finish();
}

// File k read right: its place, its bytes, a good check.
bool readsRight(turbo::Format f, const inspect::TurboFile& file, int k)
{
    const Written& w = fileOf(k);
    const Bytes bytes = loaded(f, w.data);
    const std::uint16_t start = paged(f) ? static_cast<std::uint16_t>(w.start & 0xFF00) : w.start;
    return file.good() && file.start == start && file.end == static_cast<std::uint16_t>(start + bytes.size()) &&
           file.data == bytes;
}

bool everyFileReads(turbo::Format f, const Bytes& input)
{
    inspect::Inspection in;
    inspect(in, input);
    return in.turbo_files.size() == 2 && readsRight(f, in.turbo_files[0], 0) && readsRight(f, in.turbo_files[1], 1);
}

// Every input made of the worn tape reads right.
bool allRead(turbo::Format f, const Wear& wear)
{
    const turbo::TurboTape tape = tapeOf(f, fileOf(0).data, wear.seed);
    const Bytes dump = tape.dump(wear, 0x00);
    return everyFileReads(f, dump) && everyFileReads(f, tape.dump(wear, 0x20)) &&
           everyFileReads(f, imageOf(dump, true));
}

struct Fault {
    const char* name;
    void (*set)(Wear&, double);
    double most;  // the strongest tried
};

// Where data byte `at` of the first file begins among the tape's waves: the
// first wave that differs when it and the next byte are inverted (the pair
// keeps an XOR of the data, which Action Replay writes before them).
std::size_t waveOfByte(turbo::Format f, std::size_t at)
{
    Bytes changed = fileOf(0).data;
    changed[at] ^= 0xFF;
    changed[at + 1] ^= 0xFF;
    const turbo::TurboTape a = tapeOf(f, fileOf(0).data), b = tapeOf(f, changed);
    std::size_t k = 0;
    while (k < a.waves().size() && k < b.waves().size() && a.waves()[k].cycles == b.waves()[k].cycles)
        ++k;
    return k;
}

// A dropout of `waves` waves from bit `bit` of data byte `at` of the first
// file costs only the bytes it covers, in a dump of full waves and in one
// of half waves.
bool costsOnlyItsBytes(turbo::Format f, std::size_t at, int bit, std::size_t waves)
{
    const turbo::TurboTape tape = tapeOf(f, fileOf(0).data);
    const std::size_t first = waveOfByte(f, at) + static_cast<std::size_t>(bit);
    std::vector<double> pulses = tape.pulses();
    if (first + waves >= pulses.size())
        return false;
    for (std::size_t k = 1; k < waves; ++k)
        pulses[first] += pulses[first + k];
    pulses.erase(pulses.begin() + static_cast<std::ptrdiff_t>(first + 1),
                 pulses.begin() + static_cast<std::ptrdiff_t>(first + waves));
    // The data bytes with a wave among the merged ones (where a format puts
    // a page byte or a check byte between two pages, the waves after a
    // page's last byte are that byte's, not the next page's).
    std::vector<std::size_t> covered;
    for (std::size_t k = at; k <= at + (static_cast<std::size_t>(bit) + waves - 1) / 8 && k + 1 < fileOf(0).data.size();
         ++k) {
        const std::size_t from = waveOfByte(f, k);
        if (from < first + waves && from + 8 > first)
            covered.push_back(k);
    }
    const Bytes bytes = loaded(f, fileOf(0).data);
    for (const std::uint8_t machine_event : {0x00, 0x20}) {
        DumpBuilder dump(machine_event, 0);
        for (double cycles : pulses)
            dump.pulse(static_cast<std::uint64_t>(std::llround(cycles * kTicksPerSecond / kPalCycles)));
        inspect::Inspection in;
        inspect(in, dump.bytes());
        if (in.turbo_files.size() != 2 || !readsRight(f, in.turbo_files[1], 1))
            return false;
        const inspect::TurboFile& file = in.turbo_files[0];
        if (file.broken_off || file.damaged != covered || file.data.size() != bytes.size())
            return false;
        for (std::size_t k = 0; k < bytes.size(); ++k)
            if (file.data[k] != bytes[k] && (k < covered.front() || k > covered.back()))
                return false;
    }
    return true;
}

std::string percent(double s)
{
    char out[16];
    std::snprintf(out, sizeof out, "%g %%", std::round(s * 1000) / 10);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--ideal") {
        g_spread = false;
        --argc;
        ++argv;
    }
    const unsigned seeds = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 3;
    const char* only = argc > 2 ? argv[2] : nullptr;
    if (seeds == 0 || (only != nullptr && turbo::formatNamed(only) == nullptr)) {
        std::fprintf(stderr, "usage: turbo_wear_limits [--ideal] [seeds [format]]\n");
        return 2;
    }
    // Each fault up to a strength past every goal (a wow beyond 45 % swings
    // the speed further than any deck).
    const Fault faults[] = {
        {"fast", [](Wear& w, double s) { w.speed = 1 + s; }, 0.95},
        {"slow", [](Wear& w, double s) { w.speed = 1 - s; }, 0.60},
        {"drift faster", [](Wear& w, double s) { w.drift = s; }, 0.95},
        {"drift slower", [](Wear& w, double s) { w.drift = -s; }, 0.60},
        {"wow 0.5 Hz", [](Wear& w, double s) { w.wow = s; w.wow_hz = 0.5; }, 0.45},
        {"wow 4 Hz", [](Wear& w, double s) { w.wow = s; w.wow_hz = 4; }, 0.45},
        {"jitter", [](Wear& w, double s) { w.jitter = s; }, 0.45},
        {"halves unequal", [](Wear& w, double s) { w.unequal = s; }, 0.95},
    };
    const double strengths[] = {0.02, 0.04, 0.06, 0.08, 0.10, 0.12, 0.14, 0.17, 0.20, 0.23, 0.25,
                                0.30, 0.35, 0.40, 0.45, 0.50, 0.60, 0.70, 0.80, 0.90, 0.95};
    // Dropouts: their lengths in waves, and where they begin (data byte, bit).
    const std::size_t dropout_waves[] = {2, 3, 4, 8, 16};
    const std::pair<std::size_t, int> dropout_at[] = {{40, 0}, {170, 3}, {255, 7}, {300, 5}, {517, 0}, {580, 2}};

    std::printf("Widths %s. Strongest wear at which every file reads right with each\n"
                "of %u seeds; in brackets the strength tried next, at which one did not:\n\n",
                g_spread ? "spread over a saver's range" : "ideal", seeds);
    std::printf("| format |");
    for (const Fault& fault : faults)
        std::printf(" %s |", fault.name);
    std::printf("\n|---|");
    for (std::size_t k = 0; k < sizeof faults / sizeof faults[0]; ++k)
        std::printf("---|");
    std::printf("\n");
    for (const turbo::FormatInfo& info : turbo::kFormats) {
        if (only != nullptr && info.key != std::string(only))
            continue;
        std::printf("| %s |", info.name);
        const double seconds = secondsOf(tapeOf(info.format, fileOf(0).data));
        for (const Fault& fault : faults) {
            double best = 0, failed = 0;
            for (double s : strengths) {
                if (s > fault.most + 1e-9)
                    break;
                bool all = true;
                for (std::uint32_t seed = 1; seed <= seeds && all; ++seed) {
                    Wear wear;
                    wear.seed = seed;
                    wear.drift_seconds = seconds;
                    fault.set(wear, s);
                    all = allRead(info.format, wear);
                }
                if (!all) {
                    failed = s;
                    break;
                }
                best = s;
            }
            std::string cell = best > 0 ? percent(best) : "none";
            if (failed > 0)
                cell += " (" + percent(failed) + ")";
            std::printf(" %s |", cell.c_str());
            std::fflush(stdout);
        }
        std::printf("\n");
    }

    const std::size_t places = sizeof dropout_at / sizeof dropout_at[0];
    std::printf("\nOne dropout in the first file's data, %zu places: at how many it costs only the bytes it\n"
                "covers (the other file good), by the waves it merges into one:\n\n| format |",
                places);
    for (std::size_t waves : dropout_waves)
        std::printf(" %zu |", waves);
    std::printf("\n|---|");
    for (std::size_t k = 0; k < sizeof dropout_waves / sizeof dropout_waves[0]; ++k)
        std::printf("---|");
    std::printf("\n");
    for (const turbo::FormatInfo& info : turbo::kFormats) {
        if (only != nullptr && info.key != std::string(only))
            continue;
        std::printf("| %s |", info.name);
        for (std::size_t waves : dropout_waves) {
            std::size_t good = 0;
            for (const auto& [at, bit] : dropout_at)
                good += costsOnlyItsBytes(info.format, at, bit, waves);
            std::printf(" %zu of %zu |", good, places);
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    return 0;
}
