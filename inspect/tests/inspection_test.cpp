// What the inspector reads back from tapes made here: the generator's dumps
// and the converter's images of them must give back exactly the program and
// the name the generator wrote, and damage must show where it is.
#include "inspection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles.h"
#include "dump_bytes.h"
#include "kernal_tape.h"
#include "saved_program.h"
#include "program_runner.h"
#include "tap_image.h"

namespace tapsmith::inspect {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The converter's image of a dump.
Bytes imageOf(const Bytes& dump, bool force_v1)
{
    DumpHeader header;
    header.machine_event = dump[13];
    header.video = dump[14];
    MemorySource samples(dump.data() + 20, dump.size() - 20);
    MemorySink sink;
    NullConsole console;
    EXPECT_EQ(writeTapImage(header, {force_v1, 0}, samples, sink, console, ""), 0);
    sink.flush();
    return sink.bytes();
}

// Both passes over `bytes`, handed over in blocks of `block` bytes.
void inspect(Inspection& in, const Bytes& bytes, std::size_t block = 1 << 20)
{
    for (std::size_t at = 0; at < bytes.size(); at += block)
        in.feedFirst(bytes.data() + at, std::min(block, bytes.size() - at));
    in.endFirst();
    if (in.wantsSecondPass()) {
        for (std::size_t at = 0; at < bytes.size(); at += block)
            in.feedSecond(bytes.data() + at, std::min(block, bytes.size() - at));
        in.endSecond();
    }
}

void expectTheProgram(const Inspection& in)
{
    ASSERT_EQ(in.files.size(), 1u);
    const RomFile& file = in.files[0];
    EXPECT_EQ(file.type, 1);
    EXPECT_EQ(file.name, "TAPSMITH");
    EXPECT_EQ(file.start, kStart);
    const Bytes program = tools::basicProgram(kStart);
    EXPECT_EQ(file.end, kStart + program.size());
    ASSERT_EQ(file.data.size(), 2u);
    for (const BlockCopy& copy : file.data)
        EXPECT_EQ(copy.data, program);
    EXPECT_STREQ(file.verdict(), "both copies good");
    EXPECT_EQ(in.other_pulses, 0u);
    EXPECT_EQ(in.status(), 0);
}

// Every machine and video standard, in its own encoding, full and half
// waves, from the dump and from each image the converter makes of it.
TEST(Inspection, ReadsBackWhatTheGeneratorWrote)
{
    const std::pair<std::uint8_t, std::uint8_t> kinds[] = {{0x00, 0}, {0x00, 1}, {0x01, 0}, {0x01, 1},
                                                           {0x10, 0}, {0x20, 0}, {0x21, 1}, {0x31, 0},
                                                           {0x02, 0}, {0x02, 1}, {0x22, 0}, {0x32, 1}};
    for (const auto& [machine_event, video] : kinds) {
        SCOPED_TRACE(::testing::Message() << std::hex << "machine/event " << int(machine_event) << " video " << int(video));
        const Bytes dump = savedProgram(machine_event, video);
        const bool half = (machine_event & 0x20) != 0;
        std::vector<std::pair<const char*, Bytes>> inputs = {{"dump", dump}, {"v1 image", imageOf(dump, true)}};
        if (half)
            inputs.push_back({"v2 image", imageOf(dump, false)});
        for (const auto& [what, bytes] : inputs) {
            SCOPED_TRACE(what);
            Inspection in;
            inspect(in, bytes);
            EXPECT_EQ(in.header.machine, machine_event & 0x0F);
            EXPECT_EQ(in.header.video, video);
            expectTheProgram(in);
        }
    }
}

TEST(Inspection, TheShippedSampleAndItsImage)
{
    for (const char* path : {TAPSMITH_SAMPLE_DUMP, TAPSMITH_SAMPLE_IMAGE}) {
        SCOPED_TRACE(path);
        const std::string text = testing::readFile(path);
        Inspection in;
        inspect(in, Bytes(text.begin(), text.end()));
        expectTheProgram(in);
        EXPECT_EQ(in.stats.pause_count, 3u);
        EXPECT_NEAR(in.stats.longest_pause.seconds, 1.0, 0.001);
    }
}

// Blocks of any size give the same reading.
TEST(Inspection, BlocksOfAnySize)
{
    const Bytes dump = savedProgram(0x20, 0);
    for (const Bytes& bytes : {dump, imageOf(dump, false)})
        for (std::size_t block : {1, 3, 4096}) {
            SCOPED_TRACE(block);
            Inspection in;
            inspect(in, bytes, block);
            expectTheProgram(in);
        }
}

// A long tape: the classes are found in its first waves and the decoder
// reads it in the same pass. One that begins with more waves than that of
// another loader's single pulse length takes its classes from the whole
// tape, in a second pass. Either way every byte is read back.
TEST(Inspection, LongTapesInOnePassOrTwo)
{
    const std::uint16_t start = 0x1001;
    Bytes program(40000);
    tools::Lcg random(99);
    for (std::uint8_t& value : program)
        value = static_cast<std::uint8_t>(random.next());
    const Bytes header = tools::headerBlock("LONG ONE", start, static_cast<std::uint16_t>(start + program.size()));
    for (const bool other_loader_first : {false, true}) {
        SCOPED_TRACE(other_loader_first ? "another loader first" : "ROM loader from the start");
        tools::DumpBuilder dump(0x00, 0);
        tools::KernalTapeWriter tape(dump, 5);
        if (other_loader_first)
            for (std::size_t i = 0; i < Inspection::kClassWaves + 1000; ++i)
                dump.pulse(static_cast<std::uint64_t>(260 + random.next() % 8));
        tape.silence(0.2);
        tape.block(header, 0x6A00);
        tape.silence(0.2);
        tape.block(program, 0x1A00);
        const Bytes bytes = dump.bytes();

        Inspection in;
        for (std::size_t at = 0; at < bytes.size(); at += 1 << 20)
            in.feedFirst(bytes.data() + at, std::min<std::size_t>(1 << 20, bytes.size() - at));
        in.endFirst();
        EXPECT_EQ(in.wantsSecondPass(), other_loader_first);
        if (in.wantsSecondPass()) {
            for (std::size_t at = 0; at < bytes.size(); at += 1 << 20)
                in.feedSecond(bytes.data() + at, std::min<std::size_t>(1 << 20, bytes.size() - at));
            in.endSecond();
        }
        ASSERT_TRUE(in.classes.found);
        ASSERT_EQ(in.files.size(), 1u);
        EXPECT_EQ(in.files[0].name, "LONG ONE");
        ASSERT_EQ(in.files[0].data.size(), 2u);
        for (const BlockCopy& copy : in.files[0].data)
            EXPECT_EQ(copy.data, program);
        EXPECT_STREQ(in.files[0].verdict(), "both copies good");
        EXPECT_EQ(in.other_pulses, other_loader_first ? Inspection::kClassWaves + 1000 : 0u);
        EXPECT_EQ(in.status(), 0);
    }
}

TEST(Inspection, DamageShowsWhereItIs)
{
    struct Case {
        const char* what;
        Damage damage;
        const char* verdict;
        int status;
    };
    const Case cases[] = {
        {"first header copy", {0, -1}, "loads from one copy", 0},
        {"repeat of the data", {-1, 1}, "loads from one copy", 0},
        {"both data copies", {-1, 2}, "damaged", 1},
        {"both header copies", {2, -1}, "damaged", 1},
    };
    for (const Case& c : cases) {
        for (std::uint8_t machine_event : {0x00, 0x22}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", machine/event " << std::hex << int(machine_event));
            const Bytes dump = savedProgram(machine_event, 0, c.damage);
            for (const Bytes& bytes : {dump, imageOf(dump, true), imageOf(dump, false)}) {
                Inspection in;
                inspect(in, bytes);
                ASSERT_EQ(in.files.size(), 1u);
                const RomFile& file = in.files[0];
                EXPECT_STREQ(file.verdict(), c.verdict);
                EXPECT_EQ(in.status(), c.status);
                const std::vector<BlockCopy>& part = c.damage.header_copy >= 0 ? file.header : file.data;
                const int damaged = c.damage.header_copy >= 0 ? c.damage.header_copy : c.damage.data_copy;
                ASSERT_EQ(part.size(), 2u);
                for (int copy = 0; copy < 2; ++copy)
                    EXPECT_EQ(part[copy].checksum_ok, damaged != copy && damaged != 2) << copy;
                // The bytes themselves read; only the checksum tells.
                EXPECT_EQ(part[0].failed_bytes, 0u);
            }
        }
    }
}

// Pulses that break a byte: a failed byte is counted, and the copy is bad.
TEST(Inspection, NoiseInsideABlock)
{
    Bytes dump = savedProgram(0x00, 0);
    // The first copy of the data starts after the header's two copies; put
    // noise (a 40-tick spike pair) about a third of the way into the tape.
    const std::size_t at = 20 + ((dump.size() - 20) * 62 / 100) / 2 * 2;
    dump[at] = 40;
    dump[at + 1] = 0;
    Inspection in;
    inspect(in, dump);
    std::size_t failed = 0;
    for (const RomFile& f : in.files)
        for (const auto* part : {&f.header, &f.data})
            for (const BlockCopy& c : *part)
                failed += c.failed_bytes;
    EXPECT_GE(failed, 1u);
    EXPECT_EQ(in.status(), 0) << "the other copy is good";
}

// Spikes below the short pulses, a clear gap, and the -t that drops them.
TEST(Inspection, SpikesAndTheThresholdThatDropsThem)
{
    tools::DumpBuilder builder(0x00, 0);
    tools::KernalTapeWriter tape(builder, 7);
    tape.copy(tools::headerBlock("SPIKY", kStart, kStart + 10), false, 0x800);
    for (int i = 0; i < 40; ++i)
        builder.sample(static_cast<std::uint16_t>(30 + i % 20));  // 30..49 ticks: about 2 to 3 units
    tape.copy(tools::headerBlock("SPIKY", kStart, kStart + 10), true, 0x4F);
    const Bytes dump = builder.bytes();
    Inspection in;
    inspect(in, dump);
    EXPECT_EQ(in.spikes.count, 40u);
    ASSERT_TRUE(in.spikes.clear_gap);
    const std::uint32_t t = in.spikes.threshold_ticks;
    EXPECT_GT(t, 49u);
    EXPECT_LT(t, 650u);  // the short pulses are about 780 ticks

    // Converted with that threshold, no spike is left and the files remain.
    DumpHeader header;
    MemorySource samples(dump.data() + 20, dump.size() - 20);
    MemorySink sink;
    NullConsole console;
    ASSERT_EQ(writeTapImage(header, {false, t}, samples, sink, console, ""), 0);
    sink.flush();
    Inspection clean;
    inspect(clean, sink.bytes());
    EXPECT_EQ(clean.spikes.count, 0u);
    EXPECT_EQ(clean.files.size(), in.files.size());
}

// Inputs that are not (whole) dumps or images: a clear message each, and
// what can be read is still read.
TEST(Inspection, BadInputs)
{
    const Bytes image = imageOf(savedProgram(0x00, 0), true);
    Bytes bigger = image;  // the size field promises more than there is
    bigger[16] += 1;
    Bytes smaller = image;
    smaller[16] -= 1;
    Bytes cut = testing::tapImage(1, 0, 0, {0x30, 0x30, 0x00, 0x10, 0x27});
    cut[16] = 5;
    Bytes unknown_version = image;
    unknown_version[12] = 3;
    Bytes bad_dump = testing::dumpWith(0x00, 0, {100, 200});
    bad_dump[15] = 8;
    struct Case {
        const char* what;
        Bytes bytes;
        bool readable;
        std::string problem;
    };
    const Case cases[] = {
        {"empty", {}, false, "The file is empty."},
        {"short header", Bytes(image.begin(), image.begin() + 10), false, "The file is shorter than a header."},
        {"neither", Bytes(64, 'x'), false, "This is neither a KR4T dump nor a TAP image."},
        {"unknown version", unknown_version, false, "Unknown TAP version 3."},
        {"bad dump header", bad_dump, false, "Unsupported Counter resolution. The only supported value is 16 bits."},
        {"size field larger", bigger, true, "The image is truncated: its size field says " +
                                                std::to_string(image.size() - 20 + 1) + " bytes of data, " +
                                                std::to_string(image.size() - 20) + " are there."},
        {"size field smaller", smaller, true, "The size field says " + std::to_string(image.size() - 20 - 1) +
                                                  " bytes of data, but " + std::to_string(image.size() - 20) +
                                                  " are there; all are read."},
        {"record cut off", cut, true, "The last long-pulse record is cut off."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Inspection in;
        inspect(in, c.bytes);
        EXPECT_EQ(in.readable(), c.readable);
        EXPECT_EQ(in.status(), 2);
        ASSERT_FALSE(in.problems.empty());
        EXPECT_EQ(in.problems.back(), c.problem);
        if (c.readable) {
            EXPECT_GT(in.stats.pulse_count, 0u) << "what can be read is read";
        }
    }
}

// A tape in the other family's encoding (a capture made with the wrong
// machine chosen) is counted, not read: its pulses are not in the
// proportion of the machine the header names.
TEST(Inspection, TheOtherMachinesEncodingIsCountedNotRead)
{
    const std::pair<std::uint8_t, const tools::TapeTiming*> cases[] = {{0x02, &tools::kCommodore64Timing},
                                                                      {0x00, &tools::kCommodore16Timing},
                                                                      {0x21, &tools::kCommodore16Timing}};
    for (const auto& [machine_event, timing] : cases) {
        SCOPED_TRACE(int(machine_event));
        Inspection in;
        inspect(in, savedProgram(machine_event, 0, {}, timing));
        EXPECT_TRUE(in.readable());
        EXPECT_FALSE(in.classes.found);
        EXPECT_TRUE(in.files.empty());
        EXPECT_EQ(in.other_pulses, in.stats.pulse_count);
        EXPECT_EQ(in.status(), 0);
    }
}

}  // namespace
}  // namespace tapsmith::inspect

namespace tapsmith::inspect {
namespace {

// Found by the fuzzer: a tall peak so long that its medium and long pulses
// would lie past the histogram's end. No classes, and no read past it.
TEST(PulseClasses, PeakNearTheTopOfTheRange)
{
    for (std::uint8_t machine : {0, 2})
        for (unsigned peak : {150u, 200u, 255u}) {
            std::array<std::uint64_t, 257> histogram{};
            histogram[peak] = 1000;
            histogram[256] = 5;
            const PulseClasses classes = findPulseClasses(histogram, machine);
            EXPECT_FALSE(classes.found) << peak;
            EXPECT_EQ(findSpikes(histogram, classes, 985248).count, 0u);
        }
}

}  // namespace
}  // namespace tapsmith::inspect
