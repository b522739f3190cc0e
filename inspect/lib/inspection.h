// One input looked at from end to end in one pass: the reader, the counts,
// the histogram, and the files of the machine's own tape routine. The caller
// feeds the file's bytes block by block. The decoder needs no histogram:
// each copy of a block is read with the short pulse of its own pilot tone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rom_files.h"
#include "tape_analysis.h"
#include "tape_reader.h"

namespace tapsmith::inspect {

class Inspection {
public:
    Inspection();
    ~Inspection();
    Inspection(const Inspection&) = delete;
    Inspection& operator=(const Inspection&) = delete;

    void feed(const std::uint8_t* bytes, std::size_t count);
    void finish();

    bool readable() const;
    // 0: read whole and every file of the tape routine loads (from one
    // copy, both, or both combined); 1: a file or block does not;
    // 2: the input could not be read (whole).
    int status() const;

    TapeHeader header;
    std::vector<std::string> problems;
    bool complete = true;
    std::uint64_t overflow_runs = 0;
    TapeStats stats{985248};
    PulseClasses classes;
    Spikes spikes;
    std::vector<RomFile> files;
    std::uint64_t other_pulses = 0;  // full waves in no block of the tape routine

private:
    struct Pass;
    std::unique_ptr<Pass> pass_;
};

}  // namespace tapsmith::inspect
