// Fuzzes the inspector: the reader of dumps and TAP images, the histogram,
// the pulse classes, the ROM loader's decoder and the reports, over any
// bytes handed over in blocks of fuzzer-chosen sizes (the first byte). Both
// passes must read the same and every report must be whole.
#include <cstdint>
#include <string>

#include "inspection.h"
#include "report.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t block = 1 + data[0] % 97;
    const std::uint8_t* bytes = data + 1;
    const std::size_t length = size - 1;

    tapsmith::inspect::Inspection in;
    for (std::size_t at = 0; at < length; at += block)
        in.feedFirst(bytes + at, std::min(block, length - at));
    in.endFirst();
    if (in.wantsSecondPass()) {
        for (std::size_t at = 0; at < length; at += block)
            in.feedSecond(bytes + at, std::min(block, length - at));
        in.endSecond();
    }
    const int status = in.status();
    require(status == 0 || status == 1 || status == 2);
    require(in.readable() || !in.problems.empty());
    require(in.files.empty() || in.classes.found);
    std::uint64_t waves = 0;
    for (std::uint64_t count : in.stats.histogram)
        waves += count;
    require(in.header.half_wave || waves == in.stats.pulse_count);
    for (const auto& file : in.files)
        for (const auto* part : {&file.header, &file.data})
            for (const auto& copy : *part)
                require(copy.size <= tapsmith::inspect::RomDecoder::kMaxBlockBytes &&
                        (copy.data.empty() || copy.data.size() == copy.size));

    const std::string text = tapsmith::inspect::textReport("fuzz", in);
    const std::string json = tapsmith::inspect::jsonReport("fuzz", in);
    const std::string svg = tapsmith::inspect::svgHistogram("fuzz", in);
    require(!text.empty() && json.front() == '{' && json.back() == '}');
    require(svg.find("</svg>") != std::string::npos);
    return 0;
}
