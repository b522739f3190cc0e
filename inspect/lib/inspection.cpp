#include "inspection.h"

namespace tapsmith::inspect {

// The full waves of the first pass: into the histogram, and into a decoder
// once the classes are found in the first kClassWaves of them.
struct Inspection::EarlyDecoder : PulseListener {
    EarlyDecoder(Inspection& owner, double clock_hz) : owner(owner), histogram(owner.stats), clock_hz(clock_hz) {}
    void pulse(std::uint64_t cycles) override { pulses(&cycles, 1); }
    void pulses(const std::uint64_t* cycles, std::size_t count) override
    {
        histogram.pulses(cycles, count);
        if (decoder) {
            decoder->pulses(cycles, count);
            return;
        }
        if (gave_up)
            return;
        held.insert(held.end(), cycles, cycles + count);
        if (held.size() >= kClassWaves)
            start();
    }
    // With the classes of the waves so far: decodes those held, or gives up
    // until the second pass.
    void start()
    {
        owner.classes = findPulseClasses(owner.stats.histogram, owner.header.machine);
        if (owner.classes.found) {
            decoder = std::make_unique<RomDecoder>(owner.classes, clock_hz);
            decoder->pulses(held.data(), held.size());
        } else {
            gave_up = true;
        }
        std::vector<std::uint64_t>().swap(held);
    }

    Inspection& owner;
    TapeStats::Waves histogram;
    double clock_hz;
    std::vector<std::uint64_t> held;
    bool gave_up = false;
    std::unique_ptr<RomDecoder> decoder;
};

// A reader and what listens to it; what listens is made once the header
// says which machine's clock counts.
struct Inspection::Pass : PulseListener {
    explicit Pass(Inspection& owner, bool decode) : owner(owner), decode(decode), reader(*this) {}
    void pulse(std::uint64_t cycles) override { pulses(&cycles, 1); }
    void pulses(const std::uint64_t* cycles, std::size_t count) override
    {
        if (!joiner)
            start();
        if (!decode)
            owner.stats.pulses(cycles, count);
        joiner->pulses(cycles, count);
    }
    void start()
    {
        const TapeHeader& h = reader.header();
        const auto pause = static_cast<std::uint64_t>(h.clock_hz / 10);
        if (decode) {
            decoder = std::make_unique<RomDecoder>(owner.classes, h.clock_hz);
            joiner = std::make_unique<WaveJoiner>(*decoder, h.half_wave, pause);
        } else {
            owner.header = h;
            owner.stats = TapeStats(h.clock_hz);
            early = std::make_unique<EarlyDecoder>(owner, h.clock_hz);
            joiner = std::make_unique<WaveJoiner>(*early, h.half_wave, pause);
        }
    }

    Inspection& owner;
    bool decode;
    TapeReader reader;
    std::unique_ptr<EarlyDecoder> early;
    std::unique_ptr<RomDecoder> decoder;
    std::unique_ptr<WaveJoiner> joiner;
};

Inspection::Inspection() : first_(std::make_unique<Pass>(*this, false)) {}
Inspection::~Inspection() = default;

void Inspection::feedFirst(const std::uint8_t* bytes, std::size_t count) { first_->reader.feed(bytes, count); }

void Inspection::endFirst()
{
    TapeReader& reader = first_->reader;
    reader.finish();
    if (first_->joiner)
        first_->joiner->finish();
    header = reader.header();
    problems = reader.problems();
    complete = reader.complete();
    overflow_runs = reader.overflowRuns();
    if (!first_->joiner && header.clock_hz != 0)
        stats = TapeStats(header.clock_hz);  // no pulse came to set it
    other_pulses = stats.pulse_count;  // until the ROM loader's blocks claim theirs
    EarlyDecoder* const early = first_->early.get();
    if (early != nullptr && !early->decoder && !early->gave_up)
        early->start();  // a tape shorter than kClassWaves: all of it is held
    if (early != nullptr && early->decoder) {
        takeFiles(*early->decoder);
        decoded_ = true;
    } else {
        classes = findPulseClasses(stats.histogram, header.machine);
    }
    spikes = findSpikes(stats.histogram, classes, header.clock_hz != 0 ? header.clock_hz : 985248);
    first_->early.reset();
    if (!decoded_)
        second_ = std::make_unique<Pass>(*this, true);
}

void Inspection::feedSecond(const std::uint8_t* bytes, std::size_t count) { second_->reader.feed(bytes, count); }

void Inspection::endSecond()
{
    second_->reader.finish();
    if (second_->joiner)
        second_->joiner->finish();
    if (second_->decoder)
        takeFiles(*second_->decoder);
    decoded_ = true;
}

void Inspection::takeFiles(RomDecoder& decoder)
{
    decoder.finish();
    files = groupFiles(decoder.blocks);
    other_pulses = decoder.other_pulses;
    if (decoder.blocks_not_kept != 0)
        problems.push_back(std::to_string(decoder.blocks_not_kept) + " blocks after the first " +
                           std::to_string(RomDecoder::kMaxBlocks) + " are not listed.");
}

bool Inspection::readable() const { return first_->reader.readable(); }

int Inspection::status() const
{
    if (!readable() || !complete)
        return 2;
    for (const RomFile& file : files)
        if (!file.loads())
            return 1;
    return 0;
}

}  // namespace tapsmith::inspect
