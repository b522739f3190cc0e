// tapsmith-inspect run as a user runs it: exit status, both streams, files.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "image_of.h"
#include "program_runner.h"
#include "saved_program.h"
#include "turbo_tapes.h"

namespace tapsmith::inspect {
namespace {

using testing::RunResult;
using testing::TempDir;

const std::string kInspect = TAPSMITH_INSPECT_EXE;

class Program : public ::testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args) { return testing::runProgram(kInspect, args, dir.path()); }
    void put(const std::string& name, const Bytes& bytes) { testing::writeFile(dir / name, std::string(bytes.begin(), bytes.end())); }
    TempDir dir;
};

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

Bytes blankTape()
{
    tools::DumpBuilder dump(0x00, 0);
    tools::KernalTapeWriter tape(dump, 1);
    tape.silence(2.0);
    return dump.bytes();
}

// The exit status and the verdict line say the same: 0 only when something
// was found, every file reads, and the machine loads it from this input.
TEST_F(Program, StatusMatchesTheVerdict)
{
    put("good.dmp", savedProgram(0x00, 0));
    put("first bad.dmp", savedProgram(0x00, 0, flipped(0, -1)));
    put("repeat bad.dmp", savedProgram(0x00, 0, flipped(-1, 1)));
    put("damaged.dmp", savedProgram(0x00, 0, flipped(-1, 2)));
    put("c16 damaged.dmp", savedProgram(0x22, 0, flipped(-1, 2)));
    put("blank.dmp", blankTape());
    put("c64 v2.tap", tools::imageOf(savedProgram(0x20, 0), false));
    put("c16 v2.tap", tools::imageOf(savedProgram(0x22, 0), false));
    put("garbage.bin", Bytes(64, 'x'));
    Bytes cut = tools::imageOf(savedProgram(0x00, 0), true);
    cut.resize(cut.size() - 2);  // into the last pause's long-pulse record
    put("cut.tap", cut);
    struct Case {
        const char* input;
        int status;
        const char* verdict;   // the first line, after "input: "
        const char* detail;     // in the report, as wrapped at 80 columns
        const char* err;        // standard error after "tapsmith-inspect: input: "
    };
    const Case cases[] = {
        {"good.dmp", 0, "1 file, good", "  1. program \"TAPSMITH\" $0801-$0828: both copies good; the C64 loads it", ""},
        // The first copy reads without an error, so the KERNAL does not read
        // the repeat, and the checksum fails.
        {"first bad.dmp", 1, "1 file, 1 does not load",
         "  1. program \"TAPSMITH\" $0801-$0828: read from one copy; the C64 does not\n     load it", ""},
        {"repeat bad.dmp", 0, "1 file, good",
         "  1. program \"TAPSMITH\" $0801-$0828: read from one copy; the C64 loads it", ""},
        {"damaged.dmp", 1, "1 file, 1 damaged",
         "  1. program \"TAPSMITH\" $0801-$0828: damaged; the C64 does not load it", ""},
        // The TED KERNAL compares no checksum after the repeat.
        {"c16 damaged.dmp", 1, "1 file, 1 damaged",
         "  1. program \"TAPSMITH\" $0801-$0828: damaged; the C16/Plus4 loads it with\n     wrong bytes", ""},
        {"blank.dmp", 1, "nothing found", "  no ROM-loader pulses found", ""},
        {"c64 v2.tap", 1, "1 file; the C64 does not load a version 2 image",
         "  1. program \"TAPSMITH\" $0801-$0828: both copies good; the C64 does not load it\n"
         "     from a version 2 image",
         ""},
        {"c16 v2.tap", 0, "1 file, good", "  capture: TAP image, version 2; C16/Plus4, PAL, half waves", ""},
        {"garbage.bin", 2, "unreadable", "", "This is neither a KR4T dump nor a TAP image.\n"},
        {"missing.dmp", 2, "unreadable", "", "No such file or directory\n"},
        {"cut.tap", 2, "not whole; 1 file, good", "  capture: TAP image, version 1; C64, PAL, full waves",
         "The last long-pulse record is cut off.\ntapsmith-inspect: cut.tap: The image is truncated: its size "
         "field says 44166 bytes of data, 44164 are there.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const RunResult result = run({c.input});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(firstLine(result.out), std::string(c.input) + ": " + c.verdict);
        if (*c.detail)
            EXPECT_NE(result.out.find(std::string("\n") + c.detail + "\n"), std::string::npos) << result.out;
        else
            EXPECT_EQ(result.out, std::string(c.input) + ": unreadable\n");
        EXPECT_EQ(result.err, *c.err ? "tapsmith-inspect: " + std::string(c.input) + ": " + c.err : "");
        // The same in the JSON document.
        const RunResult json = run({"--json", c.input});
        EXPECT_EQ(json.status, c.status);
        const nlohmann::json document = nlohmann::json::parse(json.out);
        EXPECT_EQ(document["status"], c.status);
        EXPECT_EQ(document["inputs"][0]["status"], c.status);
        EXPECT_EQ(document["inputs"][0]["verdict"], c.verdict);
    }
    // The worst status of several, and a summary line at the end.
    const RunResult result = run({"good.dmp", "damaged.dmp", "blank.dmp", "garbage.bin", "repeat bad.dmp"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(linesOf(result.out).back(), "5 tapes: 2 good, 1 damaged, 1 nothing found, 1 unreadable");
}

TEST_F(Program, TheVersion2WarningNamesTheRemedy)
{
    put("c64 v2.tap", tools::imageOf(savedProgram(0x20, 0), false));
    const RunResult result = run({"-q", "c64 v2.tap"});
    EXPECT_NE(result.out.find("  problem: C64 and VIC-20 emulators play a version 2 image as full waves and\n"
                              "    load nothing from it; tapsmith -f makes a version 1 image of the dump that\n"
                              "    loads.\n"),
              std::string::npos)
        << result.out;
}

// The end-of-tape marker is reported as what it is, and is no file.
TEST_F(Program, TheEndOfTapeMarkerIsNoFile)
{
    tools::DumpBuilder dump(0x00, 0);
    tools::KernalTapeWriter tape(dump, 4);
    tape.silence(0.2);
    tape.block(tools::headerBlock("", 0, 0, 5), tools::KernalTapeWriter::kHeader);
    tape.silence(0.2);
    put("end.dmp", dump.bytes());
    const RunResult result = run({"end.dmp"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(firstLine(result.out), "end.dmp: nothing found");
    EXPECT_NE(result.out.find("\n  1. end-of-tape marker: both copies good\n"), std::string::npos) << result.out;
}

// The order a person reads: the files, then the capture; the histogram
// and every pause only when asked for; -q only verdicts and problems;
// nothing wider than 80 columns.
TEST_F(Program, DetailInReadingOrder)
{
    put("damaged.dmp", savedProgram(0x00, 0, flipped(-1, 2)));
    put("good.dmp", savedProgram(0x00, 0));
    RunResult result = run({"damaged.dmp"});
    const std::string& out = result.out;
    EXPECT_LT(out.find("  1. program"), out.find("  capture: "));
    EXPECT_EQ(out.find(" $30 S "), std::string::npos);
    EXPECT_EQ(out.find("    at 0.00 s: 0.50 s\n"), std::string::npos);
    EXPECT_EQ(out.find("KERNAL"), std::string::npos);  // the ROM's rule is in the man page
    EXPECT_NE(out.find("       first copy: pilot at 15.30 s, first byte at offset 84138: checksum does\n"
                       "         not agree\n"),
              std::string::npos)
        << out;
    for (const std::string& line : linesOf(out))
        EXPECT_LE(line.size(), 80u) << line;

    result = run({"--histogram", "damaged.dmp"});
    EXPECT_NE(result.out.find("   48 $30 S ####"), std::string::npos);
    EXPECT_NE(result.out.find("    at 0.00 s: 0.50 s\n"), std::string::npos);
    for (const std::string& line : linesOf(result.out))
        EXPECT_LE(line.size(), 80u) << line;

    result = run({"-q", "good.dmp", "damaged.dmp"});
    EXPECT_EQ(result.out, "good.dmp: 1 file, good\n"
                          "damaged.dmp: 1 file, 1 damaged\n"
                          "  1. program \"TAPSMITH\" $0801-$0828: damaged; the C64 does not load it\n"
                          "2 tapes: 1 good, 1 damaged, 0 unreadable\n");
    EXPECT_EQ(run({"--quiet", "good.dmp", "damaged.dmp"}).out, result.out);
}

// The checksum byte is not counted among the data bytes: a copy whose
// last byte is lost has every data byte and no checksum.
TEST_F(Program, TheChecksumByteIsCountedApart)
{
    Damage damage;
    damage.data_lost[0] = {39};  // the checksum byte of the 39 data bytes
    damage.data_lost[1] = {39, 3};
    put("lost.dmp", savedProgram(0x00, 0, damage));
    const RunResult result = run({"lost.dmp"});
    EXPECT_NE(result.out.find("     data: 39 bytes and a checksum byte\n"), std::string::npos) << result.out;
    EXPECT_EQ(firstLine(result.out), "lost.dmp: 1 file, 1 damaged");  // the checksum byte lost in both
    EXPECT_NE(result.out.find("       first copy: pilot at 15.30 s, first byte at offset 84138: checksum byte\n"
                              "         failed\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(": 1 of 39 data\n         bytes failed, checksum byte failed\n"), std::string::npos)
        << result.out;
}

// Past a minute, times read as minutes and seconds, the seconds beside.
TEST_F(Program, LongTimesInMinutes)
{
    put("late.dmp", savedProgram(0x00, 0, {}, nullptr, {}, tools::basicProgram(kStart), "LATE", 65.0));
    const RunResult result = run({"late.dmp"});
    EXPECT_NE(result.out.find("first copy: pilot at 1:05.00 (65.00 s), "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  length 1:24.39 (84.39 s), "), std::string::npos) << result.out;
}

// A C16 tape in a dump whose header says C64: the report says whose pulses
// they are, and --machine reads them so.
TEST_F(Program, TheWrongMachineInTheHeader)
{
    put("c16 as c64.dmp", savedProgram(0x00, 0, {}, &tools::kCommodore16Timing));
    RunResult result = run({"-q", "c16 as c64.dmp"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "c16 as c64.dmp: nothing found; the pulses fit the C16/Plus4\n"
                          "  problem: The pulses fit the tape routine of the C16/Plus4, not of the C64 the\n"
                          "    header names; --machine c16 reads the tape so.\n");
    result = run({"--machine", "c16", "c16 as c64.dmp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(firstLine(result.out), "c16 as c64.dmp: 1 file, good");
    EXPECT_NE(result.out.find("\n  capture: KR4T dump, format version 1; C16/Plus4 (--machine; the header says\n"
                              "    C64), PAL, full waves\n"),
              std::string::npos)
        << result.out;
    const nlohmann::json doc = nlohmann::json::parse(run({"--json", "--machine", "C16", "c16 as c64.dmp"}).out);
    EXPECT_EQ(doc["inputs"][0]["machine"], "C16/Plus4");
    EXPECT_EQ(doc["inputs"][0]["header_machine"], "C64");
    result = run({"--machine", "plus5", "c16 as c64.dmp"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err.rfind("Option --machine takes c16, c64 or vic20, not plus5.\n", 0), 0u);
}

TEST_F(Program, UsageVersionAndWrongArguments)
{
    RunResult result = run({});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("Usage: tapsmith-inspect [options] FILE|FOLDER...\n", 0), 0u);
    result = run({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("Usage: tapsmith-inspect", 0), 0u);
    result = run({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "tapsmith-inspect " TAPSMITH_VERSION "\n");
    result = run({"--bogus", "x"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err.rfind("Unknown option --bogus.\n", 0), 0u);
    // An option whose argument is missing says which.
    const std::pair<std::vector<std::string>, std::string> missing[] = {
        {{"x.dmp", "--svg"}, "Option --svg needs a file name.\n"},
        {{"x.dmp", "--extract"}, "Option --extract needs a folder.\n"},
        {{"x.dmp", "--machine"}, "Option --machine needs c16, c64 or vic20.\n"},
        {{"--keep-damaged", "x.dmp"}, "Option --keep-damaged needs --extract.\n"},
    };
    for (const auto& [args, message] : missing) {
        result = run(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind(message, 0), 0u) << result.err;
    }
}

// Errors go to standard error only, once each, with the system's reason;
// the verdict line on standard output says "unreadable". Run as nobody, for
// whom permissions hold.
TEST_F(Program, ErrorsSayWhyOnStandardError)
{
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "bin").c_str(), 0755), 0);
    testing::writeFile(dir / "bin/tapsmith-inspect", testing::readFile(kInspect), 0755);
    const Bytes good = savedProgram(0x00, 0);
    testing::writeFile(dir / "good.dmp", std::string(good.begin(), good.end()), 0644);
    testing::writeFile(dir / "locked.dmp", "KR4T", 0);
    ASSERT_EQ(::mkdir((dir / "empty folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "closed folder").c_str(), 0), 0);
    testing::RunOptions as_user;
    as_user.without_root = true;
    const RunResult result = testing::runProgram(dir / "bin/tapsmith-inspect",
                                                 {"missing.dmp", "locked.dmp", "good.dmp", "empty folder",
                                                  "closed folder"},
                                                 dir.path(), as_user);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "tapsmith-inspect: empty folder: no dump or TAP image in the folder\n"
                          "tapsmith-inspect: closed folder: Permission denied\n"
                          "tapsmith-inspect: missing.dmp: No such file or directory\n"
                          "tapsmith-inspect: locked.dmp: Permission denied\n");
    const std::vector<std::string> lines = linesOf(result.out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "missing.dmp: unreadable");
    EXPECT_EQ(lines[2], "locked.dmp: unreadable");
    EXPECT_EQ(lines[4], "good.dmp: 1 file, good");
    EXPECT_EQ(result.out.find("No such file"), std::string::npos);
    EXPECT_EQ(lines.back(), "3 tapes: 1 good, 0 damaged, 2 unreadable");
}

// A folder stands for its dumps and TAP images, in name order.
TEST_F(Program, FolderInputInNameOrder)
{
    ASSERT_EQ(::mkdir((dir / "tapes").c_str(), 0755), 0);
    put("tapes/b.TAP", tools::imageOf(savedProgram(0x00, 0), true));
    put("tapes/a.dmp", savedProgram(0x00, 0, flipped(-1, 2)));
    put("tapes/c.DMP", savedProgram(0x01, 0));
    put("tapes/notes.txt", Bytes(10, 'x'));
    const RunResult result = run({"-q", "tapes"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    std::vector<std::string> verdicts;
    for (const std::string& line : linesOf(result.out))
        if (line.rfind("tapes", 0) == 0)
            verdicts.push_back(line);
    EXPECT_EQ(verdicts, (std::vector<std::string>{"tapes/a.dmp: 1 file, 1 damaged", "tapes/b.TAP: 1 file, good",
                                                  "tapes/c.DMP: 1 file, good"}));
    EXPECT_EQ(linesOf(result.out).back(), "3 tapes: 2 good, 1 damaged, 0 unreadable");
}

// One JSON document, parsed here by a JSON parser: every string escaped,
// a schema version, the fields the man page describes.
TEST_F(Program, JsonIsOneValidDocument)
{
    put("good.dmp", savedProgram(0x01, 1));
    put("a\"b\\c\x01.dmp", savedProgram(0x00, 0, flipped(-1, 2)));
    const RunResult result = run({"--json", "good.dmp", "a\"b\\c\x01.dmp", "no\"such.dmp"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
    EXPECT_EQ(result.err, "tapsmith-inspect: no\"such.dmp: No such file or directory\n");
    const nlohmann::json doc = nlohmann::json::parse(result.out);
    EXPECT_EQ(doc["schema"], 1);
    EXPECT_EQ(doc["status"], 2);
    EXPECT_EQ(doc["summary"], "3 tapes: 1 good, 1 damaged, 1 unreadable");
    ASSERT_EQ(doc["inputs"].size(), 3u);
    const nlohmann::json& good = doc["inputs"][0];
    EXPECT_EQ(good["file"], "good.dmp");
    EXPECT_EQ(good["status"], 0);
    EXPECT_EQ(good["verdict"], "1 file, good");
    EXPECT_EQ(good["format"], "dump");
    EXPECT_EQ(good["machine"], "VIC-20");
    EXPECT_EQ(good["video"], "NTSC");
    EXPECT_EQ(good["emulators_load"], true);
    const nlohmann::json& file = good["files"][0];
    EXPECT_EQ(file["type"], "program");
    EXPECT_EQ(file["name"], "TAPSMITH");
    EXPECT_EQ(file["start"], 0x0801);
    EXPECT_EQ(file["end"], 0x0828);
    EXPECT_EQ(file["verdict"], "both copies good");
    EXPECT_EQ(file["recovered"], true);
    EXPECT_EQ(file["loads"], true);
    EXPECT_EQ(file["bytes"], 41);
    EXPECT_EQ(file["crc32"].get<std::string>().size(), 8u);
    EXPECT_EQ(file["header"]["bytes"], 192);
    EXPECT_EQ(file["data"][0]["bytes"], 39);
    EXPECT_EQ(file["data"][0]["first"]["failed_data_bytes"], 0);
    EXPECT_EQ(file["data"][0]["first"]["checksum_read"], true);
    EXPECT_TRUE(file["data"][0]["first"]["pilot_at_seconds"].is_number());
    EXPECT_TRUE(file["data"][0]["first"]["offset"].is_number_unsigned());

    const nlohmann::json& damaged = doc["inputs"][1];
    EXPECT_EQ(damaged["file"], "a\"b\\c\x01.dmp");
    EXPECT_EQ(damaged["status"], 1);
    EXPECT_EQ(damaged["files"][0]["recovered"], false);
    EXPECT_EQ(damaged["files"][0]["loads"], false);
    EXPECT_EQ(damaged["files"][0]["data"][0]["first"]["checksum_ok"], false);
    const nlohmann::json& missing = doc["inputs"][2];
    EXPECT_EQ(missing["file"], "no\"such.dmp");
    EXPECT_EQ(missing["status"], 2);
    EXPECT_EQ(missing["verdict"], "unreadable");
    EXPECT_EQ(missing["problems"][0], "No such file or directory");
}

// One picture an input, numbered when there are several, ".svg" added
// when missing; each is valid XML with the verdict in it, and the report
// names the file.
TEST_F(Program, SvgPictures)
{
    put("a.dmp", savedProgram(0x00, 0));
    put("b.dmp", savedProgram(0x21, 0, flipped(-1, 2)));
    RunResult result = run({"--svg", "one", "a.dmp"});
    ASSERT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("\n  histogram drawn in one.svg\n"), std::string::npos) << result.out;
    result = run({"--svg", "hist.svg", "a.dmp", "b.dmp"});
    ASSERT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("\n  histogram drawn in hist-2.svg\n"), std::string::npos) << result.out;
    EXPECT_EQ(testing::listFolder(dir.path()),
              (std::vector<std::string>{"a.dmp", "b.dmp", "hist-1.svg", "hist-2.svg", "one.svg"}));
    const std::string svg = testing::readFile(dir / "hist-2.svg");
    EXPECT_NE(svg.find("<title>b.dmp \xe2\x80\x94 VIC-20, PAL</title>"), std::string::npos);
    EXPECT_NE(svg.find(">1 file, 1 damaged</text>"), std::string::npos);
    EXPECT_NE(svg.find(">S "), std::string::npos);
    EXPECT_NE(svg.find("full waves by length, in TAP units of 8 CPU cycles"), std::string::npos);
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint is not installed (libxml2-utils)";
    for (const char* name : {"one.svg", "hist-1.svg", "hist-2.svg"})
        EXPECT_EQ(std::system(("xmllint --noout '" + dir / name + "'").c_str()), 0) << name;
}

// Counts on a log scale: the long pulses, some hundred times fewer than
// the short ones, still stand at more than a third of their height.
TEST_F(Program, SvgCountsOnALogScale)
{
    put("a.dmp", savedProgram(0x00, 0));
    ASSERT_EQ(run({"--svg", "a.svg", "a.dmp"}).status, 0);
    const std::string svg = testing::readFile(dir / "a.svg");
    double lowest = 1e9, highest = 0;
    for (std::size_t at = svg.find("fill=\"#3465a4\""); at != std::string::npos;
         at = svg.find("fill=\"#3465a4\"", at + 1)) {
        const std::size_t h = svg.rfind("height=\"", at);
        const double height = std::atof(svg.c_str() + h + 8);
        lowest = std::min(lowest, height);
        highest = std::max(highest, height);
    }
    ASSERT_GT(highest, 0);
    EXPECT_GT(lowest, highest / 3);
}

// --extract: a sub-folder for each input, however many; a file already
// there with the same bytes is not written again; damaged files only when
// asked, with $00 for the bytes that did not read.
TEST_F(Program, ExtractGivesTheFilesBack)
{
    const Bytes program = tools::basicProgram(kStart);
    Bytes prg = {static_cast<std::uint8_t>(kStart & 0xFF), static_cast<std::uint8_t>(kStart >> 8)};
    prg.insert(prg.end(), program.begin(), program.end());
    const std::string expected(prg.begin(), prg.end());
    put("good.dmp", savedProgram(0x00, 0));
    put("c16.dmp", savedProgram(0x22, 0));
    Damage damage;
    damage.data_lost[0] = {3, 10};
    damage.data_lost[1] = {3, 10, 20};
    put("damaged.dmp", savedProgram(0x00, 0, damage));

    RunResult result = run({"--extract", "out", "good.dmp"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(testing::readFile(dir / "out/good.dmp/01-TAPSMITH.prg"), expected);
    EXPECT_NE(result.out.find("     written to out/good.dmp/01-TAPSMITH.prg\n"), std::string::npos) << result.out;

    // Again: nothing new.
    result = run({"--extract", "out", "good.dmp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(testing::listFolder(dir / "out/good.dmp"), std::vector<std::string>{"01-TAPSMITH.prg"});
    EXPECT_NE(result.out.find("     already in out/good.dmp/01-TAPSMITH.prg, not written again\n"),
              std::string::npos)
        << result.out;

    // Another file of that name stays; the new one gets a number, once.
    testing::writeFile(dir / "out/good.dmp/01-TAPSMITH.prg", "mine");
    for (int round = 0; round < 2; ++round) {
        result = run({"--json", "--extract", "out", "good.dmp"});
        EXPECT_EQ(result.status, 0);
        const nlohmann::json file = nlohmann::json::parse(result.out)["inputs"][0]["files"][0];
        EXPECT_EQ(file["extracted"], "out/good.dmp/01-TAPSMITH-2.prg");
        EXPECT_EQ(file["extract"], std::string(round == 0 ? "written to" : "already in") +
                                       " out/good.dmp/01-TAPSMITH-2.prg" + (round == 0 ? "" : ", not written again") +
                                       " (another file is named 01-TAPSMITH.prg)");
    }
    EXPECT_EQ(testing::readFile(dir / "out/good.dmp/01-TAPSMITH.prg"), "mine");
    EXPECT_EQ(testing::readFile(dir / "out/good.dmp/01-TAPSMITH-2.prg"), expected);
    EXPECT_EQ(testing::listFolder(dir / "out/good.dmp"),
              (std::vector<std::string>{"01-TAPSMITH-2.prg", "01-TAPSMITH.prg"}));

    // Several inputs: the same layout; a damaged file is not written.
    result = run({"--extract", "many", "good.dmp", "c16.dmp", "damaged.dmp"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(testing::readFile(dir / "many/good.dmp/01-TAPSMITH.prg"), expected);
    EXPECT_EQ(testing::readFile(dir / "many/c16.dmp/01-TAPSMITH.prg"), expected);
    EXPECT_TRUE(testing::listFolder(dir / "many/damaged.dmp").empty());
    EXPECT_NE(result.out.find("     not extracted: damaged (--keep-damaged writes it)\n"), std::string::npos);

    // --keep-damaged: the bytes lost in both copies are $00, and listed.
    result = run({"--json", "--extract", "many", "--keep-damaged", "damaged.dmp"});
    EXPECT_EQ(result.status, 1);
    std::string damaged_prg = expected;
    damaged_prg[2 + 3] = 0;
    damaged_prg[2 + 10] = 0;
    EXPECT_EQ(testing::readFile(dir / "many/damaged.dmp/01-TAPSMITH.damaged.prg"), damaged_prg);
    const nlohmann::json file = nlohmann::json::parse(result.out)["inputs"][0]["files"][0];
    EXPECT_EQ(file["extracted"], "many/damaged.dmp/01-TAPSMITH.damaged.prg");
    EXPECT_EQ(file["unread"], (std::vector<int>{5, 12}));
    result = run({"--extract", "many", "--keep-damaged", "damaged.dmp"});
    EXPECT_NE(result.out.find("     damaged; already in many/damaged.dmp/01-TAPSMITH.damaged.prg, not\n"
                              "       written again\n     unread bytes, written as $00, at offsets 5, 12\n"),
              std::string::npos)
        << result.out;

    // A folder that cannot be made.
    testing::writeFile(dir / "plain", "a file");
    result = run({"--extract", "plain/sub", "good.dmp"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "tapsmith-inspect: plain/sub: Not a directory\n");
}

// A shifted letter in a name is that letter, in the report and in the
// file's name alike.
TEST_F(Program, ShiftedLettersInNames)
{
    put("shift.dmp", savedProgram(0x00, 0, {}, nullptr, {}, tools::basicProgram(kStart), "G\xC1ME\x61 1!"));
    const RunResult result = run({"--extract", "out", "shift.dmp"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("  1. program \"GaMEa 1!\" $0801"), std::string::npos) << result.out;
    EXPECT_EQ(testing::listFolder(dir / "out/shift.dmp"), std::vector<std::string>{"01-GaMEa_1_.prg"});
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

TEST_F(Program, ExtractWritesTheTurboFilesInTapeOrder)
{
    turbo_tapes::Tape tape;
    tape.pause(1);
    const turbo_tapes::Expected tt = turbo_tapes::turboTape(tape, false);
    tape.pause(0.5);
    const turbo_tapes::Expected nova = turbo_tapes::novaload(tape, false);
    tape.pause(0.5);
    turbo_tapes::freeload(tape, true);  // its check fails
    tape.pause(0.5);
    put("turbo.tap", turbo_tapes::romThenTurbo(tape.cycles()));
    const auto prg = [](const turbo_tapes::Expected& e) {
        std::string bytes = {static_cast<char>(e.start & 0xFF), static_cast<char>(e.start >> 8)};
        return bytes + std::string(e.data.begin(), e.data.end());
    };

    RunResult result = run({"--extract", "out", "turbo.tap"});
    EXPECT_EQ(result.status, 1) << result.out;  // the Freeload file's check failed
    EXPECT_EQ(testing::readFile(dir / "out/turbo.tap/02-GIANA_SISTERS.prg"), prg(tt));
    EXPECT_EQ(testing::readFile(dir / "out/turbo.tap/03-BOULDERDASH.prg"), prg(nova));
    EXPECT_EQ(testing::listFolder(dir / "out/turbo.tap"),
              (std::vector<std::string>{"01-TAPSMITH.prg", "02-GIANA_SISTERS.prg", "03-BOULDERDASH.prg"}));
    EXPECT_NE(result.out.find("turbo.tap: 4 files, 1 damaged\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  4. Freeload $C000-$C190 (400 bytes): check failed\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("     not extracted: damaged (--keep-damaged writes it)\n"), std::string::npos)
        << result.out;

    result = run({"--json", "--extract", "out", "--keep-damaged", "turbo.tap"});
    const nlohmann::json input = nlohmann::json::parse(result.out)["inputs"][0];
    ASSERT_EQ(input["turbo_files"].size(), 3u);
    EXPECT_EQ(input["turbo_files"][0]["format"], "Turbo Tape 64");
    EXPECT_EQ(input["turbo_files"][0]["type"], "relocatable program");
    EXPECT_EQ(input["turbo_files"][1]["name"], "BOULDERDASH");
    EXPECT_EQ(input["turbo_files"][2]["check"], "failed");
    EXPECT_EQ(input["turbo_files"][2]["extracted"], "out/turbo.tap/04.damaged.prg");
    EXPECT_GT(input["recognized"]["share"].get<double>(), 0.99);
    EXPECT_EQ(input["recognized"]["turbo_loaders"].get<std::uint64_t>() +
                  input["recognized"]["rom_loader"].get<std::uint64_t>() +
                  input["recognized"]["unknown_blocks"].get<std::uint64_t>() +
                  input["recognized"]["pauses"].get<std::uint64_t>() + input["recognized"]["other"].get<std::uint64_t>(),
              input["recognized"]["waves"].get<std::uint64_t>());
}

}  // namespace
}  // namespace tapsmith::inspect
