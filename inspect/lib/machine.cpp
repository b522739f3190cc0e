#include "machine.h"

#include <cctype>

namespace tapsmith::inspect {

// The clocks: those the converter's clock table gives each machine and video
// standard (the cycles a KR4T tick count stands for are reckoned there; a
// test holds the two to each other).
//
// The pulses: the C=64 and the VIC-20 write them at 0x30, 0x42 and 0x56
// TAP units (the TAP format's description: about 390, 536 and 698
// microseconds on the C=64); the C16 and the Plus/4 at 240, 480 and 960
// microseconds a half-wave (tshort, tlong, tbyte in the TED KERNAL's
// tapwrt.src), 1 : 2 : 4. The ranges allow a few per cent of wear either
// side of those proportions.
//
// The end of a copy: the C=64's KERNAL (WRNC, "PUT 80 CASSETTE SYNCS AT
// END") and the VIC-20's write a long and a short pulse after the checksum;
// the TED KERNAL one long dipole, a medium pulse here, and its trailer.
//
// How they load: the C=64's KERNAL notes the address of each byte that did
// not read in a table at $0100 while PTR1 < 62 (LDX #61, CPX PTR1 in its
// READ source): 31, although its comment says 30; the TED KERNAL's rtblok
// (tapred.src) notes up to 30 (estksz).
const RomLoader kRomLoaders[kMachineCount] = {
    {Machine::C64, "C64", "c64", 985248, 1022720, 66.0 / 48.0, 86.0 / 48.0, {1.2, 1.55}, {1.6, 2.05}, true,
     LoadRule::NotedBytesFromRepeat, 31},
    {Machine::Vic20, "VIC-20", "vic20", 1108416, 1022720, 66.0 / 48.0, 86.0 / 48.0, {1.2, 1.55}, {1.6, 2.05},
     true, LoadRule::NotedBytesFromRepeat, 31},
    {Machine::C16, "C16/Plus4", "c16", 886720, 894880, 2.0, 4.0, {1.7, 2.3}, {3.4, 4.6}, false,
     LoadRule::RepeatAlwaysRead, 30},
};

Machine machineOf(std::uint8_t header_byte)
{
    return header_byte < kMachineCount ? static_cast<Machine>(header_byte) : Machine::C64;
}

bool machineFromName(std::string_view name, Machine& machine)
{
    const auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
                return false;
        return true;
    };
    for (const RomLoader& loader : kRomLoaders)
        if (same(name, loader.option)) {
            machine = loader.machine;
            return true;
        }
    // The Plus/4 is the C16's loader under another name.
    if (same(name, "plus4")) {
        machine = Machine::C16;
        return true;
    }
    return false;
}

const char* machineName(Machine machine) { return romLoaderOf(machine).name; }

}  // namespace tapsmith::inspect
