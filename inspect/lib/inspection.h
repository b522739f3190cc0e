// One input looked at from end to end: the reader, the counts and the
// histogram in a first pass, the ROM loader's files in a second. The caller
// feeds the file's bytes, block by block, once for each pass.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tape_analysis.h"
#include "tape_reader.h"

namespace tapsmith::inspect {

class Inspection {
public:
    Inspection();
    ~Inspection();
    Inspection(const Inspection&) = delete;
    Inspection& operator=(const Inspection&) = delete;

    // Pass 1, then pass 2 (which only runs when pass 1 found ROM pulse classes).
    void feedFirst(const std::uint8_t* bytes, std::size_t count);
    void endFirst();
    bool wantsSecondPass() const { return readable() && classes.found; }
    void feedSecond(const std::uint8_t* bytes, std::size_t count);
    void endSecond();

    bool readable() const;
    // 0: read whole and every ROM-loader file has a good copy of each part;
    // 1: a file is damaged; 2: the input could not be read (whole).
    int status() const;

    TapeHeader header;
    std::vector<std::string> problems;
    bool complete = true;
    std::uint64_t overflow_runs = 0;
    TapeStats stats{985248};
    PulseClasses classes;
    Spikes spikes;
    std::vector<RomFile> files;
    std::uint64_t other_pulses = 0;

private:
    struct Pass;
    std::unique_ptr<Pass> first_, second_;
};

}  // namespace tapsmith::inspect
