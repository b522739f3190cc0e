// tapsmith-inspect run as a user runs it: exit status, both streams, files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "program_runner.h"
#include "saved_program.h"

namespace tapsmith::inspect {
namespace {

using testing::RunResult;
using testing::TempDir;

const std::string kInspect = TAPSMITH_INSPECT_EXE;
const std::string kSampleLine = "  1. relocatable program \"TAPSMITH\" $0801-$0828: both copies good\n";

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
        {{"one copy.dmp"}, 0, "  1. relocatable program \"TAPSMITH\" $0801-$0828: loads from one copy\n", ""},
        {{"damaged.dmp"}, 1, "  1. relocatable program \"TAPSMITH\" $0801-$0828: damaged\n", ""},
        {{"good.dmp", "damaged.dmp"}, 1, "damaged.dmp\n", ""},
        {{"garbage.bin"}, 2, "  problem: This is neither a KR4T dump nor a TAP image.\n",
         "garbage.bin: This is neither a KR4T dump nor a TAP image.\n"},
        {{"missing.dmp", "good.dmp"}, 2, kSampleLine, "Cannot read input file, missing.dmp.\n"},
        {{"damaged.dmp", "garbage.bin"}, 2, "damaged\n", "garbage.bin: This is neither a KR4T dump nor a TAP image.\n"},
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
    EXPECT_EQ(result.err.rfind("Usage: tapsmith-inspect [--json] [--svg FILE] FILE...\n", 0), 0u);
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
    EXPECT_NE(result.out.find("\"name\": \"TAPSMITH\", \"start\": 2049, \"end\": 2088, \"verdict\": \"both copies good\""),
              std::string::npos);
    EXPECT_NE(result.out.find(", {\"file\": \"garbage.bin\", \"status\": 2, \"problems\": "
                              "[\"This is neither a KR4T dump nor a TAP image.\"]}], \"status\": 2}\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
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
