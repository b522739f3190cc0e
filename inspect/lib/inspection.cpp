#include "inspection.h"

#include <algorithm>

#include "rom_reference.h"
#include "shared_samples.h"

namespace tapsmith::inspect {

namespace {

// The short pulse of the copies' pilot tones, in TAP units: their median,
// so that a copy read off a worn stretch does not move it. 0: no copy.
double pilotShort(const std::vector<BlockCopy>& copies)
{
    std::vector<double> shorts;
    for (const BlockCopy& copy : copies)
        shorts.push_back(copy.short_cycles / kUnitCycles);
    if (shorts.empty())
        return 0;
    const auto middle = shorts.begin() + static_cast<std::ptrdiff_t>(shorts.size() / 2);
    std::nth_element(shorts.begin(), middle, shorts.end());
    return *middle;
}

}  // namespace

std::vector<LoaderWidths> turboClasses(const std::vector<TurboFile>& files)
{
    std::vector<LoaderWidths> loaders;
    for (const TurboFile& file : files) {
        if (!file.widths.any())
            continue;
        auto it = std::find_if(loaders.begin(), loaders.end(),
                               [&](const LoaderWidths& l) { return l.format == file.format; });
        if (it == loaders.end())
            it = loaders.insert(loaders.end(), LoaderWidths{file.format, {}, 0, 0});
        it->sums.add(file.widths);
    }
    for (LoaderWidths& l : loaders) {
        l.zero = l.sums.zero() / kUnitCycles;
        l.one = l.sums.one() / kUnitCycles;
    }
    return loaders;
}

double Inspection::lowestWidth() const
{
    double lowest = spikeBound(classes);
    const auto take = [&](double bound) {
        if (bound > 0 && (lowest <= 0 || bound < lowest))
            lowest = bound;
    };
    for (const LoaderWidths& l : turbo_classes)
        take(spikeBound(l.zero, l.one));
    for (const UnknownBlock& u : unknown_blocks)
        take(spikeBound(u.zero / kUnitCycles, u.one / kUnitCycles));
    return lowest;
}

// The counting: a reader and what listens to it; what listens is made once
// the header says which machine's clock counts. The turbo loaders read the
// joined waves here too: the counting has the time to spare where turbo
// blocks are, since the decoder's search for the tape routine's blocks is
// busiest there.
struct Inspection::Pass : PulseListener {
    Pass(Inspection& owner, Paths paths) : owner(owner), reader(*this, paths), paths(paths) {}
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
        // The turbo loaders read are the C=64's.
        PulseListener* to = waves.get();
        if (h.machine == Machine::C64) {
            turbo = std::make_unique<TurboDecoder>(h.clock_hz, paths);
            both = std::make_unique<BothWaves>(*waves, *turbo);
            to = both.get();
        }
        joiner = std::make_unique<WaveJoiner>(*to, h.half_wave, static_cast<std::uint64_t>(h.clock_hz / 10));
    }

    Inspection& owner;
    TapeReader reader;
    Paths paths;
    std::unique_ptr<TapeStats::Waves> waves;
    std::unique_ptr<TurboDecoder> turbo;
    std::unique_ptr<BothWaves> both;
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
    if (pass_->turbo)
        pass_->turbo->finish();
    decoding_->finish();
    header = reader.header();
    problems = reader.problems();
    complete = reader.complete();
    overflow_runs = reader.overflowRuns();
    if (!pass_->joiner && header.clock_hz != 0)
        stats = TapeStats(header.clock_hz);  // no pulse came to set it
    RomReader* const decoder = decoding_->decoder();
    // The median of the copies' pilot tones' short pulse, before the copies go.
    const double pilot_short = decoder != nullptr ? pilotShort(decoder->copies) : 0;
    // Where the tape routine's copies begin, for the turbo loaders' unknown
    // blocks below.
    std::vector<double> rom_pilots;
    if (decoder != nullptr && pass_->turbo) {
        // A turbo block's pilot tone can pass for the tape routine's, and
        // its pulses for some of the routine's bytes: a copy that begins
        // inside a file a turbo loader read, without the countdown every
        // copy of the routine starts with, is that file's, not one of the
        // machine's own.
        const std::vector<TurboFile>& turbo = pass_->turbo->files;
        const auto atTurboFile = [&](const BlockCopy& copy) {
            if (copy.bytes.size() < 9)
                return false;
            const int first = copy.bytes[0] == 0x89 ? 0x89 : 0x09;
            bool countdown = true;
            for (int i = 0; i < 9; ++i)
                countdown &= copy.bytes[static_cast<std::size_t>(i)] == first - i;
            if (countdown)
                return false;
            for (const TurboFile& file : turbo)
                if (copy.at_seconds > file.at_seconds - 0.1 && copy.at_seconds < file.end_seconds)
                    return true;
            return false;
        };
        auto& copies = decoder->copies;
        copies.erase(std::remove_if(copies.begin(), copies.end(), atTurboFile), copies.end());
    }
    if (decoder != nullptr) {
        for (const BlockCopy& copy : decoder->copies)
            rom_pilots.push_back(copy.at_seconds);
        files = groupFiles(decoder->copies, header.machine);
        // The files hold what the reports need: the copies' bytes go, so
        // that they are not kept beside the files while those are shown.
        std::vector<BlockCopy>().swap(decoder->copies);
        other_pulses = decoder->other_waves;
        if (decoder->copies_not_kept != 0)
            problems.push_back(std::to_string(decoder->copies_not_kept) + " blocks after the first " +
                               std::to_string(RomReader::kMaxCopies) + " are not listed.");
    }
    if (TurboDecoder* turbo = pass_->turbo.get()) {
        turbo_files = std::move(turbo->files);
        // A block that the tape routine's decoder read is no unknown turbo
        // block, however worn its marker (its pilot tone begins where the
        // copy's does).
        std::uint64_t rom_unknown = 0;
        for (UnknownBlock& block : turbo->unknown) {
            const auto near = std::lower_bound(rom_pilots.begin(), rom_pilots.end(), block.at_seconds - 0.1);
            if (near != rom_pilots.end() && *near <= block.at_seconds + 0.1)
                rom_unknown += block.pulses;
            else
                unknown_blocks.push_back(std::move(block));
        }
        turbo->recognition.unknown -= std::min(rom_unknown, turbo->recognition.unknown);
        // The decoder of the tape routine counts the waves outside its
        // blocks, pauses not included; the turbo loaders count theirs.
        const Recognition& r = turbo->recognition;
        recognized.total = r.total;
        recognized.pauses = r.pauses;
        recognized.turbo = r.loader;
        recognized.unknown = r.unknown;
        const std::uint64_t not_rom = r.pauses + other_pulses;
        recognized.rom = r.total > not_rom ? r.total - not_rom : 0;
        // Waves that both decoders took (a turbo pilot tone read as the tape
        // routine's) count for the turbo loader alone.
        const std::uint64_t not_rom_either = r.pauses + r.loader + r.unknown;
        recognized.rom = std::min(recognized.rom, r.total > not_rom_either ? r.total - not_rom_either : 0);
        const std::uint64_t known = recognized.rom + r.loader + r.unknown + r.pauses;
        recognized.other = r.total > known ? r.total - known : 0;
    }
    // The tape routine's classes: on a tape with turbo blocks, its own
    // blocks' pulses where its decoder read any (the turbo loaders' widths
    // may fit its proportion better than its own pulses); elsewhere, and on
    // a tape of its blocks alone, the whole tape's peaks in its proportion.
    const bool turbo = !turbo_files.empty() || !unknown_blocks.empty();
    classes = turbo && pilot_short > 0 ? findPulseClasses(decoder->copy_histogram, header.machine, pilot_short)
                                       : findPulseClasses(stats.histogram, header.machine);
    fitting_machines.clear();
    for (const RomLoader& loader : kRomLoaders)
        if (!classes.found && loader.machine != header.machine &&
            findPulseClasses(stats.histogram, loader.machine).found)
            fitting_machines.push_back(loader.machine);
    turbo_classes = turboClasses(turbo_files);
    spikes = findSpikes(stats.histogram, lowestWidth(), header.clock_hz != 0 ? header.clock_hz : 985248);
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
               std::count_if(files.begin(), files.end(), [](const RomFile& file) { return file.type != 5; })) +
           turbo_files.size();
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
    for (const TurboFile& file : turbo_files)
        if (!file.good())
            return 1;
    return 0;
}

}  // namespace tapsmith::inspect
