// Fuzzes the inspector: the reader of dumps and TAP images, the histogram,
// the pulse classes, the decoder of the tape routine's blocks, the files and
// the reports, over any bytes handed over in blocks of fuzzer-chosen sizes
// (the first byte). Read in those blocks or whole, decoded beside the
// counting by a helper or not, along the fast paths or the reference ones,
// from blocks the inspection may write over or not, the report must be the
// same, and every report must be whole.
#include <cstdint>
#include <string>
#include <vector>

#include "inspection.h"
#include "report.h"
#include "require.h"

namespace {

// A helper that does each job at once, as a second thread would in turn.
class AtOnce final : public tapsmith::inspect::Helper {
public:
    void start(void (*work)(void*), void* context) override { work(context); }
    void wait() override {}
};

std::string reportOf(const std::uint8_t* bytes, std::size_t length, std::size_t block, bool helped,
                     tapsmith::inspect::Paths paths = tapsmith::inspect::Paths::Fast, bool writable = false)
{
    AtOnce helper;
    tapsmith::inspect::Inspection in(helped ? &helper : nullptr, paths);
    std::vector<std::uint8_t> copy(bytes, bytes + length);  // for the blocks it may write over
    for (std::size_t at = 0; at < length; at += block) {
        if (writable)
            in.feedWritable(copy.data() + at, std::min(block, length - at));
        else
            in.feed(bytes + at, std::min(block, length - at));
    }
    in.finish();
    const int status = in.status();
    require(status == 0 || status == 1 || status == 2);
    require(in.readable() || !in.problems.empty());
    std::uint64_t waves = 0;
    for (std::uint64_t count : in.stats.histogram)
        waves += count;
    require(in.header.half_wave || waves == in.stats.pulse_count);
    for (const auto& file : in.files) {
        require(file.recovered() || file.contents().empty());
        std::vector<std::size_t> unread;
        const std::vector<std::uint8_t> kept = file.damagedContents(unread);
        for (std::size_t place : unread)
            require(place < kept.size() && kept[place] == 0);
        for (const auto& block : file.data)
            require(!block.recovered || block.data.size() == block.length);
    }
    const std::string json = tapsmith::inspect::jsonReport("fuzz", in);
    const std::string svg = tapsmith::inspect::svgHistogram("fuzz", in);
    require(json.front() == '{' && json.back() == '}');
    require(svg.find("</svg>") != std::string::npos);
    return tapsmith::inspect::textReport("fuzz", in) + json;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t block = 1 + data[0] % 97;
    const std::string report = reportOf(data + 1, size - 1, block, false);
    require(report == reportOf(data + 1, size - 1, size, true));
    require(report == reportOf(data + 1, size - 1, size, false, tapsmith::inspect::Paths::Reference));
    require(report == reportOf(data + 1, size - 1, block, true, tapsmith::inspect::Paths::Fast, true));
    return 0;
}
