#include "dump_header.h"

#include <cstring>

namespace tapsmith {

namespace {
constexpr char kSignature[] = "KR4T-TAP-RAW";
constexpr std::uint8_t kRate2MHz[4] = {0x80, 0x84, 0x1E, 0x00};

enum Offset : std::size_t { kVersion = 12, kMachineEvent = 13, kVideo = 14, kResolution = 15, kRate = 16 };
}  // namespace

bool hasDumpSignature(const std::uint8_t* bytes) { return std::memcmp(bytes, kSignature, kDumpSignatureSize) == 0; }

int checkDumpHeader(const std::uint8_t* dump, DumpHeader& header, Console& console)
{
    if (!hasDumpSignature(dump)) {
        console.err("Input file is not a valid KR4T DMP file.\n");
        return -1;
    }
    int status = 0;
    auto fail = [&](const char* message) {
        console.err(message);
        status = -1;
    };

    const std::uint8_t version = dump[kVersion];
    const std::uint8_t machine = dump[kMachineEvent] & 0x0F;
    const std::uint8_t event = dump[kMachineEvent] >> 4;

    if (version != 0 && version != 1)
        fail("Unsupported KR4T format version. Only version 0 and 1 are supported.\n");
    if (machine > 2)
        fail("Unsupported Machine type. Only C=64, VIC and C=16 are supported.\n");
    if (version == 1) {
        if (event > 3)
            fail("Unsupported Event type.\n");
    } else if (event != 0) {
        // Any version but 1 (an unsupported one included) knows no event types.
        fail("Event types are unsupported in KR4T format version 0.\n");
    }
    if (dump[kVideo] > 1)
        fail("Unsupported Video type. Only PAL and NTSC are supported.\n");
    if (dump[kResolution] != 16)
        fail("Unsupported Counter resolution. The only supported value is 16 bits.\n");
    if (std::memcmp(dump + kRate, kRate2MHz, sizeof kRate2MHz) != 0)
        fail("Unsupported Counter rate. The only supported value is 2 MHz.\n");

    if (status == 0) {
        header.machine_event = dump[kMachineEvent];
        header.video = dump[kVideo];
    }
    return status;
}

}  // namespace tapsmith
