// The turbo test tapes read by tapsmith-inspect: every format the generator
// writes, as dumps of full and of half waves and as TAP images, ideal and
// worn, must give back each file as it was written (format, name, start,
// end, bytes, a good check); a wrong check byte fails the check, and a
// dropout inside a file's data costs that file only the bytes it covers.
// The generator is written from the formats' descriptions apart from the
// decoder, so that each checks the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "image_of.h"
#include "inspection.h"
#include "rom_files.h"
#include "turbo_tape.h"

namespace tapsmith::tools::turbo {
namespace {

// A format as tapsmith-inspect reports it: the name of its format, how many
// characters of a file's name it keeps (0: it has none), whether it has a
// check byte, and whether it loads whole pages.
struct Expect {
    Format format;
    const char* reported;
    std::size_t name_len;
    bool checked;
    bool pages;
};
const Expect kExpect[] = {
    {Format::kTurboTape64, "Turbo Tape 64", 16, true, false},
    {Format::kFreeload, "Freeload", 0, true, false},
    {Format::kFreeload64, "Freeload", 0, true, false},
    {Format::kUsGold, "U.S. Gold", 16, true, false},
    {Format::kRasterload, "Rasterload", 0, true, false},
    {Format::kMicroload, "Microload", 0, true, false},
    {Format::kRainbowArts, "Microload (Rainbow Arts)", 3, true, false},
    {Format::kNovaload, "Novaload", 84, true, false},
    {Format::kNovaloadSpecial, "Novaload Special", 0, true, true},
    {Format::kOcean, "Ocean/Imagine", 0, false, true},
    {Format::kOceanAA, "Ocean/Imagine", 0, false, true},
    {Format::kActionReplay, "Action Replay turbo", 0, true, false},
    {Format::kActionReplaySuper, "Action Replay superturbo", 0, true, false},
};

// A file as written, and as it must read: a paged format loads whole pages
// from the start's, the last filled with $00.
struct Written {
    std::string name;
    std::uint16_t start;
    Bytes data;

    Bytes loaded(const Expect& e) const
    {
        if (!e.pages)
            return data;
        Bytes out;
        for (const Bytes& page : pagesOf(data))
            out.insert(out.end(), page.begin(), page.end());
        return out;
    }
    std::uint16_t loadedStart(const Expect& e) const
    {
        return e.pages ? static_cast<std::uint16_t>(start & 0xFF00) : start;
    }
};

// The two turbo files of every tape, after a boot file in the ROM's format.
Written firstFile() { return {"FIRST FILE", 0x0801, patternedBytes(700, 37, 1)}; }
Written secondFile() { return {"SECOND", 0x2000, patternedBytes(300, 11, 7)}; }

// The tape: a pause, the boot file, a pause, the two turbo files with a
// pause after each. `wrong_check` puts a wrong check byte in the first.
TurboTape tapeOf(const Expect& e, bool spread, bool wrong_check = false, const Bytes* first_data = nullptr)
{
    const Written a = firstFile(), b = secondFile();
    TurboOptions options;
    options.spread = spread;
    TurboOptions first = options;
    if (wrong_check)
        first.wrong_check = 0x5A;  // not what the first file's data sum to
    TurboTape tape;
    tape.addPause(0.5);
    tape.addRomFile("BOOT", 0x0801, basicProgram(0x0801));
    tape.addPause(1.0);
    tape.addTurboFile(e.format, a.name, a.start, first_data != nullptr ? *first_data : a.data, first);
    tape.addPause(1.0);
    tape.addTurboFile(e.format, b.name, b.start, b.data, options);
    tape.addPause(1.0);
    return tape;
}

std::string trimmed(std::string name)
{
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

void expectFile(const inspect::TurboFile& f, const Expect& e, const Written& w)
{
    EXPECT_EQ(f.format, e.reported);
    EXPECT_EQ(f.has_name, e.name_len != 0);
    EXPECT_EQ(trimmed(f.name), w.name.substr(0, e.name_len));
    EXPECT_EQ(f.start, w.loadedStart(e));
    const Bytes loaded = w.loaded(e);
    EXPECT_EQ(f.end, static_cast<std::uint16_t>(w.loadedStart(e) + loaded.size()));
    EXPECT_TRUE(f.data == loaded) << f.data.size() << " bytes read, " << loaded.size() << " written";
    EXPECT_EQ(f.crc, inspect::crc32(loaded));
}

void inspect(inspect::Inspection& in, const Bytes& input)
{
    in.feed(input.data(), input.size());
    in.finish();
}

// The inputs tapsmith makes of a tape: a dump of full or of half waves, or
// a TAP image of version 1 (the C=64 plays no version 2 as half waves:
// emulators play it as full waves, so such an image is judged unloadable,
// but its files still read).
struct Input {
    const char* label;
    Bytes (*make)(const TurboTape&, const Wear&);
    bool loads;
};
const Input kInputs[] = {
    {"dump", [](const TurboTape& t, const Wear& w) { return t.dump(w, 0x00); }, true},
    {"half-wave dump", [](const TurboTape& t, const Wear& w) { return t.dump(w, 0x20); }, true},
    {"TAP v1", [](const TurboTape& t, const Wear& w) { return t.image(w, 1); }, true},
    {"TAP v2", [](const TurboTape& t, const Wear& w) { return t.image(w, 2); }, false},
};

// How the tape was saved and played: ideal widths on a true deck, or
// widths spread over a saver's range on a moderately worn deck.
struct Playing {
    const char* label;
    bool spread;
    Wear wear;
};
Wear moderate(double unequal)
{
    Wear w;
    w.speed = 1.08;
    w.drift = -0.08;
    w.drift_seconds = 3;
    w.wow = 0.03;
    w.wow_hz = 2;
    w.jitter = 0.04;
    w.unequal = unequal;
    w.seed = 11;
    return w;
}
const Playing kPlayings[] = {
    {"ideal", false, {}},
    {"spread", true, {}},
    {"spread and worn", true, moderate(0.0)},
    {"spread, worn, halves unequal", true, moderate(0.4)},
};

struct Case {
    Expect format;
    Input input;
    Playing playing;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << infoOf(c.format.format).key << ", " << c.input.label << ", " << c.playing.label;
}
void PrintTo(const Expect& e, std::ostream* out) { *out << infoOf(e.format).key; }

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (const Expect& e : kExpect)
        for (const Input& i : kInputs)
            for (const Playing& p : kPlayings)
                cases.push_back({e, i, p});
    return cases;
}

std::string nameOf(const ::testing::TestParamInfo<Case>& info)
{
    std::string out = std::string(infoOf(info.param.format.format).key) + "_" + info.param.input.label + "_" +
                      info.param.playing.label;
    for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return out;
}

class EveryFormat : public ::testing::TestWithParam<Case> {};

TEST_P(EveryFormat, ReadsEveryFileAsWritten)
{
    const Case& c = GetParam();
    const TurboTape tape = tapeOf(c.format, c.playing.spread);
    inspect::Inspection in;
    inspect(in, c.input.make(tape, c.playing.wear));
    ASSERT_GE(in.files.size(), 1u);
    EXPECT_EQ(in.files[0].name.substr(0, 4), "BOOT");
    EXPECT_TRUE(in.files[0].recovered());
    ASSERT_EQ(in.turbo_files.size(), 2u);
    const Written written[] = {firstFile(), secondFile()};
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const inspect::TurboFile& f = in.turbo_files[k];
        expectFile(f, c.format, written[k]);
        EXPECT_STREQ(f.verdict(), "good");
        EXPECT_EQ(f.check, c.format.checked ? inspect::CheckVerdict::Good : inspect::CheckVerdict::NoneInFormat);
        EXPECT_TRUE(f.damaged.empty());
    }
    EXPECT_TRUE(in.unknown_blocks.empty());
}

INSTANTIATE_TEST_SUITE_P(Generated, EveryFormat, ::testing::ValuesIn(allCases()), nameOf);

// The turbo blocks are no ROM loader's blocks: the tape holds the boot
// file and the two turbo files, nothing else, and passes. (Here on true
// decks: dumps and version-1 images, ideal and spread widths.)
class NothingElse : public ::testing::TestWithParam<Case> {};

TEST_P(NothingElse, OnlyTheFilesWrittenAndTheTapePasses)
{
    const Case& c = GetParam();
    inspect::Inspection in;
    inspect(in, c.input.make(tapeOf(c.format, c.playing.spread), c.playing.wear));
    EXPECT_EQ(in.files.size(), 1u);
    EXPECT_EQ(in.turbo_files.size(), 2u);
    EXPECT_TRUE(in.unknown_blocks.empty());
    EXPECT_EQ(in.fileCount(), 3u);
    EXPECT_EQ(in.status(), 0);
}

std::vector<Case> trueDeckCases()
{
    std::vector<Case> cases;
    for (const Case& c : allCases())
        if (c.input.loads)
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Generated, NothingElse, ::testing::ValuesIn(trueDeckCases()), nameOf);

class EachFormat : public ::testing::TestWithParam<Expect> {};

std::string formatName(const ::testing::TestParamInfo<Expect>& info)
{
    std::string out = infoOf(info.param.format).key;
    std::replace(out.begin(), out.end(), '-', '_');
    return out;
}

// Jitter: every wave of a tape whose widths spread over a saver's range
// played up to 12 % longer or shorter, as a worn tape plays it. Both files
// read right from dumps of full and of half waves, with each of eight
// seeds. (An image rounds each wave to a TAP unit, which takes up most of
// Turbo Tape's margin at this jitter: there a pilot tone may break off.)
TEST_P(EachFormat, ReadsEveryFileWithTwelvePerCentJitter)
{
    const Expect& e = GetParam();
    const TurboTape tape = tapeOf(e, true);
    const Written written[] = {firstFile(), secondFile()};
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        for (const Input& input : kInputs) {
            if (input.label != std::string("dump") && input.label != std::string("half-wave dump"))
                continue;
            SCOPED_TRACE(input.label);
            SCOPED_TRACE(seed);
            Wear wear;
            wear.jitter = 0.12;
            wear.seed = seed;
            inspect::Inspection in;
            inspect(in, input.make(tape, wear));
            ASSERT_EQ(in.turbo_files.size(), 2u);
            for (std::size_t k = 0; k < 2; ++k) {
                expectFile(in.turbo_files[k], e, written[k]);
                EXPECT_STREQ(in.turbo_files[k].verdict(), "good");
            }
        }
    }
}

// A check byte that does not sum the data fails the file, and only it.
class EachCheckedFormat : public ::testing::TestWithParam<Expect> {};

TEST_P(EachCheckedFormat, AWrongCheckByteFailsTheFile)
{
    const Expect& e = GetParam();
    inspect::Inspection in;
    inspect(in, tapeOf(e, false, true).dump());
    ASSERT_EQ(in.turbo_files.size(), 2u);
    const inspect::TurboFile& f = in.turbo_files[0];
    expectFile(f, e, firstFile());
    EXPECT_EQ(f.check, inspect::CheckVerdict::Failed);
    EXPECT_STREQ(f.verdict(), "check failed");
    EXPECT_STREQ(in.turbo_files[1].verdict(), "good");
    EXPECT_EQ(in.status(), 1);
}

// Where data byte `at` of the first turbo file begins among the tape's
// waves: the first wave that differs when that byte and the next are
// inverted (the pair keeps an XOR of the data, which Action Replay writes
// before it).
std::size_t waveOfByte(const Expect& e, std::size_t at)
{
    Bytes changed = firstFile().data;
    changed[at] ^= 0xFF;
    changed[at + 1] ^= 0xFF;
    const TurboTape tape = tapeOf(e, false), other = tapeOf(e, false, false, &changed);
    const std::vector<Wave>& plain = tape.waves();
    const std::vector<Wave>& moved = other.waves();
    std::size_t k = 0;
    while (k < plain.size() && k < moved.size() && plain[k].cycles == moved[k].cycles)
        ++k;
    return k;
}

// The waves as a dump holds them, with `count` waves from `first` on
// played as one, as a dropout leaves them.
Bytes droppedOut(const TurboTape& tape, std::size_t first, std::size_t count, std::uint8_t machine_event)
{
    std::vector<double> pulses = tape.pulses();
    for (std::size_t k = 1; k < count; ++k)
        pulses[first] += pulses[first + k];
    pulses.erase(pulses.begin() + static_cast<std::ptrdiff_t>(first + 1),
                 pulses.begin() + static_cast<std::ptrdiff_t>(first + count));
    DumpBuilder dump(machine_event, 0);
    for (double cycles : pulses)
        dump.pulse(static_cast<std::uint64_t>(std::llround(cycles * kTicksPerSecond / kPalCycles)));
    return dump.bytes();
}

// A dropout inside the first file's data: that file is damaged and names
// the bytes the dropout covers, its other bytes read right, and the boot
// file and the second file stay good.
struct Dropout {
    std::size_t byte;  // the data byte it begins in
    int bit;           // its first wave's bit in that byte
    std::size_t waves;
};
const Dropout kDropouts[] = {{100, 2, 3}, {300, 6, 4}, {650, 5, 9}};

void expectDropoutsCostOnlyTheirBytes(const Expect& e, bool spread, const std::vector<Dropout>& dropouts)
{
    const TurboTape tape = tapeOf(e, spread);
    for (const Dropout& d : dropouts) {
        for (std::uint8_t machine_event : {0x00, 0x20}) {
            SCOPED_TRACE(d.byte);
            SCOPED_TRACE(machine_event);
            const std::size_t first = waveOfByte(e, d.byte) + static_cast<std::size_t>(d.bit);
            ASSERT_LT(first + d.waves, tape.waves().size());
            inspect::Inspection in;
            inspect(in, droppedOut(tape, first, d.waves, machine_event));
            ASSERT_EQ(in.files.size(), 1u);
            EXPECT_TRUE(in.files[0].recovered());
            ASSERT_EQ(in.turbo_files.size(), 2u);
            const inspect::TurboFile& f = in.turbo_files[0];
            std::vector<std::size_t> covered;
            for (std::size_t k = d.byte; k <= d.byte + (static_cast<std::size_t>(d.bit) + d.waves - 1) / 8; ++k)
                covered.push_back(k);
            EXPECT_EQ(f.damaged, covered);
            EXPECT_STREQ(f.verdict(), "damaged");
            EXPECT_FALSE(f.broken_off);
            const Bytes loaded = firstFile().loaded(e);
            ASSERT_EQ(f.data.size(), loaded.size());
            for (std::size_t k = 0; k < loaded.size(); ++k) {
                if (std::find(covered.begin(), covered.end(), k) == covered.end()) {
                    EXPECT_EQ(f.data[k], loaded[k]) << "byte " << k;
                }
            }
            expectFile(in.turbo_files[1], e, secondFile());
            EXPECT_STREQ(in.turbo_files[1].verdict(), "good");
            EXPECT_EQ(in.status(), 1);
        }
    }
}

TEST_P(EachFormat, ADropoutCostsOnlyTheBytesItCovers)
{
    expectDropoutsCostOnlyTheirBytes(GetParam(), false, {std::begin(kDropouts), std::end(kDropouts)});
}

// Two pulses merged into one last about as long as one long pulse: two
// long ones (bits 3 and 4 of byte 108, $9D, are 1 in either bit order), a
// short and a long one across two bytes (400 and 401), sixteen from bit 1
// of byte 520 on, and two short ones (byte 103, $E4); the widths spread
// over a saver's range. Two short pulses merged are told from a long one
// by their length where that differs by more than the saver's range: not
// in Microload's widths (twice $1C against $36), and not in Novaload's,
// whose trailer of bits 0 hides the bit missing at the block's end.
TEST_P(EachFormat, AShortDropoutCostsOnlyTheBytesItCovers)
{
    const Expect& e = GetParam();
    std::vector<Dropout> dropouts = {{108, 3, 2}, {400, 7, 2}, {520, 1, 16}};
    const Format f = e.format;
    if (f != Format::kMicroload && f != Format::kRainbowArts && f != Format::kNovaload &&
        f != Format::kNovaloadSpecial)
        dropouts.push_back({103, 3, 2});
    expectDropoutsCostOnlyTheirBytes(e, true, dropouts);
}

// A fault in a pilot tone: a spike of 15 us that cuts a wave in two, or a
// short dropout that plays three waves as one, at a place in the pilot:
// `share` of the way in, or `before` waves before its end (the sync).
enum class PilotFault { Spike, Dropout };
struct PilotPlace {
    const char* label;
    double share;
    std::size_t before;
};
const PilotPlace kPilotPlaces[] = {
    {"its start", 0.0, 0},          {"a third in", 1.0 / 3, 0},         {"its middle", 0.5, 0},
    {"two thirds in", 2.0 / 3, 0},  {"12 waves before the sync", 0, 12}, {"4 waves before", 0, 4},
    {"3 waves before", 0, 3},       {"its last wave", 0, 1},
};

// The waves of the worn tape as a dump, with a fault at wave `at`: a
// spike of 15 us that cuts it in two (merged 0), or a dropout that plays
// `merged` waves from it on as one.
Bytes withFault(const TurboTape& tape, const Wear& wear, std::size_t at, std::size_t merged, std::uint8_t machine_event)
{
    std::vector<double> pulses = tape.pulses(wear);
    const auto from = pulses.begin() + static_cast<std::ptrdiff_t>(at);
    if (merged == 0) {
        const double spike = 15e-6 * kPalCycles;
        pulses[at] -= spike;
        pulses.insert(from, spike);
    } else {
        for (std::size_t k = 1; k < merged; ++k)
            pulses[at] += pulses[at + k];
        pulses.erase(from + 1, from + static_cast<std::ptrdiff_t>(merged));
    }
    DumpBuilder dump(machine_event, 0);
    for (double cycles : pulses)
        dump.pulse(static_cast<std::uint64_t>(std::llround(cycles * kTicksPerSecond / kPalCycles)));
    return dump.bytes();
}

// A reader counts on through a fault in a pilot tone: wherever it lies in
// the first file's pilots (the sync left whole), that file reads whole
// with a good check, and so do the boot file and the second file, and
// nothing else is found; ideal, and with spread widths on a worn deck,
// from dumps of full and of half waves. The fault's waves are the file's,
// as its pilot's are.
TEST_P(EachFormat, AFaultInThePilotCostsNothing)
{
    const Expect& e = GetParam();
    for (const Playing& playing : {kPlayings[0], kPlayings[2]}) {
        const TurboTape tape = tapeOf(e, playing.spread);
        const std::size_t pilots = e.format == Format::kTurboTape64 ? 2 : 1;
        ASSERT_EQ(tape.pilots().size(), 2 * pilots);
        for (std::size_t p = 0; p < pilots; ++p) {
            const TurboTape::Pilot& pilot = tape.pilots()[p];
            ASSERT_GE(pilot.waves, 256u);
            for (const PilotPlace& place : kPilotPlaces) {
                for (const PilotFault fault : {PilotFault::Spike, PilotFault::Dropout}) {
                    const bool spike = fault == PilotFault::Spike;
                    const std::size_t into = place.before != 0
                                                 ? pilot.waves - place.before
                                                 : static_cast<std::size_t>(place.share * static_cast<double>(pilot.waves));
                    // A dropout's three waves all of the pilot.
                    const std::size_t at = pilot.first + std::min(into, pilot.waves - (spike ? 1 : 3));
                    for (std::uint8_t machine_event : {0x00, 0x20}) {
                        inspect::Inspection whole;
                        inspect(whole, withFault(tape, playing.wear, 0, 1, machine_event));
                        SCOPED_TRACE(::testing::Message()
                                     << playing.label << ", pilot " << p << ", " << (spike ? "spike" : "dropout")
                                     << " at " << place.label << " (wave " << at << ")"
                                     << (machine_event != 0 ? ", half waves" : ""));
                        inspect::Inspection in;
                        inspect(in, withFault(tape, playing.wear, at, spike ? 0 : 3, machine_event));
                        EXPECT_EQ(in.files.size(), 1u);
                        EXPECT_TRUE(!in.files.empty() && in.files[0].recovered());
                        EXPECT_TRUE(in.unknown_blocks.empty());
                        if (in.turbo_files.size() != 2) {
                            ADD_FAILURE() << in.turbo_files.size() << " turbo files read";
                            continue;
                        }
                        const Written written[] = {firstFile(), secondFile()};
                        for (std::size_t k = 0; k < 2; ++k) {
                            expectFile(in.turbo_files[k], e, written[k]);
                            EXPECT_STREQ(in.turbo_files[k].verdict(), "good");
                            EXPECT_EQ(in.turbo_files[k].check,
                                      e.checked ? inspect::CheckVerdict::Good : inspect::CheckVerdict::NoneInFormat);
                        }
                        EXPECT_EQ(in.status(), 0);
                        // (At the pilot's first wave, a fault comes before its tone.)
                        if (into != 0 && whole.turbo_files.size() == 2) {
                            EXPECT_EQ(in.turbo_files[0].pulses + (spike ? 0 : 2),
                                      whole.turbo_files[0].pulses + (spike ? 1 : 0));
                        }
                        EXPECT_EQ(in.recognized.unknown, 0u);
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, EachFormat, ::testing::ValuesIn(kExpect), formatName);

// Sixteen waves merged in Novaload's widths last about as long as thirteen
// with two long pulses more: the check bytes after the dropout count its
// bits where its length cannot (Novaload's between the later parts of the
// data; Novaload Special's after every page, and the page $00 that ends
// the block also after the last).
TEST(Novaload, ALongDropoutIsCountedByTheChecksAfterIt)
{
    const struct {
        Format format;
        std::vector<Dropout> dropouts;
    } cases[] = {
        {Format::kNovaload, {{40, 0, 16}, {100, 2, 16}, {200, 5, 16}, {300, 3, 16}}},
        {Format::kNovaloadSpecial, {{40, 0, 16}, {300, 3, 16}, {600, 2, 16}, {650, 5, 16}}},
    };
    for (const auto& c : cases) {
        const Expect& e = *std::find_if(std::begin(kExpect), std::end(kExpect),
                                        [&c](const Expect& x) { return x.format == c.format; });
        SCOPED_TRACE(e.reported);
        expectDropoutsCostOnlyTheirBytes(e, true, c.dropouts);
    }
}

// The ROM loader's pilot tones go on past a fault as a turbo pilot does,
// and end at their marker (a long and a medium wave): a fault at a pilot's
// end or in the byte after its marker makes no turbo block of the ROM
// loader's, nor an unknown one, and the ROM file reads.
TEST(RomPilot, AFaultNearItsEndMakesNoTurboBlock)
{
    TurboTape tape;
    tape.addPause(0.5);
    tape.addRomFile("BOOT", 0x0801, patternedBytes(2000, 37, 1));
    tape.addPause(0.5);
    // The markers: a wave half as long again as the 32 before it, which
    // are alike.
    const std::vector<Wave>& waves = tape.waves();
    std::vector<std::size_t> markers;
    for (std::size_t k = 33; k < waves.size(); ++k) {
        bool tone = true;
        for (std::size_t j = k - 32; j < k && tone; ++j)
            tone = !waves[j].pause && std::fabs(waves[j].cycles / waves[k - 1].cycles - 1) < 0.1;
        if (tone && !waves[k].pause && waves[k].cycles > 1.5 * waves[k - 1].cycles)
            markers.push_back(k);
    }
    ASSERT_EQ(markers.size(), 4u);  // the header, the data, each twice
    const struct {
        const char* what;
        long from;  // waves after the marker
        std::size_t merged;
    } faults[] = {
        {"a spike in the pilot's last wave", -1, 0},   {"a spike in its tenth last", -10, 0},
        {"its last four waves as one", -4, 4},          {"three of its last four as one", -4, 3},
        {"three waves of the byte after the marker as one", 3, 3},
        {"a spike in the byte after the marker", 3, 0},
    };
    for (const std::size_t marker : markers)
        for (const auto& f : faults)
            for (std::uint8_t machine_event : {0x00, 0x20}) {
                SCOPED_TRACE(::testing::Message() << "marker at wave " << marker << ", " << f.what
                                                  << (machine_event != 0 ? ", half waves" : ""));
                inspect::Inspection in;
                inspect(in, withFault(tape, {}, static_cast<std::size_t>(static_cast<long>(marker) + f.from), f.merged,
                                      machine_event));
                ASSERT_EQ(in.files.size(), 1u);
                EXPECT_TRUE(in.files[0].recovered());
                EXPECT_TRUE(in.turbo_files.empty());
                EXPECT_TRUE(in.unknown_blocks.empty());
            }
}

std::vector<Expect> checkedFormats()
{
    std::vector<Expect> out;
    for (const Expect& e : kExpect)
        if (e.checked)
            out.push_back(e);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Generated, EachCheckedFormat, ::testing::ValuesIn(checkedFormats()), formatName);

// The tape a new user makes: a ROM file, then two files saved by a
// cartridge's Turbo Tape saver, read from every input, ideal and worn.
TEST(RomAndTwoTurboTape64, EveryFileReadsFromEveryInput)
{
    const Written a = {"FIRST", 0x0801, patternedBytes(300, 37, 1)};
    const Written b = {"SECOND", 0x1000, patternedBytes(900, 11, 7)};
    const TurboTape tape = romAndTwoTurboTape64(a.data, b.data);
    for (const Input& input : kInputs) {
        for (const Wear& wear : {Wear{}, moderate(0.4)}) {
            SCOPED_TRACE(input.label);
            SCOPED_TRACE(wear.any());
            inspect::Inspection in;
            inspect(in, input.make(tape, wear));
            ASSERT_EQ(in.files.size(), 1u);
            EXPECT_TRUE(in.files[0].recovered());
            EXPECT_EQ(in.files[0].name.substr(0, 8), "TAPSMITH");
            ASSERT_EQ(in.turbo_files.size(), 2u);
            expectFile(in.turbo_files[0], kExpect[0], a);
            expectFile(in.turbo_files[1], kExpect[0], b);
            for (const inspect::TurboFile& f : in.turbo_files) {
                EXPECT_STREQ(f.verdict(), "good");
                EXPECT_EQ(f.type, 2);
            }
            EXPECT_EQ(in.status(), input.loads ? 0 : 1);
        }
    }
}

}  // namespace
}  // namespace tapsmith::tools::turbo
