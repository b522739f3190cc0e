// The 20-byte header of a KR4T dump and the check that decides whether the
// dump may be converted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console.h"

namespace tapsmith {

constexpr std::size_t kDumpHeaderSize = 20;
constexpr std::size_t kDumpSignatureSize = 12;

// True when `bytes` (kDumpSignatureSize of them at least) begin with the
// signature that every dump starts with, "KR4T-TAP-RAW".
bool hasDumpSignature(const std::uint8_t* bytes);

// What the rest of the conversion needs from a header that passed the check.
struct DumpHeader {
    std::uint8_t machine_event = 0;  // machine in the low nibble, event type in the high
    std::uint8_t video = 0;          // 0 = PAL, 1 = NTSC
};

// Event types 2 and 3 record half-waves, 0 and 1 full waves.
inline bool isHalfWave(std::uint8_t machine_event)
{
    return (machine_event & 0x20) != 0 || (machine_event & 0x30) == 0x30;
}

// Checks the first kDumpHeaderSize bytes of `dump` (the caller guarantees
// them). A wrong signature stops the check at once; every other fault is
// reported and the check goes on, so one dump may print several messages.
// Returns 0 and fills `header` when the dump is convertible, else -1.
int checkDumpHeader(const std::uint8_t* dump, DumpHeader& header, Console& console);

}  // namespace tapsmith
