// Pulse classes per block and the spikes below them, on tapes that hold the
// ROM loader's blocks beside turbo blocks: the spikes are counted below the
// shortest pulse of any loader whose blocks the tape holds, and the -t value
// advised never drops a pulse of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspection.h"
#include "turbo_tape.h"

namespace {

using namespace tapsmith;
using namespace tapsmith::inspect;
namespace turbo = tapsmith::tools::turbo;

turbo::Bytes program(std::size_t size)
{
    turbo::Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return data;
}

struct Case {
    const char* name;
    bool turbo;              // a turbo file after the ROM file
    turbo::Format format;
    double spikes;           // the wear's, in 10000 waves
    bool spikes_expected;
    const char* loader;      // the turbo loader's name in the report
    double zero, one;        // its widths, TAP units (the format's description)
};

const Case kCases[] = {
    {"rom only", false, turbo::Format::kTurboTape64, 0, false, "", 0, 0},
    {"rom and turbo tape", true, turbo::Format::kTurboTape64, 0, false, "Turbo Tape 64", 0x1A, 0x28},
    {"rom and novaload", true, turbo::Format::kNovaload, 0, false, "Novaload", 0x24, 0x56},
    {"rom, turbo tape and spikes", true, turbo::Format::kTurboTape64, 2, true, "Turbo Tape 64", 0x1A, 0x28},
};

TEST(PulseClasses, SpikesLieBelowEveryLoadersWidths)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        turbo::TurboTape tape;
        tape.addPause(0.5);
        tape.addRomFile("BOOT", 0x0801, program(40));
        tape.addPause(1.0);
        if (c.turbo)
            tape.addTurboFile(c.format, "TAPSMITH", 0x0801, program(1000));
        tape.addPause(1.0);
        tools::Wear wear;
        wear.spikes = c.spikes;
        const turbo::Bytes dump = tape.dump(wear);
        Inspection in;
        in.feed(dump.data(), dump.size());
        in.finish();
        ASSERT_EQ(in.fileCount(), c.turbo ? 2u : 1u);
        // The ROM loader's classes are its own pulses ($30, $42, $56), not a
        // turbo loader's widths.
        ASSERT_TRUE(in.classes.found);
        EXPECT_NEAR(in.classes.centre[0], 0x30, 1.0);
        EXPECT_NEAR(in.classes.centre[1], 0x42, 1.0);
        EXPECT_NEAR(in.classes.centre[2], 0x56, 1.0);
        std::vector<double> widths = {in.classes.centre[0]};
        if (c.turbo) {
            ASSERT_EQ(in.turbo_classes.size(), 1u);
            EXPECT_EQ(in.turbo_classes[0].format, c.loader);
            EXPECT_NEAR(in.turbo_classes[0].zero, c.zero, 1.0);
            EXPECT_NEAR(in.turbo_classes[0].one, c.one, 1.0);
            widths.push_back(in.turbo_classes[0].zero);
        } else {
            EXPECT_TRUE(in.turbo_classes.empty());
        }
        // The wear's spikes are 20 microseconds: about 2.5 units.
        if (c.spikes_expected) {
            EXPECT_GT(in.spikes.count, 0u);
            EXPECT_LE(in.spikes.longest_units, 4u);
        } else {
            EXPECT_EQ(in.spikes.count, 0u);
        }
        if (in.spikes.clear_gap) {
            // The advised -t value in units (2 MHz ticks to PAL cycles).
            const double units = in.spikes.threshold_ticks * 985248.0 / 2000000.0 / kUnitCycles;
            for (const double w : widths)
                EXPECT_LT(units, w * 0.8) << "the threshold drops pulses of a loader's block";
            std::uint64_t below = 0;
            for (unsigned u = 1; u < units && u <= 255; ++u)
                below += in.stats.histogram[u];
            EXPECT_EQ(below, in.spikes.count);
        }
    }
}

}  // namespace
