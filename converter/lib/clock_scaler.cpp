#include "clock_scaler.h"

namespace tapsmith {

// The ratios give the machines' CPU clocks: 985248, 1022720, 1108416,
// 1022720, 886720 and 894880 Hz.
const ClockScaler kClockTable[6] = {
    {0, 0, 30789, 31250, 62500},  // C=64 PAL
    {0, 1, 15980, 15625, 31250},  // C=64 NTSC
    {1, 0, 17319, 15625, 31250},  // VIC PAL
    {1, 1, 15980, 15625, 31250},  // VIC NTSC
    {2, 0, 27710, 31250, 62500},  // C=16 PAL
    {2, 1, 27965, 31250, 62500},  // C=16 NTSC
};

const ClockScaler& ClockScaler::select(std::uint8_t machine, std::uint8_t video)
{
    for (const ClockScaler& row : kClockTable)
        if (row.machine == machine && row.video == video)
            return row;
    return kClockTable[0];
}

}  // namespace tapsmith
