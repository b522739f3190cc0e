#include <gtest/gtest.h>

#include <limits>

#include "command_line.h"
#include "dump_naming.h"
#include "platform.h"

namespace tapsmith {
namespace {

TEST(AutoOutputName, FirstDmpInTheWholePathBecomesTap)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Vendetta.DMP", "Vendetta.TAP"},
        {"tape", "tape.TAP"},
        {"game.dmp.bak", "game.TAP"},
        {"old.dmp/game.dmp", "old.TAP"},
        {"The Last Ninja.Dmp", "The Last Ninja.TAP"},
        {"x.dm", "x.dm.TAP"},
        {".dmp", ".TAP"},
        {"", ".TAP"},
        {"caf\xc3\xa9.DMP", "caf\xc3\xa9.TAP"},
    };
    for (const auto& [input, output] : cases)
        EXPECT_EQ(autoOutputName(input), output) << input;
}

TEST(FindDumpExtension, MatchesAnyCase)
{
    EXPECT_EQ(findDumpExtension("A.DMP"), 1u);
    EXPECT_EQ(findDumpExtension("b.dMp"), 1u);
    EXPECT_EQ(findDumpExtension("notes.txt"), std::string::npos);
    EXPECT_EQ(findDumpExtension("x.dmp.old"), 1u);
    EXPECT_EQ(findDumpExtension("ab.DM"), std::string::npos);
}

TEST(ParseHex, ReadsLikeScanfLx)
{
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* text;
        bool matched;
        std::uint64_t value;
    };
    const Case cases[] = {
        {"0100", true, 0x100},   {"100zz", true, 0x100},  {"  \tff", true, 0xFF},
        {"0xFFFF", true, 0xFFFF}, {"0X1a", true, 0x1A},   {"+10", true, 0x10},
        {"-1", true, kMax},      {"-0", true, 0},         {"0", true, 0},
        {"0g", true, 0},         {"zz", false, 0},        {"", false, 0},
        {"0x", false, 0},        {"0xzz", false, 0},      {"-", false, 0},
        {"x10", false, 0},       {"1 0", true, 1},
        {"ffffffffffffffff", true, kMax},
        {"10000000000000000", true, kMax},  // too large: saturates
        {"-10000000000000000", true, kMax},
        {"123456789abcdef0123456789", true, kMax},
    };
    for (const Case& c : cases) {
        std::uint64_t value = 42;
        EXPECT_EQ(parseHex(c.text, value), c.matched) << '"' << c.text << '"';
        EXPECT_EQ(value, c.matched ? c.value : 42u) << '"' << c.text << '"';
    }
}

TEST(JoinPath, AddsOneSeparator)
{
    EXPECT_EQ(platform::joinPath("KR4T files", "A.DMP"), "KR4T files/A.DMP");
    EXPECT_EQ(platform::joinPath("dumps/", "A.DMP"), "dumps/A.DMP");
    EXPECT_EQ(platform::joinPath("", "A.DMP"), "A.DMP");
    EXPECT_EQ(platform::folderOf("a/b/c.TAP"), "a/b/");
    EXPECT_EQ(platform::folderOf("c.TAP"), "");
}

}  // namespace
}  // namespace tapsmith
