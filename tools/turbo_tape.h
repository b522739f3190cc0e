// Test tapes in the turbo formats of C=64 tapes, written from the formats'
// public descriptions (the source of each fact beside it), not from any
// program that reads them: a decoder's tests check it against these.
//
//   turbo::TurboTape tape;                                 // a PAL C=64's tape
//   tape.addRomFile("BOOT", 0x0801, boot);                 // as the ROM's SAVE writes it
//   tape.addPause(1.0);
//   tape.addTurboFile(turbo::Format::kNovaload, "GAME", 0x0801, bytes);
//   std::vector<double> cycles = tape.pulses(wear);        // every wave, in CPU cycles, worn
//   Bytes dmp = tape.dump(wear, 0x20);                     // a KR4T dump (0x20: of half waves)
//   Bytes tap = tape.image(wear, 2);                       // a TAP image, version 1 or 2
//   std::string text = tape.layout();                      // what it holds, byte by byte
//
// `TurboOptions` (the last argument of addTurboFile) spreads the widths,
// changes a pilot's length, a Turbo Tape header's type and $B0 byte, puts
// a wrong check byte, or ends an Ocean/Imagine file on another page.
// `bootedTape` makes the usual tape (a ROM boot file, then the turbo
// file) and `romAndTwoTurboTape64` a ROM file and two Turbo Tape files.
//
// A pulse is one full wave, its length in cycles of the PAL C=64 (985248
// Hz); a TAP unit is 8 cycles. Every turbo pulse is its format's ideal
// width (so that a TAP image, which rounds to the nearest unit, holds the
// ideal value itself), or with `TurboOptions::spread` anywhere in the range
// a saver writes. A pause is time with no waves: one long pulse in a dump or image.
// Wear (kernal_tape.h's `Wear`, played by its `WornDeck`) applies to the
// whole tape at once, deterministically from its seed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image_of.h"
#include "kernal_tape.h"

namespace tapsmith::tools::turbo {

using Bytes = std::vector<std::uint8_t>;

enum class Format {
    kTurboTape64,        // as the cartridges' Turbo Tape saver writes it
    kFreeload,           // Freeload and its clones, 128 pilot bytes
    kFreeload64,         // the clones with 64 pilot bytes
    kUsGold,
    kRasterload,
    kMicroload,
    kRainbowArts,        // Microload's Rainbow Arts variant: longer sync, a name first
    kNovaload,
    kNovaloadSpecial,
    kOcean,              // Ocean/Imagine
    kOceanAA,            // Ocean/Imagine with the $AA flag after the sync bit
    kActionReplay,       // the Action Replay cartridge's "turbo" backups
    kActionReplaySuper,  // and its "superturbo" ones
};

// How a format writes its bits: one pulse a bit, widths in TAP units (the
// ideal one and the range a saver spreads it over), the threshold a loader
// decides by, in cycles, and the bit order in a byte.
struct BitTiming {
    int zero, zero_low, zero_high;
    int one, one_low, one_high;
    int threshold;
    bool msb_first;
};

struct FormatInfo {
    Format format;
    const char* key;  // the name make_turbo takes
    const char* name;
    BitTiming bits;
};

// Sources of the widths, thresholds and bit orders, by row:
//  Turbo Tape 64: "Commodore 64: Turbotape 250 loader" (threshold $107 =
//   263 cycles, 1 = $28, MSbF); the cartridge's saver (mist64/final_cartridge
//   bank0/speeder.s: the loader's timer is $0107, `asl $BD` sends the top
//   bit first); 0 = $1A and the ranges $1A-$1D and $28-$2B that a
//   cartridge's saver writes: ../shared/loaders.md, measured on its tapes
//   (the description gives 0 as $19; we take the measured $1A).
//  Freeload: "Commodore 64: Freeload (+clones) loader" (threshold $0168 =
//   360, 0 = $24, 1 = $41, MSbF; loaders.md rounds 1 to $42).
//  U.S. Gold, Rasterload, Microload: loaders.md's table (no description
//   of them was found in the pages searched).
//  Novaload: "Commodore 64: Novaload + Novaload Special loader" (threshold
//   $1F4 = 500, 0 = $24, 1 = $56, LSbF).
//  Ocean/Imagine: loaders.md (threshold 480, $24/$56, LSbF); the table of
//   loaders at c64tapes.org agrees on LSbF, $24 and $56.
//  Action Replay: "Commodore 64: Action Replay cartridge loader" (threshold
//   $1D0 = 464, 0 = $23, 1 = $53, LSbF; superturbo data threshold $111 =
//   273, 0 = $13, 1 = $2B).
// Only Turbo Tape's ranges were measured; for the others we spread each
// width by one unit either side (our choice).
inline constexpr FormatInfo kFormats[] = {
    {Format::kTurboTape64, "tt64", "Turbo Tape 64", {0x1A, 0x1A, 0x1D, 0x28, 0x28, 0x2B, 263, true}},
    {Format::kFreeload, "freeload", "Freeload", {0x24, 0x23, 0x25, 0x41, 0x40, 0x42, 360, true}},
    {Format::kFreeload64, "freeload64", "Freeload (64 pilot bytes)", {0x24, 0x23, 0x25, 0x41, 0x40, 0x42, 360, true}},
    {Format::kUsGold, "usgold", "U.S. Gold", {0x25, 0x24, 0x26, 0x3F, 0x3E, 0x40, 360, true}},
    {Format::kRasterload, "rasterload", "Rasterload", {0x26, 0x25, 0x27, 0x58, 0x57, 0x59, 512, true}},
    {Format::kMicroload, "microload", "Microload", {0x1C, 0x1B, 0x1D, 0x36, 0x35, 0x37, 333, false}},
    {Format::kRainbowArts, "rainbowarts", "Microload (Rainbow Arts)", {0x1C, 0x1B, 0x1D, 0x36, 0x35, 0x37, 333, false}},
    {Format::kNovaload, "novaload", "Novaload", {0x24, 0x23, 0x25, 0x56, 0x55, 0x57, 500, false}},
    {Format::kNovaloadSpecial, "novaload-special", "Novaload Special", {0x24, 0x23, 0x25, 0x56, 0x55, 0x57, 500, false}},
    {Format::kOcean, "ocean", "Ocean/Imagine", {0x24, 0x23, 0x25, 0x56, 0x55, 0x57, 480, false}},
    {Format::kOceanAA, "ocean-aa", "Ocean/Imagine ($AA)", {0x24, 0x23, 0x25, 0x56, 0x55, 0x57, 480, false}},
    {Format::kActionReplay, "ar", "Action Replay turbo", {0x23, 0x22, 0x24, 0x53, 0x52, 0x54, 464, false}},
    {Format::kActionReplaySuper, "ar-super", "Action Replay superturbo", {0x23, 0x22, 0x24, 0x53, 0x52, 0x54, 464, false}},
};

// The superturbo backup's data, after its header ("Commodore 64: Action
// Replay cartridge loader": pulses $13 and $2B, threshold $111).
inline constexpr BitTiming kSuperturboData = {0x13, 0x12, 0x14, 0x2B, 0x2A, 0x2C, 273, false};

inline const FormatInfo& infoOf(Format format)
{
    for (const FormatInfo& info : kFormats)
        if (info.format == format)
            return info;
    return kFormats[0];
}

inline const FormatInfo* formatNamed(std::string_view key)
{
    for (const FormatInfo& info : kFormats)
        if (key == info.key)
            return &info;
    return nullptr;
}

// What a file may do other than its format's usual.
struct TurboOptions {
    bool spread = false;             // widths anywhere in the saver's range, not ideal
    int pilot = -1;                  // pilot bytes (or bits, where the pilot is bits); -1: the format's own
    std::uint8_t tt64_type = 0x02;   // Turbo Tape header: $01 relocatable (BASIC), $02 at its own address
    std::uint8_t tt64_b0 = 0x00;     // what the saver copies from $B0 into the header
    int wrong_check = -1;            // this check byte instead of the right one (U.S. Gold's protection)
    std::uint8_t ocean_end_page = 0; // the page byte that ends an Ocean/Imagine file (a variant: $02)
};

// One wave of the tape as the machine wrote it, or a pause.
struct Wave {
    double cycles;
    bool pause;
};

// What a recorder wrote, for reading by people: a byte or a bit, this
// many times in a row.
struct Run {
    bool byte;
    unsigned value;
    int count;
};

// Writes bits as pulses in one format's timing, and notes the runs of
// bytes and bits.
class Recorder {
public:
    Recorder(std::vector<Wave>& waves, const BitTiming& bits, bool spread, Lcg& random, std::vector<Run>* runs = nullptr)
        : waves_(waves), bits_(bits), spread_(spread), random_(random), runs_(runs)
    {
    }

    void timing(const BitTiming& bits) { bits_ = bits; }

    void bit(int one)
    {
        note(false, static_cast<unsigned>(one));
        pulse(one);
    }
    void bits(int one, int count)
    {
        for (int i = 0; i < count; ++i)
            bit(one);
    }
    void byte(std::uint8_t value)
    {
        note(true, value);
        for (int i = 0; i < 8; ++i)
            pulse(bits_.msb_first ? (value >> (7 - i)) & 1 : (value >> i) & 1);
    }
    void bytes(const Bytes& values)
    {
        for (std::uint8_t value : values)
            byte(value);
    }
    void repeat(std::uint8_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            byte(value);
    }
    void word(unsigned value)  // low byte first
    {
        byte(static_cast<std::uint8_t>(value));
        byte(static_cast<std::uint8_t>(value >> 8));
    }
    void wordHighFirst(unsigned value)
    {
        byte(static_cast<std::uint8_t>(value >> 8));
        byte(static_cast<std::uint8_t>(value));
    }

private:
    void note(bool byte, unsigned value)
    {
        if (runs_ == nullptr)
            return;
        if (!runs_->empty() && runs_->back().byte == byte && runs_->back().value == value)
            ++runs_->back().count;
        else
            runs_->push_back({byte, value, 1});
    }

    void pulse(int one)
    {
        const int ideal = one ? bits_.one : bits_.zero;
        double cycles = ideal * 8.0;
        if (spread_) {
            // Anywhere that rounds to a unit of the range, in tenths of a
            // cycle, half a cycle clear of the range's ends so that a dump's
            // ticks round back into it.
            const int low = one ? bits_.one_low : bits_.zero_low;
            const int high = one ? bits_.one_high : bits_.zero_high;
            const auto tenths = static_cast<unsigned>(((high - low + 1) * 8 - 1) * 10);
            cycles = low * 8.0 - 3.5 + (random_.next() % tenths) / 10.0;
        }
        waves_.push_back({cycles, false});
    }

    std::vector<Wave>& waves_;
    BitTiming bits_;
    bool spread_;
    Lcg& random_;
    std::vector<Run>* runs_;
};

// A file as a turbo saver writes it.
struct TurboFile {
    Format format;
    std::string name;
    std::uint16_t start;
    Bytes data;
    TurboOptions options;

    unsigned end() const { return start + static_cast<unsigned>(data.size()); }  // exclusive
};

inline std::uint8_t xorOf(const Bytes& data)
{
    std::uint8_t check = 0;
    for (std::uint8_t b : data)
        check ^= b;
    return check;
}

inline Bytes padded(const std::string& name, std::size_t size)
{
    Bytes out(size, 0x20);
    std::copy_n(name.begin(), std::min(name.size(), size), out.begin());
    return out;
}

inline int pilotOr(const TurboOptions& options, int usual)
{
    return options.pilot >= 0 ? options.pilot : usual;
}

inline std::uint8_t checkOr(const TurboOptions& options, std::uint8_t right)
{
    return options.wrong_check >= 0 ? static_cast<std::uint8_t>(options.wrong_check) : right;
}

// Turbo Tape 64 as the cartridge's saver writes it (mist64/final_cartridge,
// bank0/speeder.s, new_save_tape and LA999), the layout as "Commodore 64:
// Turbotape 250 loader" describes it:
//  - pilot: byte $02, 247 + 256 * ($AB - 1) times: $AB = 5 before the
//    header (1271 bytes), 2 before the data (503); then $09 $08 ... $01;
//  - header: $01 (a relocatable program, SAVE"NAME",7) or $02 (at its own
//    address, SAVE"NAME",7,1): the saver writes the secondary address + 1;
//    start and end (low byte first; end exclusive: the saver stops when
//    its pointer reaches it), the byte at $B0, then the name padded with
//    $20 to 187 bytes ($BB), so 192 bytes after the first; no check byte
//    ("Header does not have this XOR checksum");
//  - the data block follows the header with no pause (the saver goes
//    straight on to its pilot): $00, the bytes start..end, their XOR (the
//    saver zeroes its sum after the $00, the description: "XOR of Data
//    only"), then the XOR is written 255 more times, and as each write
//    folds the byte into the sum, those are all $00: 2040 bits 0 ("Sometimes
//    has a trailer of Bit 0's"; loaders.md: about 2000).
inline void writeTurboTape64(Recorder& r, const TurboFile& f)
{
    const TurboOptions& o = f.options;
    auto pilotAndSync = [&r](int count) {
        r.repeat(0x02, count);
        for (int sync = 9; sync >= 1; --sync)
            r.byte(static_cast<std::uint8_t>(sync));
    };
    pilotAndSync(pilotOr(o, 247 + 4 * 256));
    r.byte(o.tt64_type);
    r.word(f.start);
    r.word(f.end());
    r.byte(o.tt64_b0);
    r.bytes(padded(f.name, 0xBB));
    pilotAndSync(o.pilot >= 0 ? o.pilot : 247 + 256);
    r.byte(0x00);
    r.bytes(f.data);
    r.byte(checkOr(o, xorOf(f.data)));
    r.repeat(0x00, 255);
}

// Freeload ("Commodore 64: Freeload (+clones) loader"): $40 x 128 (the
// clones Invade-a-load and Load-n-play: x 64), sync $5A, start and end
// (low byte first), the data, the XOR of the data. The description does
// not say whether end is exclusive; loaders.md: "end" is exclusive unless
// said otherwise, so it is here.
inline void writeFreeload(Recorder& r, const TurboFile& f)
{
    r.repeat(0x40, pilotOr(f.options, f.format == Format::kFreeload64 ? 64 : 128));
    r.byte(0x5A);
    r.word(f.start);
    r.word(f.end());
    r.bytes(f.data);
    r.byte(checkOr(f.options, xorOf(f.data)));
}

// U.S. Gold (loaders.md): $20 x 64, sync $FF, a 16-character name, start,
// end (exclusive, as loaders.md reads "end"), the data, their XOR. The name
// is padded with spaces (our choice; the table does not say). The "720"
// loader's description (oocities c64tape/720.txt) has the same lead-in,
// sync and name-start-end layout.
inline void writeUsGold(Recorder& r, const TurboFile& f)
{
    r.repeat(0x20, pilotOr(f.options, 64));
    r.byte(0xFF);
    r.bytes(padded(f.name, 16));
    r.word(f.start);
    r.word(f.end());
    r.bytes(f.data);
    r.byte(checkOr(f.options, xorOf(f.data)));
}

// Rasterload (loaders.md): $80 x 32, sync $FF, start, end, the data, the
// XOR, then $FF. End is the last byte's address here: the description
// leaves it open and the readers archivists use take it so (loaders.md).
inline void writeRasterload(Recorder& r, const TurboFile& f)
{
    r.repeat(0x80, pilotOr(f.options, 32));
    r.byte(0xFF);
    r.word(f.start);
    r.word(f.end() - 1);
    r.bytes(f.data);
    r.byte(checkOr(f.options, xorOf(f.data)));
    r.byte(0xFF);
}

// Microload (loaders.md): $A0 x 255, $0A ... $01, start, the size as its
// two's complement (low byte first, as every address there), the data,
// their XOR. The Rainbow Arts variant written here counts its sync from
// $0B and has a 3-character name (padded with spaces) before the start:
// loaders.md names both variations without saying which tapes pair them;
// we pair them in one variant.
inline void writeMicroload(Recorder& r, const TurboFile& f)
{
    const bool rainbow = f.format == Format::kRainbowArts;
    r.repeat(0xA0, pilotOr(f.options, 255));
    for (int sync = rainbow ? 0x0B : 0x0A; sync >= 1; --sync)
        r.byte(static_cast<std::uint8_t>(sync));
    if (rainbow)
        r.bytes(padded(f.name, 3));
    r.word(f.start);
    r.word((0x10000u - f.data.size()) & 0xFFFF);
    r.bytes(f.data);
    r.byte(checkOr(f.options, xorOf(f.data)));
}

// Novaload's sum: every byte from the one after the flag on, and each
// check byte is added once it is written ("After you check the checksum
// you must also add it").
class NovaloadSum {
public:
    explicit NovaloadSum(Recorder& r) : r_(r) {}
    void byte(std::uint8_t value)
    {
        r_.byte(value);
        sum_ = static_cast<std::uint8_t>(sum_ + value);
    }
    void check(const TurboOptions& options) { byte(checkOr(options, sum_)); }

private:
    Recorder& r_;
    std::uint8_t sum_ = 0;
};

// Novaload ("Commodore 64: Novaload + Novaload Special loader", and
// Novaload by T. Kac and M. Brenner at oocities c64tape/novaload.txt):
//  - pilot: bit 0, "*2000+" ("MANY $00 bytes (normally 255-257)"): 2048
//    bits here; then one bit 1, then $AA;
//  - the name's length (not $55: a name of 85 characters is cut to 84),
//    the name, start - 256, end (exclusive), the size + 256, all low byte
//    first;
//  - sub-blocks: the sum so far, then up to 256 data bytes; after the
//    last, a final check byte; the sum runs from the name's length on;
//  - "approximately 2000 Bit 0's" of trailing tone: 2000 here.
inline void writeNovaload(Recorder& r, const TurboFile& f)
{
    const std::string name = f.name.substr(0, std::min<std::size_t>(f.name.size(), 0x54));
    r.bits(0, pilotOr(f.options, 2048));
    r.bit(1);
    r.byte(0xAA);
    NovaloadSum sum(r);
    sum.byte(static_cast<std::uint8_t>(name.size()));
    for (char c : name)
        sum.byte(static_cast<std::uint8_t>(c));
    for (unsigned value : {f.start - 0x100u, f.end(), static_cast<unsigned>(f.data.size()) + 0x100u}) {
        sum.byte(static_cast<std::uint8_t>(value));
        sum.byte(static_cast<std::uint8_t>(value >> 8));
    }
    for (std::size_t at = 0; at < f.data.size(); at += 256) {
        sum.check(f.options);
        for (std::size_t i = at; i < std::min(f.data.size(), at + 256); ++i)
            sum.byte(f.data[i]);
    }
    sum.check(f.options);
    r.bits(0, 2000);
}

// The data in whole pages from the start's page, the last filled with $00.
inline std::vector<Bytes> pagesOf(const Bytes& data)
{
    std::vector<Bytes> pages;
    for (std::size_t at = 0; at < data.size(); at += 256) {
        Bytes page(256, 0x00);
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(at),
                  data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + 256)), page.begin());
        pages.push_back(page);
    }
    return pages;
}

// Novaload Special (the same two descriptions): Novaload's pilot and sync
// bit, $AA, $55, then sub-blocks: the load address's high byte, 256 data
// bytes, a check byte, the sum as Novaload's "starts with the 1st byte
// AFTER $55" and runs on through every sub-block. The blocks go on
// "UNTIL Load address is $00": we end the file with a lone page byte $00
// (our reading: the loader stops at it) and Novaload's trailing tone. The
// file loads at whole pages: the start's low byte is not on the tape.
inline void writeNovaloadSpecial(Recorder& r, const TurboFile& f)
{
    r.bits(0, pilotOr(f.options, 2048));
    r.bit(1);
    r.byte(0xAA);
    r.byte(0x55);
    NovaloadSum sum(r);
    unsigned page = f.start >> 8;
    for (const Bytes& data : pagesOf(f.data)) {
        sum.byte(static_cast<std::uint8_t>(page++));
        for (std::uint8_t b : data)
            sum.byte(b);
        sum.check(f.options);
    }
    r.byte(0x00);
    r.bits(0, 2000);
}

// Ocean/Imagine (loaders.md): bit 0 "x 3000 or more" (3072 here), one bit
// 1, $AA in the variant that has it, then sub-blocks of a load page and
// 256 data bytes; the file ends on page $00 (a variant: $02), written here
// as a lone page byte as for Novaload Special. No check byte.
inline void writeOcean(Recorder& r, const TurboFile& f)
{
    r.bits(0, pilotOr(f.options, 3072));
    r.bit(1);
    if (f.format == Format::kOceanAA)
        r.byte(0xAA);
    unsigned page = f.start >> 8;
    for (const Bytes& data : pagesOf(f.data)) {
        r.byte(static_cast<std::uint8_t>(page++));
        r.bytes(data);
    }
    r.byte(f.options.ocean_end_page);
}

// Action Replay ("Commodore 64: Action Replay cartridge loader", by F.
// Gennari): bit 1 "typically about 2048" times (2048 here), one bit 0,
// $52 $42, then: 65536 - the length, high byte first; the start, high
// byte first; the XOR of the data; $00 ("discarded (typically $00)"); the
// data's threshold's low byte ($D0: $1D0, turbo; $11: $111, superturbo);
// $00; the data, in the superturbo's own widths after the header.
inline void writeActionReplay(Recorder& r, const TurboFile& f)
{
    const bool super = f.format == Format::kActionReplaySuper;
    r.bits(1, pilotOr(f.options, 2048));
    r.bit(0);
    r.byte(0x52);
    r.byte(0x42);
    r.wordHighFirst((0x10000u - f.data.size()) & 0xFFFF);
    r.wordHighFirst(f.start);
    r.byte(checkOr(f.options, xorOf(f.data)));
    r.byte(0x00);
    r.byte(super ? 0x11 : 0xD0);
    r.byte(0x00);
    if (super)
        r.timing(kSuperturboData);
    r.bytes(f.data);
}

inline void writeTurboFile(Recorder& r, const TurboFile& f)
{
    switch (f.format) {
    case Format::kTurboTape64: writeTurboTape64(r, f); break;
    case Format::kFreeload:
    case Format::kFreeload64: writeFreeload(r, f); break;
    case Format::kUsGold: writeUsGold(r, f); break;
    case Format::kRasterload: writeRasterload(r, f); break;
    case Format::kMicroload:
    case Format::kRainbowArts: writeMicroload(r, f); break;
    case Format::kNovaload: writeNovaload(r, f); break;
    case Format::kNovaloadSpecial: writeNovaloadSpecial(r, f); break;
    case Format::kOcean:
    case Format::kOceanAA: writeOcean(r, f); break;
    case Format::kActionReplay:
    case Format::kActionReplaySuper: writeActionReplay(r, f); break;
    }
}

class TurboTape {
public:
    explicit TurboTape(std::uint32_t seed = 0x64) : random_(seed), seed_(seed) {}

    // A file as the C=64's ROM saves it (header and data, each twice, its
    // pilot tones and gaps), by kernal_tape.h's writer. `type` 1: a
    // relocatable program, 3: at its own address.
    void addRomFile(const std::string& name, std::uint16_t start, const Bytes& data, std::uint8_t type = 1)
    {
        DumpBuilder dump;
        KernalTapeWriter rom(dump, seed_++);
        rom.block(headerBlock(name.c_str(), start, static_cast<std::uint16_t>(start + data.size()), type),
                  KernalTapeWriter::kHeader);
        rom.block(data, KernalTapeWriter::kData);
        // Back from the dump's ticks to cycles; a count of 0xFFFF goes on
        // into the next one.
        const Bytes& bytes = dump.bytes();
        double ticks = 0;
        for (std::size_t at = 20; at + 1 < bytes.size(); at += 2) {
            const unsigned sample = bytes[at] | (bytes[at + 1] << 8);
            ticks += sample;
            if (sample != 0xFFFF) {
                waves_.push_back({ticks * kPalCycles / kTicksPerSecond, false});
                ticks = 0;
            }
        }
        layout_ += "ROM file \"" + name + "\", " + std::to_string(data.size()) + " bytes\n";
    }

    void addTurboFile(Format format, const std::string& name, std::uint16_t start, const Bytes& data,
                      const TurboOptions& options = {})
    {
        const TurboFile file{format, name, start, data, options};
        std::vector<Run> runs;
        std::size_t wave = waves_.size();
        Recorder r(waves_, infoOf(format).bits, options.spread, random_, &runs);
        writeTurboFile(r, file);
        layout_ += describe(file, runs);
        // Its pilots: its first run, and later runs of that byte or bit,
        // a quarter as long at least, that more follows.
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const std::size_t waves = static_cast<std::size_t>(runs[k].count) * (runs[k].byte ? 8 : 1);
            if (k + 1 < runs.size() && runs[k].count * 4 >= runs[0].count && runs[k].byte == runs[0].byte &&
                runs[k].value == runs[0].value)
                pilots_.push_back({wave, waves});
            wave += waves;
        }
    }

    void addPause(double seconds)
    {
        waves_.push_back({seconds * kPalCycles, true});
        layout_ += "pause " + std::to_string(seconds) + " s\n";
    }

    // What the tape holds, file by file, byte by byte, for people.
    const std::string& layout() const { return layout_; }

    // The tape as written, before any wear.
    const std::vector<Wave>& waves() const { return waves_; }

    // Where the turbo files' pilot tones lie among waves(), in the order
    // written: a pilot is a run of its file's first byte or bit that the
    // file goes on after (a Turbo Tape 64 file has two, before its header
    // and before its data; the tone that ends a Novaload file is none, nor
    // are the spaces after a U.S. Gold name, the bytes of its pilot).
    struct Pilot {
        std::size_t first, waves;
    };
    const std::vector<Pilot>& pilots() const { return pilots_; }

    // Every wave as the worn deck plays it, in cycles; a pause is one.
    std::vector<double> pulses(const Wear& wear = {}) const
    {
        std::vector<double> out;
        out.reserve(waves_.size());
        play(wear, [&out](double cycles, double) { out.push_back(cycles); });
        return out;
    }

    // A KR4T dump of the tape: `machine_event` 0x20 writes half waves.
    Bytes dump(const Wear& wear = {}, std::uint8_t machine_event = 0x00, std::uint8_t video = 0) const
    {
        DumpBuilder dump(machine_event, video);
        play(wear, [&dump](double cycles, double first_half) {
            dump.pulse(static_cast<std::uint64_t>(std::llround(cycles * kTicksPerSecond / kPalCycles)), first_half);
        });
        return dump.bytes();
    }

    // A TAP image as tapsmith makes it of the dump: version 2 from a dump
    // of half waves, version 1 from one of full waves.
    Bytes image(const Wear& wear = {}, int version = 1) const
    {
        return imageOf(dump(wear, version == 2 ? 0x20 : 0x00), version != 2);
    }

private:
    template <class Out>
    void play(const Wear& wear, Out&& out) const
    {
        WornDeck deck(wear, kPalCycles);
        for (const Wave& w : waves_) {
            if (w.pause) {
                deck.flush(out);
                out(deck.pass(w.cycles), 0.5);
            } else if (!wear.any()) {
                out(w.cycles, 0.5);
            } else {
                deck.wave(w.cycles, out);
            }
        }
        deck.flush(out);
    }

    static std::string hex(unsigned value, int digits)
    {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string out(static_cast<std::size_t>(digits), '0');
        for (int i = digits - 1; i >= 0; --i, value >>= 4)
            out[static_cast<std::size_t>(i)] = kDigits[value & 15];
        return out;
    }

    // A file's heading, then its runs: eight or more of a kind on a line
    // of their own, the rest sixteen bytes a line.
    static std::string describe(const TurboFile& f, const std::vector<Run>& runs)
    {
        std::string out = std::string(infoOf(f.format).name) + " \"" + f.name + "\" $" + hex(f.start, 4) + "-$" +
                          hex(f.end(), 4) + " (" + std::to_string(f.data.size()) + " bytes)\n";
        std::string line;
        int on_line = 0;
        auto endLine = [&] {
            if (on_line > 0)
                out += "  bytes" + line + "\n";
            line.clear();
            on_line = 0;
        };
        for (const Run& run : runs) {
            if (!run.byte) {
                endLine();
                out += "  bit " + std::to_string(run.value) + (run.count > 1 ? " x" + std::to_string(run.count) : "") + "\n";
            } else if (run.count >= 8) {
                endLine();
                out += "  bytes " + hex(run.value, 2) + " x" + std::to_string(run.count) + "\n";
            } else {
                for (int i = 0; i < run.count; ++i) {
                    line += " " + hex(run.value, 2);
                    if (++on_line == 16)
                        endLine();
                }
            }
        }
        endLine();
        return out;
    }

    Lcg random_;
    std::uint32_t seed_;
    std::vector<Wave> waves_;
    std::vector<Pilot> pilots_;
    std::string layout_;
};

// A tape as archives hold them: a boot file in the ROM's format, a pause,
// the turbo file, a pause.
inline TurboTape bootedTape(Format format, const std::string& name, std::uint16_t start, const Bytes& data,
                            const TurboOptions& options = {})
{
    TurboTape tape;
    tape.addPause(0.5);
    tape.addRomFile("BOOT", 0x0801, basicProgram(0x0801));
    tape.addPause(1.0);
    tape.addTurboFile(format, name, start, data, options);
    tape.addPause(1.0);
    return tape;
}

// A ROM file, then two files saved by a cartridge's Turbo Tape saver.
inline TurboTape romAndTwoTurboTape64(const Bytes& first, const Bytes& second)
{
    TurboTape tape;
    tape.addPause(0.5);
    tape.addRomFile("TAPSMITH", 0x0801, basicProgram(0x0801));
    tape.addPause(1.0);
    tape.addTurboFile(Format::kTurboTape64, "FIRST", 0x0801, first);
    tape.addPause(1.0);
    tape.addTurboFile(Format::kTurboTape64, "SECOND", 0x1000, second);
    tape.addPause(1.0);
    return tape;
}

}  // namespace tapsmith::tools::turbo
