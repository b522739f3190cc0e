// One input looked at from end to end: the reader, the counts, the
// histogram and the ROM loader's files. The caller feeds the file's bytes
// block by block, and a second time only when wantsSecondPass() says so.
//
// The loader's pulse classes come from the histogram of the first
// kClassWaves full waves: the decoder starts once they are known, and the
// waves until then are held and decoded then. A tape that shows no classes
// there (a long turbo-loaded or silent start) takes them from the whole
// tape's histogram and is decoded in a second pass.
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

    static constexpr std::size_t kClassWaves = 1 << 19;

    void feedFirst(const std::uint8_t* bytes, std::size_t count);
    void endFirst();
    bool wantsSecondPass() const { return readable() && classes.found && !decoded_; }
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
    struct EarlyDecoder;
    void takeFiles(RomDecoder& decoder);

    std::unique_ptr<Pass> first_, second_;
    bool decoded_ = false;
};

}  // namespace tapsmith::inspect
