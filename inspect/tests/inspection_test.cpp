// What the inspector reads back from tapes made here: the generator's dumps
// and the converter's images of them must give back exactly the program and
// the name the generator wrote, and damage must show where it is.
#include "inspection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles.h"
#include "dump_bytes.h"
#include "image_of.h"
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
    Bytes image = tools::imageOf(dump, force_v1);
    EXPECT_FALSE(image.empty()) << "the converter made no image";
    return image;
}

// `bytes` handed over in blocks of `block` bytes.
void inspect(Inspection& in, const Bytes& bytes, std::size_t block = 1 << 20)
{
    for (std::size_t at = 0; at < bytes.size(); at += block)
        in.feed(bytes.data() + at, std::min(block, bytes.size() - at));
    in.finish();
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
    ASSERT_EQ(file.data.size(), 1u);
    EXPECT_EQ(file.data[0].data, program);
    // The C64's and VIC-20's KERNAL ends each copy with a long and a short
    // pulse; the Plus/4's writes none, and its copies are good all the same.
    const bool end_marker = in.header.machine != Machine::C16;
    for (const RomBlock* block : {&file.header, &file.data[0]})
        for (const CopyCheck& copy : block->copies) {
            EXPECT_TRUE(copy.good());
            EXPECT_EQ(copy.end_marker, end_marker);
        }
    EXPECT_STREQ(file.verdict(), "both copies good");
    EXPECT_TRUE(file.machineLoads());
    EXPECT_EQ(in.other_pulses, 0u);
    // A version-2 image of a C64 or VIC-20 tape: every file reads, but
    // emulators play it as full waves and load nothing.
    const bool v2_c64 = in.header.format == Format::Tap && in.header.version == 2 && in.header.machine != Machine::C16;
    EXPECT_EQ(in.emulatorsLoad(), !v2_c64);
    EXPECT_EQ(in.status(), v2_c64 ? 1 : 0);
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
            EXPECT_EQ(in.header.machine, machineOf(machine_event & 0x0F));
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

// A long program, alone and after a long stretch of another loader's
// pulses: every byte is read back in the one pass, and the other pulses
// are counted.
TEST(Inspection, LongTapes)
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
            for (std::size_t i = 0; i < 600000; ++i)
                dump.pulse(static_cast<std::uint64_t>(i % 2 ? 260 : 420));
        tape.silence(0.2);
        tape.block(header, tools::KernalTapeWriter::kHeader);
        tape.silence(0.2);
        tape.block(program, tools::KernalTapeWriter::kData);
        Inspection in;
        inspect(in, dump.bytes());
        ASSERT_EQ(in.files.size(), 1u);
        EXPECT_EQ(in.files[0].name, "LONG ONE");
        ASSERT_EQ(in.files[0].data.size(), 1u);
        EXPECT_EQ(in.files[0].data[0].data, program);
        EXPECT_STREQ(in.files[0].verdict(), "both copies good");
        EXPECT_EQ(in.other_pulses, other_loader_first ? 600000u : 0u);
        EXPECT_EQ(in.status(), 0);
    }
}

// A flipped bit: every byte reads, only the checksum tells. The C64's
// KERNAL reads no repeat after a first copy without read errors, so it
// fails on the checksum; the Plus/4's always reads the repeat, and after it
// compares no checksum, so it loads even the wrong bytes.
TEST(Inspection, DamageShowsWhereItIs)
{
    struct Case {
        const char* what;
        Damage damage;
        const char* verdict;
        bool damaged;
        bool c64_loads, plus4_loads;
    };
    // Status 0 only when the file reads and the machine loads it.
    const Case cases[] = {
        {"first header copy", flipped(0, -1), "read from one copy", false, false, true},
        {"repeat of the data", flipped(-1, 1), "read from one copy", false, true, true},
        {"both data copies", flipped(-1, 2), "damaged", true, false, true},
        {"both header copies", flipped(2, -1), "damaged", true, false, true},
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
                const bool machine_loads = machine_event == 0x22 ? c.plus4_loads : c.c64_loads;
                EXPECT_EQ(file.machineLoads(), machine_loads);
                EXPECT_EQ(in.status(), !c.damaged && machine_loads ? 0 : 1);
                const RomBlock& part = c.damage.header_copy >= 0 ? file.header : file.data[0];
                const int damaged = c.damage.header_copy >= 0 ? c.damage.header_copy : c.damage.data_copy;
                for (int copy = 0; copy < 2; ++copy) {
                    EXPECT_EQ(part.copies[copy].checksum_ok, damaged != copy && damaged != 2) << copy;
                    EXPECT_EQ(part.copies[copy].failed_bytes, 0u);
                }
            }
        }
    }
}

// Bytes lost to dropouts count as failed at their places, the bytes after
// them keep theirs, and a byte lost in one copy is taken from the other.
// Whether the machine loads the file follows its ROM: the C64's KERNAL
// mends up to 31 bytes of the first copy from the repeat, the TED KERNAL
// of the Plus/4 up to 30.
TEST(Inspection, LostBytesKeepTheirPlaces)
{
    std::vector<std::size_t> many;
    for (std::size_t i = 0; i < 32; ++i)
        many.push_back(2 + i);
    struct Case {
        const char* what;
        std::vector<std::size_t> first, repeat;
        const char* verdict;
        bool c64_loads, plus4_loads;
    };
    const Case cases[] = {
        {"one byte of the first copy", {5}, {}, "read from one copy", true, true},
        {"one byte of the repeat", {}, {20}, "read from one copy", true, true},
        {"a byte in each, not the same", {5}, {9}, "read by combining both copies", true, true},
        {"the same byte in both", {5}, {5}, "damaged", false, false},
        // The C64 notes 31 bytes, the Plus/4 30.
        {"31 bytes of the first copy", std::vector<std::size_t>(many.begin(), many.end() - 1), {}, "read from one copy",
         true, false},
        {"32 bytes of the first copy", many, {}, "read from one copy", false, false},
    };
    const Bytes program = tools::basicProgram(kStart);
    for (const Case& c : cases)
        for (std::uint8_t machine_event : {0x00, 0x02}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", machine " << int(machine_event));
            Damage damage;
            damage.data_lost[0] = c.first;
            damage.data_lost[1] = c.repeat;
            Inspection in;
            inspect(in, savedProgram(machine_event, 0, damage));
            ASSERT_EQ(in.files.size(), 1u);
            const RomFile& file = in.files[0];
            EXPECT_EQ(file.name, "TAPSMITH");
            EXPECT_STREQ(file.verdict(), c.verdict);
            EXPECT_EQ(file.machineLoads(), machine_event == 2 ? c.plus4_loads : c.c64_loads);
            ASSERT_EQ(file.data.size(), 1u);
            const RomBlock& data = file.data[0];
            EXPECT_EQ(data.length, program.size());
            EXPECT_EQ(data.copies[0].failed_bytes, c.first.size());
            EXPECT_EQ(data.copies[1].failed_bytes, c.repeat.size());
            const bool machine_loads = machine_event == 2 ? c.plus4_loads : c.c64_loads;
            if (file.recovered())
                EXPECT_EQ(data.data, program);
            else
                EXPECT_EQ(data.unread, c.first);  // lost in both copies: the same places
            EXPECT_EQ(in.status(), file.recovered() && machine_loads ? 0 : 1);
        }
}

// Copies pair by their countdown and their order, whatever their length:
// a header's repeat that lost its last byte is still the header's repeat.
TEST(Inspection, CopiesPairByCountdownNotLength)
{
    for (std::uint8_t machine_event : {0x00, 0x02}) {
        tools::DumpBuilder dump(machine_event, 0);
        tools::KernalTapeWriter tape(dump, 3);
        const Bytes program = tools::basicProgram(kStart);
        Bytes header = tools::headerBlock("SHORT", kStart, static_cast<std::uint16_t>(kStart + program.size()));
        tape.copy(header, false, tape.framing().header_pilot);
        tape.gap();
        Bytes cut(header.begin(), header.end() - 1);  // its checksum comes one byte early
        tape.copy(cut, true, tape.framing().repeat_pilot);
        tape.silence(0.3);
        tape.block(program, tools::KernalTapeWriter::kData);
        Inspection in;
        inspect(in, dump.bytes());
        ASSERT_EQ(in.files.size(), 1u) << int(machine_event);
        EXPECT_EQ(in.files[0].name, "SHORT");
        EXPECT_TRUE(in.files[0].header.copies[0].good());
        EXPECT_FALSE(in.files[0].header.copies[1].good());
        EXPECT_STREQ(in.files[0].verdict(), "read from one copy");
        EXPECT_EQ(in.files[0].data[0].data, program);
    }
}

// A data file is one file: its header and its blocks, the data up to the
// end mark; an end-of-tape header is shown as such.
TEST(Inspection, DataFilesAndTheEndOfTape)
{
    Bytes text;
    for (int i = 0; i < 300; ++i)
        text.push_back(static_cast<std::uint8_t>('A' + i % 26));
    for (std::uint8_t machine_event : {0x00, 0x22}) {
        SCOPED_TRACE(int(machine_event));
        tools::DumpBuilder dump(machine_event, 0);
        tools::KernalTapeWriter tape(dump, 4);
        tape.block(tools::headerBlock("DATAFILE", 0x0801, 0x0900, 4), tools::KernalTapeWriter::kHeader);
        for (const Bytes& block : tools::dataFileBlocks(text)) {
            tape.silence(0.2);
            tape.block(block, tools::KernalTapeWriter::kHeader);
        }
        tape.silence(0.2);
        tape.block(tools::headerBlock("", 0, 0, 5), tools::KernalTapeWriter::kHeader);
        Inspection in;
        inspect(in, dump.bytes());
        ASSERT_EQ(in.files.size(), 2u);
        const RomFile& file = in.files[0];
        EXPECT_STREQ(file.typeName(), "data file");
        EXPECT_EQ(file.name, "DATAFILE");
        EXPECT_EQ(file.data.size(), 2u);
        EXPECT_EQ(file.contents(), text);
        EXPECT_STREQ(file.verdict(), "both copies good");
        EXPECT_STREQ(in.files[1].typeName(), "end-of-tape marker");
        EXPECT_STREQ(in.files[1].verdict(), "both copies good");
        EXPECT_EQ(in.status(), 0);
    }
}

// A damaged data file kept as far as it reads: each block's data after its
// $02, a byte lost in both copies as $00 at its place in the whole.
TEST(Inspection, DamagedDataFileKeptWithItsGaps)
{
    Bytes text;
    for (int i = 0; i < 300; ++i)
        text.push_back(static_cast<std::uint8_t>('A' + i % 26));
    tools::DumpBuilder dump(0x00, 0);
    tools::KernalTapeWriter tape(dump, 4);
    tape.block(tools::headerBlock("DATAFILE", 0x0801, 0x0900, 4), tools::KernalTapeWriter::kHeader);
    const std::vector<Bytes> blocks = tools::dataFileBlocks(text);
    ASSERT_EQ(blocks.size(), 2u);
    tape.silence(0.2);
    tape.block(blocks[0], tools::KernalTapeWriter::kHeader);
    tape.silence(0.2);
    const std::vector<std::size_t> lost = {10};  // the tenth byte of the second block's data, in both copies
    tape.copy(blocks[1], false, tape.framing().header_pilot, -1, lost);
    tape.gap();
    tape.copy(blocks[1], true, tape.framing().repeat_pilot, -1, lost);
    tape.silence(0.2);
    Inspection in;
    inspect(in, dump.bytes());
    ASSERT_EQ(in.files.size(), 1u);
    const RomFile& file = in.files[0];
    EXPECT_FALSE(file.recovered());
    EXPECT_TRUE(file.contents().empty());
    std::vector<std::size_t> unread;
    const Bytes kept = file.damagedContents(unread);
    ASSERT_EQ(kept.size(), 2u * 191);
    EXPECT_EQ(unread, std::vector<std::size_t>{191 + 9});
    Bytes expected(blocks[0].begin() + 1, blocks[0].end());
    expected.insert(expected.end(), blocks[1].begin() + 1, blocks[1].end());
    expected[191 + 9] = 0;
    EXPECT_EQ(kept, expected);
}

// Tapes worn as old tapes and decks wear, one fault at a time, each at the
// strength archivists meet: every machine's files load from the dump and
// from its images.
TEST(Inspection, WornTapes)
{
    struct Fault {
        const char* what;
        tools::Wear wear;
    };
    auto worn = [](auto change) {
        tools::Wear w;
        w.seed = 11;
        change(w);
        return w;
    };
    const Fault faults[] = {
        {"15 % fast", worn([](tools::Wear& w) { w.speed = 1.15; })},
        {"15 % slow", worn([](tools::Wear& w) { w.speed = 0.85; })},
        {"drifting 15 % faster", worn([](tools::Wear& w) { w.drift = 0.15; w.drift_seconds = 10; })},
        {"drifting 15 % slower", worn([](tools::Wear& w) { w.drift = -0.15; w.drift_seconds = 10; })},
        {"wow 10 % at 0.5 Hz", worn([](tools::Wear& w) { w.wow = 0.10; w.wow_hz = 0.5; })},
        {"wow 10 % at 4 Hz", worn([](tools::Wear& w) { w.wow = 0.10; w.wow_hz = 4; })},
        {"jitter 12 %", worn([](tools::Wear& w) { w.jitter = 0.12; })},
        {"half-waves unequal by 80 %", worn([](tools::Wear& w) { w.unequal = 0.8; })},
        {"a dropout in 10000 waves", worn([](tools::Wear& w) { w.dropouts = 1; })},
    };
    const Bytes program = tools::patternedBytes(3000, 37, 5);
    for (const Fault& fault : faults)
        for (std::uint8_t machine_event : {0x00, 0x01, 0x02, 0x20, 0x21, 0x22}) {
            SCOPED_TRACE(::testing::Message() << fault.what << ", machine/event " << std::hex << int(machine_event));
            const Bytes dump = savedProgram(machine_event, 0, {}, nullptr, fault.wear, program);
            std::vector<std::pair<const char*, Bytes>> inputs = {{"dump", dump}, {"v1 image", imageOf(dump, true)}};
            if (machine_event & 0x20)
                inputs.push_back({"v2 image", imageOf(dump, false)});
            for (const auto& [what, bytes] : inputs) {
                SCOPED_TRACE(what);
                Inspection in;
                inspect(in, bytes);
                ASSERT_EQ(in.files.size(), 1u);
                EXPECT_EQ(in.files[0].name, "TAPSMITH");
                EXPECT_TRUE(in.files[0].recovered()) << in.files[0].verdict();
                EXPECT_EQ(in.files[0].contents().size(), program.size() + 2);
                // Emulators play a C64's or VIC-20's version-2 image as full
                // waves and load nothing from it.
                const bool v2_c64 = std::string(what) == "v2 image" && (machine_event & 0x0F) != 2;
                EXPECT_EQ(in.emulatorsLoad(), !v2_c64);
                EXPECT_EQ(in.status(), v2_c64 ? 1 : 0);
            }
        }
}

// A block whose pilot tone and first byte marker are there but whose bytes
// do not read is reported, and the tape does not pass.
TEST(Inspection, BlocksThatDoNotReadFailTheTape)
{
    for (std::uint8_t machine_event : {0x00, 0x22}) {
        tools::DumpBuilder dump(machine_event, 0);
        tools::KernalTapeWriter tape(dump, 8);
        for (int i = 0; i < 2000; ++i)
            tape.pulse(tools::kShort);
        tape.pulse(tools::kLong);
        tape.pulse(tools::kMedium);
        tools::Lcg random(3);
        for (int i = 0; i < 400; ++i)  // any of the three, in no order
            tape.pulse(static_cast<tools::Pulse>(random.next() % 3));
        tape.silence(0.5);
        Inspection in;
        inspect(in, dump.bytes());
        ASSERT_EQ(in.files.size(), 1u) << int(machine_event);
        EXPECT_STREQ(in.files[0].typeName(), "block without a header");
        EXPECT_STREQ(in.files[0].verdict(), "damaged");
        EXPECT_EQ(in.status(), 1);
    }
}

// Each copy's offset is the byte of the input where its first byte marker
// begins: in a version-1 image, the long pulse's byte.
TEST(Inspection, OffsetsPointAtTheFirstMarker)
{
    const Bytes image = imageOf(savedProgram(0x00, 0), true);
    Inspection in;
    inspect(in, image);
    ASSERT_EQ(in.files.size(), 1u);
    for (const RomBlock* block : {&in.files[0].header, &in.files[0].data[0]})
        for (const CopyCheck& copy : block->copies) {
            ASSERT_LT(copy.offset + 1, image.size());
            EXPECT_NEAR(image[copy.offset], 0x56, 2);      // the long pulse
            EXPECT_NEAR(image[copy.offset + 1], 0x42, 2);  // the medium one
            EXPECT_NEAR(image[copy.offset - 1], 0x30, 2);  // after the pilot tone
        }
}

// Spikes below the short pulses, a clear gap, and the -t that drops them.
TEST(Inspection, SpikesAndTheThresholdThatDropsThem)
{
    tools::DumpBuilder builder(0x00, 0);
    tools::KernalTapeWriter tape(builder, 7);
    tape.copy(tools::headerBlock("SPIKY", kStart, kStart + 10), false, 0x800);
    for (int i = 0; i < 40; ++i)
        builder.sample(static_cast<std::uint16_t>(30 + i % 20));  // 30..49 ticks: about 2 to 3 units
    tape.copy(tools::headerBlock("SPIKY", kStart, kStart + 10), true, tape.framing().repeat_pilot);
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
        EXPECT_GT(in.other_pulses, 0u);
        EXPECT_EQ(in.status(), 1);  // nothing found
        // Whose pulses they are, and read as that machine's, the file.
        const Machine header = in.header.machine;
        const std::vector<Machine> fitting = header == Machine::C16 ? std::vector<Machine>{Machine::C64, Machine::Vic20}
                                                                    : std::vector<Machine>{Machine::C16};
        // The histogram tells only where the other machine's long pulses fit
        // in it: at the VIC-20's clock the TED's lie past 255 units.
        if (machine_event != 0x21) {
            EXPECT_EQ(in.fitting_machines, fitting);
        }
        Inspection again;
        again.readAs(fitting[0]);
        inspect(again, savedProgram(machine_event, 0, {}, timing));
        EXPECT_EQ(again.header.named_machine, header);
        EXPECT_EQ(again.header.machine, fitting[0]);
        ASSERT_EQ(again.files.size(), 1u);
        EXPECT_EQ(again.files[0].name, "TAPSMITH");
        EXPECT_EQ(again.status(), 0);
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
    for (Machine machine : {Machine::C64, Machine::C16})
        for (unsigned peak : {150u, 200u, 255u}) {
            std::array<std::uint64_t, 257> histogram{};
            histogram[peak] = 1000;
            histogram[256] = 5;
            const PulseClasses classes = findPulseClasses(histogram, machine);
            EXPECT_FALSE(classes.found) << peak;
            EXPECT_EQ(findSpikes(histogram, spikeBound(classes), 985248).count, 0u);
        }
}

}  // namespace
}  // namespace tapsmith::inspect

namespace tapsmith::inspect {
namespace {

TEST(Extract, NamesAreSafe)
{
    struct Case {
        int type;
        std::string name;
        std::size_t place;
        const char* file;
    };
    const Case cases[] = {
        {1, "FIRSTPRG", 1, "01-FIRSTPRG.prg"},
        {3, "GAME V1.2", 12, "12-GAME_V1_2.prg"},
        {4, "DATA", 3, "03-DATA.seq"},
        {1, "../../ETC", 2, "02-______ETC.prg"},
        {1, "A\\B/C:D", 4, "04-A_B_C_D.prg"},
        {1, "CON", 5, "05-CON.prg"},
        {1, "", 6, "06.prg"},
        // A shifted letter is that letter, in small print: $C1 and $61 alike.
        {1, std::string("\x93\xc1Z\x61\xdb", 5), 7, "07-_aZa_.prg"},
    };
    for (const Case& c : cases) {
        RomFile file;
        file.type = c.type;
        file.name = c.name;
        EXPECT_EQ(extractName(c.place, file), c.file) << c.name;
    }
    RomFile damaged;
    damaged.type = 1;
    damaged.name = "GAME";
    EXPECT_EQ(extractName(3, damaged, ".damaged"), "03-GAME.damaged.prg");
    EXPECT_EQ(readableName(std::string("\x93\xc1Z\x61{ 1", 7)), "{$93}aZa{$7b} 1");
}

TEST(Extract, Crc32)
{
    EXPECT_EQ(crc32({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
    EXPECT_EQ(crc32({}), 0u);
}

}  // namespace
}  // namespace tapsmith::inspect

namespace tapsmith::inspect {
namespace {

// A helper that does each job at once, in the caller, as a thread would do
// it in turn.
class AtOnce final : public Helper {
public:
    void start(void (*work)(void*), void* context) override
    {
        work(context);
        ++jobs;
    }
    void wait() override {}
    int jobs = 0;
};

std::string summary(const Inspection& in)
{
    std::string text = std::to_string(in.other_pulses) + " " + std::to_string(in.status()) + "\n";
    for (const RomFile& f : in.files) {
        text += f.name + " " + f.verdict() + " " + std::to_string(crc32(f.contents())) + "\n";
        std::vector<const RomBlock*> blocks = {&f.header};
        for (const RomBlock& b : f.data)
            blocks.push_back(&b);
        for (const RomBlock* b : blocks)
            for (const CopyCheck& c : b->copies)
                text += std::to_string(c.offset) + " " + std::to_string(c.at_seconds) + " " +
                        std::to_string(c.failed_bytes) + "\n";
    }
    return text;
}

// Decoded by a helper from its own copy of each block, or here, a tape
// reads the same.
TEST(Inspection, AHelperDecodesTheSame)
{
    const Bytes program = tools::patternedBytes(30000, 7, 1);
    Damage damage;
    damage.data_lost[0] = {100, 20000};
    tools::Wear wear;
    wear.wow = 0.05;
    for (std::uint8_t machine_event : {0x00, 0x22}) {
        const Bytes dump = savedProgram(machine_event, 0, damage, nullptr, wear, program);
        Inspection here;
        inspect(here, dump);
        AtOnce helper;
        Inspection helped(&helper);
        inspect(helped, dump, 4096);
        EXPECT_GT(helper.jobs, 10);
        EXPECT_EQ(summary(helped), summary(here));
        EXPECT_EQ(helped.stats.histogram, here.stats.histogram);
        EXPECT_EQ(here.files.size(), 1u);
    }
}

// `bytes` handed over in blocks of `block` bytes that the inspection may
// write over, as the program hands them.
void inspectWritable(Inspection& in, Bytes bytes, std::size_t block)
{
    for (std::size_t at = 0; at < bytes.size(); at += block)
        in.feedWritable(bytes.data() + at, std::min(block, bytes.size() - at));
    in.finish();
}

// The fast paths (many pulses at a time, SSE2 where there is SSE2) read
// every tape as the reference paths (a byte and a wave at a time) do: worn
// tapes, whose waves lie near the short pulses' limit, and lost bytes, after
// which the decoder searches, from dumps and both images on every machine;
// also from blocks that the counting writes over with cycles for the
// decoding, in blocks of an odd size (samples split between them), with a
// helper and without.
TEST(Inspection, TheFastPathsReadAsTheReferenceDoes)
{
    const Bytes program = tools::patternedBytes(6000, 13, 3);
    Damage damage;
    damage.data_lost[0] = {100, 2500};
    tools::Wear wear;
    wear.jitter = 0.12;
    wear.wow = 0.1;
    wear.wow_hz = 3;
    wear.dropouts = 1;
    wear.seed = 5;
    for (std::uint8_t machine_event : {0x00, 0x01, 0x02, 0x20, 0x22}) {
        SCOPED_TRACE(::testing::Message() << "machine/event " << std::hex << int(machine_event));
        const Bytes dump = savedProgram(machine_event, 0, damage, nullptr, wear, program);
        std::vector<std::pair<const char*, Bytes>> inputs = {{"dump", dump}, {"v1 image", imageOf(dump, true)}};
        if (machine_event & 0x20)
            inputs.push_back({"v2 image", imageOf(dump, false)});
        for (const auto& [what, bytes] : inputs) {
            SCOPED_TRACE(what);
            Inspection reference(nullptr, Paths::Reference);
            inspect(reference, bytes);
            AtOnce helper;
            Inspection fast, written, written_helped(&helper);
            inspect(fast, bytes, 4099);
            inspectWritable(written, bytes, 4099);
            inspectWritable(written_helped, bytes, 1 << 16);
            for (const Inspection* in : {&fast, &written, &written_helped}) {
                ASSERT_EQ(in->files.size(), 1u);
                EXPECT_EQ(summary(*in), summary(reference));
                EXPECT_EQ(in->files[0].contents(), reference.files[0].contents());
                EXPECT_EQ(in->stats.histogram, reference.stats.histogram);
                EXPECT_EQ(in->stats.pulse_count, reference.stats.pulse_count);
                EXPECT_EQ(in->stats.total_cycles, reference.stats.total_cycles);
                EXPECT_EQ(in->stats.long_pulses, reference.stats.long_pulses);
            }
        }
    }
}

}  // namespace
}  // namespace tapsmith::inspect
