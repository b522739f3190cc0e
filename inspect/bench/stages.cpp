// Where tapsmith-inspect's time goes: the input read in 1 MiB blocks and
// handed to ever more of the inspection, each run timed on its own (the
// processor time it takes), so that the difference between two runs is the
// cost of the stage added; then the work of each of the program's two
// threads on its own, the longer of which sets the time. Prints nanoseconds a sample (a two-byte sample of a
// dump, a byte of an image).
//
//   inspect_stages <input> [runs]
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "inspection.h"
#include "rom_decoder.h"
#include "shared_samples.h"
#include "tape_analysis.h"
#include "tape_reader.h"
#include "turbo_loaders.h"

namespace {

using namespace tapsmith::inspect;

constexpr std::size_t kBlock = 1 << 20;

// The reader alone: its pulses are added up, so that nothing is dropped.
struct ReaderOnly : PulseListener {
    void pulses(const std::uint64_t* cycles, const std::uint64_t*, std::size_t count) override
    {
        for (std::size_t i = 0; i < count; ++i)
            sum += cycles[i];
    }
    void evenPulses(const std::uint32_t* cycles, std::uint64_t, unsigned, std::size_t count) override
    {
        for (std::size_t i = 0; i < count; ++i)
            sum += cycles[i];
    }
    void feed(const std::uint8_t* bytes, std::size_t count) { reader.feed(bytes, count); }
    void finish() { reader.finish(); }
    std::uint64_t sum = 0;
    TapeReader reader{*this};
};

// The program's counting thread: the reader, the counts, the joined
// waves, their histogram and (on a C64 tape) the turbo loaders.
struct Counting : PulseListener {
    void pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count) override
    {
        if (!joiner)
            start();
        stats->pulses(cycles, offsets, count);
        joiner->pulses(cycles, offsets, count);
    }
    void evenPulses(const std::uint32_t* cycles, std::uint64_t first, unsigned stride, std::size_t count) override
    {
        if (!joiner)
            start();
        stats->evenPulses(cycles, first, stride, count);
        joiner->evenPulses(cycles, first, stride, count);
    }
    void start()
    {
        const TapeHeader& h = reader.header();
        stats = std::make_unique<TapeStats>(h.clock_hz);
        waves = std::make_unique<TapeStats::Waves>(*stats);
        PulseListener* to = waves.get();
        if (h.machine == Machine::C64) {
            turbo = std::make_unique<TurboDecoder>(h.clock_hz);
            both = std::make_unique<BothWaves>(*waves, *turbo);
            to = both.get();
        }
        joiner = std::make_unique<WaveJoiner>(*to, h.half_wave, static_cast<std::uint64_t>(h.clock_hz / 10));
    }
    // As the program does: in a full-wave dump, the cycles written over the
    // samples for the decoder.
    void feed(std::uint8_t* bytes, std::size_t count)
    {
        if (countingWritesCycles(reader.header()))
            SharedSamples::feedWritingCycles(reader, bytes, count);
        else
            reader.feed(bytes, count);
    }
    void finish()
    {
        reader.finish();
        if (joiner) {
            joiner->finish();
            waves->finish();
            if (turbo)
                turbo->finish();
            classes = findPulseClasses(stats->histogram, reader.header().machine);
        }
    }
    TapeReader reader{*this};
    std::unique_ptr<TapeStats> stats;
    std::unique_ptr<TapeStats::Waves> waves;
    std::unique_ptr<TurboDecoder> turbo;
    std::unique_ptr<BothWaves> both;
    std::unique_ptr<WaveJoiner> joiner;
    PulseClasses classes;
};

// The turbo loaders on their own: the reader, the joined waves and the
// turbo decoder, as a thread of the program would run them.
struct TurboOnly : PulseListener {
    void pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count) override
    {
        if (!joiner)
            start();
        joiner->pulses(cycles, offsets, count);
    }
    void evenPulses(const std::uint32_t* cycles, std::uint64_t first, unsigned stride, std::size_t count) override
    {
        if (!joiner)
            start();
        joiner->evenPulses(cycles, first, stride, count);
    }
    void start()
    {
        const TapeHeader& h = reader.header();
        turbo = std::make_unique<TurboDecoder>(h.clock_hz);
        joiner = std::make_unique<WaveJoiner>(*turbo, h.half_wave, static_cast<std::uint64_t>(h.clock_hz / 10));
    }
    void feed(const std::uint8_t* bytes, std::size_t count) { reader.feed(bytes, count); }
    void finish()
    {
        reader.finish();
        if (joiner) {
            joiner->finish();
            turbo->finish();
        }
    }
    TapeReader reader{*this};
    std::unique_ptr<TurboDecoder> turbo;
    std::unique_ptr<WaveJoiner> joiner;
};

// The input in 1 MiB blocks as the program's counting leaves them for the
// decoder: from the second block of a full-wave dump on, the samples its
// fast loop reads hold their cycles.
struct Counted : PulseListener {
    void pulses(const std::uint64_t*, const std::uint64_t*, std::size_t) override {}
    void evenPulses(const std::uint32_t*, std::uint64_t, unsigned, std::size_t) override {}
    std::vector<std::vector<std::uint8_t>> blocks;
    std::vector<Samples> samples;
};

Counted countedBlocks(const char* path, std::size_t block_size)
{
    Counted counted;
    TapeReader reader(counted);
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "Cannot read %s.\n", path);
        std::exit(2);
    }
    for (;;) {
        std::vector<std::uint8_t> block(block_size);
        block.resize(std::fread(block.data(), 1, block_size, file));
        if (block.empty())
            break;
        const bool written = countingWritesCycles(reader.header());
        if (written)
            SharedSamples::feedWritingCycles(reader, block.data(), block.size());
        else
            reader.feed(block.data(), block.size());
        counted.samples.push_back(written ? Samples::Cycles : Samples::Ticks);
        counted.blocks.push_back(std::move(block));
    }
    std::fclose(file);
    return counted;
}

struct ReadOnly {
    void feed(const std::uint8_t* bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            sum += bytes[i];
        total += count;
    }
    void finish() {}
    std::uint64_t sum = 0, total = 0;
};

// The processor time between two points: every stage runs on this one
// thread, and other work on a busy machine then counts for less than it
// would in the time on the clock.
double seconds(std::clock_t start, std::clock_t end) { return static_cast<double>(end - start) / CLOCKS_PER_SEC; }

template <typename Stage>
double timed(const char* path, Stage& stage)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "Cannot read %s.\n", path);
        std::exit(2);
    }
    std::vector<std::uint8_t> block(kBlock);
    const std::clock_t start = std::clock();
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, kBlock, file);
        if (got > 0)
            stage.feed(block.data(), got);
        if (got < kBlock)
            break;
    }
    stage.finish();
    const std::clock_t end = std::clock();
    std::fclose(file);
    return seconds(start, end);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: inspect_stages <input> [runs]\n");
        return 2;
    }
    const char* path = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<double> read, pulses, counted, decoded, whole, turbo;
    const Counted blocks = countedBlocks(path, kBlock);
    std::uint64_t bytes = 0;
    bool dump = false;
    for (int run = 0; run < runs; ++run) {
        ReadOnly read_only;
        read.push_back(timed(path, read_only));
        bytes = read_only.total;
        ReaderOnly reader_only;
        pulses.push_back(timed(path, reader_only));
        dump = reader_only.reader.header().format == Format::Dump;
        Counting counting;
        counted.push_back(timed(path, counting));
        // The decoder's thread alone, on the blocks as the counting leaves
        // them (in a full-wave dump, with cycles written over the samples).
        TapeDecoding decoder_only;
        const std::clock_t start = std::clock();
        for (std::size_t k = 0; k < blocks.blocks.size(); ++k)
            decoder_only.feed(blocks.blocks[k].data(), blocks.blocks[k].size(), blocks.samples[k]);
        decoder_only.finish();
        decoded.push_back(seconds(start, std::clock()));
        Inspection inspection;
        whole.push_back(timed(path, inspection));
        TurboOnly turbo_only;
        turbo.push_back(timed(path, turbo_only));
        if (read_only.sum == 1 && reader_only.sum == 1)
            std::puts("");  // never: the sums are only there to be used
    }
    const double samples = static_cast<double>(bytes) / (dump ? 2 : 1);
    auto ns = [&](double a, double b) { return (a - b) * 1e9 / samples; };
    std::printf("%s: %.0f samples; median of %d runs, ns a sample\n", path, samples, runs);
    std::printf("  reading                           %6.2f\n", ns(median(read), 0));
    std::printf("  pulses from the samples           %6.2f\n", ns(median(pulses), median(read)));
    std::printf("  counts, waves, histogram, turbo   %6.2f\n", ns(median(counted), median(pulses)));
    std::printf("  decoding the tape routine's blocks %5.2f\n", ns(median(whole), median(counted)));
    std::printf("  in all                            %6.2f  (%.3f s)\n", ns(median(whole), 0), median(whole));
    std::printf("the two threads as the program splits the work, each alone:\n");
    std::printf("  the counting's (reading the file) %6.2f\n", ns(median(counted), 0));
    std::printf("  the decoder's (blocks in memory)  %6.2f\n", ns(median(decoded), 0));
    std::printf("turbo loaders alone (reading the file, waves, turbo decoder) %6.2f\n", ns(median(turbo), 0));
    return 0;
}
