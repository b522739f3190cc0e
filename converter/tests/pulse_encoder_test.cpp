#include "pulse_encoder.h"

#include <gtest/gtest.h>

#include "clock_scaler.h"
#include "doubles.h"
#include "dump_bytes.h"
#include "tap_image.h"
#include "tap_writer.h"

namespace tapsmith {
namespace {

using testing::Bytes;
using testing::concat;
using testing::record;

struct Converted {
    int status;
    Bytes image;
    std::string out;
    std::string err;
};

// Header, data and size, as the job writes them, the samples handed over in
// blocks of `block_size` bytes.
Converted convert(const Bytes& dump, bool force_v1, std::uint32_t threshold, MemorySink& sink,
                  std::size_t block_size = static_cast<std::size_t>(-1))
{
    StringConsole console;
    DumpHeader header;
    header.machine_event = dump[13];
    header.video = dump[14];
    MemorySource samples(dump.data() + kDumpHeaderSize, dump.size() - kDumpHeaderSize, block_size);
    const int status = writeTapImage(header, {force_v1, threshold}, samples, sink, console, "");
    sink.flush();
    return {status, sink.bytes(), console.stdout_text, console.stderr_text};
}

Converted convert(const Bytes& dump, bool force_v1 = false, std::uint32_t threshold = 0)
{
    MemorySink sink;
    return convert(dump, force_v1, threshold, sink);
}

struct EncodeCase {
    const char* what;
    std::uint8_t machine_event;
    std::uint8_t video;
    bool force_v1;
    std::uint32_t threshold;
    std::vector<std::uint16_t> samples;
    std::uint8_t version;
    Bytes data;
    std::string notice = "";
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.what; }

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, WritesTheExactImage)
{
    const EncodeCase& c = GetParam();
    const Converted result = convert(testing::dumpWith(c.machine_event, c.video, c.samples), c.force_v1,
                                     c.threshold);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.notice);
    EXPECT_EQ(result.image, testing::tapImage(c.version, c.machine_event & 0x0F, c.video, c.data));
}

const char* kNotice = "\nSpike removal (option -t) is not applicable for this conversion. ";

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, Encode,
    ::testing::Values(
        EncodeCase{"no samples", 0x00, 0, false, 0, {}, 1, {}},
        EncodeCase{"largest one byte pulse", 0x00, 0, false, 0, {4148, 4149}, 1, concat({{0xFF}, record(2048)})},
        EncodeCase{"tiny samples raised to one unit", 0x00, 0, false, 0, {1, 4, 16, 17, 0}, 1,
                   {1, 1, 1, 1, 1}},
        EncodeCase{"overflow joins next sample", 0x00, 0, false, 0, {0xFFFF, 1000}, 1, record(32784)},
        EncodeCase{"overflow at end of dump", 0x00, 0, false, 0, {100, 0xFFFF}, 1, concat({{6}, record(32288)})},
        EncodeCase{"overflow run of three", 0x00, 0, false, 0, {0xFFFF, 0xFFFF, 0xFFFF, 100}, 1,
                   record((3 * 4036 + 6) * 8)},
        EncodeCase{"C16 PAL half wave", 0x22, 0, false, 0, {400, 400, 300}, 2, {0x16, 0x16, 0x11}},
        EncodeCase{"C16 PAL half wave forced", 0x22, 0, true, 0, {400, 400, 300}, 1, {0x2C, 0x11}},
        EncodeCase{"forced pairs under threshold dropped", 0x20, 0, true, 0x100, {100, 100, 300, 300}, 1, {0x25}},
        EncodeCase{"full wave spike dropped", 0x10, 0, false, 0x100, {100, 300}, 1, {0x13}},
        EncodeCase{"sample equal to threshold kept", 0x00, 0, false, 0x100, {0x100, 0xFF}, 1, {0x10}},
        EncodeCase{"spike inside overflow run", 0x00, 0, false, 0x100, {0xFFFF, 50, 300}, 1, record(0x7EB8)},
        EncodeCase{"half wave ignores threshold", 0x20, 0, false, 0x100, {100, 100}, 2, {6, 6}, kNotice},
        EncodeCase{"event 3 is half wave", 0x30, 1, false, 0x100, {100}, 2, {6}, kNotice},
        EncodeCase{"forced overflowed first half", 0x20, 0, true, 0, {0xFFFF, 100, 100}, 1,
                   concat({record(0x7E50), {6}})},
        EncodeCase{"forced overflowed second half", 0x20, 0, true, 0, {100, 0xFFFF, 100}, 1, record(0x7E80)},
        EncodeCase{"forced pair above 65534", 0x20, 0, true, 0, {0x8000, 0x8000, 100, 100}, 1,
                   concat({record(0x7E50), {6}})},
        EncodeCase{"forced pair of 65534", 0x20, 0, true, 0, {0x7FFF, 0x7FFF, 100, 100}, 1,
                   concat({record(0x7E20), {0x0C}})},
        EncodeCase{"forced with threshold", 0x20, 0, true, 0x100, {0x300, 0x300, 0x10}, 1, {0x5F, 0x01}},
        EncodeCase{"threshold spares lone halves", 0x20, 0, true, 0x100, {0xFFFF, 0x10, 0x10, 0x10}, 1,
                   concat({record(0x7E28), {1, 1}})},
        EncodeCase{"long half wave stays one record", 0x20, 0, false, 0, {0xFFFF, 100}, 2, record(0x7E50)}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return testing::identifier(info.param.what); });

// The longest pulse each machine writes as one byte, and the next one up.
TEST(ClockScaler, OneByteLimitOfEveryMachine)
{
    struct Limit {
        std::uint8_t machine, video;
        std::uint16_t ticks;
    };
    const Limit limits[] = {{0, 0, 4148}, {0, 1, 3996}, {1, 0, 3687}, {1, 1, 3996}, {2, 0, 4609}, {2, 1, 4567}};
    for (const Limit& limit : limits) {
        SCOPED_TRACE(::testing::Message() << "machine " << int(limit.machine) << " video " << int(limit.video));
        const Converted result = convert(testing::dumpWith(limit.machine, limit.video, {limit.ticks, static_cast<std::uint16_t>(limit.ticks + 1)}));
        EXPECT_EQ(result.image, testing::tapImage(1, limit.machine, limit.video, concat({{0xFF}, record(2048)})));
    }
}

TEST(ClockScaler, UnknownPairUsesFirstRow)
{
    EXPECT_EQ(&ClockScaler::select(7, 9), &kClockTable[0]);
    EXPECT_EQ(&ClockScaler::select(2, 1), &kClockTable[5]);
    // 131070 ticks, two summed overflows, stays inside 32 bits on every row.
    EXPECT_EQ(kClockTable[0].cycles(131070), 64568u);
}

TEST(Encode, LoneTrailingByteIsIgnored)
{
    Bytes dump = testing::dumpWith(0x00, 0, {100});
    dump.push_back(0x05);
    EXPECT_EQ(convert(dump).image, testing::tapImage(1, 0, 0, {6}));
    // With no whole sample at all, the image is empty.
    EXPECT_EQ(convert(concat({testing::dumpHeader(), {0xFF}})).image, testing::tapImage(1, 0, 0, {}));
}

TEST(Encode, ForcedPairNeedsAWholeNextSample)
{
    Bytes dump = testing::dumpWith(0x20, 0, {100});
    dump.push_back(0xFF);  // half a sample: the 100 stands alone
    EXPECT_EQ(convert(dump, true).image, testing::tapImage(1, 0, 0, {6}));
}

TEST(Encode, OverflowRunPastThirtyTwoBitsIsNotWrapped)
{
    // 600000 overflow samples: 2421600000 units, 19372800000 cycles.
    const std::uint64_t overflows = 600000;
    std::vector<std::uint16_t> samples(overflows, 0xFFFF);
    const Converted result = convert(testing::dumpWith(0x00, 0, samples));
    ASSERT_EQ(result.status, 0);
    const std::uint64_t cycles = overflows * 4036 * 8;
    std::uint64_t total = 0;
    std::size_t records = 0;
    for (std::size_t at = 20; at + 4 <= result.image.size(); at += 4, ++records) {
        ASSERT_EQ(result.image[at], 0);
        total += result.image[at + 1] | result.image[at + 2] << 8 | result.image[at + 3] << 16;
    }
    EXPECT_EQ(total, cycles);
    EXPECT_EQ(records, (cycles + 0xFFFFFE) / 0xFFFFFF);
}

// Blocks end anywhere: inside a sample, between the halves of a pair,
// inside an overflow run. Every block size gives the image of one block.
TEST(Encode, BlockBoundariesChangeNothing)
{
    // Pulses of every class in a fixed pseudo-random order: short ones,
    // spikes, long ones, overflow runs of one to three.
    std::vector<std::uint16_t> mixed;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 700; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::uint32_t r = seed >> 16;
        switch (r % 8) {
        case 0: mixed.push_back(static_cast<std::uint16_t>(r % 0x100)); break;        // spikes
        case 1: mixed.push_back(static_cast<std::uint16_t>(4000 + r % 30000)); break; // long
        case 2:
            for (std::uint32_t n = 0; n <= r % 3; ++n)
                mixed.push_back(0xFFFF);
            break;
        case 3: mixed.push_back(static_cast<std::uint16_t>(0x7000 + r % 0x1000)); break; // pairs past 65534
        default: mixed.push_back(static_cast<std::uint16_t>(200 + r % 600)); break;
        }
    }
    std::vector<std::uint16_t> shifted = mixed;  // every pair one half later
    shifted.insert(shifted.begin(), 0xFFFF);
    shifted.insert(shifted.begin() + 1, 300);

    struct BlockCase {
        const char* what;
        std::uint8_t machine_event;
        bool force_v1;
        std::uint32_t threshold;
        const std::vector<std::uint16_t>& samples;
        bool lone_byte;
    };
    const std::vector<std::uint16_t> overflows(50, 0xFFFF);
    const BlockCase cases[] = {
        {"full wave", 0x00, false, 0, mixed, false},
        {"full wave, threshold", 0x10, false, 0x100, mixed, false},
        {"half wave v2", 0x22, false, 0, mixed, false},
        {"forced v1, even pairs", 0x20, true, 0, mixed, false},
        {"forced v1, odd pairs", 0x20, true, 0, shifted, false},
        {"forced v1, threshold", 0x32, true, 0x180, shifted, false},
        {"overflow run", 0x00, false, 0, overflows, false},
        {"lone odd byte, full wave", 0x01, false, 0, mixed, true},
        {"lone odd byte, forced", 0x20, true, 0, shifted, true},
    };
    for (const BlockCase& c : cases) {
        Bytes dump = testing::dumpWith(c.machine_event, 0, c.samples);
        if (c.lone_byte)
            dump.push_back(0x42);
        MemorySink whole_sink;
        const Converted whole = convert(dump, c.force_v1, c.threshold, whole_sink);
        ASSERT_EQ(whole.status, 0) << c.what;
        for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                                  std::size_t{4096}, dump.size() - kDumpHeaderSize}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", blocks of " << block);
            MemorySink sink;
            const Converted blocks = convert(dump, c.force_v1, c.threshold, sink, block);
            EXPECT_EQ(blocks.status, 0);
            EXPECT_EQ(blocks.out, whole.out);
            EXPECT_EQ(blocks.image, whole.image);
        }
    }
}

// Runs of short pulses go sixteen at a time where the CPU allows; blocks of
// two bytes never hold a whole group, so they take the walk one sample at a
// time. Another pulse in any lane of a group, in every kind of conversion,
// gives the same image both ways.
TEST(Encode, ShortRunsGiveTheImageOfTheWalkOneSampleAtATime)
{
    struct RunCase {
        const char* what;
        std::uint8_t machine_event;
        std::uint8_t video;
        bool force_v1;
        std::uint32_t threshold;
        bool shifted;  // pairs start one half later
    };
    const RunCase cases[] = {
        {"C64 PAL full wave", 0x00, 0, false, 0, false},
        {"VIC NTSC full wave, threshold", 0x11, 1, false, 300, false},
        {"C16 PAL half wave v2", 0x22, 0, false, 0, false},
        {"C64 NTSC forced v1", 0x20, 1, true, 0, false},
        {"VIC PAL forced v1, odd pairs, threshold", 0x21, 0, true, 300, true},
        {"C16 NTSC forced v1, threshold", 0x32, 1, true, 300, false},
    };
    const std::uint16_t others[] = {5000, 0xFFFF, 100, 2};
    for (const RunCase& c : cases) {
        for (std::uint16_t other : others) {
            for (std::size_t at = 0; at < 70; ++at) {
                SCOPED_TRACE(::testing::Message() << c.what << ", " << other << " at " << at);
                std::vector<std::uint16_t> samples;
                if (c.shifted)
                    samples.push_back(333);
                for (std::size_t i = 0; i < 200; ++i)
                    samples.push_back(static_cast<std::uint16_t>(150 + (i * 97) % 1900));
                samples[at] = other;
                const Bytes dump = testing::dumpWith(c.machine_event, c.video, samples);
                MemorySink whole_sink, walk_sink;
                const Converted whole = convert(dump, c.force_v1, c.threshold, whole_sink);
                const Converted walk = convert(dump, c.force_v1, c.threshold, walk_sink, 2);
                ASSERT_EQ(whole.status, 0);
                ASSERT_EQ(whole.image, walk.image);
            }
        }
    }
}

// A source that fails stops the image there; its message is its own.
TEST(Encode, SourceFailureEndsTheImage)
{
    struct FailingSource : SampleSource {
        const Bytes bytes = {100, 0, 44, 1};
        int calls = 0;
        Block next() override
        {
            if (calls++ == 0)
                return {bytes.data(), bytes.size(), false};
            return {nullptr, 0, true};
        }
    } source;
    MemorySink sink;
    StringConsole console;
    DumpHeader header;
    EXPECT_EQ(writeTapImage(header, {}, source, sink, console, "Converting x... "), -1);
    EXPECT_EQ(console.stdout_text, "Converting x... ");
    EXPECT_EQ(console.stderr_text, "");
    EXPECT_EQ(source.calls, 2);
}

struct LongPulseCase {
    std::uint64_t cycles;
    bool version2;
    std::vector<std::uint32_t> records;
};

TEST(TapWriter, SplitsLongPulses)
{
    const LongPulseCase cases[] = {
        {0x1000000, false, {0xFFFFFF, 1}},
        {0x1000000, true, {0xFFFFFF, 1, 1}},
        {0x1800000, false, {0xFFFFFF, 0x800001}},
        {0x1800000, true, {0xFFFFFF, 0x400000, 0x400001}},
        {0x2000000, true, {0xFFFFFF, 0xFFFFFF, 2}},
        {0x7E50, true, {0x7E50}},
        {0xFFFFF8, true, {0xFFFFF8}},
    };
    for (const LongPulseCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.cycles << (c.version2 ? " v2" : " v1"));
        MemorySink sink;
        StringConsole console;
        ASSERT_EQ(TapWriter::writeLongPulse(sink, c.cycles / 8, c.version2, console), 0);
        sink.flush();
        Bytes expected;
        for (std::uint32_t r : c.records)
            expected = concat({expected, record(r)});
        EXPECT_EQ(sink.bytes(), expected);
    }
}

TEST(TapWriter, VersionTwoPulsesAlwaysTakeAnOddNumberOfRecords)
{
    for (std::uint64_t units = 1; units < (std::uint64_t{1} << 34); units = units * 3 + 7) {
        MemorySink sink;
        StringConsole console;
        ASSERT_EQ(TapWriter::writeLongPulse(sink, units, true, console), 0);
        sink.flush();
        const std::size_t records = sink.bytes().size() / 4;
        EXPECT_EQ(records % 2, 1u) << units;
    }
}

// A destination that refuses bytes: the walk stops at the first failure
// with the message of what failed.
TEST(Encode, WriteFailures)
{
    struct FailCase {
        const char* what;
        std::vector<std::uint16_t> samples;
        std::size_t accepted;
        std::string err;
    };
    const FailCase cases[] = {
        {"header", {100}, 10, "Cannot write TAP header to output file.\n"},
        {"data byte", {100, 100, 100}, 21, "Cannot write to output file.\n"},
        {"long pulse", {0xFFFF, 100}, 22, "Cannot write to output file.\n"},
        {"trailing long pulse", {100, 0xFFFF}, 22, "Cannot write to output file.\n"},
        {"size field", {100}, 21, "Cannot write to output file.\n"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.what);
        FailingSink sink(1, c.accepted);  // unbuffered, so the refusal shows at once
        const Converted result = convert(testing::dumpWith(0x00, 0, c.samples), false, 0, sink);
        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(result.err, c.err);
    }
}

}  // namespace
}  // namespace tapsmith
