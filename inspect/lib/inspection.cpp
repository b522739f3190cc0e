#include "inspection.h"

#include <algorithm>
#include "rom_reference.h"
#include "shared_samples.h"

namespace tapsmith::inspect {

// The counting: a reader and what listens to it; what listens is made once
// the header says which machine's clock counts.
struct Inspection::Pass : PulseListener {
    Pass(Inspection& owner, Paths paths) : owner(owner), reader(*this, paths) {}
    void pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count) override
    {
        if (!joiner)
            start();
        owner.stats.pulses(cycles, offsets, count);
        joiner->pulses(cycles, offsets, count);
    }
    void evenPulses(const std::uint32_t* cycles, std::uint64_t first, unsigned stride, std::size_t count) override
    {
        if (!joiner)
            start();
        owner.stats.evenPulses(cycles, first, stride, count);
        joiner->evenPulses(cycles, first, stride, count);
    }
    void start()
    {
        const TapeHeader& h = reader.header();
        owner.header = h;
        owner.stats = TapeStats(h.clock_hz);
        waves = std::make_unique<TapeStats::Waves>(owner.stats);
        joiner = std::make_unique<WaveJoiner>(*waves, h.half_wave, static_cast<std::uint64_t>(h.clock_hz / 10));
    }

    Inspection& owner;
    TapeReader reader;
    std::unique_ptr<TapeStats::Waves> waves;
    std::unique_ptr<WaveJoiner> joiner;
};

void TapeDecoding::pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count)
{
    if (!joiner_)
        start();
    joiner_->pulses(cycles, offsets, count);
}

void TapeDecoding::evenPulses(const std::uint32_t* cycles, std::uint64_t first, unsigned stride, std::size_t count)
{
    if (!joiner_)
        start();
    joiner_->evenPulses(cycles, first, stride, count);
}

// The first pulse: the header says which machine's clock counts.
void TapeDecoding::start()
{
    const TapeHeader& h = reader_.header();
    if (paths_ == Paths::Fast)
        decoder_ = std::make_unique<RomDecoder>(h.machine, h.clock_hz);
    else
        decoder_ = std::make_unique<RomReference>(h.machine, h.clock_hz);
    joiner_ = std::make_unique<WaveJoiner>(*decoder_, h.half_wave, static_cast<std::uint64_t>(h.clock_hz / 10));
}

void TapeDecoding::finish()
{
    reader_.finish();
    if (joiner_)
        joiner_->finish();
    if (decoder_)
        decoder_->finish();
}

// The helper's job: one block the inspection was given.
void Inspection::decodeBlock(void* context)
{
    const Block& block = *static_cast<const Block*>(context);
    block.owner->decoding_->feed(block.bytes, block.count, block.cycles_given ? Samples::Cycles : Samples::Ticks);
}

Inspection::Inspection(Helper* helper, Paths paths)
    : pass_(std::make_unique<Pass>(*this, paths)), decoding_(std::make_unique<TapeDecoding>(paths)), helper_(helper)
{
}

Inspection::~Inspection()
{
    if (helper_ != nullptr)
        helper_->wait();
}

void Inspection::feed(const std::uint8_t* bytes, std::size_t count)
{
    if (helper_ == nullptr) {
        pass_->reader.feed(bytes, count);
        decoding_->feed(bytes, count);
        return;
    }
    // The helper decodes the block while this thread counts.
    decode(bytes, count, false);
    pass_->reader.feed(bytes, count);
}

void Inspection::feedWritable(std::uint8_t* bytes, std::size_t count)
{
    // Elsewhere (and in the first block, which holds the header) the
    // helper starts at once, beside the counting of the same block.
    if (!countingWritesCycles(pass_->reader.header())) {
        feed(bytes, count);
        return;
    }
    SharedSamples::feedWritingCycles(pass_->reader, bytes, count);
    if (helper_ == nullptr)
        decoding_->feed(bytes, count, Samples::Cycles);
    else
        decode(bytes, count, true);  // while this thread counts the next block
}

// Hands a block to the helper. Its slot was last used kJobs + 1 blocks
// ago, by a job that start() has waited for when it started the one after it.
void Inspection::decode(const std::uint8_t* bytes, std::size_t count, bool cycles_given)
{
    Block& block = blocks_[next_block_];
    next_block_ = (next_block_ + 1) % (Helper::kJobs + 1);
    block = {this, bytes, count, cycles_given};
    helper_->start(&decodeBlock, &block);
}

void Inspection::finish()
{
    if (helper_ != nullptr)
        helper_->wait();
    TapeReader& reader = pass_->reader;
    reader.finish();
    if (pass_->joiner)
        pass_->joiner->finish();
    if (pass_->waves)
        pass_->waves->finish();
    decoding_->finish();
    header = reader.header();
    problems = reader.problems();
    complete = reader.complete();
    overflow_runs = reader.overflowRuns();
    if (!pass_->joiner && header.clock_hz != 0)
        stats = TapeStats(header.clock_hz);  // no pulse came to set it
    classes = findPulseClasses(stats.histogram, header.machine);
    fitting_machines.clear();
    for (const RomLoader& loader : kRomLoaders)
        if (!classes.found && loader.machine != header.machine &&
            findPulseClasses(stats.histogram, loader.machine).found)
            fitting_machines.push_back(loader.machine);
    spikes = findSpikes(stats.histogram, classes, header.clock_hz != 0 ? header.clock_hz : 985248);
    if (RomReader* decoder = decoding_->decoder()) {
        files = groupFiles(decoder->copies, header.machine);
        // The files hold what the reports need: the copies' bytes go, so
        // that they are not kept beside the files while those are shown.
        std::vector<BlockCopy>().swap(decoder->copies);
        other_pulses = decoder->other_waves;
        if (decoder->copies_not_kept != 0)
            problems.push_back(std::to_string(decoder->copies_not_kept) + " blocks after the first " +
                               std::to_string(RomReader::kMaxCopies) + " are not listed.");
    }
}

bool Inspection::readable() const { return pass_->reader.readable(); }

void Inspection::readAs(Machine machine)
{
    pass_->reader.readAs(machine);
    decoding_->readAs(machine);
}

bool Inspection::emulatorsLoad() const
{
    return !(header.format == Format::Tap && header.version == 2 && header.machine != Machine::C16);
}

std::size_t Inspection::fileCount() const
{
    return static_cast<std::size_t>(
        std::count_if(files.begin(), files.end(), [](const RomFile& file) { return file.type != 5; }));
}

int Inspection::status() const
{
    if (!readable() || !complete)
        return 2;
    if (fileCount() == 0 || !emulatorsLoad())
        return 1;
    for (const RomFile& file : files)
        if (!file.recovered() || !file.machineLoads())
            return 1;
    return 0;
}

}  // namespace tapsmith::inspect
