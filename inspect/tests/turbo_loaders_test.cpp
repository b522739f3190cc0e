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

#include "image_of.h"
#include "inspection.h"
#include "rom_files.h"
#include "saved_program.h"
#include "turbo_loaders.h"
#include "turbo_tapes.h"

namespace tapsmith::inspect {
namespace {

using namespace turbo_tapes;

// A tape: a second of silence, the block, a pause.
std::vector<std::uint64_t> tapeOf(const TapeFormat& f, Wear wear, bool bad_check, Expected& expected)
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

class EachFormat : public ::testing::TestWithParam<TapeFormat> {};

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

// A dropout (three pulses as one) and a spike (a pulse in two) in the
// middle of the pilot tone cost nothing.
TEST_P(EachFormat, ReadsPastAFaultInThePilot)
{
    for (const bool spike : {false, true}) {
        SCOPED_TRACE(spike);
        Tape t;
        t.pause(0.5);
        const std::size_t before = t.size();
        const Expected e = GetParam().build(t, false);
        t.pause(0.5);
        std::vector<std::uint64_t> c = t.cycles();
        // The pilot is the first 200 pulses at least.
        const std::size_t at = before + 100;
        if (spike) {
            const std::uint64_t whole = c[at];
            c[at] = whole / 3;
            c.insert(c.begin() + static_cast<std::ptrdiff_t>(at + 1), whole - whole / 3);
        } else {
            c[at] += c[at + 1] + c[at + 2];
            c.erase(c.begin() + static_cast<std::ptrdiff_t>(at + 1), c.begin() + static_cast<std::ptrdiff_t>(at + 3));
        }
        const Result r = decode(c);
        ASSERT_EQ(r.files.size(), 1u);
        expectFile(r.files[0], e);
        // The fault's pulses are the block's, as its pilot's are.
        EXPECT_EQ(r.recognition.loader + r.recognition.pauses, r.recognition.total);
    }
}

// A spike that cuts a pulse short in the block's last stretch (its data,
// check and trailer): shorter than any width, it is joined to the rest of
// its pulse, and the file reads whole. (Such a spike once left the reading
// of a block stuck on that pulse for ever.)
TEST_P(EachFormat, JoinsASpikeToItsPulseInTheData)
{
    Tape t;
    t.pause(0.5);
    const std::size_t first = t.size();
    const Expected e = GetParam().build(t, false);
    const std::size_t end = t.size();
    t.pause(0.5);
    const std::vector<std::uint64_t> clean = t.cycles();
    for (std::size_t at = std::max(first, end - 8 * e.data.size()); at < end; at += 61) {
        SCOPED_TRACE(at);
        std::vector<std::uint64_t> c = clean;
        const std::uint64_t spike = 16;  // two TAP units
        c[at] -= spike;
        c.insert(c.begin() + static_cast<std::ptrdiff_t>(at), spike);
        const Result r = decode(c);
        ASSERT_EQ(r.files.size(), 1u);
        expectFile(r.files[0], e);
    }
}

INSTANTIATE_TEST_SUITE_P(TurboLoaders, EachFormat, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<TapeFormat>& info) {
                             return std::string(info.param.label);
                         });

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

TEST(TurboLoaders, ADropoutInARainbowArtsBlockCostsOnlyTheBytesItCovers)
{
    // The named variant's data begin after 255 pilot bytes, 11 sync bytes,
    // the name and 4 header bytes; the layout is chosen with bytes missing.
    for (const Dropout d : {Dropout{801, 3}, Dropout{2000, 9}}) {
        SCOPED_TRACE(d.first);
        expectDropoutCosts(rainbowArtsNamed, (255 + 11 + 3 + 4) * 8, d);
    }
}

// Rainbow Arts blocks whose first bytes read as more than one layout: the
// one whose check passes is kept, also where another one ends first; with
// a wrong check byte, the one the block's end agrees with.
struct RainbowCase {
    const char* label;
    std::vector<std::uint8_t> before;
    std::uint16_t start;
    std::size_t size;
    const char* name;
};

TEST(TurboLoaders, RainbowArtsLayoutIsTheOneItsCheckAndEndAgreeWith)
{
    const RainbowCase cases[] = {
        // 02 00 10 FF F0: read without the block number, start $0002 and
        // 240 bytes, which ends long before the block does.
        {"block number", {0x02}, 0x1000, 3841, ""},
        // 'K' 'A' '2' FF 20 F8 FD: read without the name, start $414B and
        // 206 bytes.
        {"name", {'K', 'A', '2'}, 0x20FF, 520, "KA2"},
        // A name of characters past $5F (as a PC tool writes ASCII).
        {"lower-case name", {'a', '-', 'b'}, 0x0801, 500, "a-b"},
        // 00 04 B3 FE: the plain layout; read after a block number, start
        // $B304, which no size read after it keeps within memory.
        {"nothing", {}, 0x0400, 333, ""},
    };
    for (const RainbowCase& c : cases) {
        for (const bool bad : {false, true}) {
            SCOPED_TRACE(c.label);
            SCOPED_TRACE(bad);
            Tape t;
            t.pause(0.5);
            Expected e = microloadWith(t, bad, 11, "Microload (Rainbow Arts)", c.before, c.start, c.size, 12);
            e.name = c.name;
            t.pause(0.5);
            const Result r = decode(t.cycles());
            ASSERT_EQ(r.files.size(), 1u);
            EXPECT_EQ(r.files[0].format, e.format);
            EXPECT_EQ(r.files[0].name, e.name);
            EXPECT_EQ(r.files[0].has_name, e.name.size() == 3);
            EXPECT_EQ(r.files[0].start, e.start);
            EXPECT_EQ(r.files[0].end, e.end);
            EXPECT_TRUE(r.files[0].data == e.data);
            EXPECT_STREQ(r.files[0].verdict(), bad ? "check failed" : "good");
        }
    }
}

// A Rainbow Arts block followed at once by the next block's pilot, no
// pause between: the first ends where its check passes, and the second
// still reads.
TEST(TurboLoaders, RainbowArtsBlocksBackToBack)
{
    Tape t;
    t.pause(0.5);
    const Expected a = rainbowArtsNumbered(t, false);
    const Expected b = rainbowArtsNamed(t, false);
    t.pause(0.5);
    const Result r = decode(t.cycles());
    ASSERT_EQ(r.files.size(), 2u);
    expectFile(r.files[0], a);
    expectFile(r.files[1], b);
}

// Ocean/Imagine's page that ends the block: $00, or $02 in one variant;
// either one first holds nothing, and is not taken as the loader's.
TEST(TurboLoaders, OceanEndsOnPageZeroOrTwo)
{
    for (const int end_page : {0x00, 0x02}) {
        SCOPED_TRACE(end_page);
        Tape t;
        t.pause(0.5);
        const Expected e = oceanOf(t, true, end_page);
        t.pause(0.5);
        const Result r = decode(t.cycles());
        ASSERT_EQ(r.files.size(), 1u);
        expectFile(r.files[0], e);
        // The block ends at its end page: the trailer of 500 0 bits after
        // it and the two pauses are not its pulses.
        EXPECT_EQ(r.files[0].pulses + 500 + 2, t.size());
    }
}

// An Ocean/Imagine block with the $AA flag whose first page ends in zeros:
// read after the $AA as Novaload, its name length, name, start, end and
// size would agree ($0100, $0000, $FF00); Novaload's first check byte does
// not, so it is Ocean's.
TEST(TurboLoaders, OceanPageOfZerosIsNoNovaloadHeader)
{
    Tape t;
    t.pause(0.5);
    const double z = 0x24, o = 0x56;
    for (int k = 0; k < 3200; ++k)
        t.bit(0, z, o);
    t.bit(1, z, o);
    t.byte(0xAA, z, o, false);
    std::vector<std::uint8_t> data(256, 0);
    for (std::size_t k = 0; k < 5; ++k)
        data[k] = static_cast<std::uint8_t>(0x41 + k);
    t.byte(0x08, z, o, false);
    for (const std::uint8_t b : data)
        t.byte(b, z, o, false);
    t.byte(0x00, z, o, false);
    for (int k = 0; k < 500; ++k)
        t.bit(0, z, o);
    t.pause(0.5);
    const Result r = decode(t.cycles());
    ASSERT_EQ(r.files.size(), 1u);
    expectFile(r.files[0], {"Ocean/Imagine", "", 0x0800, 0x0900, data, CheckVerdict::NoneInFormat});
}

// A Novaload block whose first check byte is wrong is still Novaload's,
// whole, with its check failed.
TEST(TurboLoaders, NovaloadWithAWrongFirstCheckByteFailsItsCheck)
{
    Tape t;
    t.pause(0.5);
    const Expected e = novaload(t, false);
    t.pause(0.5);
    // The first check byte's lowest bit: after the pause, 2500 pilot bits,
    // the sync bit, $AA and the header of 1 + 11 + 6 bytes.
    double& pulse = t.nominal_[1 + 2500 + 1 + 8 + (1 + 11 + 6) * 8];
    pulse = pulse == 0x24 * 8 ? 0x56 * 8 : 0x24 * 8;
    const Result r = decode(t.cycles());
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].format, "Novaload");
    EXPECT_FALSE(r.files[0].broken_off);
    EXPECT_TRUE(r.files[0].data == e.data);
    EXPECT_STREQ(r.files[0].verdict(), "check failed");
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

// The search passes over stretches of 32-bit pulses many at a time: pauses
// there of every length on and around the limit (a tenth of a second) and
// the highest powers of two, between blocks, inside noise and inside a
// pilot tone, are taken as the one-at-a-time reading takes them.
TEST(TurboLoaders, PausesAtTheLimitAsTheReferenceTakesThem)
{
    const auto limit = static_cast<std::uint64_t>(kClock / 10);
    std::vector<std::uint64_t> cycles;
    const auto add = [&cycles](const Tape& t) {
        const std::vector<std::uint64_t> c = t.cycles();
        cycles.insert(cycles.end(), c.begin(), c.end());
    };
    for (const std::uint64_t pause : {limit - 1, limit, limit + 1, std::uint64_t{65535}, std::uint64_t{65536},
                                      std::uint64_t{131071}, std::uint64_t{131072}}) {
        Tape block;
        freeload(block, false);
        add(block);
        cycles.push_back(pause);
        for (int k = 0; k < 200; ++k)  // noise, the pause in its middle
            cycles.push_back(8 * (20 + (k * 37) % 90));
        cycles.push_back(pause);
        for (int k = 0; k < 200; ++k)
            cycles.push_back(8 * (20 + (k * 53) % 90));
        for (int k = 0; k < 600; ++k)  // a tone, the pause in its middle
            cycles.push_back(k == 300 ? pause : 8 * 0x24);
        cycles.push_back(pause);
    }
    const std::vector<std::uint32_t> narrow(cycles.begin(), cycles.end());
    for (const std::size_t batch : {std::size_t{41}, std::size_t{777}, narrow.size()}) {
        SCOPED_TRACE(batch);
        TurboDecoder fast(kClock), reference(kClock, Paths::Reference);
        for (std::size_t i = 0; i < narrow.size(); i += batch) {
            const std::size_t n = std::min(batch, narrow.size() - i);
            fast.evenPulses(narrow.data() + i, 20 + i, 1, n);
            reference.evenPulses(narrow.data() + i, 20 + i, 1, n);
        }
        fast.finish();
        reference.finish();
        ASSERT_EQ(fast.files.size(), 7u);
        ASSERT_EQ(reference.files.size(), 7u);
        for (std::size_t k = 0; k < 7; ++k) {
            EXPECT_EQ(fast.files[k].data, reference.files[k].data);
            EXPECT_EQ(fast.files[k].at_seconds, reference.files[k].at_seconds);
            EXPECT_EQ(fast.files[k].end_seconds, reference.files[k].end_seconds);
        }
        EXPECT_EQ(fast.unknown.size(), reference.unknown.size());
        EXPECT_EQ(fast.recognition.total, reference.recognition.total);
        EXPECT_EQ(fast.recognition.pauses, reference.recognition.pauses);
        EXPECT_EQ(fast.recognition.loader, reference.recognition.loader);
        EXPECT_EQ(fast.recognition.unknown, reference.recognition.unknown);
        EXPECT_EQ(reference.recognition.pauses,
                  static_cast<std::uint64_t>(std::count_if(cycles.begin(), cycles.end(),
                                                           [limit](std::uint64_t c) { return c >= limit; })));
    }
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

TEST(TurboInInspection, ReadsTheRomFileAndTheTurboFiles)
{
    Tape t;
    t.pause(1);
    const Expected tt = turboTape(t, false);
    t.pause(0.5);
    const Expected nova = novaload(t, false);
    t.pause(0.5);
    const std::vector<std::uint8_t> image = romThenTurbo(t.cycles());
    Inspection in;
    in.feed(image.data(), image.size());
    in.finish();
    ASSERT_EQ(in.files.size(), 1u);
    EXPECT_TRUE(in.files[0].recovered());
    ASSERT_EQ(in.turbo_files.size(), 2u);
    EXPECT_EQ(in.turbo_files[0].name, tt.name);
    EXPECT_TRUE(in.turbo_files[0].data == tt.data);
    EXPECT_EQ(in.turbo_files[1].name, nova.name);
    EXPECT_TRUE(in.turbo_files[1].data == nova.data);
    EXPECT_TRUE(in.unknown_blocks.empty());
    EXPECT_EQ(in.status(), 0);
    // Nearly every wave is a loader's: the ROM file's, the turbo files'.
    const auto& r = in.recognized;
    EXPECT_EQ(r.rom + r.turbo + r.unknown + r.pauses + r.other, r.total);
    EXPECT_GT(r.rom, 0u);
    EXPECT_GT(r.turbo, 0u);
    EXPECT_GT(r.share(), 0.99);
}

TEST(TurboInInspection, AFailedCheckMakesTheStatusOne)
{
    Tape t;
    t.pause(1);
    freeload(t, true);
    t.pause(0.5);
    const std::vector<std::uint8_t> image = romThenTurbo(t.cycles());
    Inspection in;
    in.feed(image.data(), image.size());
    in.finish();
    ASSERT_EQ(in.turbo_files.size(), 1u);
    EXPECT_EQ(in.turbo_files[0].check, CheckVerdict::Failed);
    EXPECT_EQ(in.status(), 1);
}

}  // namespace
}  // namespace tapsmith::inspect
