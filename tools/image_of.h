// The image tapsmith makes of a dump in memory, for the tests and the tools
// that read images back: empty when it cannot make one.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "byte_sink.h"
#include "console.h"
#include "dump_header.h"
#include "tap_image.h"

namespace tapsmith::tools {

inline std::vector<std::uint8_t> imageOf(const std::vector<std::uint8_t>& dump, bool force_v1)
{
    struct Silent final : Console {
        void out(std::string_view) override {}
        void err(std::string_view) override {}
    } console;
    if (dump.size() < 20)
        return {};
    DumpHeader header;
    header.machine_event = dump[13];
    header.video = dump[14];
    MemorySource samples(dump.data() + 20, dump.size() - 20);
    MemorySink sink;
    if (writeTapImage(header, {force_v1, 0}, samples, sink, console, "") != 0)
        return {};
    sink.flush();
    return sink.bytes();
}

}  // namespace tapsmith::tools
