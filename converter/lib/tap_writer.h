// The TAP image around the pulse data: its 20-byte header, the long-pulse
// records and the size field that is patched once the data is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_sink.h"
#include "console.h"

namespace tapsmith {

constexpr std::size_t kTapHeaderSize = 20;
constexpr std::uint32_t kMaxRecordCycles = 0xFFFFFF;  // 24 bits

class TapWriter {
public:
    // A version-2 image stores half-waves; version 1 stores full waves.
    static int writeHeader(ByteSink& sink, std::uint8_t machine, std::uint8_t video, bool version2,
                           Console& console);

    // Writes `units` TAP units as long-pulse records (0x00 and a 24-bit cycle
    // count). A pulse longer than one record is split; in a version-2 image
    // every long pulse takes an odd number of records, so that it still ends
    // on the half-wave it started on.
    static int writeLongPulse(ByteSink& sink, std::uint64_t units, bool version2, Console& console);

    // Writes the data size (everything after the header) into the header.
    // Must follow the data directly: the sink's position marks the end.
    // What is still buffered is not flushed here: a failure to write it is
    // a failure to close the image.
    static int patchSize(ByteSink& sink, Console& console);
};

}  // namespace tapsmith
