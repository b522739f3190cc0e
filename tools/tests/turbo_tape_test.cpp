// The turbo test tapes checked against the formats' descriptions, not
// against the generator's own tables: each tape is read back here with the
// threshold and bit order that the description gives, and its pilot, sync,
// layout and check bytes are compared with what the description says a
// loader expects. The numbers below are typed again from the descriptions
// (the sources are named in turbo_tape.h beside the same facts).
#include "turbo_tape.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dump_bytes.h"
#include "inspection.h"

namespace tapsmith::tools::turbo {
namespace {

// Reads bits and bytes off pulses, deciding each by a threshold.
class Reader {
public:
    Reader(const std::vector<double>& pulses, std::size_t at, int threshold, bool msb_first)
        : pulses_(pulses), at_(at), threshold_(threshold), msb_first_(msb_first)
    {
    }

    void timing(int threshold) { threshold_ = threshold; }
    std::size_t at() const { return at_; }
    bool atEnd() const { return at_ >= pulses_.size(); }

    int bit()
    {
        if (at_ >= pulses_.size()) {
            ADD_FAILURE() << "the tape ends inside the file";
            return 0;
        }
        return pulses_[at_++] > threshold_ ? 1 : 0;
    }
    std::uint8_t byte()
    {
        unsigned value = 0;
        for (int i = 0; i < 8; ++i)
            value = msb_first_ ? (value << 1) | static_cast<unsigned>(bit()) : value | (static_cast<unsigned>(bit()) << i);
        return static_cast<std::uint8_t>(value);
    }
    unsigned wordLowFirst()
    {
        const unsigned low = byte();
        return low | (static_cast<unsigned>(byte()) << 8);
    }
    unsigned wordHighFirst()
    {
        const unsigned high = byte();
        return (high << 8) | byte();
    }
    Bytes bytes(std::size_t count)
    {
        Bytes out;
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(byte());
        return out;
    }
    // How many times `value` comes in a row from here; leaves the reader on
    // the first other byte.
    int countBytes(std::uint8_t value)
    {
        int count = 0;
        for (;;) {
            const std::size_t from = at_;
            if (at_ + 8 > pulses_.size() || byte() != value) {
                at_ = from;
                return count;
            }
            ++count;
        }
    }
    int countBits(int value)
    {
        int count = 0;
        while (at_ < pulses_.size() && (pulses_[at_] > threshold_ ? 1 : 0) == value) {
            ++at_;
            ++count;
        }
        return count;
    }

private:
    const std::vector<double>& pulses_;
    std::size_t at_;
    int threshold_;
    bool msb_first_;
};

// The program each case saves, and what it is saved as.
struct Saved {
    std::string name;
    unsigned start;
    Bytes data;
};

std::uint8_t xorOfBytes(const Bytes& data)
{
    std::uint8_t x = 0;
    for (std::uint8_t b : data)
        x ^= b;
    return x;
}

Bytes spaced(const std::string& text, std::size_t size)
{
    Bytes out(size, ' ');
    for (std::size_t i = 0; i < text.size() && i < size; ++i)
        out[i] = static_cast<std::uint8_t>(text[i]);
    return out;
}

void expectSync(Reader& r, std::initializer_list<int> sync)
{
    for (int expected : sync)
        EXPECT_EQ(r.byte(), expected) << "sync";
}

// "Commodore 64: Turbotape 250 loader" and the cartridge's saver:
// about 1270 $02 before a header and 500 before the data, $09 .. $01, the
// header's first byte ($02: a program at its own address), start, end, the
// $B0 byte, the name padded with $20, 192 bytes after the first; the data
// block's $00, the data, its XOR, then about 2000 bits 0.
void turboTape64(Reader& r, const Saved& s)
{
    const int header_pilot = r.countBytes(0x02);
    EXPECT_GE(header_pilot, 1200);
    EXPECT_LE(header_pilot, 1300);
    expectSync(r, {9, 8, 7, 6, 5, 4, 3, 2, 1});
    EXPECT_EQ(r.byte(), 0x02);
    const Bytes header = r.bytes(192);
    EXPECT_EQ(header[0] | header[1] << 8, s.start);
    EXPECT_EQ(header[2] | header[3] << 8, s.start + s.data.size());
    EXPECT_EQ(Bytes(header.begin() + 5, header.end()), spaced(s.name, 187));
    const int data_pilot = r.countBytes(0x02);
    EXPECT_GE(data_pilot, 450);
    EXPECT_LE(data_pilot, 550);
    expectSync(r, {9, 8, 7, 6, 5, 4, 3, 2, 1});
    EXPECT_EQ(r.byte(), 0x00);
    EXPECT_EQ(r.bytes(s.data.size()), s.data);
    EXPECT_EQ(r.byte(), xorOfBytes(s.data));
    EXPECT_GE(r.countBits(0), 2000);
}

// "Commodore 64: Freeload (+clones) loader": $40 x 128, $5A, start, end,
// data, the XOR of the data.
void freeloadWith(Reader& r, const Saved& s, int pilot)
{
    EXPECT_EQ(r.countBytes(0x40), pilot);
    EXPECT_EQ(r.byte(), 0x5A);
    EXPECT_EQ(r.wordLowFirst(), s.start);
    EXPECT_EQ(r.wordLowFirst(), s.start + s.data.size());
    EXPECT_EQ(r.bytes(s.data.size()), s.data);
    EXPECT_EQ(r.byte(), xorOfBytes(s.data));
}
void freeload(Reader& r, const Saved& s) { freeloadWith(r, s, 128); }
// The clones of Mastertronic "use 64 pilot bytes instead of 128".
void freeload64(Reader& r, const Saved& s) { freeloadWith(r, s, 64); }

// loaders.md: $20 x 64, $FF, a 16-character name, start, end, data, XOR.
void usGold(Reader& r, const Saved& s)
{
    EXPECT_EQ(r.countBytes(0x20), 64);
    EXPECT_EQ(r.byte(), 0xFF);
    EXPECT_EQ(r.bytes(16), spaced(s.name, 16));
    EXPECT_EQ(r.wordLowFirst(), s.start);
    EXPECT_EQ(r.wordLowFirst(), s.start + s.data.size());
    EXPECT_EQ(r.bytes(s.data.size()), s.data);
    EXPECT_EQ(r.byte(), xorOfBytes(s.data));
}

// loaders.md: $80 x 32, $FF, start, end (the last byte's address, as the
// archivists' readers take it), data, XOR, $FF.
void rasterload(Reader& r, const Saved& s)
{
    EXPECT_EQ(r.countBytes(0x80), 32);
    EXPECT_EQ(r.byte(), 0xFF);
    EXPECT_EQ(r.wordLowFirst(), s.start);
    EXPECT_EQ(r.wordLowFirst(), s.start + s.data.size() - 1);
    EXPECT_EQ(r.bytes(s.data.size()), s.data);
    EXPECT_EQ(r.byte(), xorOfBytes(s.data));
    EXPECT_EQ(r.byte(), 0xFF);
}

// loaders.md: $A0 x 255, $0A .. $01 ($0B .. $01 and a 3-character name in
// the Rainbow Arts variant), start, the size's two's complement, data, XOR.
void microloadWith(Reader& r, const Saved& s, bool rainbow)
{
    EXPECT_EQ(r.countBytes(0xA0), 255);
    if (rainbow) {
        EXPECT_EQ(r.byte(), 0x0B);
    }
    expectSync(r, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1});
    if (rainbow) {
        EXPECT_EQ(r.bytes(3), spaced(s.name, 3));
    }
    EXPECT_EQ(r.wordLowFirst(), s.start);
    EXPECT_EQ((r.wordLowFirst() + s.data.size()) & 0xFFFF, 0u);
    EXPECT_EQ(r.bytes(s.data.size()), s.data);
    EXPECT_EQ(r.byte(), xorOfBytes(s.data));
}
void microload(Reader& r, const Saved& s) { microloadWith(r, s, false); }
void rainbowArts(Reader& r, const Saved& s) { microloadWith(r, s, true); }

// "Commodore 64: Novaload + Novaload Special loader": bit 0 x 2000+, bit
// 1, $AA, a byte other than $55 (the name's length), the name, start -
// 256, end, size + 256; sub-blocks of the sum so far and up to 256 bytes;
// a final check byte; the sum of every byte from the name's length on,
// each check byte added after it is compared; about 2000 bits 0 after.
void novaload(Reader& r, const Saved& s)
{
    EXPECT_GE(r.countBits(0), 2000);
    EXPECT_EQ(r.bit(), 1);
    EXPECT_EQ(r.byte(), 0xAA);
    unsigned sum = 0;
    auto summed = [&] {
        const std::uint8_t b = r.byte();
        sum += b;
        return b;
    };
    const std::uint8_t length = summed();
    EXPECT_NE(length, 0x55);
    Bytes name;
    for (int i = 0; i < length; ++i)
        name.push_back(summed());
    EXPECT_EQ(name, Bytes(s.name.begin(), s.name.end()));
    unsigned fields[3];
    for (unsigned& field : fields) {
        field = summed();
        field |= static_cast<unsigned>(summed()) << 8;
    }
    EXPECT_EQ(fields[0] + 256, s.start);
    EXPECT_EQ(fields[1], s.start + s.data.size());
    EXPECT_EQ(fields[2] - 256, s.data.size());
    Bytes data;
    while (data.size() < s.data.size()) {
        const unsigned expected = sum & 0xFF;
        EXPECT_EQ(summed(), expected) << "check byte before data byte " << data.size();
        for (int i = 0; i < 256 && data.size() < s.data.size(); ++i)
            data.push_back(summed());
    }
    EXPECT_EQ(data, s.data);
    EXPECT_EQ(r.byte(), sum & 0xFF) << "final check byte";
    const int trailer = r.countBits(0);
    EXPECT_GE(trailer, 1900);
    EXPECT_LE(trailer, 2100);
}

// The same description's special blocks: after $AA, $55, then blocks of
// the load page, 256 bytes and the sum so far, the sum running from the
// first byte after $55; loading goes on until page $00.
void novaloadSpecial(Reader& r, const Saved& s)
{
    EXPECT_GE(r.countBits(0), 2000);
    EXPECT_EQ(r.bit(), 1);
    EXPECT_EQ(r.byte(), 0xAA);
    EXPECT_EQ(r.byte(), 0x55);
    unsigned sum = 0;
    Bytes data;
    unsigned page = s.start >> 8;
    for (std::uint8_t at = r.byte(); at != 0x00 && !r.atEnd(); at = r.byte()) {
        EXPECT_EQ(at, page++);
        sum += at;
        for (std::uint8_t b : r.bytes(256)) {
            data.push_back(b);
            sum += b;
        }
        const std::uint8_t check = r.byte();
        EXPECT_EQ(check, sum & 0xFF);
        sum += check;
    }
    data.resize(s.data.size());
    EXPECT_EQ(data, s.data);
    EXPECT_GE(r.countBits(0), 1900);
}

// loaders.md: bit 0 x 3000 or more, a bit 1, ($AA), blocks of a load page
// and 256 bytes, until page $00. No check.
void oceanWith(Reader& r, const Saved& s, bool flag)
{
    EXPECT_GE(r.countBits(0), 3000);
    EXPECT_EQ(r.bit(), 1);
    if (flag) {
        EXPECT_EQ(r.byte(), 0xAA);
    }
    Bytes data;
    unsigned page = s.start >> 8;
    for (std::uint8_t at = r.byte(); at != 0x00 && !r.atEnd(); at = r.byte()) {
        EXPECT_EQ(at, page++);
        const Bytes block = r.bytes(256);
        data.insert(data.end(), block.begin(), block.end());
    }
    data.resize(s.data.size());
    EXPECT_EQ(data, s.data);
}
void ocean(Reader& r, const Saved& s) { oceanWith(r, s, false); }
void oceanAA(Reader& r, const Saved& s) { oceanWith(r, s, true); }

// "Commodore 64: Action Replay cartridge loader": about 2048 bits 1, a bit
// 0, $52 $42, 65536 - length (high byte first), start (high byte first),
// the XOR of the data, $00, the data's threshold - $100, $00, then the
// data read by that threshold ($1D0 turbo, $111 superturbo).
void actionReplayWith(Reader& r, const Saved& s, int data_threshold)
{
    const int pilot = r.countBits(1);
    EXPECT_GE(pilot, 1900);
    EXPECT_LE(pilot, 2200);
    EXPECT_EQ(r.bit(), 0);
    expectSync(r, {0x52, 0x42});
    EXPECT_EQ(65536 - r.wordHighFirst(), s.data.size());
    EXPECT_EQ(r.wordHighFirst(), s.start);
    EXPECT_EQ(r.byte(), xorOfBytes(s.data));
    r.byte();
    EXPECT_EQ(0x100 + r.byte(), data_threshold);
    r.byte();
    r.timing(data_threshold);
    EXPECT_EQ(r.bytes(s.data.size()), s.data);
}
void actionReplay(Reader& r, const Saved& s) { actionReplayWith(r, s, 0x1D0); }
void actionReplaySuper(Reader& r, const Saved& s) { actionReplayWith(r, s, 0x111); }

// Each format as its description gives it: threshold (cycles), bit order,
// the ideal widths of 0 and 1 (TAP units) where the header and pilot are
// written, and its layout.
struct Described {
    Format format;
    const char* label;
    int threshold;
    bool msb_first;
    int zero, one;
    void (*layout)(Reader&, const Saved&);
};

void PrintTo(const Described& d, std::ostream* os) { *os << d.label; }

const Described kDescribed[] = {
    {Format::kTurboTape64, "Turbo Tape 64", 263, true, 0x1A, 0x28, turboTape64},
    {Format::kFreeload, "Freeload", 360, true, 0x24, 0x41, freeload},
    {Format::kFreeload64, "Freeload with 64 pilot bytes", 360, true, 0x24, 0x41, freeload64},
    {Format::kUsGold, "U.S. Gold", 360, true, 0x25, 0x3F, usGold},
    {Format::kRasterload, "Rasterload", 512, true, 0x26, 0x58, rasterload},
    {Format::kMicroload, "Microload", 333, false, 0x1C, 0x36, microload},
    {Format::kRainbowArts, "Microload of Rainbow Arts", 333, false, 0x1C, 0x36, rainbowArts},
    {Format::kNovaload, "Novaload", 500, false, 0x24, 0x56, novaload},
    {Format::kNovaloadSpecial, "Novaload Special", 500, false, 0x24, 0x56, novaloadSpecial},
    {Format::kOcean, "Ocean Imagine", 480, false, 0x24, 0x56, ocean},
    {Format::kOceanAA, "Ocean Imagine with AA", 480, false, 0x24, 0x56, oceanAA},
    {Format::kActionReplay, "Action Replay turbo", 464, false, 0x23, 0x53, actionReplay},
    {Format::kActionReplaySuper, "Action Replay superturbo", 464, false, 0x23, 0x53, actionReplaySuper},
};

// Page formats load whole pages: their start is a page's.
const Saved kPrograms[] = {
    {"HELLO", 0x0801, {0x01, 0x08, 0x99, 0x22, 0x00}},
    {"A LONGER NAME", 0x0800, patternedBytes(700, 37, 3)},
    {"TWO PAGES", 0xC000, patternedBytes(512, 11, 200)},
};

class Layout : public ::testing::TestWithParam<Described> {};

// A tape of the one file, ideal widths: read back by the description it
// holds the program, with the pilot, sync and checks the description
// names, and nothing after.
TEST_P(Layout, ReadsBackByTheDescription)
{
    const Described& d = GetParam();
    for (const Saved& s : kPrograms) {
        SCOPED_TRACE(s.name);
        TurboTape tape;
        tape.addTurboFile(d.format, s.name, static_cast<std::uint16_t>(s.start), s.data);
        const std::vector<double> pulses = tape.pulses();
        Reader r(pulses, 0, d.threshold, d.msb_first);
        d.layout(r, s);
        EXPECT_TRUE(r.atEnd()) << pulses.size() - r.at() << " pulses after the file";
    }
}

// With the widths spread as a saver spreads them, still every bit reads
// by the threshold; the bit order is the description's (the other order
// does not give the file back).
TEST_P(Layout, SpreadWidthsReadTheSame)
{
    const Described& d = GetParam();
    const Saved& s = kPrograms[1];
    TurboOptions spread;
    spread.spread = true;
    TurboTape tape;
    tape.addTurboFile(d.format, s.name, static_cast<std::uint16_t>(s.start), s.data, spread);
    const std::vector<double> pulses = tape.pulses();
    Reader r(pulses, 0, d.threshold, d.msb_first);
    d.layout(r, s);

    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter quiet(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS,
                                                          &failures);
        Reader reversed(pulses, 0, d.threshold, !d.msb_first);
        d.layout(reversed, s);
    }
    EXPECT_GT(failures.size(), 0) << "the file also reads in the other bit order";
}

// The widths: ideal ones are exactly the described TAP values in the image
// tapsmith makes of the tape's dump.
TEST_P(Layout, ImageHoldsTheDescribedWidths)
{
    const Described& d = GetParam();
    TurboTape tape;
    tape.addTurboFile(d.format, "W", 0x1000, patternedBytes(300, 7, 1));
    const Bytes image = tape.image();
    ASSERT_GT(image.size(), 20u);
    int zeros = 0, ones = 0, other = 0;
    const bool super = d.format == Format::kActionReplaySuper;
    for (std::size_t at = 20; at < image.size(); ++at) {
        zeros += image[at] == d.zero;
        ones += image[at] == d.one;
        // the superturbo's data: $13 and $2B
        other += !(image[at] == d.zero || image[at] == d.one || (super && (image[at] == 0x13 || image[at] == 0x2B)));
    }
    EXPECT_GT(zeros, 0);
    EXPECT_GT(ones, 0);
    EXPECT_EQ(other, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, Layout, ::testing::ValuesIn(kDescribed),
                         [](const ::testing::TestParamInfo<Described>& info) {
                             return testing::identifier(info.param.label);
                         });

// loaders.md, measured on a cartridge saver's tapes: 0 as $1A-$1D, 1 as
// $28-$2B. The spread tape holds those and only those, each of them.
TEST(TurboTape64, SpreadOverTheMeasuredRanges)
{
    TurboOptions spread;
    spread.spread = true;
    TurboTape tape;
    tape.addTurboFile(Format::kTurboTape64, "SPREAD", 0x0801, patternedBytes(2000, 37, 1), spread);
    const Bytes image = tape.image();
    int seen[256] = {};
    for (std::size_t at = 20; at < image.size(); ++at)
        ++seen[image[at]];
    for (int value = 0; value < 256; ++value) {
        const bool in_range = (value >= 0x1A && value <= 0x1D) || (value >= 0x28 && value <= 0x2B);
        if (in_range)
            EXPECT_GT(seen[value], 100) << "TAP value " << value;
        else
            EXPECT_EQ(seen[value], 0) << "TAP value " << value;
    }
}

// The saver writes the secondary address + 1: SAVE"NAME",7 gives a
// relocatable program's header, $01; and the byte at $B0 goes in as it is.
TEST(TurboTape64, HeaderTypeAndTheB0Byte)
{
    TurboOptions relocatable;
    relocatable.tt64_type = 0x01;
    relocatable.tt64_b0 = 0x5C;
    TurboTape tape;
    tape.addTurboFile(Format::kTurboTape64, "BASIC", 0x0801, {1, 2, 3}, relocatable);
    const std::vector<double> pulses = tape.pulses();
    Reader r(pulses, 0, 263, true);
    r.countBytes(0x02);
    r.bytes(9);
    EXPECT_EQ(r.byte(), 0x01);
    r.bytes(4);
    EXPECT_EQ(r.byte(), 0x5C);
}

// A wrong check byte, as some U.S. Gold tapes carry on purpose.
TEST(UsGold, WrongCheckByteOnPurpose)
{
    TurboOptions wrong;
    wrong.wrong_check = 0x00;
    const Bytes data = {0x10, 0x20, 0x31};
    TurboTape tape;
    tape.addTurboFile(Format::kUsGold, "X", 0x2000, data, wrong);
    const std::vector<double> pulses = tape.pulses();
    Reader r(pulses, 0, 360, true);
    r.countBytes(0x20);
    r.bytes(1 + 16 + 4 + data.size());
    EXPECT_EQ(r.byte(), 0x00);
    EXPECT_NE(xorOfBytes(data), 0x00);
}

// The variant that ends on page $02.
TEST(Ocean, EndPageOfTheVariant)
{
    TurboOptions variant;
    variant.ocean_end_page = 0x02;
    TurboTape tape;
    tape.addTurboFile(Format::kOcean, "X", 0x4000, Bytes(10, 0xEE), variant);
    const std::vector<double> pulses = tape.pulses();
    Reader r(pulses, 0, 480, false);
    r.countBits(0);
    r.bit();
    EXPECT_EQ(r.byte(), 0x40);
    r.bytes(256);
    EXPECT_EQ(r.byte(), 0x02);
    EXPECT_TRUE(r.atEnd());
}

// Where the long pauses are: pulses of a tenth of a second or more.
std::vector<std::size_t> pausesIn(const std::vector<double>& pulses)
{
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < pulses.size(); ++i)
        if (pulses[i] > 0.1 * kPalCycles)
            at.push_back(i);
    return at;
}

// A tape as a new user makes one: a ROM file, then two Turbo Tape files. The ROM file
// reads as the C=64 saves it (by tapsmith-inspect's ROM reader), and each
// turbo file reads by its description after its pause.
TEST(WholeTape, RomFileThenTwoTurboTapeFiles)
{
    const Bytes first = patternedBytes(300, 37, 1), second = patternedBytes(900, 11, 7);
    const TurboTape tape = romAndTwoTurboTape64(first, second);
    const std::vector<double> pulses = tape.pulses();
    const std::vector<std::size_t> pauses = pausesIn(pulses);
    ASSERT_EQ(pauses.size(), 4u);
    {
        Reader r(pulses, pauses[1] + 1, 263, true);
        turboTape64(r, {"FIRST", 0x0801, first});
        EXPECT_EQ(r.at(), pauses[2]);
    }
    {
        Reader r(pulses, pauses[2] + 1, 263, true);
        turboTape64(r, {"SECOND", 0x1000, second});
        EXPECT_EQ(r.at(), pauses[3]);
    }
    // The ROM's pulses lie between the pauses: short, medium and long ones
    // near $30, $42 and $56.
    for (std::size_t i = pauses[0] + 1; i < pauses[1]; ++i) {
        const double units = pulses[i] / 8;
        ASSERT_TRUE(std::fabs(units - 0x30) < 3 || std::fabs(units - 0x42) < 3 || std::fabs(units - 0x56) < 3)
            << "pulse " << i << ": " << units << " units";
    }
    inspect::Inspection in;
    const Bytes dump = tape.dump();
    in.feed(dump.data(), dump.size());
    in.finish();
    ASSERT_GE(in.files.size(), 1u);
    EXPECT_EQ(in.files[0].name.substr(0, 8), "TAPSMITH");
    EXPECT_TRUE(in.files[0].recovered());
}

// ---- the wear ----

std::vector<double> plainPulses()
{
    TurboTape tape;
    tape.addTurboFile(Format::kNovaload, "WEAR", 0x0801, patternedBytes(4000, 37, 1));
    return tape.pulses();
}

double sum(const std::vector<double>& values)
{
    double total = 0;
    for (double v : values)
        total += v;
    return total;
}

// Speed, jitter, wow and drift change every wave by at most their share,
// and leave the count of waves alone.
struct Stretch {
    const char* label;
    void (*set)(Wear&);
    double low, high;  // the bounds of played / written
    bool every_wave_alike;
};
const Stretch kStretches[] = {
    {"25 % fast", [](Wear& w) { w.speed = 1.25; }, 1 / 1.25, 1 / 1.25, true},
    {"15 % slow", [](Wear& w) { w.speed = 0.85; }, 1 / 0.85, 1 / 0.85, true},
    {"jitter 12 %", [](Wear& w) { w.jitter = 0.12; }, 0.88, 1.12, false},
    {"wow 10 % at 4 Hz", [](Wear& w) { w.wow = 0.10; w.wow_hz = 4; }, 1 / 1.1, 1 / 0.9, false},
    {"drift 25 % faster", [](Wear& w) { w.drift = 0.25; w.drift_seconds = 1; }, 1 / 1.25, 1.0, false},
};

TEST(Wear, StretchesEachWaveWithinItsShare)
{
    const std::vector<double> plain = plainPulses();
    for (const Stretch& s : kStretches) {
        SCOPED_TRACE(s.label);
        Wear wear;
        s.set(wear);
        TurboTape tape;
        tape.addTurboFile(Format::kNovaload, "WEAR", 0x0801, patternedBytes(4000, 37, 1));
        const std::vector<double> worn = tape.pulses(wear);
        ASSERT_EQ(worn.size(), plain.size());
        double lowest = 10, highest = 0;
        for (std::size_t i = 0; i < worn.size(); ++i) {
            lowest = std::min(lowest, worn[i] / plain[i]);
            highest = std::max(highest, worn[i] / plain[i]);
        }
        EXPECT_GE(lowest, s.low - 1e-9);
        EXPECT_LE(highest, s.high + 1e-9);
        if (s.every_wave_alike)
            EXPECT_NEAR(lowest, highest, 1e-9);
        else
            EXPECT_GT(highest - lowest, (s.high - s.low) / 2) << "the wear hardly varies";
    }
}

// A dropout merges a stretch of waves into one long one, a spike cuts a
// wave in two; the tape's length stays.
TEST(Wear, DropoutsMergeAndSpikesSplit)
{
    const std::vector<double> plain = plainPulses();
    TurboTape tape;
    tape.addTurboFile(Format::kNovaload, "WEAR", 0x0801, patternedBytes(4000, 37, 1));

    Wear dropouts;
    dropouts.dropouts = 5;
    dropouts.dropout_waves = 12;
    const std::vector<double> lost = tape.pulses(dropouts);
    EXPECT_LT(lost.size(), plain.size());
    EXPECT_EQ((plain.size() - lost.size()) % 11, 0u) << "each dropout takes 12 waves into one";
    EXPECT_NEAR(sum(lost), sum(plain), 1e-6 * sum(plain));
    EXPECT_GT(*std::max_element(lost.begin(), lost.end()), 12 * 0x24 * 8);

    Wear spikes;
    spikes.spikes = 5;
    const std::vector<double> cut = tape.pulses(spikes);
    EXPECT_GT(cut.size(), plain.size());
    EXPECT_NEAR(sum(cut), sum(plain), 1e-6 * sum(plain));
    const double spike = spikes.spike_seconds * kPalCycles;
    EXPECT_EQ(std::count_if(cut.begin(), cut.end(), [spike](double c) { return std::fabs(c - spike) < 1e-6; }),
              static_cast<std::ptrdiff_t>(cut.size() - plain.size()));
}

// A garbled dropout keeps the count of waves and the tape's length, but
// the waves it covers come back at other lengths: many of them then read
// as the wrong bit.
TEST(Wear, GarbledDropoutsKeepTheCount)
{
    const std::vector<double> plain = plainPulses();
    TurboTape tape;
    tape.addTurboFile(Format::kNovaload, "WEAR", 0x0801, patternedBytes(4000, 37, 1));
    Wear garbled;
    garbled.dropouts = 5;
    garbled.dropout_waves = 12;
    garbled.garbled = true;
    const std::vector<double> worn = tape.pulses(garbled);
    ASSERT_EQ(worn.size(), plain.size());
    EXPECT_NEAR(sum(worn), sum(plain), 1e-6 * sum(plain));
    int flipped = 0;
    for (std::size_t i = 0; i < worn.size(); ++i)
        flipped += (worn[i] > 500) != (plain[i] > 500);
    EXPECT_GT(flipped, 10);
    EXPECT_LT(flipped, static_cast<int>(worn.size()) / 20);
}

// The same wear and seed give the same tape; another seed another one.
TEST(Wear, DeterministicFromTheSeed)
{
    TurboTape tape;
    tape.addTurboFile(Format::kFreeload, "SEED", 0x0801, patternedBytes(500, 3, 1));
    Wear wear;
    wear.jitter = 0.1;
    wear.dropouts = 10;
    EXPECT_EQ(tape.dump(wear), tape.dump(wear));
    Wear other = wear;
    other.seed = 2;
    EXPECT_NE(tape.dump(wear), tape.dump(other));
}

// ---- the files ----

// The KR4T dump's samples: 2 MHz ticks, a count of 0xFFFF going on into
// the next.
std::vector<double> samplesOf(const Bytes& dump)
{
    std::vector<double> ticks;
    double pending = 0;
    for (std::size_t at = 20; at + 1 < dump.size(); at += 2) {
        const unsigned sample = dump[at] | dump[at + 1] << 8;
        pending += sample;
        if (sample != 0xFFFF) {
            ticks.push_back(pending);
            pending = 0;
        }
    }
    return ticks;
}

// A dump of full waves holds each pulse in 2 MHz ticks; one of half waves
// two halves that add up to it, unequal as the wear says.
TEST(Output, DumpsOfFullAndHalfWaves)
{
    TurboTape tape;
    tape.addPause(0.2);
    tape.addTurboFile(Format::kRasterload, "DUMP", 0x0801, patternedBytes(100, 5, 5));
    Wear wear;
    wear.unequal = 0.6;
    const std::vector<double> pulses = tape.pulses(wear);

    const Bytes full = tape.dump(wear, 0x00);
    EXPECT_EQ(Bytes(full.begin(), full.begin() + 12), Bytes({'K', 'R', '4', 'T', '-', 'T', 'A', 'P', '-', 'R', 'A', 'W'}));
    const std::vector<double> ticks = samplesOf(full);
    ASSERT_EQ(ticks.size(), pulses.size());
    for (std::size_t i = 0; i < pulses.size(); ++i)
        ASSERT_NEAR(ticks[i], pulses[i] * kTicksPerSecond / kPalCycles, 0.5001);

    const Bytes half = tape.dump(wear, 0x20);
    EXPECT_EQ(half[13], 0x20);
    const std::vector<double> halves = samplesOf(half);
    ASSERT_EQ(halves.size(), 2 * pulses.size());
    for (std::size_t i = 1; i < pulses.size(); ++i) {  // the pause first: split evenly
        ASSERT_NEAR(halves[2 * i] + halves[2 * i + 1], pulses[i] * kTicksPerSecond / kPalCycles, 0.5001);
        EXPECT_NEAR(halves[2 * i] / (halves[2 * i] + halves[2 * i + 1]), 0.8, 0.01);
    }
}

// TAP images as tapsmith makes them: version 1 of the full waves, a pause
// as a long-pulse record; version 2 of the half waves.
TEST(Output, TapImagesOfBothVersions)
{
    TurboTape tape;
    tape.addTurboFile(Format::kMicroload, "TAP", 0x0801, patternedBytes(50, 5, 5));
    tape.addPause(1.0);
    const Bytes v1 = tape.image({}, 1);
    ASSERT_GT(v1.size(), 20u);
    EXPECT_EQ(Bytes(v1.begin(), v1.begin() + 12), Bytes({'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W'}));
    EXPECT_EQ(v1[12], 1);
    const std::vector<double> pulses = tape.pulses();
    for (std::size_t i = 0; i + 1 < pulses.size(); ++i)
        ASSERT_EQ(v1[20 + i], std::lround(pulses[i] / 8)) << "pulse " << i;
    EXPECT_EQ(v1[20 + pulses.size() - 1], 0) << "the pause: a long-pulse record";
    const Bytes v2 = tape.image({}, 2);
    ASSERT_GT(v2.size(), 20u);
    EXPECT_EQ(v2[12], 2);
    EXPECT_GT(v2.size(), v1.size());
}

// ---- the fixtures ----

// One small file per format, its image and its layout as text, made by
// make_turbo (tests/fixtures/turbo/make.sh): the committed ones are what
// the generator writes today, and they read back by the description.
TEST_P(Layout, FixtureIsCurrentAndReads)
{
    const Described& d = GetParam();
    const FormatInfo& info = infoOf(d.format);
    const std::string base = std::string(TAPSMITH_TURBO_FIXTURES) + "/" + info.key;
    std::FILE* file = std::fopen((base + ".tap").c_str(), "rb");
    ASSERT_NE(file, nullptr) << base << ".tap";
    Bytes committed;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        committed.push_back(static_cast<std::uint8_t>(c));
    std::fclose(file);

    const bool pages = d.format == Format::kNovaloadSpecial || d.format == Format::kOcean || d.format == Format::kOceanAA;
    const Saved s = {"HELLO", pages ? 0x0800u : 0x0801u, patternedBytes(5, 37, 1)};
    TurboTape tape;
    tape.addTurboFile(d.format, s.name, static_cast<std::uint16_t>(s.start), s.data);
    EXPECT_EQ(committed, tape.image()) << "regenerate with tests/fixtures/turbo/make.sh";

    std::vector<double> pulses;
    for (std::size_t at = 20; at < committed.size(); ++at)
        pulses.push_back(committed[at] * 8.0);
    Reader r(pulses, 0, d.threshold, d.msb_first);
    d.layout(r, s);
    EXPECT_TRUE(r.atEnd());
}

}  // namespace
}  // namespace tapsmith::tools::turbo
