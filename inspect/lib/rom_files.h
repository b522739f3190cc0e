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
    bool checksum_read = false;  // the checksum byte itself read
    bool checksum_ok = false;    // every byte read and the checksum agrees
    // Of the data alone: the checksum byte is counted apart.
    std::size_t failedData() const { return failed_bytes - (checksum_read ? 0 : 1); }
    bool end_marker = false;
    std::size_t extra_bytes = 0;  // read past the checksum
    bool good() const { return found && countdown_ok && failed_bytes == 0 && checksum_ok; }
};

struct RomBlock {
    std::size_t length = 0;  // bytes of data, checksum not included
    bool known = true;       // false when the bytes were not kept (very long tapes)
    CopyCheck copies[2];     // the first copy and the repeat
    // From one copy or both; a byte that neither gave is $00 and listed in
    // `unread`. Empty when the bytes were not kept.
    std::vector<std::uint8_t> data;
    std::vector<std::size_t> unread;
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
    // Every block recovered (a program's data is needed). Whether the
    // machine loads it is machineLoads(): the reports keep "loads" for that.
    bool recovered() const;
    bool combined() const;
    bool allGood() const;
    // Whether the machine's own ROM would load it from these copies.
    bool machineLoads() const;
    const char* verdict() const;
    const char* typeName() const;
    // What --extract writes: a program with its load address first, a data
    // file's data up to its end mark. Empty when the file cannot be recovered.
    std::vector<std::uint8_t> contents() const;
    // The same for a file that is not recovered, as far as its header tells
    // (empty without one): unread bytes as $00, their offsets in the result
    // in `unread`. A data file's blocks are written whole, without the end
    // mark's cut, since a damaged end mark cannot be trusted.
    std::vector<std::uint8_t> damagedContents(std::vector<std::size_t>& unread) const;
};

std::vector<RomFile> groupFiles(const std::vector<BlockCopy>& copies, Machine machine);

// A PETSCII letter as text: a plain one as a capital, a shifted one as a
// small letter; 0 for anything else.
char petsciiLetter(std::uint8_t c);

// A PETSCII name for the reports: letters as petsciiLetter() gives them,
// digits and signs as they are, anything else as {$xx}.
std::string readableName(const std::string& name);

// The name --extract gives the file at `place` (1, 2, ...) on the tape:
// "01-FIRSTPRG.prg", or with `kind` ".damaged" "01-FIRSTPRG.damaged.prg".
// Letters as in readableName(); of the rest only digits, '-' and '+' are
// kept, anything else becomes '_', so no name holds a path separator or
// "..", and the number in front keeps it from being a device name.
std::string extractName(std::size_t place, const RomFile& file, const char* kind = "");

std::uint32_t crc32(const std::vector<std::uint8_t>& bytes);

}  // namespace tapsmith::inspect
