// One input looked at from end to end in one pass: the reader, the counts,
// the histogram, and the files of the machine's own tape routine. The caller
// feeds the file's bytes block by block. The decoder needs no histogram:
// each copy of a block is read with the short pulse of its own pilot tone,
// so it reads the input on its own, beside the counting (on a second
// thread when the caller gives a helper).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rom_decoder.h"
#include "rom_files.h"
#include "tape_analysis.h"
#include "tape_reader.h"
#include "turbo_loaders.h"

namespace tapsmith::inspect {

// Work done beside the caller, one job after another: what a program with a
// second thread provides. The inspection then decodes there, block by block
// of the input, while the caller counts.
class Helper {
public:
    // How many jobs may be unfinished at once.
    static constexpr std::size_t kJobs = 2;
    virtual ~Helper() = default;
    // Queues `work(context)` after the jobs started before it. At most kJobs
    // are ever unfinished: with that many, the oldest is waited for first,
    // so that the helper finds its next job waiting when it ends one.
    virtual void start(void (*work)(void*), void* context) = 0;
    // Returns once every job started is done (at once when there is none).
    virtual void wait() = 0;
};

class TapeDecoding;

// A turbo loader's two widths as the tape holds them: the mean pulse of each
// bit over the bytes its files read, in TAP units.
struct LoaderWidths {
    std::string format;
    BitWidths sums;
    double zero, one;
};
// One entry a loader, in the order of the loaders' first files.
std::vector<LoaderWidths> turboClasses(const std::vector<TurboFile>& files);

class Inspection {
public:
    // Without a helper, everything is done in the caller.
    explicit Inspection(Helper* helper = nullptr, Paths paths = Paths::Fast);
    ~Inspection();
    Inspection(const Inspection&) = delete;
    Inspection& operator=(const Inspection&) = delete;

    // With a helper, the helper decodes `bytes` while the caller goes on:
    // they must stay as they are until Helper::kJobs more calls of feed(),
    // or finish(), have returned (a caller that reads into kJobs + 1
    // buffers in turn may reuse each when its turn comes again).
    void feed(const std::uint8_t* bytes, std::size_t count);
    // feed() for a caller who lets the inspection write over the block: in
    // a full-wave dump, the counting reads it first and leaves the samples
    // there as the cycles they stand for, so that the decoding need not look
    // them up again. The block must stay as long as with feed().
    void feedWritable(std::uint8_t* bytes, std::size_t count);
    void finish();
    // Before the first block: the input read as `machine`'s, whatever its
    // header names (TapeReader::readAs()).
    void readAs(Machine machine);

    bool readable() const;
    // False for an image that emulators play in a way the machine's tape
    // routine cannot load: a version-2 image of a C64 or VIC-20 tape, whose
    // half-waves their C64 and VIC-20 modes play as full waves.
    bool emulatorsLoad() const;
    // The files, the ROM loader's (the end-of-tape marker not counted) and
    // the turbo loaders'.
    std::size_t fileCount() const;
    // Below this (TAP units) a wave belongs to no block of any loader that
    // the tape holds, ROM, turbo or unknown; 0 when it holds none.
    double lowestWidth() const;
    // 0: read whole, a file found, and every file recovered and loaded by
    // the machine; 1: nothing found, or a file damaged or not loaded;
    // 2: the input could not be read (whole).
    int status() const;

    TapeHeader header;
    std::vector<std::string> problems;
    bool complete = true;
    std::uint64_t overflow_runs = 0;
    TapeStats stats{985248};
    PulseClasses classes;  // the ROM loader's
    std::vector<LoaderWidths> turbo_classes;
    Spikes spikes;
    std::vector<RomFile> files;
    std::uint64_t other_pulses = 0;  // full waves in no block of the tape routine
    // When the machine's own pulses are not found: the other machines whose
    // tape routine's pulses the histogram shows.
    std::vector<Machine> fitting_machines;
    // The turbo loaders' files and the turbo blocks no loader read, in tape
    // order; and the tape's full waves by what they are part of.
    std::vector<TurboFile> turbo_files;
    std::vector<UnknownBlock> unknown_blocks;
    struct Recognized {
        std::uint64_t total = 0;    // full waves
        std::uint64_t rom = 0;      // in the tape routine's blocks
        std::uint64_t turbo = 0;    // in blocks a turbo loader read
        std::uint64_t unknown = 0;  // in described unknown turbo blocks
        std::uint64_t pauses = 0;
        std::uint64_t other = 0;    // noise, and what no loader here reads
        // The share of the tape's waves that a loader read.
        double share() const
        {
            return total != 0 ? std::min(1.0, static_cast<double>(rom + turbo) / static_cast<double>(total)) : 0;
        }
    } recognized;

private:
    struct Pass;
    std::unique_ptr<Pass> pass_;
    std::unique_ptr<TapeDecoding> decoding_;
    Helper* helper_;
    // The blocks handed to the helper, in turn: the one being started and
    // those that may be unfinished.
    struct Block {
        Inspection* owner = nullptr;
        const std::uint8_t* bytes = nullptr;
        std::size_t count = 0;
        bool cycles_given = false;  // the counting wrote the cycles over the samples
    };
    void decode(const std::uint8_t* bytes, std::size_t count, bool cycles_given);
    static void decodeBlock(void* context);
    Block blocks_[Helper::kJobs + 1];
    std::size_t next_block_ = 0;
};

}  // namespace tapsmith::inspect
