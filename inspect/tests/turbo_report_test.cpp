// The turbo loaders' part of the report: each file's line with what the
// report promises, the unknown blocks, the recognition figure, and the
// files' places in tape order.
#include "turbo_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_of.h"
#include "report.h"
#include "saved_program.h"
#include "turbo_tapes.h"

namespace tapsmith::inspect {
namespace {

using namespace turbo_tapes;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TurboReport, ListsTheFilesInTapeOrderWithTheirChecks)
{
    Tape t;
    t.pause(1);
    turboTape(t, false);
    t.pause(0.5);
    freeload(t, true);  // a wrong check byte
    t.pause(0.5);
    for (int k = 0; k < 1000; ++k)  // a block no loader here reads
        t.pulse(26);
    for (int k = 0; k < 400; ++k)
        t.pulse(k % 3 ? 26 : 44);
    t.pause(0.5);
    const std::vector<std::uint8_t> image = romThenTurbo(t.cycles());
    Inspection in;
    in.feed(image.data(), image.size());
    in.finish();
    ASSERT_EQ(in.files.size(), 1u);
    ASSERT_EQ(in.turbo_files.size(), 2u);
    ASSERT_EQ(in.unknown_blocks.size(), 1u);

    const TapePlaces places = tapePlaces(in);
    EXPECT_EQ(places.rom, std::vector<std::size_t>{1});
    EXPECT_EQ(places.turbo, (std::vector<std::size_t>{2, 3}));

    const std::string text = turboText(in);
    EXPECT_TRUE(has(text, "  2. Turbo Tape 64, relocatable program \"GIANA SISTERS\" $0801-$092D (300 bytes): good\n"))
        << text;
    EXPECT_TRUE(has(text, "check: good; CRC-32 " + [&] {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", in.turbo_files[0].crc);
        return std::string(crc);
    }())) << text;
    EXPECT_TRUE(has(text, "  3. Freeload $C000-$C190 (400 bytes): check failed\n")) << text;
    EXPECT_TRUE(has(text, "check: failed")) << text;
    EXPECT_TRUE(has(text, "turbo blocks that no loader here reads: 1\n")) << text;
    EXPECT_TRUE(has(text, "widths 208 and 352 cycles, threshold 280")) << text;
    EXPECT_TRUE(has(text, "  recognised by a loader: ")) << text;
    EXPECT_TRUE(has(text, "  the rest: pauses ")) << text;

    const std::string json = turboJson(in);
    EXPECT_EQ(json.rfind(", \"turbo_files\": [{\"place\": 2, \"format\": \"Turbo Tape 64\"", 0), 0u) << json;
    EXPECT_TRUE(has(json, "\"check\": \"failed\", \"verdict\": \"check failed\"")) << json;
    EXPECT_TRUE(has(json, "\"unknown_blocks\": [{\"at_seconds\": ")) << json;
    EXPECT_TRUE(has(json, "\"recognized\": {\"share\": ")) << json;
    int depth = 0;
    for (const char c : json) {
        depth += c == '{' || c == '[' ? 1 : (c == '}' || c == ']' ? -1 : 0);
        EXPECT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
}

TEST(TurboReport, NamesTheBytesThatDidNotRead)
{
    Tape t;
    t.pause(1);
    freeload(t, false);
    t.pause(0.5);
    // Data bytes 10 and 11: three pulses across them as one.
    const std::size_t at = 1 + (128 + 1 + 4 + 10) * 8 + 6;
    Tape worn;
    for (std::size_t k = 0; k < t.nominal_.size(); ++k) {
        if (k == at)
            worn.nominal_.push_back(t.nominal_[k] + t.nominal_[k + 1] + t.nominal_[k + 2]);
        else if (k != at + 1 && k != at + 2)
            worn.nominal_.push_back(t.nominal_[k]);
    }
    const std::vector<std::uint8_t> image = romThenTurbo(worn.cycles());
    Inspection in;
    in.feed(image.data(), image.size());
    in.finish();
    ASSERT_EQ(in.turbo_files.size(), 1u);
    const std::string text = turboText(in);
    EXPECT_TRUE(has(text, ": damaged\n")) << text;
    EXPECT_TRUE(has(text, "bytes that did not read (of the data, from 0): 10-11\n")) << text;
    EXPECT_EQ(in.status(), 1);
}

}  // namespace
}  // namespace tapsmith::inspect
