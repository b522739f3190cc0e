// The blocks of turbo loaders, found in full waves in one pass beside the
// ROM decoder: a pilot tone is found, the loaders whose pilot and sync it
// fits are tried on the pulses after it, and the one that matches reads the
// block. Each block is read with the two pulse widths of its own pilot tone,
// followed from byte to byte as the tape's speed moves. A steady pilot tone
// that no loader matches, followed by a stream of two widths, is described
// instead. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tape_reader.h"
#include "uninitialized.h"

namespace tapsmith::inspect {

enum class BitOrder { Msb, Lsb };
enum class CheckKind { None, Xor, Additive };
enum class CheckVerdict { Good, Failed, NoneInFormat };

struct TurboBlock;

// The pulses a block read as each bit, summed (cycles) and counted: the
// widths the tape played them at, whatever the loader's table says.
struct BitWidths {
    std::uint64_t zero_cycles = 0, zeros = 0;
    std::uint64_t one_cycles = 0, ones = 0;
    void add(const BitWidths& other)
    {
        zero_cycles += other.zero_cycles;
        zeros += other.zeros;
        one_cycles += other.one_cycles;
        ones += other.ones;
    }
    bool any() const { return zeros != 0 && ones != 0; }
    double zero() const { return zeros != 0 ? static_cast<double>(zero_cycles) / static_cast<double>(zeros) : 0; }
    double one() const { return ones != 0 ? static_cast<double>(one_cycles) / static_cast<double>(ones) : 0; }
};

// A loader, as data. Widths and the threshold are in CPU cycles (a TAP unit
// is 8 cycles). A pilot is a run of one byte (pilot_byte >= 0) or of one bit
// (pilot_byte < 0: pilot_bit); after a bit pilot comes one bit of the other
// value (the sync bit), then the sync bytes.
struct TurboLoader {
    const char* name;
    int pilot_byte;           // -1: a bit pilot
    int pilot_bit;            // the bit of a bit pilot
    unsigned pilot_min;       // pilot pulses at least, as a reader would accept it
    std::uint8_t sync[12];    // the sync bytes after the pilot (and the sync bit)
    unsigned sync_len;
    double zero, one, threshold;
    BitOrder order;
    CheckKind check;
    // The layout: how many bytes (after the sync) the block holds, as far as
    // the bytes read so far tell (0: they show that this is not the loader's
    // block); and what the block's bytes make. Fields of the common layouts
    // are data below; the others use code.
    std::size_t (*expected)(const TurboLoader&, TurboBlock&);
    void (*build)(const TurboLoader&, TurboBlock&);
    // The common layout "name, start, end or size, data, check": where its
    // fields lie (-1: none).
    int name_at, name_len, start_at, end_at, size_at;
    bool big_endian;      // addresses high byte first
    bool size_complement; // the size stored as 65536 - size
    bool end_inclusive;   // end is the last byte's address
    int header_len;       // bytes before the data
    int check_at;         // the check byte in the header; -1: after the data
    int extra_after;      // bytes after the data and the check
    std::size_t probe;    // bytes after the sync that must read for the loader to be taken
    // How many of the block's check bytes after byte `from` agree with the
    // bytes between them, where a layout has checks that show that alone
    // (nullptr: none does).
    std::size_t (*agreeing)(const TurboBlock&, std::size_t from) = nullptr;
};

// The loaders read, in the order they are tried.
const std::vector<TurboLoader>& turboLoaders();

// One file a turbo loader read.
struct TurboFile {
    std::string format;
    std::string name;         // PETSCII as stored; empty where the format has none
    bool has_name = false;
    int type = 0;             // Turbo Tape 64: 1 relocatable program, 2 program at its own address; else 0
    std::uint16_t start = 0, end = 0;  // end exclusive
    double at_seconds = 0;    // where its first pilot tone begins
    double end_seconds = 0;   // where its last block ends
    std::uint64_t offset = 0; // the input's byte where its first pilot tone begins
    CheckVerdict check = CheckVerdict::NoneInFormat;
    bool broken_off = false;  // its block ends before its layout does, or a part is missing
    std::vector<std::uint8_t> data;
    std::vector<std::size_t> damaged;  // places in `data` of bytes that did not read
    std::uint64_t pulses = 0; // the pulses of its blocks, pilot tones included
    BitWidths widths;         // of the bytes its blocks read
    std::uint32_t crc = 0;    // of `data`
    bool good() const { return !broken_off && damaged.empty() && check != CheckVerdict::Failed; }
    const char* verdict() const;
    const char* typeName() const;
    // What --extract writes: the start address, then the data.
    std::vector<std::uint8_t> contents() const;
};

// A pilot tone and the two-width stream after it that no loader matched.
struct UnknownBlock {
    double at_seconds = 0;
    std::uint64_t offset = 0;
    double seconds = 0;
    std::uint64_t pulses = 0;       // pilot included
    std::uint64_t pilot_pulses = 0;
    double zero = 0, one = 0, threshold = 0;  // cycles
    double near_threshold = 0;      // share of its pulses close to the threshold
    int pilot_msb = -1, pilot_lsb = -1;  // the pilot's last eight pulses as a byte
    std::vector<std::uint8_t> first_msb, first_lsb;  // the first bytes after the pilot
};

// The tape's pulses by what they are part of.
struct Recognition {
    std::uint64_t total = 0;
    std::uint64_t loader = 0;   // in blocks a turbo loader read, pilot tones included
    std::uint64_t unknown = 0;  // in described unknown blocks
    std::uint64_t pauses = 0;   // a tenth of a second or longer
    std::uint64_t other = 0;    // the rest (the ROM loader's blocks, noise)
};

// The block being read: its bytes so far (-1 where a byte did not read) and
// what its layout makes of them.
struct TurboBlock {
    const TurboLoader* loader = nullptr;
    std::vector<std::int16_t> bytes;
    std::vector<TurboFile>* out = nullptr;  // where build() puts finished files
    TurboFile* pending_header = nullptr;    // a Turbo Tape header waiting for its data
    bool* have_pending = nullptr;
    int pad = -1;  // set by a layout: bytes of this value after the layout's end still belong to the block
    bool broken_off = false;
    double at_seconds = 0;
    double end_seconds = 0;
    std::uint64_t offset = 0;
    std::uint64_t pulses = 0;
    BitWidths widths;  // of the bytes that read
    double retune = 0;  // set by a layout: the threshold (cycles at the saver's speed) from here on
    int value(std::size_t at) const { return at < bytes.size() ? bytes[at] : -1; }
};

class TurboDecoder final : public PulseListener {
public:
    static constexpr std::size_t kMaxFiles = 10000;
    static constexpr std::size_t kMaxUnknown = 1000;

    // Paths::Reference: every pulse on its own through take(), the plain
    // reading that the batch loops of feed() must give the same result as.
    explicit TurboDecoder(double clock_hz, Paths paths = Paths::Fast);
    void pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count) override;
    void evenPulses(const std::uint32_t* cycles, std::uint64_t first, unsigned stride, std::size_t count) override;
    void finish();

    std::vector<TurboFile> files;
    std::vector<UnknownBlock> unknown;
    Recognition recognition;

    // Used by the layouts' code.
    TurboFile pending_header;
    bool have_pending = false;

private:
    enum class Mode { Search, Probe, Read, Tail, Unknown };
    // A pulse kept to be looked at again: its cycles, its offset and where it begins.
    struct Kept {
        std::uint32_t cycles;
        std::uint64_t offset, at;
    };
    // The tone: pulses of one width (the dominant one) and, in a pilot of
    // bytes, longer ones in a pattern that repeats every eight pulses.
    struct Tone {
        std::uint64_t count = 0;
        std::uint64_t start = 0, start_offset = 0;
        double dominant = 0, longer = 0;
        std::uint64_t dominant_n = 0, longs = 0;
        std::uint32_t classes = 0;  // the last pulses' classes, bit 0 the newest (1 = longer)
        double split = 1.25;        // where the dominant class ends, times the dominant width
        bool after_block = false;   // it follows a block read, with no pause between
        bool fits(double d, unsigned cls) const;
        void splitAtLonger();
    };

    static unsigned sameAs(std::uint64_t cycles, std::uint64_t before);
    bool samePulse(unsigned same);
    bool endGroup(unsigned mask);
    template <typename Cycles>
    static unsigned groupMask(const Cycles* cycles, std::uint64_t pause);
    template <typename Cycles>
    bool skipGroups(const Cycles* cycles, std::uint64_t pause, std::uint64_t& sum) const;
    template <typename Cycles, typename OffsetOf>
    void keepLast(const Cycles* cycles, OffsetOf offsetOf, std::size_t end, std::size_t taken, std::uint64_t now,
                  std::size_t keep);
    template <typename Cycles, typename OffsetOf>
    void feed(const Cycles* cycles, OffsetOf offsetOf, std::size_t count);
    template <typename Cycles, typename OffsetOf>
    std::size_t readFast(const Cycles* cycles, OffsetOf offsetOf, std::size_t i, std::size_t count);
    void take(std::uint64_t cycles, std::uint64_t offset);
    void pulse(std::uint64_t cycles, std::uint64_t offset, std::uint64_t at);
    void search(std::uint64_t cycles, std::uint64_t offset, std::uint64_t at);
    void beginTone(const Kept& p, const Kept* before);
    bool toneStep(std::uint64_t cycles);
    void bootstrapTone();
    void toneEnded(std::uint64_t cycles, std::uint64_t offset, std::uint64_t at);
    void probe();
    bool tryLoaders(std::size_t end, std::uint64_t count, std::uint64_t longs, double spread);
    // Where the probe's tone goes on past a fault: the pulse after the
    // pilot that follows it, the pilot's pulses after it (the longer ones
    // among them) and its pattern's step there; end 0: no such fault.
    struct Past {
        std::size_t end = 0, run = 0;
        unsigned step = 0;
        std::uint64_t longs = 0;
    };
    Past pastFault(std::size_t from, unsigned step, std::size_t odd) const;
    bool tryLoader(const TurboLoader& loader, std::size_t at, double zero, double one, double spread);
    void startRead(const TurboLoader& loader, double zero, double one, std::size_t from);
    void readPulse(std::uint64_t cycles, std::uint64_t offset, std::uint64_t at);
    void pushBit(unsigned bit, bool bad);
    void endByte();
    void setWidths(double zero, double one);
    void startWidths();
    void endRead(bool broken);
    void finishRead(bool broken);
    void endTail();
    void tailPulse(std::uint64_t cycles, std::uint64_t offset, std::uint64_t at);
    void reread(long delta);
    void findMerge();
    bool realign();
    void startUnknown(std::size_t end);
    void unknownPulse(std::uint64_t cycles, std::uint64_t offset, std::uint64_t at);
    void endUnknown();
    void replay(std::size_t from);
    void drain();

    double clock_hz_;
    std::uint64_t pause_cycles_;  // a pause on the tape
    std::uint32_t above_;         // the bits of a pulse at or above the highest power of two below the pause
    bool fast_;
    std::uint64_t now_ = 0;
    Mode mode_ = Mode::Search;
    Tone tone_;
    bool in_tone_ = false;
    // The tone that ended at an odd pulse, with no block or pause since: a
    // tone that begins again a few pulses on is its pilot going on after
    // a fault (prior_end_: the odd pulse, as a count of searched pulses;
    // prior_trail_: the pulses searched since a block before it, of which
    // prior_counted_ were counted as the block's trailer).
    Tone prior_;
    std::uint64_t prior_end_ = 0, prior_trail_ = 0, prior_counted_ = 0;
    bool prior_ok_ = false;
    // The search's last pulses, for a tone to begin from and the probe to go
    // back to.
    static constexpr std::size_t kRing = 64;
    static constexpr std::size_t kBack = 16;
    static constexpr std::uint64_t kStartGroups = 5;
    static constexpr std::uint64_t kStartRun = kStartGroups * 8;
    // What the ring must hold: a tone's run and the eight before it, with
    // a group begun; the probe's look back.
    static_assert(8 + kStartRun + 7 <= kRing && kBack + 1 <= kRing);
    Kept ring_[kRing] = {};
    std::uint64_t ring_next_ = kRing;
    // Groups of eight pulses in a row, each as the eight before it (the
    // group being filled: its mask and size).
    std::uint64_t run_ = 0;
    unsigned group_mask_ = 0, group_n_ = 0;
    // Pulses searched since a block ended (kNoBlock: a pause or a tone came
    // between); a trailer of fewer than kShortTrailer is the block's.
    static constexpr std::uint64_t kNoBlock = ~std::uint64_t{0};
    static constexpr std::uint64_t kShortTrailer = 64;
    std::uint64_t since_block_ = kNoBlock;

    // The probe: the tone's last pulses and those after it.
    Tone probe_tone_;
    std::uint64_t probe_trail_ = 0;  // the tone's pulses that trail a block
    std::vector<Kept> probe_;
    std::vector<Kept> pending_;  // to be taken again, the next one last

    // Reading a block.
    TurboBlock block_;
    double zero_ = 0, one_ = 0, inverse_zero_ = 0, inverse_one_ = 0, follow_ = 0;
    // How far a pulse lies from its width, as a share of it (a variance),
    // as the block's bytes show it so far; what a saver spreads at first.
    static constexpr double kStartScatter = 0.04 * 0.04;
    double scatter_ = kStartScatter;
    unsigned proportion_n_ = 0;  // the bytes the widths' proportion is measured over
    std::uint64_t threshold_ = 0, low_limit_ = 0, high_limit_ = 0, block_pause_ = 0;
    unsigned bits_ = 0, value_ = 0;
    bool byte_bad_ = false;
    std::uint64_t carry_ = 0;  // a spike, added to the next pulse
    std::uint64_t zero_sum_ = 0, one_sum_ = 0;
    unsigned zero_n_ = 0, one_n_ = 0;
    std::size_t expected_ = 0;
    bool padding_ = false;  // past the layout's bytes, reading its padding
    std::size_t padded_ = 0;
    // A block with a dropout: its pulses kept, to be read again when its end
    // shows how many bits the dropout lasted.
    double start_zero_ = 0, start_one_ = 0, start_scatter_ = kStartScatter;
    std::vector<std::uint32_t, UninitializedAllocator<std::uint32_t>> stored_;
    std::size_t dropouts_ = 0, dropout_seen_ = 0;
    std::uint64_t ones_ = 0;  // of the bits read so far
    std::uint64_t bits_n_ = 0;
    bool rereading_ = false;
    long slot_change_ = 0;  // in a reread, for the last dropout
    bool misfit_ = false;   // the padding's first byte was not padding
    // Two pulses merged into about one long one, which no length shows: the
    // kept pulse taken for them in a reread, and the search for it.
    static constexpr std::size_t kNoPulse = ~std::size_t{0};
    std::size_t pulse_at_ = 0;  // in a reread, the kept pulse being read
    std::size_t merged_at_ = kNoPulse;
    bool hunting_ = false;
    double suspicion_ = 0;
    std::size_t suspect_ = kNoPulse;
    std::vector<Kept> tail_;

    // Describing an unknown block.
    UnknownBlock unk_;
    Kept unk_pilot_[8] = {};
    std::vector<std::uint32_t> unk_pulses_;  // the first ones, for the widths and bytes
    std::uint64_t unk_limit_ = 0, unk_low_ = 0;
    std::uint64_t unk_near_ = 0, unk_counted_ = 0;
    bool unk_fixed_ = false;
};

// The name --extract gives a turbo file at `place` on the tape, as
// extractName() names the ROM loader's files ("02-GIANA_SISTERS.prg", with
// `kind` ".damaged" "02-GIANA_SISTERS.damaged.prg").
std::string turboExtractName(std::size_t place, const TurboFile& file, const char* kind = "");

}  // namespace tapsmith::inspect
