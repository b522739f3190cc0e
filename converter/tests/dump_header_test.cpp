#include "dump_header.h"

#include <gtest/gtest.h>

#include "doubles.h"
#include "dump_bytes.h"

namespace tapsmith {
namespace {

using testing::Bytes;

constexpr const char* kNotKr4t = "Input file is not a valid KR4T DMP file.\n";
constexpr const char* kVersion = "Unsupported KR4T format version. Only version 0 and 1 are supported.\n";
constexpr const char* kMachine = "Unsupported Machine type. Only C=64, VIC and C=16 are supported.\n";
constexpr const char* kEvent = "Unsupported Event type.\n";
constexpr const char* kEventV0 = "Event types are unsupported in KR4T format version 0.\n";
constexpr const char* kVideo = "Unsupported Video type. Only PAL and NTSC are supported.\n";
constexpr const char* kResolution = "Unsupported Counter resolution. The only supported value is 16 bits.\n";
constexpr const char* kRate = "Unsupported Counter rate. The only supported value is 2 MHz.\n";

struct HeaderCase {
    const char* what;
    Bytes header;
    std::string messages;  // empty: the dump is convertible
};

Bytes with(std::initializer_list<std::pair<int, std::uint8_t>> changes, Bytes header = testing::dumpHeader())
{
    for (const auto& [offset, value] : changes)
        header[static_cast<std::size_t>(offset)] = value;
    return header;
}

// Named in test output by what it shows, not by its raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.what; }

class DumpHeaderCheck : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(DumpHeaderCheck, PrintsEveryFaultInOrder)
{
    const HeaderCase& c = GetParam();
    StringConsole console;
    DumpHeader header;
    const int status = checkDumpHeader(c.header.data(), header, console);
    EXPECT_EQ(console.stderr_text, c.messages);
    EXPECT_EQ(console.stdout_text, "");
    EXPECT_EQ(status, c.messages.empty() ? 0 : -1);
    if (status == 0) {
        EXPECT_EQ(header.machine_event, c.header[13]);
        EXPECT_EQ(header.video, c.header[14]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DumpHeaderCheck,
    ::testing::Values(
        HeaderCase{"C64 PAL full wave", testing::dumpHeader(0x00, 0), ""},
        HeaderCase{"C16 NTSC half wave", testing::dumpHeader(0x32, 1), ""},
        HeaderCase{"VIC version 0", testing::dumpHeader(0x01, 0, 0), ""},
        HeaderCase{"version 1 event 1", testing::dumpHeader(0x10, 0, 1), ""},
        HeaderCase{"version 0 event 1", testing::dumpHeader(0x10, 0, 0), kEventV0},
        // A bad signature hides every other fault.
        HeaderCase{"signature", with({{0, 'k'}, {12, 9}, {13, 0xFF}, {14, 7}, {15, 8}}), kNotKr4t},
        HeaderCase{"signature last byte", with({{11, 'w'}}), kNotKr4t},
        HeaderCase{"version 2 with event", with({{12, 2}, {13, 0x10}}), std::string(kVersion) + kEventV0},
        HeaderCase{"event 4", with({{13, 0x42}}), kEvent},
        HeaderCase{"machine 3", with({{13, 0x03}}), kMachine},
        HeaderCase{"machine and event", with({{13, 0xF5}}), std::string(kMachine) + kEvent},
        HeaderCase{"video, resolution, rate", with({{14, 2}, {15, 8}, {16, 0x00}}),
                   std::string(kVideo) + kResolution + kRate},
        HeaderCase{"rate high byte", with({{19, 0x01}}), kRate},
        HeaderCase{"all but signature",
                   with({{12, 7}, {13, 0x34}, {14, 3}, {15, 0}, {17, 0}}),
                   std::string(kVersion) + kMachine + kEventV0 + kVideo + kResolution + kRate}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return testing::identifier(info.param.what); });

}  // namespace
}  // namespace tapsmith
