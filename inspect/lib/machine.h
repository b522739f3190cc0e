// The machines whose own tape routine the inspector reads, and what each
// one's ROM loader does: one row of facts for each, walked by the code
// that needs them. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tapsmith::inspect {

// The C16 and the Plus/4 share the TED KERNAL and its tape routine, so one
// value stands for both.
enum class Machine : std::uint8_t { C64, Vic20, C16 };
constexpr std::size_t kMachineCount = 3;

// How a ROM loader decides whether a block loads from its two copies.
enum class LoadRule {
    // Reads the first copy, notes the bytes that did not read, takes them
    // from the repeat and compares the checksum byte read last (the C=64's
    // and the VIC-20's KERNAL).
    NotedBytesFromRepeat,
    // Reads the first copy, notes the bytes that did not read, always reads
    // the repeat to mend them; compares the checksum only after a first
    // copy without errors (the TED KERNAL's rtblok).
    RepeatAlwaysRead,
};

struct RomLoader {
    Machine machine;
    const char* name;    // as people write it
    const char* option;  // as a command line takes it
    // The CPU clock of the PAL and of the NTSC machine, in Hz.
    double pal_clock_hz, ntsc_clock_hz;
    // The medium and the long pulse in proportion to the short one, as the
    // ROM writes them ...
    double medium, long_;
    // ... and the ranges in which a tape's histogram may show them.
    double medium_range[2], long_range[2];
    // A long and a short pulse follow each copy's checksum (else one medium
    // pulse and a trailer of short ones).
    bool end_marker;
    LoadRule load_rule;
    std::size_t corrections;  // bytes of the first copy it notes for mending
};

// Every machine's row, in the order of the enum.
extern const RomLoader kRomLoaders[kMachineCount];

inline const RomLoader& romLoaderOf(Machine machine) { return kRomLoaders[static_cast<std::size_t>(machine)]; }

// The machine byte of a dump or a TAP header: 0 the C=64, 1 the VIC-20,
// 2 the C16/Plus4; anything else is read as a C=64.
Machine machineOf(std::uint8_t header_byte);

// "c64", "vic20" or "c16" (any case; "plus4" too) into `machine`; false for
// any other name, and `machine` is left alone.
bool machineFromName(std::string_view name, Machine& machine);

// "C64", "VIC-20", "C16/Plus4".
const char* machineName(Machine machine);

}  // namespace tapsmith::inspect
