#include "tap_writer.h"

#include <cstring>

namespace tapsmith {

int TapWriter::writeHeader(ByteSink& sink, std::uint8_t machine, std::uint8_t video, bool version2,
                           Console& console)
{
    std::uint8_t header[kTapHeaderSize] = {};
    std::memcpy(header, "C64-TAPE-RAW", 12);
    header[12] = version2 ? 2 : 1;
    header[13] = machine;
    header[14] = video;
    if (!sink.write(header, sizeof header)) {
        console.err("Cannot write TAP header to output file.\n");
        return -1;
    }
    return 0;
}

int TapWriter::writeLongPulse(ByteSink& sink, std::uint64_t units, bool version2, Console& console)
{
    std::uint64_t cycles = units * 8;
    unsigned record = 0;
    while (cycles != 0) {
        ++record;
        std::uint64_t k;
        if (cycles > kMaxRecordCycles)
            k = kMaxRecordCycles;
        else if (!version2 || record % 2 == 1)
            k = cycles;
        else
            k = cycles >> 1;  // split the rest so the record count ends odd
        cycles -= k;
        if (k == 0)
            k = 1;  // a record of 1 left over from a split of 1; the rest stays
        const std::uint8_t item[4] = {0x00, static_cast<std::uint8_t>(k),
                                      static_cast<std::uint8_t>(k >> 8),
                                      static_cast<std::uint8_t>(k >> 16)};
        if (!sink.write(item, sizeof item)) {
            console.err("Cannot write to output file.\n");
            return -1;
        }
    }
    return 0;
}

int TapWriter::patchSize(ByteSink& sink, Console& console)
{
    const std::uint64_t end = sink.tell();
    if (end < kTapHeaderSize) {
        console.err("Cannot seek to current position in output file.\n");
        return -1;
    }
    // The field has 32 bits; an image with more data cannot say its size.
    const std::uint64_t size = end - kTapHeaderSize;
    const std::uint8_t field[4] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                   static_cast<std::uint8_t>(size >> 16),
                                   static_cast<std::uint8_t>(size >> 24)};
    switch (sink.patch(16, field, sizeof field)) {
    case ByteSink::Patch::Ok:
        return 0;
    case ByteSink::Patch::SeekFailed:
        console.err("Cannot seek to TAP data size in output file.\n");
        return -1;
    case ByteSink::Patch::WriteFailed:
        break;
    }
    console.err("Cannot write to output file.\n");
    return -1;
}

}  // namespace tapsmith
