// tapsmith -d: every dump of a folder converted beside it, in byte order of
// the names, whatever order the system lists them in.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "cli_fixture.h"

namespace tapsmith {
namespace {

using namespace tapsmith::testing;
using Batch = ProgramTest;

std::vector<std::string> sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

class FolderOfDumps : public Batch {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkdir((dir / "KR4T files").c_str(), 0755), 0);
        putIn("A.DMP", kSpikyDump);
        putIn("b.dMp", kHalfWaveDump);
        putIn("x.dmp.old", kSpikyDump);
        putIn(".hidden.dmp", kSpikyDump);
        putIn("notes.txt", kSpikyDump);
        putIn("earlier.TAP", kSpikyImage);
        putIn("broken.dmp", Bytes(kSpikyDump.begin() + 1, kSpikyDump.end()));
        ASSERT_EQ(::mkdir((dir / "KR4T files/folder.dmp").c_str(), 0755), 0);
    }
    void putIn(const std::string& name, const Bytes& bytes) { put("KR4T files/" + name, bytes); }

    // Two dumps fail (broken.dmp and folder.dmp), so the batch ends with -1.
    void expectConverted(const RunResult& result, const std::string& shown_folder, const Bytes& a_image)
    {
        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(result.out, kBanner + converting(shown_folder + "A.DMP") + "Done!\n" +
                                  converting(shown_folder + "b.dMp") + "Done!\n" +
                                  "Could not convert broken.dmp.\n" + "Skipping earlier.TAP.\n" +
                                  "Could not convert folder.dmp.\n" + "Skipping notes.txt.\n" +
                                  converting(shown_folder + "x.dmp.old") + "Done!\n");
        EXPECT_EQ(result.err, "Input file is not a valid KR4T DMP file.\n"
                              "Cannot open input file, " + shown_folder + "folder.dmp.\n");
        EXPECT_EQ(file("KR4T files/A.TAP"), text(a_image));
        EXPECT_EQ(file("KR4T files/b.TAP"), text(kHalfWaveV2));
        EXPECT_EQ(file("KR4T files/x.TAP"), text(a_image));
        EXPECT_EQ(listFolder(dir / "KR4T files"),
                  sorted({".hidden.dmp", "A.DMP", "A.TAP", "b.TAP", "b.dMp", "broken.dmp", "earlier.TAP",
                          "folder.dmp", "notes.txt", "x.TAP", "x.dmp.old"}));
    }
};

TEST_F(FolderOfDumps, ConvertsEveryDumpBesideIt)
{
    expectConverted(run({"-d", "KR4T files"}), "KR4T files/", kSpikyImage);
}

TEST_F(FolderOfDumps, TrailingSeparator)
{
    expectConverted(run({"-d", "KR4T files/"}), "KR4T files/", kSpikyImage);
}

TEST_F(FolderOfDumps, FromAnotherWorkingFolder)
{
    const std::string folder = dir / "KR4T files";
    expectConverted(runProgram(kProgram, {"-d", folder}, "/"), folder + "/", kSpikyImage);
}

TEST_F(FolderOfDumps, InPlace)
{
    expectConverted(runProgram(kProgram, {"-d", "."}, dir / "KR4T files"), "./", kSpikyImage);
}

// The threshold applies to each dump; each half-wave dump says it does not.
TEST_F(FolderOfDumps, ThresholdAppliesToEveryDump)
{
    const RunResult result = run({"-t", "100", "-d", "KR4T files"});
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(file("KR4T files/A.TAP"), text(kDespikedImage));
    EXPECT_EQ(file("KR4T files/x.TAP"), text(kDespikedImage));
    EXPECT_EQ(result.out.find(kBanner + "Ignoring samples shorter than 100 clock cycles.\n"), 0u);
    EXPECT_NE(result.out.find(converting("KR4T files/b.dMp") +
                              "\nSpike removal (option -t) is not applicable for this conversion. Done!\n"),
              std::string::npos)
        << result.out;
}

// Only dumps that fail make the batch fail; skipped names do not.
TEST_F(Batch, StatusTellsWhetherEveryDumpConverted)
{
    ASSERT_EQ(::mkdir((dir / "good").c_str(), 0755), 0);
    put("good/one.dmp", kSpikyDump);
    put("good/readme.txt", kSpikyDump);
    put("good/.hidden.dmp", Bytes(3, 0));
    const RunResult good = run({"-d", "good"});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out, kBanner + converting("good/one.dmp") + "Done!\nSkipping readme.txt.\n");
    EXPECT_EQ(good.err, "");

    ASSERT_EQ(::mkdir((dir / "empty").c_str(), 0755), 0);
    EXPECT_EQ(run({"-d", "empty"}).status, 0);

    // One failure among good dumps, the failing one first or last.
    for (const std::string name : {"aaa.dmp", "zzz.dmp"}) {
        SCOPED_TRACE(name);
        put("good/" + name, Bytes(19, 0));
        const RunResult mixed = run({"-d", "good"});
        EXPECT_EQ(mixed.status, -1);
        EXPECT_EQ(mixed.err, "Incomplete input file.\n");
        EXPECT_NE(mixed.out.find("Could not convert " + name + ".\n"), std::string::npos);
        EXPECT_EQ(file("good/one.TAP"), text(kSpikyImage));
        ::unlink((dir / ("good/" + name)).c_str());
    }
}

// An image's name that already holds a dump (a capture saved as .TAP) fails
// that dump alone; the batch goes on with the next.
TEST_F(Batch, NeverWritesOverADump)
{
    ASSERT_EQ(::mkdir((dir / "tapes").c_str(), 0755), 0);
    put("tapes/a.dmp", kSpikyDump);
    put("tapes/b.dmp", kSpikyDump);
    put("tapes/b.TAP", kHalfWaveDump);
    put("tapes/c.dmp", kSpikyDump);
    const RunResult result = run({"-d", "tapes"});
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.out, kBanner + converting("tapes/a.dmp") + "Done!\n" + "Skipping b.TAP.\n" +
                              "Could not convert b.dmp.\n" + converting("tapes/c.dmp") + "Done!\n");
    EXPECT_EQ(result.err, "Output file is a KR4T DMP file, tapes/b.TAP.\n");
    EXPECT_EQ(file("tapes/b.TAP"), text(kHalfWaveDump));
    EXPECT_EQ(file("tapes/a.TAP"), text(kSpikyImage));
    EXPECT_EQ(file("tapes/c.TAP"), text(kSpikyImage));
    EXPECT_EQ(listFolder(dir / "tapes"),
              (std::vector<std::string>{"a.TAP", "a.dmp", "b.TAP", "b.dmp", "c.TAP", "c.dmp"}));
}

// Names of every byte value come out in byte order, upper case before
// lower, bytes above 0x7F last, whatever order the folder keeps them in.
TEST_F(Batch, NamesInByteOrder)
{
    ASSERT_EQ(::mkdir((dir / "tapes").c_str(), 0755), 0);
    const std::vector<std::string> names = {"b.dmp", "\xc3\xa9.dmp", "B.dmp", "a 2.dmp", "a.dmp", "_.dmp", "10.dmp", "9.dmp"};
    for (const std::string& name : names)
        put("tapes/" + name, kSpikyDump);
    const RunResult result = run({"-d", "tapes"});
    EXPECT_EQ(result.status, 0);
    std::string expected = kBanner;
    for (const char* name : {"10.dmp", "9.dmp", "B.dmp", "_.dmp", "a 2.dmp", "a.dmp", "b.dmp", "\xc3\xa9.dmp"})
        expected += converting(std::string("tapes/") + name) + "Done!\n";
    EXPECT_EQ(result.out, expected);
}

TEST_F(Batch, UnreadableFolderFails)
{
    put("game.dmp", kSpikyDump);
    ASSERT_EQ(::mkdir((dir / "empty").c_str(), 0755), 0);
    // A file given as the folder, a folder that is not there, no name at all.
    for (const std::string folder : {"missing", "game.dmp", "", "empty/nested"}) {
        SCOPED_TRACE(folder);
        const RunResult result = run({"-d", folder});
        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(result.out, kBanner);
        EXPECT_EQ(result.err, "Cannot open input folder, " + folder + ".\n");
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"empty", "game.dmp"}));
}

}  // namespace
}  // namespace tapsmith
