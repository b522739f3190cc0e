// tapsmith-inspect run as a user runs it: exit status, both streams, files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "program_runner.h"
#include "saved_program.h"

namespace tapsmith::inspect {
namespace {

using testing::RunResult;
using testing::TempDir;

const std::string kInspect = TAPSMITH_INSPECT_EXE;
const std::string kSampleLine = "  1. relocatable program \"TAPSMITH\" $0801-$0828: both copies good; the C64 loads it\n";

class Program : public ::testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args) { return testing::runProgram(kInspect, args, dir.path()); }
    void put(const std::string& name, const Bytes& bytes) { testing::writeFile(dir / name, std::string(bytes.begin(), bytes.end())); }
    TempDir dir;
};

TEST_F(Program, StatusTellsWhetherTheTapeIsGood)
{
    put("good.dmp", savedProgram(0x00, 0));
    put("damaged.dmp", savedProgram(0x00, 0, flipped(-1, 2)));
    put("one copy.dmp", savedProgram(0x00, 0, flipped(0, -1)));
    put("garbage.bin", Bytes(64, 'x'));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string in_out;
        std::string err;
    };
    const Case cases[] = {
        {{"good.dmp"}, 0, kSampleLine, ""},
        {{"one copy.dmp"}, 0,
         // The first copy reads without an error, so the KERNAL does not read
         // the repeat, and the checksum fails.
         "  1. relocatable program \"TAPSMITH\" $0801-$0828: loads from one copy; the C64 does not load it\n", ""},
        {{"damaged.dmp"}, 1,
         "  1. relocatable program \"TAPSMITH\" $0801-$0828: damaged; the C64 does not load it\n", ""},
        {{"good.dmp", "damaged.dmp"}, 1, "damaged.dmp\n", ""},
        {{"garbage.bin"}, 2, "  problem: This is neither a KR4T dump nor a TAP image.\n",
         "garbage.bin: This is neither a KR4T dump nor a TAP image.\n"},
        {{"missing.dmp", "good.dmp"}, 2, kSampleLine, "Cannot read input file, missing.dmp.\n"},
        {{"damaged.dmp", "garbage.bin"}, 2, "damaged; the C64 does not load it\n", "garbage.bin: This is neither a KR4T dump nor a TAP image.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RunResult result = run(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.out.find(c.in_out), std::string::npos) << result.out;
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(Program, UsageAndHelp)
{
    RunResult result = run({});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("Usage: tapsmith-inspect [--json] [--svg FILE] [--extract DIR] FILE...\n", 0), 0u);
    result = run({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("Usage: tapsmith-inspect", 0), 0u);
    result = run({"--bogus", "x"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err.rfind("Unknown option --bogus.\n", 0), 0u);
}

TEST_F(Program, JsonIsOneDocumentForAllInputs)
{
    put("good.dmp", savedProgram(0x01, 1));
    put("garbage.bin", Bytes(64, 'x'));
    const RunResult result = run({"--json", "good.dmp", "garbage.bin"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out.rfind("{\"inputs\": [{\"file\": \"good.dmp\", \"status\": 0, \"problems\": [], "
                               "\"format\": \"dump\", \"version\": 1, \"machine\": \"VIC-20\", \"video\": \"NTSC\"",
                               0),
              0u)
        << result.out;
    EXPECT_NE(result.out.find("\"name\": \"TAPSMITH\", \"start\": 2049, \"end\": 2088, \"verdict\": \"both copies "
                              "good\", \"loads\": true, \"machine_loads\": true, \"bytes\": 41, \"crc32\": \""),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(", {\"file\": \"garbage.bin\", \"status\": 2, \"problems\": "
                              "[\"This is neither a KR4T dump nor a TAP image.\"]}], \"status\": 2}\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
    // And it parses: both inputs in order, the status of each and of all.
    const nlohmann::json report = nlohmann::json::parse(result.out);
    ASSERT_EQ(report.at("inputs").size(), 2u);
    EXPECT_EQ(report.at("inputs").at(0).at("file"), "good.dmp");
    EXPECT_EQ(report.at("inputs").at(0).at("status"), 0);
    EXPECT_EQ(report.at("inputs").at(0).at("files").at(0).at("name"), "TAPSMITH");
    EXPECT_EQ(report.at("inputs").at(1).at("file"), "garbage.bin");
    EXPECT_EQ(report.at("inputs").at(1).at("status"), 2);
    EXPECT_EQ(report.at("status"), 2);
}

// One picture an input, numbered when there are several; each is valid XML.
TEST_F(Program, SvgPictures)
{
    put("a.dmp", savedProgram(0x00, 0));
    put("b.dmp", savedProgram(0x21, 0));
    ASSERT_EQ(run({"--svg", "one.svg", "a.dmp"}).status, 0);
    ASSERT_EQ(run({"--svg", "hist.svg", "a.dmp", "b.dmp"}).status, 0);
    EXPECT_EQ(testing::listFolder(dir.path()),
              (std::vector<std::string>{"a.dmp", "b.dmp", "hist-1.svg", "hist-2.svg", "one.svg"}));
    const std::string svg = testing::readFile(dir / "hist-2.svg");
    EXPECT_NE(svg.find("<title>b.dmp \xe2\x80\x94 VIC-20, PAL</title>"), std::string::npos);
    EXPECT_NE(svg.find(">S "), std::string::npos);
    EXPECT_NE(svg.find("full waves by length, in TAP units of 8 CPU cycles"), std::string::npos);
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint is not installed (libxml2-utils)";
    for (const char* name : {"one.svg", "hist-1.svg", "hist-2.svg"})
        EXPECT_EQ(std::system(("xmllint --noout '" + dir / name + "'").c_str()), 0) << name;
}

// --extract gives back every file that loads, byte for byte, never over an
// existing file, in a sub-folder for each input when there are several.
TEST_F(Program, ExtractGivesTheFilesBack)
{
    const Bytes program = tools::basicProgram(kStart);
    Bytes prg = {static_cast<std::uint8_t>(kStart & 0xFF), static_cast<std::uint8_t>(kStart >> 8)};
    prg.insert(prg.end(), program.begin(), program.end());
    const std::string expected(prg.begin(), prg.end());
    put("good.dmp", savedProgram(0x00, 0));
    put("c16.dmp", savedProgram(0x22, 0));
    put("damaged.dmp", savedProgram(0x00, 0, flipped(-1, 2)));

    RunResult result = run({"--extract", "out", "good.dmp"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(testing::readFile(dir / "out/01-TAPSMITH.prg"), expected);
    EXPECT_NE(result.out.find("     written to out/01-TAPSMITH.prg\n"), std::string::npos) << result.out;

    // Again: the first file stays, the new one gets a number.
    testing::writeFile(dir / "out/01-TAPSMITH.prg", "mine");
    result = run({"--json", "--extract", "out", "good.dmp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(testing::readFile(dir / "out/01-TAPSMITH.prg"), "mine");
    EXPECT_EQ(testing::readFile(dir / "out/01-TAPSMITH-2.prg"), expected);
    EXPECT_NE(result.out.find("\"extracted\": \"out/01-TAPSMITH-2.prg\", \"extract\": \"written to "
                              "out/01-TAPSMITH-2.prg (01-TAPSMITH.prg was there already)\""),
              std::string::npos)
        << result.out;

    // Several inputs: a folder each; a file that does not load is not written.
    result = run({"--extract", "many", "good.dmp", "c16.dmp", "damaged.dmp"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(testing::readFile(dir / "many/good.dmp/01-TAPSMITH.prg"), expected);
    EXPECT_EQ(testing::readFile(dir / "many/c16.dmp/01-TAPSMITH.prg"), expected);
    EXPECT_TRUE(testing::listFolder(dir / "many/damaged.dmp").empty());
    EXPECT_NE(result.out.find("     not extracted: it does not load\n"), std::string::npos);

    // A folder that cannot be made.
    testing::writeFile(dir / "plain", "a file");
    result = run({"--extract", "plain/sub", "good.dmp"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "Cannot make the folder plain/sub.\n");
}

// The picture in the README is what the program draws of the sample.
TEST_F(Program, TheReadmePictureIsCurrent)
{
    const RunResult result = testing::runProgram(
        kInspect, {"--svg", dir / "now.svg", "samples/sample.dmp"}, TAPSMITH_PROJECT_DIR);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(testing::readFile(dir / "now.svg") ==
                testing::readFile(std::string(TAPSMITH_PROJECT_DIR) + "/samples/sample-histogram.svg"))
        << "redraw it: tapsmith-inspect --svg samples/sample-histogram.svg samples/sample.dmp";
}

}  // namespace
}  // namespace tapsmith::inspect
