// The files of the machines' own tape routine, from the copies of their
// blocks: which copies belong together, what each block must hold, whether
// its bytes can be recovered from one copy or both, and whether the
// machine's own ROM would load it. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rom_decoder.h"

namespace tapsmith::inspect {

// One copy of a block read against the length the block must have.
struct CopyCheck {
    bool found = false;
    double at_seconds = 0;
    std::uint64_t offset = 0;
    bool countdown_ok = false;   // $89 ... $81, or $09 ... $01 for the repeat
    std::size_t failed_bytes = 0;  // of the data and the checksum, a lost byte at its place
    bool checksum_ok = false;    // every byte read and the checksum agrees
    bool end_marker = false;
    std::size_t extra_bytes = 0;  // read past the checksum
    bool good() const { return found && countdown_ok && failed_bytes == 0 && checksum_ok; }
};

struct RomBlock {
    std::size_t length = 0;  // bytes of data, checksum not included
    bool known = true;       // false when the bytes were not kept (very long tapes)
    CopyCheck copies[2];     // the first copy and the repeat
    std::vector<std::uint8_t> data;  // recovered, from one copy or both
    bool recovered = false;  // every byte read right in a copy and the checksum agrees
    bool combined = false;   // only both copies together give every byte
    bool machine_loads = false;  // as the machine's ROM reads the two copies, whether or not the bytes are right
    bool bothGood() const { return copies[0].good() && copies[1].good(); }
};

struct RomFile {
    int type = 0;  // 1 relocatable program, 3 program at a fixed address, 4 data file, 5 end of tape; 0 a block without a header
    std::string name;  // as stored, PETSCII
    std::uint16_t start = 0, end = 0;
    bool has_header = false;
    RomBlock header;
    std::vector<RomBlock> data;  // a program's one block, a data file's blocks
    bool program() const { return type == 1 || type == 3; }
    // Every block recovered (a program's data is needed).
    bool loads() const;
    bool combined() const;
    bool allGood() const;
    // Whether the machine's own ROM would load it from these copies.
    bool machineLoads() const;
    const char* verdict() const;
    const char* typeName() const;
    // What --extract writes: a program with its load address first, a data
    // file's data up to its end mark. Empty when the file cannot be recovered.
    std::vector<std::uint8_t> contents() const;
};

std::vector<RomFile> groupFiles(const std::vector<BlockCopy>& copies, Machine machine);

// The name --extract gives the file at `place` (1, 2, ...) on the tape:
// "01-FIRSTPRG.prg". Of the PETSCII name only letters, digits, '-' and '+'
// are kept, anything else becomes '_', so no name holds a path separator
// or "..", and the number in front keeps it from being a device name.
std::string extractName(std::size_t place, const RomFile& file);

// How the machine's ROM decides, for the report.
const char* machineRule(Machine machine);

std::uint32_t crc32(const std::vector<std::uint8_t>& bytes);

}  // namespace tapsmith::inspect
