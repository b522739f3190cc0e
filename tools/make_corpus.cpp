// Writes the seed corpus of the fuzz targets: dumps of every machine, video
// standard and event type, overflow runs, odd lengths and every header
// fault for the encoder; typical and tricky argument lists for the option
// loop.
//
//   make_corpus <encoder-dir> <command-line-dir> [<inspect-dir>]
//
// The inspector's seeds are tapes: a short ROM-loader block as a dump of
// full and of half waves, and TAP images of versions 0, 1 and 2; and a few
// for the target's own generator of worn tapes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dump_bytes.h"
#include "kernal_tape.h"
#include "write_file.h"

namespace {

using tapsmith::testing::Bytes;
using tapsmith::tools::writeFile;

Bytes dump(std::uint8_t version, std::uint8_t machine_event, std::uint8_t video, const std::vector<std::uint16_t>& samples)
{
    return tapsmith::testing::dumpWith(machine_event, video, samples, version);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: make_corpus <encoder-dir> <command-line-dir> [<inspect-dir>]\n");
        return 2;
    }
    const std::string encoder = argv[1], command_line = argv[2];
    bool ok = true;
    int n = 0;
    auto seed = [&](std::uint8_t machine_event, std::uint8_t video, bool force_v1, std::uint16_t threshold,
                    const Bytes& file) {
        // Half the seeds take the samples in one block, half in small ones.
        Bytes input = {machine_event, video, static_cast<std::uint8_t>(force_v1 ? 1 : 0),
                       static_cast<std::uint8_t>(threshold), static_cast<std::uint8_t>(threshold >> 8),
                       static_cast<std::uint8_t>(n % 2 == 0 ? 0 : n)};
        input.insert(input.end(), file.begin(), file.end());
        ok = writeFile(encoder + "/seed-" + std::to_string(n++), input) && ok;
    };

    const std::vector<std::uint16_t> pulses = {384, 528, 688, 100, 4148, 4149, 0xFFFF, 0xFFFF, 1000,
                                               16, 0x8000, 0x8000, 0x7FFF, 0x7FFF, 0xFFFF, 50, 300, 0xFFFF};
    for (std::uint8_t machine = 0; machine < 3; ++machine)
        for (std::uint8_t video = 0; video < 2; ++video)
            for (std::uint8_t event = 0; event < 4; ++event) {
                const auto me = static_cast<std::uint8_t>(event << 4 | machine);
                seed(me, video, false, 0, dump(1, me, video, pulses));
                seed(me, video, true, 0x100, dump(1, me, video, pulses));
            }
    seed(0x00, 0, false, 0, dump(1, 0, 0, {}));
    seed(0x20, 0, true, 0, dump(1, 0x20, 0, std::vector<std::uint16_t>(3000, 0xFFFF)));
    Bytes odd = dump(1, 0x20, 0, {100, 0xFFFF});
    odd.push_back(0x42);
    seed(0x20, 0, true, 0, odd);
    // Header faults, one at a time and all together.
    const std::vector<std::pair<int, std::uint8_t>> faults = {{0, 'k'}, {12, 2}, {13, 0x03}, {13, 0x42},
                                                              {14, 2}, {15, 8}, {19, 1}};
    for (const auto& [offset, value] : faults) {
        Bytes bad = dump(1, 0, 0, {100, 200});
        bad[static_cast<std::size_t>(offset)] = value;
        seed(0, 0, false, 0, bad);
    }
    Bytes all_bad = dump(7, 0x34, 3, {100});
    all_bad[15] = 0;
    all_bad[17] = 0;
    seed(0x34, 3, false, 0xFFFF, all_bad);

    const std::vector<std::vector<std::string>> argument_lists = {
        {"in.dmp", "out.tap"}, {"-a", "game.dmp"}, {"-d", "dumps"}, {"-t", "0100", "in.dmp", "out.tap"},
        {"-f", "-d", "x"}, {"-f", "-d", "x", "-a", "y"}, {"-t", "100", "-t", "zz", "a", "b"}, {"-t"},
        {"-a"}, {"-t", "-1"}, {"-t", " 0x1aB"}, {"-", "-apple", "x"}, {"in.dmp", "-f"},
    };
    int m = 0;
    for (const auto& words : argument_lists) {
        Bytes input;
        for (const std::string& w : words) {
            input.insert(input.end(), w.begin(), w.end());
            input.push_back(0);
        }
        input.pop_back();
        ok = writeFile(command_line + "/seed-" + std::to_string(m++), input) && ok;
    }
    if (argc == 4) {
        const std::string inspect = argv[3];
        int k = 0;
        for (std::uint8_t machine_event : {0x00, 0x21, 0x22}) {  // C=64, VIC-20, C16 (its own encoding)
            tapsmith::tools::DumpBuilder dump(machine_event, 0);
            tapsmith::tools::KernalTapeWriter tape(dump, 3);
            tape.copy(tapsmith::tools::headerBlock("SEED", 0x0801, 0x0810), false, 80);
            tape.silence(0.2);
            for (int i = 0; i < 20; ++i)
                dump.sample(40);
            ok = writeFile(inspect + "/seed-" + std::to_string(k++), dump.bytes()) && ok;
        }
        for (std::uint8_t version : {0, 1, 2}) {
            Bytes image = tapsmith::testing::tapImage(version, version == 2 ? 2 : 0, 0,
                                                      {0x30, 0x30, 0x42, 0x56, 0x00, 0x10, 0x27, 0x00, 0x30, 0x42});
            ok = writeFile(inspect + "/seed-" + std::to_string(k++), image) && ok;
        }
        // Tapes the target's generator writes, worn as the bytes after the
        // first (top bit set) ask: a C=64 dump with a burst of spikes, a
        // jittered VIC-20 image of half waves, a worn C16 dump.
        const std::vector<Bytes> generated = {
            {0x85, 0, 0, 0, 0, 10, 0, 128, 0, 0, 1, 0, 6, 3, 36, 'S', 'P', 'I', 'K', 'E', 'S'},
            {0x90, 4 + 6, 60, 120, 0, 0, 0, 128, 40, 3, 2, 0, 0, 0, 0, 'W', 'O', 'W'},
            {0xA1, 2, 40, 0, 8, 20, 6, 100, 0, 0, 3, 0, 0, 0, 100, 0x00, 0xFF, 0x55},
        };
        for (const Bytes& input : generated)
            ok = writeFile(inspect + "/seed-" + std::to_string(k++), input) && ok;
    }
    return ok ? 0 : 1;
}
