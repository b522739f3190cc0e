// The built program, run as a user runs it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dump_bytes.h"
#include "cli_fixture.h"

namespace tapsmith {
namespace {

using testing::Bytes;
using testing::RunResult;
using testing::text;
using testing::converting;
using testing::kBanner;
using testing::kSpikyDump;
using testing::kHalfWaveDump;
using testing::kHalfWaveV1;
using testing::kHalfWaveV2;
using testing::usage;
using testing::kProgram;
using CommandLine = testing::ProgramTest;

const std::string kThresholdRange = "Threshold value must be in range 0001-FFFF.\n";

TEST_F(CommandLine, UsageErrors)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"in.dmp"},
        {"a", "b", "c"},
        {"in.dmp", "out.tap", "-f"},  // arguments after the input are never options
        {"-a"},                       // an option whose argument is missing
        {"-d"},
        {"-t"},
        {"-f", "-t", "100", "-a"},
    };
    put("in.dmp", kSpikyDump);
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult result = run(args);
        EXPECT_EQ(result.status, -1);
        const std::string threshold_line =
            args.size() > 2 && args[1] == "-t" ? "Ignoring samples shorter than 100 clock cycles.\n" : "";
        EXPECT_EQ(result.out, kBanner + threshold_line + usage(kProgram));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(files(), std::vector<std::string>{"in.dmp"});
    }
}

// Help and the version are answers, not errors; only among the options.
TEST_F(CommandLine, HelpAndVersion)
{
    const std::string line = "Ignoring samples shorter than 100 clock cycles.\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"-h"}, 0, kBanner + usage(kProgram), ""},
        {{"--help"}, 0, kBanner + usage(kProgram), ""},
        {{"-help"}, 0, kBanner + usage(kProgram), ""},  // only the letter counts
        {{"-f", "-h", "-d", "."}, 0, kBanner + usage(kProgram), ""},
        {{"-t", "100", "-h", "in.dmp"}, 0, kBanner + line + usage(kProgram), ""},
        {{"--version"}, 0, kBanner, ""},
        {{"--version", "in.dmp", "out.tap"}, 0, kBanner, ""},
        {{"-t", "0", "-h"}, -2, kBanner, kThresholdRange},
        {{"-a", "-h"}, -1, kBanner, "Cannot open input file, -h.\n"},  // -a takes it as its file
        {{"--verbose", "in.dmp", "out.tap"}, 0, kBanner + converting("in.dmp") + "Done!\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        put("in.dmp", kSpikyDump);
        const RunResult result = run(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    // After the input path, -h is just the output's name.
    const RunResult named = run({"in.dmp", "-h"});
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(file("-h"), text(testing::kSpikyImage));
}

TEST_F(CommandLine, ThresholdOutOfRange)
{
    const std::string line = "Ignoring samples shorter than 100 clock cycles.\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-t", "0", "x"}, ""},
        {{"-t", "10000", "x"}, ""},
        {{"-t", "zz", "x"}, ""},  // no number: the threshold stays 0
        {{"-t", "0x", "x"}, ""},
        {{"-t", "-1", "x"}, ""},
        {{"-t", "100000000000000000000000", "x"}, ""},
        {{"-t", "100", "-t", "10000", "a.dmp", "b.tap"}, line},
        {{"-t", "100", "-t", "0", "-d", "."}, line},
    };
    for (const auto& [args, out] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult result = run(args);
        EXPECT_EQ(result.status, -2);
        EXPECT_EQ(result.out, kBanner + out);
        EXPECT_EQ(result.err, kThresholdRange);
    }
}

TEST_F(CommandLine, ThresholdDropsSpikes)
{
    put("in.dmp", kSpikyDump);
    RunResult result = run({"-t", "0100", "in.dmp", "out.tap"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kBanner + "Ignoring samples shorter than 100 clock cycles.\n" + converting("in.dmp") +
                              "Done!\n");
    EXPECT_EQ(file("out.tap"), text(testing::kDespikedImage));

    // A later -t without a number keeps the earlier value and says so again;
    // "0x" without digits is no number (as the C standard reads "%lx").
    for (const std::string later : {"zz", "0x"}) {
        SCOPED_TRACE(later);
        result = run({"-t", "100", "-t", later, "in.dmp", "b.tap"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, kBanner + "Ignoring samples shorter than 100 clock cycles.\n"
                                        "Ignoring samples shorter than 100 clock cycles.\n" +
                                  converting("in.dmp") + "Done!\n");
        EXPECT_EQ(file("b.tap"), text(testing::kDespikedImage));
    }

    result = run({"-t", "  +0x1aB", "in.dmp", "c.tap"});
    EXPECT_EQ(result.out.substr(kBanner.size()), "Ignoring samples shorter than 1AB clock cycles.\n" +
                                                     converting("in.dmp") + "Done!\n");
}

TEST_F(CommandLine, ThresholdOnHalfWaveDumpPrintsNotice)
{
    put("half.dmp", kHalfWaveDump);
    const RunResult result = run({"-t", "FFFF", "-a", "half.dmp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kBanner + "Ignoring samples shorter than FFFF clock cycles.\n" + converting("half.dmp") +
                              "\nSpike removal (option -t) is not applicable for this conversion. Done!\n");
    EXPECT_EQ(file("half.TAP"), text(kHalfWaveV2));
}

TEST_F(CommandLine, ForceV1AndBatchRefusal)
{
    put("x.dmp", kHalfWaveDump);
    RunResult result = run({"-f", "-d", "dumps"});
    EXPECT_EQ(result.status, -3);
    EXPECT_EQ(result.out, kBanner);
    EXPECT_EQ(result.err, "Forcing to TAP v1 is not allowed in batch mode.\n");

    result = run({"-t", "100", "-f", "-d", "dumps"});
    EXPECT_EQ(result.status, -3);
    EXPECT_EQ(result.out, kBanner + "Ignoring samples shorter than 100 clock cycles.\n");
    EXPECT_EQ(result.err, "Forcing to TAP v1 is not allowed in batch mode.\n");

    // The last of -a and -d wins.
    result = run({"-f", "-d", "dumps", "-a", "x.dmp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(file("x.TAP"), text(kHalfWaveV1));

    // The loop stops at "extra" and never sees -f.
    ASSERT_EQ(::mkdir((dir / "dumps").c_str(), 0755), 0);
    result = run({"-d", "dumps", "extra", "-f"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kBanner);
    EXPECT_EQ(result.err, "");
}

TEST_F(CommandLine, NamesOfInputAndOutput)
{
    put("in.dmp", kHalfWaveDump);
    put("game.dmp", kHalfWaveDump);
    ::mkdir((dir / "old.dmp").c_str(), 0755);
    testing::writeFile(dir / "old.dmp/game.dmp", text(kHalfWaveDump));
    struct Case {
        std::vector<std::string> args;
        std::string output;
        Bytes image;
        std::string dump = "";  // a dump put under this name first
    };
    const Case cases[] = {
        {{"in.dmp", "-f"}, "-f", kHalfWaveV2},                      // the output is a file named -f
        {{"-a", "-f"}, "-f.TAP", kHalfWaveV2, "-f"},                // a dump named -f
        {{"-x", "in.dmp", "out.tap"}, "out.tap", kHalfWaveV2},      // unknown options are ignored
        {{"-", "-apple", "in.dmp", "apple.tap"}, "in.TAP", kHalfWaveV2},  // -apple acts as -a
        {{"-a", "game.dmp", "out2.tap"}, "game.TAP", kHalfWaveV2},  // -a ignores what remains
        {{"-f", "-a", "game.dmp"}, "game.TAP", kHalfWaveV1},
        {{"-a", "old.dmp/game.dmp"}, "old.TAP", kHalfWaveV2},       // the first .dmp of the whole path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        if (!c.dump.empty())
            put(c.dump, kHalfWaveDump);
        const RunResult result = run(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(file(c.output), text(c.image));
    }
    EXPECT_FALSE(testing::exists(dir / "out2.tap"));
    EXPECT_FALSE(testing::exists(dir / "apple.tap")) << "-apple takes in.dmp as its file";
}

TEST_F(CommandLine, OutputFaults)
{
    put("in.dmp", kSpikyDump);
    ::mkdir((dir / "sub").c_str(), 0755);
    const std::pair<std::string, std::string> cases[] = {
        {"nofolder/out.tap", "Cannot create output file, nofolder/out.tap.\n"},
        {"sub", "Cannot create output file, sub.\n"},
    };
    for (const auto& [output, err] : cases) {
        const RunResult result = run({"in.dmp", output});
        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(result.out, kBanner);
        EXPECT_EQ(result.err, err);
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"in.dmp", "sub"}));
}

TEST_F(CommandLine, OverwritesAnExistingImage)
{
    put("in.dmp", kSpikyDump);
    testing::writeFile(dir / "out.tap", std::string(5000, 'x'));
    const RunResult result = run({"in.dmp", "out.tap"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(file("out.tap"), text(testing::kSpikyImage));
    EXPECT_EQ(files(), (std::vector<std::string>{"in.dmp", "out.tap"}));
}

// The image has the usual permissions of a new file: the umask applies.
TEST_F(CommandLine, OutputKeepsTheUsersUmask)
{
    put("in.dmp", kSpikyDump);
    for (int mask : {022, 077, 002}) {
        testing::RunOptions options;
        options.umask = mask;
        const std::string name = "out" + std::to_string(mask) + ".tap";
        ASSERT_EQ(run({"in.dmp", name}, options).status, 0);
        struct stat info;
        ASSERT_EQ(::stat((dir / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, static_cast<unsigned>(0666 & ~mask)) << name;
    }
}

// Writing fails part-way, as on a full disk: the conversion fails, the image
// that was there before is untouched and no temporary file is left behind.
TEST_F(CommandLine, FailedWriteKeepsTheEarlierImage)
{
    // An image larger than the 1 MiB written at a time.
    std::vector<std::uint16_t> samples(1200000, 800);
    put("big.dmp", testing::dumpWith(0x00, 0, samples));
    const std::string earlier(3000, 'e');
    testing::writeFile(dir / "big.TAP", earlier);
    testing::RunOptions options;
    options.file_size_limit = 100000;
    const RunResult result = run({"-a", "big.dmp"}, options);
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.out, kBanner + converting("big.dmp"));
    EXPECT_EQ(result.err, "Cannot write to output file.\n");
    EXPECT_EQ(file("big.TAP"), earlier);
    EXPECT_EQ(files(), (std::vector<std::string>{"big.TAP", "big.dmp"}));
}

// A device that refuses every byte. A small image is written when it is
// closed: a failure with the close message, and not done.
TEST_F(CommandLine, FullDeviceFailsTheConversion)
{
    if (!testing::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    put("in.dmp", kSpikyDump);
    RunResult result = run({"in.dmp", "/dev/full"});
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.out, kBanner + converting("in.dmp"));
    EXPECT_EQ(result.err, "Cannot close output file, /dev/full.\n");

    // One larger than the 1 MiB written at a time fails while the data is
    // written.
    put("big.dmp", testing::dumpWith(0x00, 0, std::vector<std::uint16_t>(1200000, 800)));
    result = run({"big.dmp", "/dev/full"});
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.out, kBanner + converting("big.dmp"));
    EXPECT_EQ(result.err, "Cannot write to output file.\n");
}

TEST_F(CommandLine, DeviceIsWrittenDirectly)
{
    put("in.dmp", kSpikyDump);
    const RunResult result = run({"in.dmp", "/dev/null"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    struct stat info;
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(files(), std::vector<std::string>{"in.dmp"});
}

TEST_F(CommandLine, OutputThatIsTheInputIsRefused)
{
    put("in.dmp", kSpikyDump);
    ASSERT_EQ(::symlink("in.dmp", (dir / "link.tap").c_str()), 0);
    ASSERT_EQ(::link((dir / "in.dmp").c_str(), (dir / "hard.tap").c_str()), 0);
    const std::string folder_name = dir.path().substr(dir.path().rfind('/') + 1);
    const std::vector<std::string> spellings = {"in.dmp",   "./in.dmp", "../" + folder_name + "/in.dmp",
                                                dir / "in.dmp", "link.tap", "hard.tap"};
    for (const std::string& output : spellings) {
        SCOPED_TRACE(output);
        const RunResult result = run({"in.dmp", output});
        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(result.out, kBanner);
        EXPECT_EQ(result.err, "Output file is the input file, " + output + ".\n");
        EXPECT_EQ(file("in.dmp"), text(kSpikyDump));
    }
}

// A capture is often the only copy of its tape: a file that begins as a dump
// is never written over, whatever names it as the output.
TEST_F(CommandLine, NeverWritesOverADump)
{
    // `tapsmith *.dmp` in a folder that holds two dumps.
    put("c64pal.dmp", kSpikyDump);
    put("vic.dmp", kHalfWaveDump);
    const RunResult result = run({"c64pal.dmp", "vic.dmp"});
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.out, kBanner);
    EXPECT_EQ(result.err, "Output file is a KR4T DMP file, vic.dmp.\n");
    EXPECT_EQ(file("vic.dmp"), text(kHalfWaveDump));
    EXPECT_EQ(files(), (std::vector<std::string>{"c64pal.dmp", "vic.dmp"}));

    // The signature decides, not the name; only a file that begins with all
    // of it is kept.
    const std::string signature = "KR4T-TAP-RAW";
    ASSERT_EQ(::symlink("vic.dmp", (dir / "link.tap").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string output;
        std::string held;  // what the output held before; empty: the link to vic.dmp
        bool refused;
    };
    const Case cases[] = {
        {{"-a", "c64pal.dmp"}, "c64pal.TAP", text(kHalfWaveDump), true},
        {{"c64pal.dmp", "link.tap"}, "link.tap", "", true},
        {{"c64pal.dmp", "bare.tap"}, "bare.tap", signature, true},
        {{"c64pal.dmp", "junk.tap"}, "junk.tap", signature + std::string(5000, 'x'), true},
        {{"c64pal.dmp", "short.tap"}, "short.tap", signature.substr(0, 11), false},
        {{"c64pal.dmp", "other.tap"}, "other.tap", "KR4T-TAP-RAX" + std::string(30, '\0'), false},
        {{"c64pal.dmp", "lower.tap"}, "lower.tap", "kr4t-tap-raw" + std::string(30, '\0'), false},
        {{"c64pal.dmp", "image.tap"}, "image.tap", text(testing::kSpikyImage), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        if (!c.held.empty())
            testing::writeFile(dir / c.output, c.held);
        const std::string before = file(c.output);
        const RunResult run_result = run(c.args);
        if (c.refused) {
            EXPECT_EQ(run_result.status, -1);
            EXPECT_EQ(run_result.out, kBanner);
            EXPECT_EQ(run_result.err, "Output file is a KR4T DMP file, " + c.output + ".\n");
            EXPECT_EQ(file(c.output), before);
        } else {
            EXPECT_EQ(run_result.status, 0) << run_result.err;
            EXPECT_EQ(file(c.output), text(testing::kSpikyImage));
        }
    }
    EXPECT_EQ(file("vic.dmp"), text(kHalfWaveDump));
}

// Writing through a link replaces the file it points to and keeps the link.
TEST_F(CommandLine, OutputThroughALink)
{
    put("in.dmp", kSpikyDump);
    testing::writeFile(dir / "real.tap", "old");
    ASSERT_EQ(::symlink("real.tap", (dir / "link.tap").c_str()), 0);
    ASSERT_EQ(run({"in.dmp", "link.tap"}).status, 0);
    struct stat info;
    ASSERT_EQ(::lstat((dir / "link.tap").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(file("real.tap"), text(testing::kSpikyImage));
}

// The shipped sample converts to the same bytes the library writes in memory.
// The sample that ships with the project becomes the committed image, the
// one that was loaded in an emulator; any change to it is a change of output.
TEST_F(CommandLine, SampleDumpGivesTheCommittedImage)
{
    const std::string sample = testing::readFile(TAPSMITH_SAMPLE_DUMP);
    const std::string image = testing::readFile(TAPSMITH_SAMPLE_IMAGE);
    ASSERT_GT(sample.size(), 20u);
    ASSERT_GT(image.size(), 20u);
    put("sample.dmp", Bytes(sample.begin(), sample.end()));
    const RunResult result = run({"-a", "sample.dmp"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kBanner + converting("sample.dmp") + "Done!\n");
    EXPECT_TRUE(file("sample.TAP") == image) << "the sample's image changed";
}

}  // namespace
}  // namespace tapsmith
