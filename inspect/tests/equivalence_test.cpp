// The fast reader and the plain reference read every tape alike, above all
// where they could differ: tapes worn well past what reads (jitter, unequal
// half-waves, spikes, dropouts), from dumps of full and of half waves and
// from images of every version, in blocks of every size. And the fault a
// burst of spikes once caused: the intact repeat gives the file back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "image_of.h"
#include "inspection.h"
#include "kernal_tape.h"
#include "report.h"
#include "rom_reference.h"
#include "saved_program.h"
#include "turbo_tape.h"

namespace tapsmith::inspect {
namespace {

// A helper that does each job at once, as a second thread would in turn.
class AtOnce final : public Helper {
public:
    void start(void (*work)(void*), void* context) override { work(context); }
    void wait() override {}
};

// A version-0 image of a version-1 one: a long-pulse record becomes a 0,
// whose length is lost.
Bytes version0(const Bytes& v1)
{
    Bytes image(v1.begin(), v1.begin() + 20);
    image[12] = 0;
    for (std::size_t i = 20; i < v1.size(); i += v1[i] == 0 ? 4 : 1)
        image.push_back(v1[i]);
    const auto size = static_cast<std::uint32_t>(image.size() - 20);
    for (int k = 0; k < 4; ++k)
        image[16 + k] = static_cast<std::uint8_t>(size >> (8 * k));
    return image;
}

// Every input the converter and the generator make of one dump.
std::vector<std::pair<std::string, Bytes>> inputsOf(const Bytes& dump, bool half)
{
    const Bytes v1 = tools::imageOf(dump, true);
    std::vector<std::pair<std::string, Bytes>> inputs = {{half ? "half-wave dump" : "full-wave dump", dump},
                                                         {"v1 image", v1}};
    if (half)
        inputs.push_back({"v2 image", tools::imageOf(dump, false)});
    else
        inputs.push_back({"v0 image", version0(v1)});
    return inputs;
}

// Everything the program would print of a tape, as text and as JSON.
std::string reportOf(const Bytes& bytes, Paths paths, std::size_t block, bool writable, bool helped)
{
    AtOnce helper;
    Inspection in(helped ? &helper : nullptr, paths);
    Bytes copy = bytes;  // for the blocks it may write over
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        const std::size_t n = std::min(block, bytes.size() - at);
        if (writable)
            in.feedWritable(copy.data() + at, n);
        else
            in.feed(bytes.data() + at, n);
    }
    in.finish();
    return textReport("tape", in) + jsonReport("tape", in) + "status " + std::to_string(in.status());
}

// Where two reports part: the first line that differs, in each.
std::string firstDifference(const std::string& fast, const std::string& reference)
{
    std::size_t line = 1, start = 0;
    for (std::size_t i = 0; i < fast.size() && i < reference.size() && fast[i] == reference[i]; ++i)
        if (fast[i] == '\n') {
            ++line;
            start = i + 1;
        }
    const auto lineAt = [start](const std::string& text) {
        const std::size_t end = text.find('\n', start);
        return text.substr(start, std::min<std::size_t>(end == std::string::npos ? text.size() : end, start + 300) - start);
    };
    return "line " + std::to_string(line) + "\n  fast:      " + lineAt(fast) + "\n  reference: " + lineAt(reference);
}

// Every input of `dump` read along the fast paths in blocks of every size
// gives the reference's report, byte for byte.
void expectFastAsReference(const Bytes& dump, bool half)
{
    for (const auto& [what, bytes] : inputsOf(dump, half)) {
        SCOPED_TRACE(what);
        ASSERT_GT(bytes.size(), 20u);
        const std::string reference = reportOf(bytes, Paths::Reference, bytes.size(), false, false);
        const struct {
            std::size_t block;
            bool writable, helped;
        } ways[] = {{1 << 20, false, false}, {1 << 20, true, true}, {4099, true, false}, {61, false, true}};
        for (const auto& way : ways) {
            const std::string fast = reportOf(bytes, Paths::Fast, way.block, way.writable, way.helped);
            EXPECT_TRUE(fast == reference) << "blocks of " << way.block << (way.writable ? ", written over" : "")
                                           << (way.helped ? ", helped" : "") << ": the reports part at "
                                           << firstDifference(fast, reference);
        }
    }
}

struct Worn {
    const char* what;
    tools::Wear wear;
};

tools::Wear wearOf(double jitter, double unequal, double spikes, double dropouts, double wow = 0, double speed = 1)
{
    tools::Wear w;
    w.jitter = jitter;
    w.unequal = unequal;
    w.spikes = spikes;
    w.dropouts = dropouts;
    w.wow = wow;
    w.wow_hz = 3;
    w.speed = speed;
    return w;
}

// Wear from what reads well to what reads not at all, each kind alone and
// together: the waves then lie near every limit the readers compare with.
const Worn kWorn[] = {
    {"jitter 16 %", wearOf(0.16, 0, 0, 0)},
    {"jitter 22 %", wearOf(0.22, 0, 0, 0)},
    {"jitter 30 %", wearOf(0.30, 0, 0, 0)},
    {"halves unequal by 50 %, jitter 10 %", wearOf(0.10, 0.5, 0, 0)},
    {"halves unequal by 70 %, jitter 20 %", wearOf(0.20, 0.7, 0, 0)},
    {"spikes, 30 in 10000 waves", wearOf(0.05, 0, 30, 0)},
    {"dropouts, 20 in 10000 waves", wearOf(0.05, 0, 0, 20)},
    {"wow 15 % and 20 % fast", wearOf(0.08, 0, 0, 0, 0.15, 1.2)},
    {"all at once", wearOf(0.18, 0.5, 10, 5, 0.08, 0.9)},
};

TEST(Equivalence, WornTapesReadAlikeAlongBothPaths)
{
    const Bytes program = tools::patternedBytes(700, 29, 11);
    for (const Worn& worn : kWorn)
        for (std::uint32_t seed : {3u, 8u})
            for (std::uint8_t machine_event : {0x00, 0x01, 0x02, 0x20, 0x21, 0x22}) {
                SCOPED_TRACE(::testing::Message() << worn.what << ", seed " << seed << ", machine/event " << std::hex
                                                  << int(machine_event));
                tools::Wear wear = worn.wear;
                wear.seed = seed;
                const Bytes dump = savedProgram(machine_event, 0, {}, nullptr, wear, program);
                expectFastAsReference(dump, (machine_event & 0x20) != 0);
            }
}

// The garbled dropouts and long spikes of the generator's harshest deck.
TEST(Equivalence, GarbledDropoutsAndLongSpikes)
{
    const Bytes program = tools::patternedBytes(500, 3, 1);
    for (std::uint8_t machine_event : {0x00, 0x02, 0x21}) {
        SCOPED_TRACE(::testing::Message() << "machine/event " << std::hex << int(machine_event));
        tools::Wear wear = wearOf(0.12, 0.3, 40, 20);
        wear.garbled = true;
        wear.dropout_waves = 6;
        wear.spike_seconds = 60e-6;
        wear.seed = 21;
        expectFastAsReference(savedProgram(machine_event, 0, {}, nullptr, wear, program), (machine_event & 0x20) != 0);
    }
}

// A turbo tape as a dump with faults in every pilot tone: a spike of 15 us
// cutting a wave in two and a dropout playing three waves as one, in turn
// (`spike_first`), at the pilot's fifth wave, its middle and four waves
// before its end.
Bytes withPilotFaults(const tools::turbo::TurboTape& tape, bool spike_first, std::uint8_t machine_event)
{
    std::vector<std::pair<std::size_t, bool>> faults;  // the first wave, a spike
    for (const tools::turbo::TurboTape::Pilot& pilot : tape.pilots()) {
        const std::size_t places[] = {pilot.first + 4, pilot.first + pilot.waves / 2, pilot.first + pilot.waves - 4};
        for (std::size_t k = 0; k < 3; ++k)
            faults.push_back({places[k], (k % 2 == 0) == spike_first});
    }
    std::vector<double> pulses = tape.pulses();
    // From the last on, so that each stays at its wave.
    for (auto f = faults.rbegin(); f != faults.rend(); ++f) {
        const auto at = static_cast<std::ptrdiff_t>(f->first);
        if (f->second) {
            const double spike = 15e-6 * tools::kPalCycles;
            pulses[f->first] -= spike;
            pulses.insert(pulses.begin() + at, spike);
        } else {
            pulses[f->first] += pulses[f->first + 1] + pulses[f->first + 2];
            pulses.erase(pulses.begin() + at + 1, pulses.begin() + at + 3);
        }
    }
    tools::DumpBuilder dump(machine_event, 0);
    for (const double cycles : pulses)
        dump.pulse(static_cast<std::uint64_t>(std::llround(cycles * tools::kTicksPerSecond / tools::kPalCycles)));
    return dump.bytes();
}

// The turbo loaders' batch loops (the search that passes over five groups
// of pulses at once, the block's bits read in a loop of their own) against
// their pulse-by-pulse reading: every format, two files with a pause
// between, clean, worn up to and past what reads, and with faults in the
// pilot tones, and a ROM file before two turbo files.
TEST(Equivalence, TurboTapesReadAlikeAlongBothPaths)
{
    const Bytes program = tools::patternedBytes(600, 37, 1);
    const struct {
        const char* what;
        tools::Wear wear;
    } worn[] = {
        {"clean", {}},
        {"jitter 12 %, wow 6 %", wearOf(0.12, 0, 0, 0, 0.06, 1.1)},
        {"jitter 25 %, halves unequal by 90 %", wearOf(0.25, 0.9, 0, 0)},
        {"spikes and dropouts", wearOf(0.05, 0, 20, 8)},
    };
    for (const tools::turbo::FormatInfo& info : tools::turbo::kFormats) {
        tools::turbo::TurboTape tape;
        tape.addPause(0.3);
        tape.addTurboFile(info.format, "FIRST", 0x0801, program);
        tape.addPause(1.0);
        tape.addTurboFile(info.format, "SECOND", 0x1000, program);
        tape.addPause(0.5);
        for (const auto& w : worn)
            for (std::uint8_t machine_event : {0x00, 0x20}) {
                SCOPED_TRACE(::testing::Message() << info.key << ", " << w.what << ", machine/event " << std::hex
                                                  << int(machine_event));
                expectFastAsReference(tape.dump(w.wear, machine_event), machine_event == 0x20);
            }
        for (const bool spike_first : {true, false})
            for (std::uint8_t machine_event : {0x00, 0x20}) {
                SCOPED_TRACE(::testing::Message() << info.key << ", faults in the pilots, "
                                                  << (spike_first ? "a spike first" : "a dropout first")
                                                  << ", machine/event " << std::hex << int(machine_event));
                expectFastAsReference(withPilotFaults(tape, spike_first, machine_event), machine_event == 0x20);
            }
    }
    const tools::turbo::TurboTape mixed = tools::turbo::romAndTwoTurboTape64(program, tools::patternedBytes(300, 11, 7));
    for (const auto& w : worn) {
        SCOPED_TRACE(::testing::Message() << "a ROM file and two Turbo Tape files, " << w.what);
        expectFastAsReference(mixed.dump(w.wear, 0x00), false);
    }
}

// Where a burst of spikes falls: in a program's first copy or its repeat,
// or in a header's first copy.
struct Burst {
    const char* what;
    bool header;
    int copy;
    tools::SpikeBurst spikes;
};
const Burst kBursts[] = {
    {"6 spikes in a byte of the program's first copy", false, 0, {120, 6}},
    {"5 spikes in a byte of the program's first copy", false, 0, {7, 5}},
    {"4 spikes in a byte of the header's first copy", true, 0, {40, 4}},
    {"6 spikes in a byte of the program's repeat", false, 1, {300, 6}},
};

Damage damageOf(const Burst& burst)
{
    Damage damage;
    (burst.header ? damage.header_spikes : damage.data_spikes)[burst.copy] = burst.spikes;
    return damage;
}

// The KERNAL notes the bytes of the first copy that did not read and takes
// them from the repeat: after a burst of spikes in one byte, the reading
// finds its way back into the copy, the copy ends at its trailer, and the
// repeat is read whole. The file comes back, from the dump and its images,
// on every machine.
TEST(SpikeBursts, TheIntactRepeatGivesTheFileBack)
{
    const Bytes program = tools::patternedBytes(1000, 37, 5);
    Bytes contents = {0x01, 0x08};
    contents.insert(contents.end(), program.begin(), program.end());
    for (const Burst& burst : kBursts)
        for (std::uint8_t machine_event : {0x00, 0x01, 0x02, 0x20, 0x21, 0x22}) {
            SCOPED_TRACE(::testing::Message() << burst.what << ", machine/event " << std::hex << int(machine_event));
            const bool half = (machine_event & 0x20) != 0;
            const Bytes dump = savedProgram(machine_event, 0, damageOf(burst), nullptr, {}, program);
            for (const auto& [what, bytes] : inputsOf(dump, half)) {
                SCOPED_TRACE(what);
                Inspection in;
                in.feed(bytes.data(), bytes.size());
                in.finish();
                ASSERT_EQ(in.files.size(), 1u);
                const RomFile& file = in.files[0];
                EXPECT_TRUE(file.has_header);
                EXPECT_EQ(file.name, "TAPSMITH");
                ASSERT_EQ(file.data.size(), 1u);
                const RomBlock& block = burst.header ? file.header : file.data[0];
                const CopyCheck& spiked = block.copies[burst.copy];
                const CopyCheck& other = block.copies[1 - burst.copy];
                EXPECT_TRUE(other.good());
                EXPECT_TRUE(spiked.found);
                EXPECT_TRUE(spiked.countdown_ok);
                // Back in step after the byte the spikes fell in.
                EXPECT_GE(spiked.failed_bytes, burst.copy == 0 ? 1u : 0u);
                EXPECT_LE(spiked.failed_bytes, 2u);
                EXPECT_EQ(spiked.extra_bytes, 0u);
                EXPECT_TRUE(block.machine_loads);
                EXPECT_TRUE(file.machineLoads());
                EXPECT_EQ(file.contents(), contents);
                // Emulators load nothing from a C64's or VIC-20's version-2 image.
                const bool v2_c64 = what == "v2 image" && (machine_event & 0x0F) != 2;
                EXPECT_EQ(in.status(), v2_c64 ? 1 : 0);
            }
        }
}

TEST(SpikeBursts, ReadAlikeAlongBothPaths)
{
    const Bytes program = tools::patternedBytes(400, 37, 5);
    for (const Burst& burst : kBursts)
        for (std::uint8_t machine_event : {0x00, 0x01, 0x02, 0x20, 0x21, 0x22}) {
            SCOPED_TRACE(::testing::Message() << burst.what << ", machine/event " << std::hex << int(machine_event));
            tools::Wear wear = wearOf(0.1, 0.2, 0, 0);
            wear.seed = 4;
            for (const tools::Wear& w : {tools::Wear{}, wear})
                expectFastAsReference(savedProgram(machine_event, 0, damageOf(burst), nullptr, w, program),
                                      (machine_event & 0x20) != 0);
        }
}

}  // namespace
}  // namespace tapsmith::inspect

namespace tapsmith::inspect {
namespace {

// Waves of exact lengths, straight to both readers: a pilot tone of
// 400-cycle pulses (so the spike limit is exactly 200), a copy whose bytes
// hold a burst of waves on, below and above that limit, its end, a trailer
// and a repeat. The two must find the same copies, in batches of any size.
std::vector<std::uint64_t> wavesAround(std::uint64_t burst, std::vector<std::uint64_t> tone = {})
{
    const std::uint64_t s = 400, m = 550, l = 716;
    std::vector<std::uint64_t> waves = tone.empty() ? std::vector<std::uint64_t>(200, s) : std::move(tone);
    const auto byte = [&](std::uint8_t value, bool with_burst) {
        waves.insert(waves.end(), {l, m});
        int parity = 1;
        for (int bit = 0; bit < 9; ++bit) {
            const int one = bit < 8 ? (value >> bit) & 1 : parity;
            parity ^= bit < 8 ? one : 0;
            waves.insert(waves.end(), {one ? m : s, one ? s : m});
            if (with_burst && bit < 6)
                waves.insert(waves.end(), {burst, burst});  // counted, enough to drag the speed down
        }
    };
    for (int copy = 0; copy < 2; ++copy) {
        for (std::uint8_t sync = 9; sync >= 1; --sync)
            byte(static_cast<std::uint8_t>((copy == 0 ? 0x80 : 0) | sync), false);
        for (int i = 0; i < 60; ++i)
            byte(static_cast<std::uint8_t>(i * 7), copy == 0 && i == 20);
        byte(0x5A, false);
        waves.insert(waves.end(), {l, s});
        waves.insert(waves.end(), 80, s);
    }
    waves.push_back(400000);  // a pause
    return waves;
}

// The copies a reader finds, as text; the waves handed over in batches, as
// 64-bit pulses with their offsets or as 32-bit ones evenly spaced.
std::string copiesOf(RomReader& reader, const std::vector<std::uint64_t>& waves, std::size_t batch, bool even = false)
{
    std::vector<std::uint64_t> offsets(waves.size());
    for (std::size_t i = 0; i < waves.size(); ++i)
        offsets[i] = 2 * i;
    const std::vector<std::uint32_t> narrow(waves.begin(), waves.end());
    for (std::size_t at = 0; at < waves.size(); at += batch) {
        const std::size_t n = std::min(batch, waves.size() - at);
        if (even)
            reader.evenPulses(narrow.data() + at, 2 * at, 2, n);
        else
            reader.pulses(waves.data() + at, offsets.data() + at, n);
    }
    reader.finish();
    std::string text = "other " + std::to_string(reader.other_waves) + "\n";
    for (const BlockCopy& c : reader.copies) {
        text += std::to_string(c.offset) + " " + std::to_string(c.pilot_waves) + " " + std::to_string(c.short_cycles) +
                " " + (c.end_marker ? "end" : "-");
        for (std::int16_t b : c.bytes)
            text += " " + std::to_string(b);
        text += "\n";
    }
    text += "classes";
    for (const std::uint64_t n : reader.copy_histogram)
        text += " " + std::to_string(n);
    return text;
}

TEST(Equivalence, WavesOnTheSpikeLimit)
{
    for (const std::uint64_t burst : {150u, 199u, 200u, 201u}) {
        SCOPED_TRACE(burst);
        const std::vector<std::uint64_t> waves = wavesAround(burst);
        RomReference reference(Machine::C64, 985248);
        const std::string expected = copiesOf(reference, waves, waves.size());
        // Spikes leave the speed alone and the repeat is found; waves of
        // the limit and above are short pulses and drag it down.
        EXPECT_EQ(reference.copies.size(), burst < 200 ? 2u : 1u);
        for (const std::size_t batch : {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{1000}, waves.size()})
            for (const bool even : {false, true}) {
                RomDecoder fast(Machine::C64, 985248);
                EXPECT_EQ(copiesOf(fast, waves, batch, even), expected) << "batches of " << batch << (even ? ", even" : "");
            }
    }
}

// A pilot tone of 400-cycle pulses with one odd wave on, inside and outside
// its bounds (7 and 14 tenths of its mean: 280 and 560 cycles), and tones
// whose pulses vary where the running mean stops dividing by the count and
// takes a 32nd; then the copies. The fast reader follows a tone in a loop
// of its own: both readers must end with the same tone and mean.
TEST(Equivalence, WavesOnThePilotTonesBounds)
{
    std::vector<std::vector<std::uint64_t>> tones;
    for (const std::uint64_t odd : {279u, 280u, 281u, 559u, 560u, 561u}) {
        tones.emplace_back(200, 400);
        tones.back()[100] = odd;
    }
    for (std::size_t at = 26; at < 40; at += 3) {
        tones.emplace_back(200, 400);
        for (std::size_t k = at; k < at + 5; ++k)
            tones.back()[k] = k % 2 ? 430 : 372;
    }
    for (const std::vector<std::uint64_t>& tone : tones) {
        const std::vector<std::uint64_t> waves = wavesAround(150, tone);
        RomReference reference(Machine::C64, 985248);
        const std::string expected = copiesOf(reference, waves, waves.size());
        EXPECT_EQ(reference.copies.size(), 2u);
        for (const std::size_t batch : {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{1000}, waves.size()})
            for (const bool even : {false, true}) {
                RomDecoder fast(Machine::C64, 985248);
                EXPECT_EQ(copiesOf(fast, waves, batch, even), expected) << "batches of " << batch << (even ? ", even" : "");
            }
    }
}

}  // namespace
}  // namespace tapsmith::inspect
