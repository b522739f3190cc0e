// Fuzzes the inspector: the reader of dumps and TAP images, the histogram,
// the pulse classes, the decoder of the tape routine's blocks, the files and
// the reports, over any bytes handed over in blocks of fuzzer-chosen sizes
// (the first byte, below 0x80). Read in those blocks or whole, decoded
// beside the counting by a helper or not, along the fast paths or the
// reference ones, from blocks the inspection may write over or not, the
// report must be the same, and every report must be whole.
//
// With the first byte's top bit set, the rest chooses a tape for the
// generator to write instead: the machine, full or half waves, dump or
// image, the wear (jitter, unequal halves, spikes, dropouts, speed, wow), a
// burst of spikes in one byte, the data; with the next byte's top bit set
// too, a C64 turbo tape (the format, its widths spread or not, two files).
// The fuzzer then searches the wear at which the fast paths and the
// reference could part.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "image_of.h"
#include "inspection.h"
#include "kernal_tape.h"
#include "report.h"
#include "require.h"
#include "turbo_tape.h"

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

// A tape written by the generator as the bytes ask: each parameter from a
// byte (missing ones are 0), the data from what is left.
std::vector<std::uint8_t> generatedTape(const std::uint8_t* data, std::size_t size)
{
    namespace tools = tapsmith::tools;
    std::size_t at = 0;
    const auto next = [&]() -> unsigned { return at < size ? data[at++] : 0; };
    const std::uint8_t machine_events[] = {0x00, 0x01, 0x02, 0x20, 0x21, 0x22};
    const unsigned kind = next();
    const std::uint8_t machine_event = machine_events[kind % 6];
    tools::Wear wear;
    wear.jitter = next() / 255.0 * 0.4;
    wear.unequal = next() / 255.0 * 0.9;
    wear.spikes = next() % 64;
    wear.spike_seconds = (5 + next() % 60) * 1e-6;
    wear.dropouts = (next() % 32) / 2.0;
    wear.garbled = (kind & 0x40) != 0;
    wear.speed = 0.8 + next() / 255.0 * 0.4;
    wear.wow = next() / 255.0 * 0.2;
    wear.wow_hz = 0.5 + next() % 8;
    wear.seed = next() | next() << 8;
    tools::SpikeBurst burst;
    burst.count = static_cast<int>(next() % 9);
    burst.at = next();
    const int pilot = 64 + static_cast<int>(next() % 200);  // short, for speed
    std::vector<std::uint8_t> bytes(data + std::min(at, size), data + size);
    if (bytes.empty())
        bytes.push_back(0);
    if ((kind & 0x80) != 0) {
        // Two files in a turbo format behind a pause, the second its data
        // turned round; C64 tapes only, as the turbo loaders read.
        namespace turbo = tools::turbo;
        const turbo::FormatInfo& info = turbo::kFormats[burst.at % std::size(turbo::kFormats)];
        turbo::TurboOptions options;
        options.spread = (kind & 0x20) != 0;
        bytes.resize(std::min<std::size_t>(bytes.size(), 4096));  // for speed
        turbo::TurboTape t(wear.seed);
        t.addPause(0.2);
        t.addTurboFile(info.format, "FUZZ", 0x0801, bytes, options);
        t.addPause(0.3);
        t.addTurboFile(info.format, "ZZUF", 0x2000, std::vector<std::uint8_t>(bytes.rbegin(), bytes.rend()), options);
        t.addPause(0.2);
        const turbo::Bytes dumped = t.dump(wear, (kind & 1) != 0 ? 0x20 : 0x00);
        return kind / 6 % 3 == 1 ? tools::imageOf(dumped, (kind & 1) == 0) : dumped;
    }
    tools::DumpBuilder dump(machine_event);
    tools::KernalTapeWriter tape(dump, 1, nullptr, wear);
    tape.silence(0.1);
    const auto end = static_cast<std::uint16_t>(0x0801 + bytes.size());
    tape.copy(tools::headerBlock("FUZZ", 0x0801, end), false, pilot);
    tape.gap();
    tape.copy(tools::headerBlock("FUZZ", 0x0801, end), true, pilot);
    tape.silence(0.1);
    tape.copy(bytes, false, pilot, -1, {}, burst);
    tape.gap();
    tape.copy(bytes, true, pilot);
    tape.silence(0.1);
    tape.flushDropout();
    switch (kind / 6 % 3) {
    case 1:
        return tools::imageOf(dump.bytes(), true);
    case 2:
        return tools::imageOf(dump.bytes(), false);  // version 2 for half waves
    default:
        return dump.bytes();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t block = 1 + (data[0] & 0x7F) % 97;
    std::vector<std::uint8_t> tape;
    if ((data[0] & 0x80) != 0)
        tape = generatedTape(data + 1, size - 1);
    else
        tape.assign(data + 1, data + size);
    const std::uint8_t* const bytes = tape.data();
    const std::size_t length = tape.size();
    const std::string report = reportOf(bytes, length, block, false);
    require(report == reportOf(bytes, length, length, true));
    require(report == reportOf(bytes, length, length, false, tapsmith::inspect::Paths::Reference));
    require(report == reportOf(bytes, length, block, true, tapsmith::inspect::Paths::Fast, true));
    return 0;
}
