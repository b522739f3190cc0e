// tapsmith-inspect's reports of a few tapes, text and JSON, byte for byte as
// committed under tests/fixtures/inspect/golden: the shipped sample and its
// image, a worn C=64 tape, a VIC-20 tape with a burst of spikes (dump and
// image), a C16 tape of half waves with lost bytes. The tapes are made by
// tests/fixtures/inspect/make.sh.
//
// When the report changes on purpose, write them again and look at the diff:
//
//   TAPSMITH_WRITE_GOLDEN=1 ctest --test-dir build -R Golden
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "program_runner.h"

namespace tapsmith::inspect {
namespace {

const std::string kProject = TAPSMITH_PROJECT_DIR;

struct GoldenTape {
    const char* path;  // from the project's folder, as the report names it
    const char* name;  // of its golden files
    int status;
};
const GoldenTape kTapes[] = {
    {"samples/sample.dmp", "sample.dmp", 0},
    {"samples/sample.TAP", "sample.TAP", 0},
    {"tests/fixtures/inspect/worn-c64.dmp", "worn-c64.dmp", 0},
    {"tests/fixtures/inspect/spikes-vic20.dmp", "spikes-vic20.dmp", 0},
    {"tests/fixtures/inspect/spikes-vic20.tap", "spikes-vic20.tap", 0},
    {"tests/fixtures/inspect/lost-bytes-c16.dmp", "lost-bytes-c16.dmp", 0},
};

void compareOrWrite(const std::string& report, const std::string& golden)
{
    const std::string path = kProject + "/tests/fixtures/inspect/golden/" + golden;
    if (std::getenv("TAPSMITH_WRITE_GOLDEN") != nullptr) {
        testing::writeFile(path, report);
        return;
    }
    ASSERT_TRUE(testing::exists(path)) << path;
    EXPECT_TRUE(report == testing::readFile(path))
        << "the report of " << golden << " differs from " << path << ":\n" << report;
}

TEST(Golden, TextReports)
{
    for (const GoldenTape& tape : kTapes) {
        SCOPED_TRACE(tape.path);
        const testing::RunResult result = testing::runProgram(TAPSMITH_INSPECT_EXE, {tape.path}, kProject);
        EXPECT_EQ(result.status, tape.status);
        EXPECT_EQ(result.err, "");
        compareOrWrite(result.out, std::string(tape.name) + ".txt");
    }
}

TEST(Golden, JsonReports)
{
    for (const GoldenTape& tape : kTapes) {
        SCOPED_TRACE(tape.path);
        const testing::RunResult result = testing::runProgram(TAPSMITH_INSPECT_EXE, {"--json", tape.path}, kProject);
        EXPECT_EQ(result.status, tape.status);
        compareOrWrite(result.out, std::string(tape.name) + ".json");
        // One document, whose status is the program's.
        const nlohmann::json report = nlohmann::json::parse(result.out);
        EXPECT_EQ(report.at("status").get<int>(), tape.status);
        ASSERT_EQ(report.at("inputs").size(), 1u);
        const nlohmann::json& input = report.at("inputs").at(0);
        EXPECT_EQ(input.at("file").get<std::string>(), tape.path);
        ASSERT_EQ(input.at("files").size(), 1u);
        EXPECT_TRUE(input.at("files").at(0).at("loads").get<bool>());
    }
}

}  // namespace
}  // namespace tapsmith::inspect
