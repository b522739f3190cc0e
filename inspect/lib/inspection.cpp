#include "inspection.h"

namespace tapsmith::inspect {

// A reader and what listens to it; what listens is made once the header
// says which machine's clock counts.
struct Inspection::Pass : PulseListener {
    // The full waves: into the histogram and the decoder.
    struct Waves : PulseListener {
        Waves(TapeStats& stats, RomDecoder& decoder) : histogram(stats), decoder(decoder) {}
        void pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count) override
        {
            histogram.pulses(cycles, offsets, count);
            decoder.pulses(cycles, offsets, count);
        }
        TapeStats::Waves histogram;
        RomDecoder& decoder;
    };

    explicit Pass(Inspection& owner) : owner(owner), reader(*this) {}
    void pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count) override
    {
        if (!joiner)
            start();
        owner.stats.pulses(cycles, offsets, count);
        joiner->pulses(cycles, offsets, count);
    }
    void start()
    {
        const TapeHeader& h = reader.header();
        owner.header = h;
        owner.stats = TapeStats(h.clock_hz);
        decoder = std::make_unique<RomDecoder>(h.machine, h.clock_hz);
        waves = std::make_unique<Waves>(owner.stats, *decoder);
        joiner = std::make_unique<WaveJoiner>(*waves, h.half_wave, static_cast<std::uint64_t>(h.clock_hz / 10));
    }

    Inspection& owner;
    TapeReader reader;
    std::unique_ptr<RomDecoder> decoder;
    std::unique_ptr<Waves> waves;
    std::unique_ptr<WaveJoiner> joiner;
};

Inspection::Inspection() : pass_(std::make_unique<Pass>(*this)) {}
Inspection::~Inspection() = default;

void Inspection::feed(const std::uint8_t* bytes, std::size_t count) { pass_->reader.feed(bytes, count); }

void Inspection::finish()
{
    TapeReader& reader = pass_->reader;
    reader.finish();
    if (pass_->joiner)
        pass_->joiner->finish();
    if (pass_->waves)
        pass_->waves->histogram.finish();
    header = reader.header();
    problems = reader.problems();
    complete = reader.complete();
    overflow_runs = reader.overflowRuns();
    if (!pass_->joiner && header.clock_hz != 0)
        stats = TapeStats(header.clock_hz);  // no pulse came to set it
    classes = findPulseClasses(stats.histogram, header.machine);
    spikes = findSpikes(stats.histogram, classes, header.clock_hz != 0 ? header.clock_hz : 985248);
    if (RomDecoder* decoder = pass_->decoder.get()) {
        decoder->finish();
        files = groupFiles(decoder->copies, header.machine);
        other_pulses = decoder->other_waves;
        if (decoder->copies_not_kept != 0)
            problems.push_back(std::to_string(decoder->copies_not_kept) + " blocks after the first " +
                               std::to_string(RomDecoder::kMaxCopies) + " are not listed.");
    }
}

bool Inspection::readable() const { return pass_->reader.readable(); }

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
