// The fast reader and the plain reference read every tape alike, above all
// where they could differ: tapes worn well past what reads (jitter, unequal
// half-waves, spikes, dropouts), from dumps of full and of half waves and
// from images of every version, in blocks of every size. And the fault a
// burst of spikes once caused: the intact repeat gives the file back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_of.h"
#include "inspection.h"
#include "kernal_tape.h"
#include "report.h"
#include "saved_program.h"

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
