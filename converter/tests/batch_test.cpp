// tapsmith -d: every dump of a folder converted beside it. The tests never
// depend on the order in which the system lists a folder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cli_fixture.h"

namespace tapsmith {
namespace {

using namespace tapsmith::testing;
using Batch = ProgramTest;

// The lines after the banner, sorted.
std::vector<std::string> linesAfterBanner(const std::string& out)
{
    EXPECT_EQ(out.substr(0, kBanner.size()), kBanner);
    std::istringstream rest(out.substr(std::min(out.size(), kBanner.size())));
    std::vector<std::string> lines;
    for (std::string line; std::getline(rest, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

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

    void expectConverted(const RunResult& result, const std::string& shown_folder, const Bytes& a_image)
    {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(linesAfterBanner(result.out),
                  sorted({converting(shown_folder + "A.DMP") + "Done!", converting(shown_folder + "b.dMp") + "Done!",
                          converting(shown_folder + "x.dmp.old") + "Done!", "Skipping notes.txt.",
                          "Skipping earlier.TAP.", "Could not convert broken.dmp.", "Could not convert folder.dmp."}));
        EXPECT_EQ(sorted({result.err.substr(0, result.err.find('\n') + 1),
                          result.err.substr(result.err.find('\n') + 1)}),
                  sorted({"Input file is not a valid KR4T DMP file.\n",
                          "Cannot open input file, " + shown_folder + "folder.dmp.\n"}));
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
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(file("KR4T files/A.TAP"), text(kDespikedImage));
    EXPECT_EQ(file("KR4T files/x.TAP"), text(kDespikedImage));
    EXPECT_EQ(result.out.find(kBanner + "Ignoring samples shorter than 100 clock cycles.\n"), 0u);
    EXPECT_NE(result.out.find(converting("KR4T files/b.dMp") +
                              "\nSpike removal (option -t) is not applicable for this conversion. Done!\n"),
              std::string::npos)
        << result.out;
}

TEST_F(Batch, EmptyOrMissingFolderConvertsNothing)
{
    ASSERT_EQ(::mkdir((dir / "empty").c_str(), 0755), 0);
    for (const std::string folder : {"empty", "missing", ""}) {
        SCOPED_TRACE(folder);
        const RunResult result = run({"-d", folder});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, kBanner);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(files(), std::vector<std::string>{"empty"});
}

// A file given as the folder lists nothing.
TEST_F(Batch, FileGivenAsFolder)
{
    put("game.dmp", kSpikyDump);
    const RunResult result = run({"-d", "game.dmp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kBanner);
    EXPECT_EQ(files(), std::vector<std::string>{"game.dmp"});
}

}  // namespace
}  // namespace tapsmith
