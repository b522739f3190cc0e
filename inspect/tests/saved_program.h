// A tape as a Commodore machine saves a BASIC program, made here, with damage
// where a test asks for it.
#pragma once

#include <cstdint>
#include <vector>

#include "kernal_tape.h"

namespace tapsmith::inspect {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kStart = 0x0801;

// A tape as the machine of `machine_event` saves a BASIC program; `damage`
// changes the copies.
struct Damage {
    int header_copy = -1;  // this copy of the header gets a flipped bit
    int data_copy = -1;    // and this copy of the data (2: both)
};

// `timing`: another machine's encoding than the one the header names.
inline Bytes savedProgram(std::uint8_t machine_event, std::uint8_t video, Damage damage = {},
                          const tools::TapeTiming* timing = nullptr)
{
    tools::DumpBuilder dump(machine_event, video);
    tools::KernalTapeWriter tape(dump, 0x1541, timing);
    const Bytes program = tools::basicProgram(kStart);
    const Bytes header = tools::headerBlock("TAPSMITH", kStart, static_cast<std::uint16_t>(kStart + program.size()));
    auto write = [&](const Bytes& data, int damaged, int pilot) {
        std::uint8_t sum = 0;
        for (std::uint8_t b : data)
            sum ^= b;
        for (int copy = 0; copy < 2; ++copy) {
            Bytes written = data;
            if (damaged == copy || damaged == 2)
                written[7] ^= 0x10;  // the checksum stays that of the true bytes
            tape.copy(written, copy == 1, copy == 0 ? pilot : 0x4F, sum);
        }
        for (int i = 0; i < 0x4E; ++i)
            tape.pulse(tools::kShort);
    };
    tape.silence(0.5);
    write(header, damage.header_copy, 0x6A00);
    tape.silence(0.3);
    write(program, damage.data_copy, 0x1A00);
    tape.silence(1.0);
    return dump.bytes();
}

}  // namespace tapsmith::inspect
