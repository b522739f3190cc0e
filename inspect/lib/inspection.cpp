#include "inspection.h"

namespace tapsmith::inspect {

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
            owner.stats = TapeStats(h.clock_hz);
            waves = std::make_unique<TapeStats::Waves>(owner.stats);
            joiner = std::make_unique<WaveJoiner>(*waves, h.half_wave, pause);
        }
    }

    Inspection& owner;
    bool decode;
    TapeReader reader;
    std::unique_ptr<TapeStats::Waves> waves;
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
    classes = findPulseClasses(stats.histogram, header.machine);
    spikes = findSpikes(stats.histogram, classes, header.clock_hz != 0 ? header.clock_hz : 985248);
    other_pulses = stats.pulse_count;  // until the ROM loader's blocks claim theirs
    second_ = std::make_unique<Pass>(*this, true);
}

void Inspection::feedSecond(const std::uint8_t* bytes, std::size_t count) { second_->reader.feed(bytes, count); }

void Inspection::endSecond()
{
    second_->reader.finish();
    if (second_->joiner)
        second_->joiner->finish();
    if (second_->decoder) {
        second_->decoder->finish();
        files = groupFiles(second_->decoder->blocks);
        other_pulses = second_->decoder->other_pulses;
        if (second_->decoder->blocks_not_kept != 0)
            problems.push_back(std::to_string(second_->decoder->blocks_not_kept) + " blocks after the first " +
                               std::to_string(RomDecoder::kMaxBlocks) + " are not listed.");
    }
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
