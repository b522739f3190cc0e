// The turbo loaders, each on a small tape built here from its format's
// description: the layout read, the check good and failed, and the reading
// followed through the tape's speed and wear. The builder below is written
// from the descriptions on its own (widths in TAP units of 8 cycles), not
// from the decoder's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rom_files.h"
#include "turbo_loaders.h"

namespace tapsmith::inspect {
namespace {

constexpr double kClock = 985248;

// How a tape is worn: speed (1.25 = a quarter slow, so pulses a quarter
// longer), a drift of the speed from start to end, a wow, a jitter of each
// pulse (a share of it, up and down by a fixed pseudo-random sequence).
struct Wear {
    double speed = 1;
    double drift = 0;      // the speed's change over the tape, as a share
    double wow = 0;        // its amplitude, as a share
    double wow_hz = 4;
    double jitter = 0;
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
        std::uint32_t seed = 12345;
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
            s *= 1 + wear_.jitter * r;
            out.push_back(static_cast<std::uint64_t>(std::lround(c * s)));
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

Result decode(const std::vector<std::uint64_t>& cycles)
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

std::vector<std::uint8_t> sample(std::size_t n, unsigned seed)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = static_cast<std::uint8_t>(seed >> 16);
    }
    return v;
}

std::uint8_t xorOf(const std::vector<std::uint8_t>& v)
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
// loader"; /work/shared/loaders.md): 0 = $1A, 1 = $28, MSbF, pilot $02,
// sync $09..$01; header $01/$02, start, end, $B0's byte, 16 name
// characters, spaces to 192 bytes; data block $00, data, XOR.
Expected turboTape(Tape& t, bool bad_check)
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
Expected freeload(Tape& t, bool bad_check)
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
Expected usGold(Tape& t, bool bad_check)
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
Expected rasterload(Tape& t, bool bad_check)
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
// Rainbow Arts variant $0B..$01), start, size as its two's complement,
// data, XOR.
Expected microloadOf(Tape& t, bool bad_check, int first_sync, const char* format)
{
    const double z = 0x1C, o = 0x36;
    const std::vector<std::uint8_t> data = sample(333, 5);
    const std::uint16_t start = 0x0400;
    const std::uint16_t size = static_cast<std::uint16_t>(0x10000 - data.size());
    for (int k = 0; k < 255; ++k)
        t.byte(0xA0, z, o, false);
    for (int k = first_sync; k >= 1; --k)
        t.byte(k, z, o, false);
    for (const int b : {start & 0xFF, start >> 8, size & 0xFF, size >> 8})
        t.byte(b, z, o, false);
    for (const std::uint8_t b : data)
        t.byte(b, z, o, false);
    t.byte(xorOf(data) ^ (bad_check ? 2 : 0), z, o, false);
    return {format, "", start, static_cast<std::uint16_t>(start + data.size()), data, CheckVerdict::Good};
}
Expected microload(Tape& t, bool bad) { return microloadOf(t, bad, 10, "Microload"); }
Expected rainbowArts(Tape& t, bool bad) { return microloadOf(t, bad, 11, "Microload (Rainbow Arts)"); }

// Novaload ("Commodore 64: Novaload + Novaload Special loader"): 0 = $24,
// 1 = $56, LSbF, pilot bit 0 x 2000+, bit 1, $AA, name length, name,
// start - 256, end, size + 256, then per 256 data bytes a check byte of the
// sum so far before them, and a final one; trailer of 0 bits.
Expected novaload(Tape& t, bool bad_check)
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
Expected novaloadSpecial(Tape& t, bool bad_check)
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
// page $00; no check.
Expected oceanOf(Tape& t, bool flag)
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
    t.byte(0x00, z, o, false);
    for (int k = 0; k < 500; ++k)
        t.bit(0, z, o);
    return {"Ocean/Imagine", "", 0x8000, 0x8300, data, CheckVerdict::NoneInFormat};
}
Expected ocean(Tape& t, bool) { return oceanOf(t, false); }
Expected oceanFlag(Tape& t, bool) { return oceanOf(t, true); }

// Action Replay (Fabrizio Gennari's description): 0 = $23, 1 = $53 in the
// lead-in and header, LSbF, lead-in of bits 1 and one bit 0, $52 $42, the
// length's complement and the start high byte first, the data's XOR, a
// byte, the data threshold's low byte ($D0: turbo; $11: superturbo, 0 =
// $13 and 1 = $2B), a byte, the data.
Expected actionReplayOf(Tape& t, bool bad_check, bool super)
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
Expected actionReplay(Tape& t, bool bad) { return actionReplayOf(t, bad, false); }
Expected superturbo(Tape& t, bool bad) { return actionReplayOf(t, bad, true); }

struct Format {
    const char* label;
    Builder build;
    bool checked;
};

const Format kFormats[] = {
    {"TurboTape64", turboTape, true},       {"Freeload", freeload, true},
    {"USGold", usGold, true},               {"Rasterload", rasterload, true},
    {"Microload", microload, true},         {"RainbowArts", rainbowArts, true},
    {"Novaload", novaload, true},           {"NovaloadSpecial", novaloadSpecial, true},
    {"Ocean", ocean, false},                {"OceanWithFlag", oceanFlag, false},
    {"ActionReplay", actionReplay, true},   {"Superturbo", superturbo, true},
};

// A tape: a second of silence, the block, a pause.
std::vector<std::uint64_t> tapeOf(const Format& f, Wear wear, bool bad_check, Expected& expected)
{
    Tape t(wear);
    t.pause(0.5);
    expected = f.build(t, bad_check);
    t.pause(0.5);
    return t.cycles();
}

void expectFile(const TurboFile& file, const Expected& e)
{
    EXPECT_EQ(file.format, e.format);
    EXPECT_EQ(file.name, e.name);
    EXPECT_EQ(file.start, e.start);
    EXPECT_EQ(file.end, e.end);
    EXPECT_EQ(file.type, e.type);
    EXPECT_TRUE(file.data == e.data);
    EXPECT_TRUE(file.damaged.empty());
    EXPECT_FALSE(file.broken_off);
    EXPECT_EQ(file.crc, crc32(e.data));
}

void PrintTo(const Format& f, std::ostream* os) { *os << f.label; }

class EachFormat : public ::testing::TestWithParam<Format> {};

TEST_P(EachFormat, ReadsItsLayoutWithTheCheckGood)
{
    Expected e;
    const Result r = decode(tapeOf(GetParam(), {}, false, e));
    ASSERT_EQ(r.files.size(), 1u);
    expectFile(r.files[0], e);
    EXPECT_EQ(r.files[0].check, e.check);
    EXPECT_STREQ(r.files[0].verdict(), "good");
    EXPECT_TRUE(r.unknown.empty());
    // Every pulse but the pauses is the block's, its trailer included.
    EXPECT_EQ(r.recognition.loader + r.recognition.pauses, r.recognition.total);
    EXPECT_GT(r.files[0].at_seconds, 0.49);
    EXPECT_LT(r.files[0].at_seconds, 0.51);
    EXPECT_EQ(r.files[0].offset, 21u);  // the pulse after the first pause
}

TEST_P(EachFormat, AWrongCheckByteFailsTheCheck)
{
    Expected e;
    const Result r = decode(tapeOf(GetParam(), {}, true, e));
    ASSERT_EQ(r.files.size(), 1u);
    // A format without a check has nothing to fail.
    const bool checked = GetParam().checked;
    EXPECT_EQ(r.files[0].check, checked ? CheckVerdict::Failed : CheckVerdict::NoneInFormat);
    EXPECT_STREQ(r.files[0].verdict(), checked ? "check failed" : "good");
    EXPECT_TRUE(r.files[0].data == e.data);
}

TEST_P(EachFormat, FollowsTheTapesSpeed)
{
    for (const double speed : {0.75, 0.85, 1.15, 1.25}) {
        SCOPED_TRACE(speed);
        Expected e;
        const Result r = decode(tapeOf(GetParam(), {speed}, false, e));
        ASSERT_EQ(r.files.size(), 1u);
        expectFile(r.files[0], e);
    }
}

TEST_P(EachFormat, ReadsAWornTape)
{
    // Drift 25 %, wow 10 % at 0.5 and at 4 Hz, jitter 12 % (17 % for
    // Freeload, whose widths lie further apart).
    const double jitter = std::string(GetParam().label) == "Freeload" ? 0.17 : 0.12;
    for (const double hz : {0.5, 4.0}) {
        SCOPED_TRACE(hz);
        Expected e;
        const Result r = decode(tapeOf(GetParam(), {0.9, 0.25, 0.10, hz, jitter}, false, e));
        ASSERT_EQ(r.files.size(), 1u);
        expectFile(r.files[0], e);
    }
}

INSTANTIATE_TEST_SUITE_P(TurboLoaders, EachFormat, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.label); });

TEST(TurboLoaders, TurboTapeHeaderWithoutDataIsBrokenOff)
{
    Tape t;
    t.pause(0.2);
    Expected e = turboTape(t, false);
    // Cut the tape after the header and its padding.
    t.nominal_.resize(static_cast<std::size_t>(1 + (600 + 9 + 193) * 8));
    t.pause(0.2);
    const Result r = decode(t.cycles());
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_TRUE(r.files[0].broken_off);
    EXPECT_EQ(r.files[0].name, e.name);
    EXPECT_STREQ(r.files[0].verdict(), "broken off");
}

// A dropout: `merged` pulses from data pulse `first` on come as one. The
// bytes they lie in are damaged, and only those.
struct Dropout {
    std::size_t first, merged;
};

void expectDropoutCosts(const Builder& build, std::size_t data_start, const Dropout& d)
{
    Tape t;
    t.pause(0.2);
    const Expected e = build(t, false);
    t.pause(0.2);
    std::vector<std::uint64_t> c = t.cycles();
    const std::size_t at = 1 + data_start + d.first;
    for (std::size_t k = 1; k < d.merged; ++k)
        c[at] += c[at + k];
    c.erase(c.begin() + static_cast<std::ptrdiff_t>(at + 1), c.begin() + static_cast<std::ptrdiff_t>(at + d.merged));
    const Result r = decode(c);
    ASSERT_EQ(r.files.size(), 1u);
    const TurboFile& f = r.files[0];
    EXPECT_FALSE(f.broken_off);
    std::vector<std::size_t> covered;
    for (std::size_t k = d.first / 8; k <= (d.first + d.merged - 1) / 8; ++k)
        covered.push_back(k);
    EXPECT_EQ(f.damaged, covered);
    EXPECT_STREQ(f.verdict(), "damaged");
    ASSERT_EQ(f.data.size(), e.data.size());
    for (std::size_t k = 0; k < e.data.size(); ++k) {
        if (std::find(covered.begin(), covered.end(), k) == covered.end()) {
            EXPECT_EQ(f.data[k], e.data[k]) << k;
        }
    }
}

TEST(TurboLoaders, ADropoutCostsOnlyTheBytesItCovers)
{
    // Freeload's data begins after 128 pilot bytes, the sync and 4 address
    // bytes; a pause follows the block.
    for (const Dropout d : {Dropout{801, 3}, Dropout{805, 6}, Dropout{16, 2}, Dropout{2000, 9}, Dropout{3190, 4}}) {
        SCOPED_TRACE(d.first);
        SCOPED_TRACE(d.merged);
        expectDropoutCosts(freeload, (128 + 1 + 4) * 8, d);
    }
}

TEST(TurboLoaders, ADropoutBeforeATrailerCostsOnlyTheBytesItCovers)
{
    // Turbo Tape 64's data block: 600 pilot bytes, 9 sync bytes, a header of
    // 193, 300 pilot bytes, 9 sync bytes, the $00; a trailer of 0 bits
    // follows its check byte.
    for (const Dropout d : {Dropout{801, 2}, Dropout{1203, 3}}) {
        SCOPED_TRACE(d.first);
        expectDropoutCosts(turboTape, (600 + 9 + 193 + 300 + 9 + 1) * 8, d);
    }
}

TEST(TurboLoaders, ABlockThatBreaksOffIsBrokenOff)
{
    Tape t;
    t.pause(0.2);
    freeload(t, false);
    t.nominal_.resize(t.nominal_.size() - 100 * 8);
    t.pause(0.2);
    const Result r = decode(t.cycles());
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_TRUE(r.files[0].broken_off);
    EXPECT_FALSE(r.files[0].good());
}

// A steady tone of one width, then bytes at two widths no loader here uses.
TEST(TurboLoaders, DescribesABlockNoLoaderReads)
{
    Tape t;
    t.pause(0.2);
    const double z = 30, o = 50;
    for (int k = 0; k < 1000; ++k)
        t.bit(0, z, o);
    // The first bit a one: the bytes are read from the first pulse that is
    // not the tone's.
    const std::vector<std::uint8_t> bytes = {0x96, 0x07, 0x43, 0x99, 0x00, 0xFE, 0x12, 0x34};
    for (int rep = 0; rep < 40; ++rep)
        for (const std::uint8_t b : bytes)
            t.byte(b, z, o, true);
    t.pause(0.2);
    const Result r = decode(t.cycles());
    for (const TurboFile& f : r.files)
        ADD_FAILURE() << f.format;
    ASSERT_EQ(r.unknown.size(), 1u);
    const UnknownBlock& u = r.unknown[0];
    EXPECT_EQ(u.pulses, 1000u + 40 * 64);
    EXPECT_EQ(u.pilot_pulses, 1000u);
    EXPECT_NEAR(u.zero, z * 8, 2);
    EXPECT_NEAR(u.one, o * 8, 2);
    EXPECT_NEAR(u.threshold, (z + o) * 4, 2);
    EXPECT_EQ(u.near_threshold, 0);
    EXPECT_EQ(u.pilot_msb, 0x00);
    ASSERT_GE(u.first_msb.size(), bytes.size());
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        EXPECT_EQ(u.first_msb[k], bytes[k]);
        unsigned reversed = 0;
        for (int b = 0; b < 8; ++b)
            reversed |= ((bytes[k] >> b) & 1u) << (7 - b);
        EXPECT_EQ(u.first_lsb[k], reversed);
    }
    EXPECT_NEAR(u.at_seconds, 0.2, 0.001);
    EXPECT_EQ(r.recognition.unknown, u.pulses);
}

TEST(TurboLoaders, NearThresholdShareCountsUncertainPulses)
{
    Tape t;
    t.pause(0.2);
    for (int k = 0; k < 1000; ++k)
        t.pulse(30);
    // 40 of 400 data pulses lie halfway between the two widths.
    for (int k = 0; k < 400; ++k)
        t.pulse(k % 10 == 0 ? 40 : (k % 2 ? 50 : 30));
    t.pause(0.2);
    const Result r = decode(t.cycles());
    ASSERT_EQ(r.unknown.size(), 1u);
    EXPECT_NEAR(r.unknown[0].near_threshold, 40.0 / 400, 0.001);
}

TEST(TurboLoaders, RecognitionFigureSplitsTheTape)
{
    Tape t;
    t.pause(0.2);
    freeload(t, false);
    const std::size_t freeload_pulses = t.size() - 1;
    t.pause(0.2);
    // Noise: pulses of no tone.
    for (int k = 0; k < 300; ++k)
        t.pulse(20 + (k * 37) % 90);
    t.pause(0.2);
    const std::size_t before_unknown = t.size();
    for (int k = 0; k < 1000; ++k)
        t.pulse(30);
    for (int k = 0; k < 512; ++k)
        t.pulse(k % 3 ? 30 : 50);
    const std::size_t unknown_pulses = t.size() - before_unknown;
    t.pause(0.2);
    const Result r = decode(t.cycles());
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.recognition.total, t.size());
    EXPECT_EQ(r.recognition.pauses, 4u);
    EXPECT_EQ(r.recognition.loader, freeload_pulses);
    EXPECT_EQ(r.recognition.unknown, unknown_pulses);
    EXPECT_EQ(r.recognition.other, 300u);
}

// The ROM loader's blocks are no turbo block and no unknown one.
TEST(TurboLoaders, LeavesTheRomLoadersBlocksAlone)
{
    Tape t;
    t.pause(0.2);
    for (int k = 0; k < 2000; ++k)
        t.pulse(0x30);
    // Byte markers and bits: long-medium, then short-medium / medium-short.
    for (int k = 0; k < 200; ++k) {
        t.pulse(0x56);
        t.pulse(0x42);
        for (int b = 0; b < 9; ++b) {
            const bool one = ((k >> (b % 8)) & 1) != 0;
            t.pulse(one ? 0x42 : 0x30);
            t.pulse(one ? 0x30 : 0x42);
        }
    }
    t.pause(0.2);
    const Result r = decode(t.cycles());
    EXPECT_TRUE(r.files.empty());
    EXPECT_TRUE(r.unknown.empty());
    EXPECT_EQ(r.recognition.loader, 0u);
}

TEST(TurboLoaders, FilesInTapeOrderWithTheirNames)
{
    Tape t;
    t.pause(0.2);
    turboTape(t, false);
    t.pause(0.3);
    novaload(t, false);
    t.pause(0.3);
    freeload(t, false);
    t.pause(0.3);
    const Result r = decode(t.cycles());
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_EQ(r.files[0].format, "Turbo Tape 64");
    EXPECT_EQ(r.files[1].format, "Novaload");
    EXPECT_EQ(r.files[2].format, "Freeload");
    EXPECT_LT(r.files[0].at_seconds, r.files[1].at_seconds);
    EXPECT_LT(r.files[1].at_seconds, r.files[2].at_seconds);
    EXPECT_EQ(turboExtractName(2, r.files[0]), "02-GIANA_SISTERS.prg");
    EXPECT_EQ(turboExtractName(3, r.files[1]), "03-BOULDERDASH.prg");
    EXPECT_EQ(turboExtractName(4, r.files[2]), "04.prg");
    const std::vector<std::uint8_t> contents = r.files[2].contents();
    ASSERT_GE(contents.size(), 2u);
    EXPECT_EQ(contents[0], 0x00);
    EXPECT_EQ(contents[1], 0xC0);
}

}  // namespace
}  // namespace tapsmith::inspect
