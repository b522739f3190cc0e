// Small tapes of the turbo formats, built from each format's description
// (widths in TAP units of 8 cycles), worn if asked: what the turbo loaders'
// tests and the wear figures read. Written from the descriptions on their
// own, not from the decoder's table.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "image_of.h"
#include "saved_program.h"
#include "turbo_loaders.h"

namespace tapsmith::inspect::turbo_tapes {

constexpr double kClock = 985248;

// How a tape is worn, as the project's tools wear the ROM loader's tapes:
// the deck runs `speed` times as fast (pulses that much shorter), the speed
// drifts by `drift` from the tape's start to its end, swings by `wow` at
// `wow_hz`, and each pulse is longer or shorter by up to `jitter` (a fixed
// pseudo-random sequence from `seed`).
struct Wear {
    double speed = 1;
    double drift = 0;
    double wow = 0;
    double wow_hz = 4;
    double jitter = 0;
    std::uint32_t seed = 12345;
};

class Tape {
public:
    explicit Tape(Wear wear = {}) : wear_(wear) {}
    // A pulse of `units` TAP units, as the worn tape plays it.
    void pulse(double units)
    {
        nominal_.push_back(units * 8);
    }
    void pause(double seconds) { nominal_.push_back(-seconds * kClock); }
    void bit(int b, double zero, double one) { pulse(b ? one : zero); }
    void byte(int v, double zero, double one, bool msb)
    {
        for (int k = 0; k < 8; ++k)
            bit(msb ? (v >> (7 - k)) & 1 : (v >> k) & 1, zero, one);
    }
    std::size_t size() const { return nominal_.size(); }
    // The pulses in cycles, worn.
    std::vector<std::uint64_t> cycles() const
    {
        double total = 0;
        for (const double c : nominal_)
            total += std::fabs(c);
        std::vector<std::uint64_t> out;
        double t = 0;
        std::uint32_t seed = wear_.seed;
        for (const double c : nominal_) {
            if (c < 0) {  // a pause is not worn
                out.push_back(static_cast<std::uint64_t>(-c));
                t += -c;
                continue;
            }
            const double seconds = t / kClock;
            double s = wear_.speed * (1 + wear_.drift * t / total) *
                       (1 + wear_.wow * std::sin(2 * 3.14159265358979 * wear_.wow_hz * seconds));
            seed = seed * 1103515245u + 12345u;
            const double r = static_cast<double>((seed >> 8) & 0xFFFF) / 65535.0 * 2 - 1;
            out.push_back(static_cast<std::uint64_t>(std::lround(c / s * (1 + wear_.jitter * r))));
            t += c;
        }
        return out;
    }
    std::vector<double> nominal_;

private:
    Wear wear_;
};

struct Result {
    std::vector<TurboFile> files;
    std::vector<UnknownBlock> unknown;
    Recognition recognition;
};

inline Result decode(const std::vector<std::uint64_t>& cycles)
{
    TurboDecoder decoder(kClock);
    std::vector<std::uint64_t> offsets(cycles.size());
    for (std::size_t i = 0; i < cycles.size(); ++i)
        offsets[i] = 20 + i;
    // In uneven batches, as a reader hands them over.
    for (std::size_t i = 0; i < cycles.size(); i += 777)
        decoder.pulses(cycles.data() + i, offsets.data() + i, std::min<std::size_t>(777, cycles.size() - i));
    decoder.finish();
    return {decoder.files, decoder.unknown, decoder.recognition};
}

inline std::vector<std::uint8_t> sample(std::size_t n, unsigned seed)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = static_cast<std::uint8_t>(seed >> 16);
    }
    return v;
}

inline std::uint8_t xorOf(const std::vector<std::uint8_t>& v)
{
    std::uint8_t x = 0;
    for (const std::uint8_t b : v)
        x ^= b;
    return x;
}

// What a fixture holds, to compare with what is read.
struct Expected {
    std::string format;
    std::string name;
    std::uint16_t start, end;
    std::vector<std::uint8_t> data;
    CheckVerdict check;
    int type = 0;
};

// Each format's block, from its description. `bad_check` writes a wrong
// check byte.
using Builder = std::function<Expected(Tape&, bool bad_check)>;

// Turbo Tape 64 as a cartridge saves it ("Commodore 64: Turbotape 250
// loader"; the project's turbo format notes, from the archivists' descriptions): 0 = $1A, 1 = $28, MSbF, pilot $02,
// sync $09..$01; header $01/$02, start, end, $B0's byte, 16 name
// characters, spaces to 192 bytes; data block $00, data, XOR.
inline Expected turboTape(Tape& t, bool bad_check)
{
    const double z = 0x1A, o = 0x28;
    const auto syncAnd = [&](int pilot_bytes) {
        for (int k = 0; k < pilot_bytes; ++k)
            t.byte(0x02, z, o, true);
        for (int k = 9; k >= 1; --k)
            t.byte(k, z, o, true);
    };
    const std::vector<std::uint8_t> data = sample(300, 1);
    const std::uint16_t start = 0x0801, end = static_cast<std::uint16_t>(start + data.size());
    const std::string name = "GIANA SISTERS";
    syncAnd(600);
    std::vector<std::uint8_t> header;
    for (const int b : {0x01, start & 0xFF, start >> 8, end & 0xFF, end >> 8, 0x00})
        header.push_back(static_cast<std::uint8_t>(b));
    for (std::size_t k = 0; k < 16; ++k)
        header.push_back(k < name.size() ? static_cast<std::uint8_t>(name[k]) : 0x20);
    header.resize(193, 0x20);
    for (const std::uint8_t b : header)
        t.byte(b, z, o, true);
    syncAnd(300);
    t.byte(0x00, z, o, true);
    for (const std::uint8_t b : data)
        t.byte(b, z, o, true);
    t.byte(xorOf(data) ^ (bad_check ? 1 : 0), z, o, true);
    for (int k = 0; k < 2000; ++k)  // the cartridge's trailer of 0 bits
        t.bit(0, z, o);
    return {"Turbo Tape 64", name + "   ", start, end, data, CheckVerdict::Good, 1};
}

// Freeload ("Commodore 64: Freeload (+clones) loader"): 0 = $24, 1 = $42,
// MSbF, pilot $40 x 128, sync $5A, start, end, data, XOR.
inline Expected freeload(Tape& t, bool bad_check)
{
    const double z = 0x24, o = 0x42;
    const std::vector<std::uint8_t> data = sample(400, 2);
    const std::uint16_t start = 0xC000, end = static_cast<std::uint16_t>(start + data.size());
    for (int k = 0; k < 128; ++k)
        t.byte(0x40, z, o, true);
    t.byte(0x5A, z, o, true);
    for (const int b : {start & 0xFF, start >> 8, end & 0xFF, end >> 8})
        t.byte(b, z, o, true);
    for (const std::uint8_t b : data)
        t.byte(b, z, o, true);
    t.byte(xorOf(data) ^ (bad_check ? 0x80 : 0), z, o, true);
    return {"Freeload", "", start, end, data, CheckVerdict::Good};
}

// U.S. Gold: 0 = $25, 1 = $3F, MSbF, pilot $20 x 64, sync $FF, name (16),
// start, end, data, XOR.
inline Expected usGold(Tape& t, bool bad_check)
{
    const double z = 0x25, o = 0x3F;
    const std::vector<std::uint8_t> data = sample(260, 3);
    const std::uint16_t start = 0x4000, end = static_cast<std::uint16_t>(start + data.size());
    const std::string name = "GAUNTLET        ";
    for (int k = 0; k < 64; ++k)
        t.byte(0x20, z, o, true);
    t.byte(0xFF, z, o, true);
    for (const char c : name)
        t.byte(static_cast<std::uint8_t>(c), z, o, true);
    for (const int b : {start & 0xFF, start >> 8, end & 0xFF, end >> 8})
        t.byte(b, z, o, true);
    for (const std::uint8_t b : data)
        t.byte(b, z, o, true);
    t.byte(xorOf(data) ^ (bad_check ? 4 : 0), z, o, true);
    return {"U.S. Gold", name, start, end, data, CheckVerdict::Good};
}

// Rasterload: 0 = $26, 1 = $58, MSbF, pilot $80 x 32, sync $FF, start, end
// (the last byte's address), data, XOR, $FF.
inline Expected rasterload(Tape& t, bool bad_check)
{
    const double z = 0x26, o = 0x58;
    const std::vector<std::uint8_t> data = sample(200, 4);
    const std::uint16_t start = 0x2000, last = static_cast<std::uint16_t>(start + data.size() - 1);
    for (int k = 0; k < 32; ++k)
        t.byte(0x80, z, o, true);
    t.byte(0xFF, z, o, true);
    for (const int b : {start & 0xFF, start >> 8, last & 0xFF, last >> 8})
        t.byte(b, z, o, true);
    for (const std::uint8_t b : data)
        t.byte(b, z, o, true);
    t.byte(xorOf(data) ^ (bad_check ? 0x10 : 0), z, o, true);
    t.byte(0xFF, z, o, true);
    return {"Rasterload", "", start, static_cast<std::uint16_t>(last + 1), data, CheckVerdict::Good};
}

// Microload: 0 = $1C, 1 = $36, LSbF, pilot $A0 x 255, sync $0A..$01 (the
// Rainbow Arts variants $0B..$01), `before` (Rainbow Arts: nothing, a block
// number or a 3-character name), start, size as its two's complement, data,
// XOR.
inline Expected microloadWith(Tape& t, bool bad_check, int first_sync, const char* format,
                              const std::vector<std::uint8_t>& before, std::uint16_t start, std::size_t size,
                              unsigned seed)
{
    const double z = 0x1C, o = 0x36;
    const std::vector<std::uint8_t> data = sample(size, seed);
    const std::uint16_t comp = static_cast<std::uint16_t>(0x10000 - data.size());
    for (int k = 0; k < 255; ++k)
        t.byte(0xA0, z, o, false);
    for (int k = first_sync; k >= 1; --k)
        t.byte(k, z, o, false);
    for (const std::uint8_t b : before)
        t.byte(b, z, o, false);
    for (const int b : {start & 0xFF, start >> 8, comp & 0xFF, comp >> 8})
        t.byte(b, z, o, false);
    for (const std::uint8_t b : data)
        t.byte(b, z, o, false);
    t.byte(xorOf(data) ^ (bad_check ? 2 : 0), z, o, false);
    return {format, "", start, static_cast<std::uint16_t>(start + data.size()), data, CheckVerdict::Good};
}
inline Expected microloadOf(Tape& t, bool bad_check, int first_sync, const char* format)
{
    return microloadWith(t, bad_check, first_sync, format, {}, 0x0400, 333, 5);
}
inline Expected microload(Tape& t, bool bad) { return microloadOf(t, bad, 10, "Microload"); }
inline Expected rainbowArts(Tape& t, bool bad) { return microloadOf(t, bad, 11, "Microload (Rainbow Arts)"); }
// The Rainbow Arts variant with a block number before the start.
inline Expected rainbowArtsNumbered(Tape& t, bool bad)
{
    return microloadWith(t, bad, 11, "Microload (Rainbow Arts)", {0x03}, 0x2000, 700, 10);
}
// The one with a 3-character name before the start.
inline Expected rainbowArtsNamed(Tape& t, bool bad)
{
    Expected e = microloadWith(t, bad, 11, "Microload (Rainbow Arts)", {'K', 'A', '2'}, 0x0801, 520, 11);
    e.name = "KA2";
    return e;
}

// Novaload ("Commodore 64: Novaload + Novaload Special loader"): 0 = $24,
// 1 = $56, LSbF, pilot bit 0 x 2000+, bit 1, $AA, name length, name,
// start - 256, end, size + 256, then per 256 data bytes a check byte of the
// sum so far before them, and a final one; trailer of 0 bits.
inline Expected novaload(Tape& t, bool bad_check)
{
    const double z = 0x24, o = 0x56;
    const std::vector<std::uint8_t> data = sample(600, 6);
    const std::uint16_t start = 0x0900, end = static_cast<std::uint16_t>(start + data.size());
    const std::string name = "BOULDERDASH";
    for (int k = 0; k < 2500; ++k)
        t.bit(0, z, o);
    t.bit(1, z, o);
    t.byte(0xAA, z, o, false);
    unsigned sum = 0;
    const auto put = [&](int b) {
        t.byte(b & 0xFF, z, o, false);
        sum += static_cast<unsigned>(b & 0xFF);
    };
    put(static_cast<int>(name.size()));
    for (const char c : name)
        put(c);
    const int s = start - 256, n = static_cast<int>(data.size()) + 256;
    for (const int b : {s & 0xFF, s >> 8, end & 0xFF, end >> 8, n & 0xFF, n >> 8})
        put(b);
    for (std::size_t k = 0; k < data.size(); ++k) {
        if (k % 256 == 0)
            put(static_cast<int>(sum & 0xFF));
        put(data[k]);
    }
    put(static_cast<int>((sum & 0xFF) ^ (bad_check ? 1 : 0)));
    for (int k = 0; k < 2000; ++k)
        t.bit(0, z, o);
    return {"Novaload", name, start, end, data, CheckVerdict::Good};
}

// Novaload Special: as Novaload, then $AA $55 and sub-blocks of a load
// page, 256 data bytes and the sum so far; the trailer of 0 bits ends them.
inline Expected novaloadSpecial(Tape& t, bool bad_check)
{
    const double z = 0x24, o = 0x56;
    const std::vector<std::uint8_t> data = sample(512, 7);
    for (int k = 0; k < 2500; ++k)
        t.bit(0, z, o);
    t.bit(1, z, o);
    t.byte(0xAA, z, o, false);
    t.byte(0x55, z, o, false);
    unsigned sum = 0;
    for (int page = 0; page < 2; ++page) {
        const int p = 0x30 + page;
        t.byte(p, z, o, false);
        sum += static_cast<unsigned>(p);
        for (int k = 0; k < 256; ++k) {
            t.byte(data[static_cast<std::size_t>(page * 256 + k)], z, o, false);
            sum += data[static_cast<std::size_t>(page * 256 + k)];
        }
        const int check = static_cast<int>(sum & 0xFF) ^ (bad_check && page == 1 ? 8 : 0);
        t.byte(check, z, o, false);
        sum += static_cast<unsigned>(check);
    }
    for (int k = 0; k < 2000; ++k)
        t.bit(0, z, o);
    return {"Novaload Special", "", 0x3000, 0x3200, data, CheckVerdict::Good};
}

// Ocean/Imagine: 0 = $24, 1 = $56, LSbF, pilot bit 0 x 3000+, bit 1, (some
// variants $AA), sub-blocks of a load page and 256 data bytes, ending on
// page $00 (one variant $02); no check.
inline Expected oceanOf(Tape& t, bool flag, int end_page = 0x00)
{
    const double z = 0x24, o = 0x56;
    const std::vector<std::uint8_t> data = sample(768, 8);
    for (int k = 0; k < 3200; ++k)
        t.bit(0, z, o);
    t.bit(1, z, o);
    if (flag)
        t.byte(0xAA, z, o, false);
    for (int page = 0; page < 3; ++page) {
        t.byte(0x80 + page, z, o, false);
        for (int k = 0; k < 256; ++k)
            t.byte(data[static_cast<std::size_t>(page * 256 + k)], z, o, false);
    }
    t.byte(end_page, z, o, false);
    for (int k = 0; k < 500; ++k)
        t.bit(0, z, o);
    return {"Ocean/Imagine", "", 0x8000, 0x8300, data, CheckVerdict::NoneInFormat};
}
inline Expected ocean(Tape& t, bool) { return oceanOf(t, false); }
inline Expected oceanFlag(Tape& t, bool) { return oceanOf(t, true); }
inline Expected oceanEndingOnPage2(Tape& t, bool) { return oceanOf(t, false, 0x02); }

// Action Replay (Fabrizio Gennari's description): 0 = $23, 1 = $53 in the
// lead-in and header, LSbF, lead-in of bits 1 and one bit 0, $52 $42, the
// length's complement and the start high byte first, the data's XOR, a
// byte, the data threshold's low byte ($D0: turbo; $11: superturbo, 0 =
// $13 and 1 = $2B), a byte, the data.
inline Expected actionReplayOf(Tape& t, bool bad_check, bool super)
{
    const double z = 0x23, o = 0x53;
    const std::vector<std::uint8_t> data = sample(700, 9);
    const std::uint16_t start = 0x0801;
    const std::uint16_t comp = static_cast<std::uint16_t>(0x10000 - data.size());
    for (int k = 0; k < 2000; ++k)
        t.bit(1, z, o);
    t.bit(0, z, o);
    for (const int b : {0x52, 0x42, comp >> 8, comp & 0xFF, start >> 8, start & 0xFF,
                        xorOf(data) ^ (bad_check ? 0x40 : 0), 0, super ? 0x11 : 0xD0, 0})
        t.byte(b, z, o, false);
    for (const std::uint8_t b : data)
        t.byte(b, super ? 0x13 : z, super ? 0x2B : o, false);
    return {super ? "Action Replay superturbo" : "Action Replay turbo", "", start,
            static_cast<std::uint16_t>(start + data.size()), data, CheckVerdict::Good};
}
inline Expected actionReplay(Tape& t, bool bad) { return actionReplayOf(t, bad, false); }
inline Expected superturbo(Tape& t, bool bad) { return actionReplayOf(t, bad, true); }

struct TapeFormat {
    const char* label;
    Builder build;
    bool checked;
};

// For the tests' names.
inline void PrintTo(const TapeFormat& f, std::ostream* os) { *os << f.label; }

inline const TapeFormat kFormats[] = {
    {"TurboTape64", turboTape, true},       {"Freeload", freeload, true},
    {"USGold", usGold, true},               {"Rasterload", rasterload, true},
    {"Microload", microload, true},         {"RainbowArts", rainbowArts, true},
    {"RainbowArtsNumbered", rainbowArtsNumbered, true}, {"RainbowArtsNamed", rainbowArtsNamed, true},
    {"Novaload", novaload, true},           {"NovaloadSpecial", novaloadSpecial, true},
    {"Ocean", ocean, false},                {"OceanWithFlag", oceanFlag, false},
    {"OceanEndingOnPage2", oceanEndingOnPage2, false},
    {"ActionReplay", actionReplay, true},   {"Superturbo", superturbo, true},
};

// The ROM loader's file of saved_program.h, then `turbo`'s pulses, as a TAP
// image of version 1 (a pulse of 8 cycles a unit; a zero and three bytes
// for a pause).
inline std::vector<std::uint8_t> romThenTurbo(const std::vector<std::uint64_t>& turbo)
{
    std::vector<std::uint8_t> image = tools::imageOf(savedProgram(0x00, 0), true);
    for (const std::uint64_t c : turbo) {
        if (c / 8 >= 1 && c / 8 <= 255) {
            image.push_back(static_cast<std::uint8_t>(c / 8));
        } else {
            image.push_back(0);
            for (int k = 0; k < 3; ++k)
                image.push_back(static_cast<std::uint8_t>(c >> (8 * k)));
        }
    }
    const std::size_t size = image.size() - 20;
    for (int k = 0; k < 4; ++k)
        image[16 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(size >> (8 * k));
    return image;
}

}  // namespace tapsmith::inspect::turbo_tapes
