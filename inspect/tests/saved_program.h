// A tape as a Commodore machine saves a BASIC program, made here with the
// machine's own framing, with damage where a test asks for it.
#pragma once

#include <cstdint>
#include <vector>

#include "kernal_tape.h"

namespace tapsmith::inspect {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kStart = 0x0801;

// What is wrong with the copies: [0] the first copy, [1] the repeat.
struct Damage {
    int header_copy = -1;  // this copy of the header gets a flipped bit (2: both)
    int data_copy = -1;    // and this copy of the data
    std::vector<std::size_t> header_lost[2];  // bytes of the header lost to dropouts, by copy
    std::vector<std::size_t> data_lost[2];    // and of the data
    tools::SpikeBurst header_spikes[2];       // spikes in one byte of the header, by copy
    tools::SpikeBurst data_spikes[2];         // and of the data
};

// A flipped bit in these copies of the header and of the data.
inline Damage flipped(int header_copy, int data_copy)
{
    Damage damage;
    damage.header_copy = header_copy;
    damage.data_copy = data_copy;
    return damage;
}

// `timing`: another machine's encoding than the one the header names.
inline Bytes savedProgram(std::uint8_t machine_event, std::uint8_t video, const Damage& damage = {},
                          const tools::TapeTiming* timing = nullptr, const tools::Wear& wear = {},
                          const Bytes& program = tools::basicProgram(kStart), const char* name = "TAPSMITH",
                          double lead_silence = 0.5)
{
    tools::DumpBuilder dump(machine_event, video);
    tools::KernalTapeWriter tape(dump, 0x1541, timing, wear);
    const Bytes header = tools::headerBlock(name, kStart, static_cast<std::uint16_t>(kStart + program.size()));
    auto write = [&](const Bytes& data, int damaged, const std::vector<std::size_t>* lost,
                     const tools::SpikeBurst* spikes, int pilot) {
        std::uint8_t sum = 0;
        for (std::uint8_t b : data)
            sum ^= b;
        for (int copy = 0; copy < 2; ++copy) {
            Bytes written = data;
            if (damaged == copy || damaged == 2)
                written[7] ^= 0x10;  // the checksum stays that of the true bytes
            if (copy == 1)
                tape.gap();
            tape.copy(written, copy == 1, copy == 0 ? pilot : tape.framing().repeat_pilot, sum, lost[copy],
                      spikes[copy]);
        }
        for (int i = 0; i < tape.framing().block_trailer; ++i)
            tape.pulse(tools::kShort);
        tape.flushDropout();
    };
    tape.silence(lead_silence);
    write(header, damage.header_copy, damage.header_lost, damage.header_spikes, tape.framing().header_pilot);
    tape.silence(0.3);
    write(program, damage.data_copy, damage.data_lost, damage.data_spikes, tape.framing().data_pilot);
    tape.silence(1.0);
    return dump.bytes();
}

}  // namespace tapsmith::inspect
