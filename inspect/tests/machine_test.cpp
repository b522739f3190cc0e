// The machines' table: one row for each, in the enum's order, with the
// clocks the reader reckons cycles with, and the names people type.
#include "machine.h"

#include <gtest/gtest.h>

#include "clock_scaler.h"

namespace tapsmith::inspect {
namespace {

TEST(Machine, EachRowIsItsMachines)
{
    for (std::size_t i = 0; i < kMachineCount; ++i) {
        const RomLoader& loader = kRomLoaders[i];
        EXPECT_EQ(static_cast<std::size_t>(loader.machine), i);
        EXPECT_EQ(&romLoaderOf(loader.machine), &loader);
        EXPECT_EQ(machineOf(static_cast<std::uint8_t>(i)), loader.machine);
        // The ROM's proportions lie inside the ranges the histogram allows.
        EXPECT_GT(loader.medium, loader.medium_range[0]);
        EXPECT_LT(loader.medium, loader.medium_range[1]);
        EXPECT_GT(loader.long_, loader.long_range[0]);
        EXPECT_LT(loader.long_, loader.long_range[1]);
    }
    EXPECT_EQ(machineOf(3), Machine::C64);
    EXPECT_EQ(machineOf(0xFF), Machine::C64);
}

TEST(Machine, ClocksAreTheConvertersClocks)
{
    for (const ClockScaler& row : kClockTable) {
        const RomLoader& loader = romLoaderOf(machineOf(row.machine));
        const double hz = 2000000.0 * row.k / row.d;
        EXPECT_DOUBLE_EQ(row.video == 0 ? loader.pal_clock_hz : loader.ntsc_clock_hz, hz)
            << int(row.machine) << " " << int(row.video);
    }
}

TEST(Machine, Names)
{
    const struct {
        const char* typed;
        bool known;
        Machine machine;
        const char* name;
    } cases[] = {
        {"c64", true, Machine::C64, "C64"},        {"C64", true, Machine::C64, "C64"},
        {"vic20", true, Machine::Vic20, "VIC-20"}, {"VIC20", true, Machine::Vic20, "VIC-20"},
        {"c16", true, Machine::C16, "C16/Plus4"},  {"plus4", true, Machine::C16, "C16/Plus4"},
        {"c6", false, Machine::Vic20, ""},         {"c644", false, Machine::Vic20, ""},
        {"", false, Machine::Vic20, ""},           {"vic-20", false, Machine::Vic20, ""},
    };
    for (const auto& c : cases) {
        Machine machine = Machine::Vic20;
        EXPECT_EQ(machineFromName(c.typed, machine), c.known) << c.typed;
        EXPECT_EQ(machine, c.machine) << c.typed;
        if (c.known) {
            EXPECT_STREQ(machineName(machine), c.name);
        }
    }
}

}  // namespace
}  // namespace tapsmith::inspect
