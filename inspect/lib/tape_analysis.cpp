#include "tape_analysis.h"

#include <algorithm>
#include <cmath>

namespace tapsmith::inspect {

// --- joining half-waves -------------------------------------------------------

void WaveJoiner::pulse(std::uint64_t cycles)
{
    step(cycles);
    next_.flush();
}

void WaveJoiner::pulses(const std::uint64_t* cycles, std::size_t count)
{
    if (!half_wave_) {
        direct_.pulses(cycles, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        step(cycles[i]);
    next_.flush();
}

void WaveJoiner::step(std::uint64_t cycles)
{
    if (!half_wave_) {
        next_.add(cycles);
        return;
    }
    if (cycles >= pause_cycles_) {
        if (held_ != 0)
            next_.add(2 * held_);
        held_ = 0;
        next_.add(cycles);
        return;
    }
    if (held_ == 0) {
        held_ = cycles;
        return;
    }
    const std::uint64_t shorter = std::min(held_, cycles), longer = std::max(held_, cycles);
    if (longer * 10 <= shorter * 16) {  // within 60 %: two halves of one wave
        next_.add(held_ + cycles);
        held_ = 0;
    } else {
        next_.add(2 * held_);
        held_ = cycles;
    }
}

void WaveJoiner::finish()
{
    if (held_ != 0)
        next_.add(2 * held_);
    held_ = 0;
    next_.flush();
}

// --- counts, pauses, histogram ------------------------------------------------

TapeStats::TapeStats(double clock) : clock_hz(clock), pause_cycles(static_cast<std::uint64_t>(clock / 10)) {}

// Called before the pulse is added to the total, which is where it starts.
void TapeStats::longPulse(std::uint64_t cycles)
{
    ++long_pulses;
    if (cycles < pause_cycles)
        return;
    const Pause pause = {static_cast<double>(total_cycles) / clock_hz, static_cast<double>(cycles) / clock_hz};
    ++pause_count;
    if (pauses.size() < kMaxPausesKept)
        pauses.push_back(pause);
    if (pause.seconds > longest_pause.seconds)
        longest_pause = pause;
}

// --- pulse classes ------------------------------------------------------------

namespace {

// The centre of the peak at `peak`, weighed over its neighbours.
double centreOf(const std::array<std::uint64_t, 257>& histogram, unsigned peak)
{
    double sum = 0, weight = 0;
    for (unsigned u = peak > 3 ? peak - 3 : 1; u <= peak + 3 && u <= 255; ++u) {
        sum += static_cast<double>(u) * static_cast<double>(histogram[u]);
        weight += static_cast<double>(histogram[u]);
    }
    return weight > 0 ? sum / weight : peak;
}

}  // namespace

// The three pulses of a Commodore tape routine stand in a fixed proportion,
// whatever the speed of the recorder was: about 1 : 1.375 : 1.79 on the C=64
// and the VIC-20, 1 : 2 : 4 on the C16 and the Plus/4, which poll the tape
// input around the TED's bad lines and so write slower pulses. The medium
// and the long pulse must lie within these ranges of the short one.
struct RomEncoding {
    double medium[2];
    double long_[2];
};
constexpr RomEncoding kRomEncodings[] = {
    {{1.2, 1.55}, {1.6, 2.05}},  // C=64, VIC-20
    {{1.7, 2.3}, {3.4, 4.6}},    // C16, Plus/4
};

// Of the peaks of the histogram, the three in the machine's proportion that
// hold the most waves are taken: on a tape of little data the short pulses
// of the pilot tone are the tallest, on one of much data the medium ones may
// be.
PulseClasses findPulseClasses(const std::array<std::uint64_t, 257>& histogram, std::uint8_t machine)
{
    const RomEncoding& encoding = kRomEncodings[machine == 2 ? 1 : 0];
    PulseClasses classes;
    std::vector<unsigned> peaks;
    for (unsigned u = 8; u <= 255; ++u) {
        if (histogram[u] < 16)
            continue;
        bool highest = true;
        for (unsigned v = u - 4; v <= u + 4 && v <= 255 && highest; ++v)
            highest = v == u || histogram[v] < histogram[u] || (histogram[v] == histogram[u] && v > u);
        if (highest)
            peaks.push_back(u);
    }
    std::sort(peaks.begin(), peaks.end(), [&](unsigned a, unsigned b) { return histogram[a] > histogram[b]; });
    if (peaks.size() > 12)
        peaks.resize(12);
    std::uint64_t best = 0;
    for (unsigned s : peaks)
        for (unsigned m : peaks)
            for (unsigned l : peaks) {
                const double cs = centreOf(histogram, s), cm = centreOf(histogram, m), cl = centreOf(histogram, l);
                if (cm < cs * encoding.medium[0] || cm > cs * encoding.medium[1] || cl < cs * encoding.long_[0] ||
                    cl > cs * encoding.long_[1])
                    continue;
                // The long pulse marks bytes: far fewer than the others, but there.
                const std::uint64_t weight = histogram[s] + histogram[m] + histogram[l];
                if (weight <= best || histogram[l] * 40 < std::min(histogram[s], histogram[m]))
                    continue;
                best = weight;
                classes.found = true;
                classes.centre[0] = cs;
                classes.centre[1] = cm;
                classes.centre[2] = cl;
            }
    if (!classes.found)
        return classes;
    const double s = classes.centre[0], m = classes.centre[1], l = classes.centre[2];
    classes.bound[0] = s - (m - s) / 2;
    classes.bound[1] = (s + m) / 2;
    classes.bound[2] = (m + l) / 2;
    classes.bound[3] = l + (l - m) / 2;
    return classes;
}

Spikes findSpikes(const std::array<std::uint64_t, 257>& histogram, const PulseClasses& classes, double clock_hz)
{
    Spikes spikes;
    if (!classes.found)
        return spikes;
    const unsigned below = static_cast<unsigned>(std::ceil(classes.bound[0]));
    for (unsigned u = 1; u < below && u <= 255; ++u)
        if (histogram[u] != 0) {
            spikes.count += histogram[u];
            spikes.longest_units = u;
        }
    if (spikes.count == 0)
        return spikes;
    unsigned real = spikes.longest_units + 1;
    while (real <= 255 && histogram[real] == 0)
        ++real;
    spikes.gap_units[0] = spikes.longest_units + 1;
    spikes.gap_units[1] = real - 1;
    spikes.clear_gap = real - spikes.longest_units > 3;
    // Halfway through the gap, in ticks of the KR4T's 2 MHz counter.
    const double middle = (spikes.longest_units + real) / 2.0 * kUnitCycles;
    spikes.threshold_ticks = static_cast<std::uint32_t>(std::lround(middle * 2000000.0 / clock_hz));
    return spikes;
}

// --- the ROM loader -------------------------------------------------------------

RomDecoder::Class RomDecoder::classify(std::uint64_t cycles) const
{
    // Without branches: the classes come in no order a CPU could guess.
    const int inside = (cycles >= bound_cycles_[0]) & (cycles < bound_cycles_[3]);
    const int c = (cycles >= bound_cycles_[1]) + (cycles >= bound_cycles_[2]);
    return static_cast<Class>(inside ? c : kOther);
}

void RomDecoder::startBlock()
{
    in_block_ = true;
    block_ = BlockCopy();
    block_.at_seconds = static_cast<double>(cycles_so_far_) / clock_hz_;
    bytes_.clear();
    bit_ = 9;  // the first marker's long pulse is in
    pilot_ = 0;
}

// A copy is its countdown (9 bytes), its data and its checksum.
void RomDecoder::endBlock(bool ended)
{
    in_block_ = false;
    bit_ = -1;
    have_pending_ = false;
    if (bytes_.size() < 10)
        return;  // too short to be a block: noise
    after_block_ = true;
    block_.ended = ended;
    for (std::size_t i = 0; i < 9; ++i)
        if (bytes_[i] >= 0) {
            block_.repeat = (bytes_[i] & 0x80) == 0;
            break;
        }
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (bytes_[i] < 0)
            ++block_.failed_bytes;
        if (i >= 9 && i + 1 < bytes_.size()) {
            const auto value = static_cast<std::uint8_t>(bytes_[i] < 0 ? 0 : bytes_[i]);
            block_.data.push_back(value);
            sum ^= value;
        }
    }
    block_.checksum_ok = bytes_.back() >= 0 && sum == bytes_.back();
    block_.size = block_.data.size();
    if (blocks.size() >= kMaxBlocks) {
        ++blocks_not_kept;
        block_ = BlockCopy();
        return;
    }
    if (block_.size != 192) {
        if (kept_bytes_ + block_.size > kMaxKeptBytes)
            std::vector<std::uint8_t>().swap(block_.data);
        else
            kept_bytes_ += block_.size;
    }
    blocks.push_back(std::move(block_));
    block_ = BlockCopy();
}

// Bits come as pairs: short-medium is 0, medium-short is 1. A long pulse
// starts a marker: long-medium comes before every byte, long-short ends the
// data.
void RomDecoder::pulse(std::uint64_t cycles)
{
    const Class c = classify(cycles);
    const std::uint64_t start = cycles_so_far_;
    cycles_so_far_ += cycles;
    if (!in_block_) {
        if (c == kShort) {
            if (pilot_ == 0)
                pilot_start_ = start;
            ++pilot_;
            return;
        }
        if (c == kLong && pilot_ >= 64) {
            const std::uint64_t at = pilot_start_;
            startBlock();
            block_.at_seconds = static_cast<double>(at) / clock_hz_;
            return;
        }
        // Short pulses that led nowhere are noise, unless they trail a block;
        // a pause is no pulse of any loader.
        if (!after_block_)
            other_pulses += pilot_;
        if (cycles < pause_cycles_)
            ++other_pulses;
        after_block_ = false;
        pilot_ = 0;
        return;
    }
    if (c == kOther) {
        // A pause or noise: a block ends there, or a byte fails.
        if (cycles >= static_cast<std::uint64_t>(classes_.bound[3] * 4 * kUnitCycles)) {
            endBlock(false);
            return;
        }
        byte_failed_ = true;
    }
    if (bit_ == 9) {  // the second pulse of a marker
        if (c == kMedium) {
            bit_ = 0;
            value_ = 0;
            byte_failed_ = false;
            have_pending_ = false;
        } else if (c == kShort) {
            endBlock(true);
        } else {
            bit_ = -1;
        }
        return;
    }
    if (bit_ < 0) {  // between bytes: wait for the next marker
        if (c == kLong)
            bit_ = 9;
        else if (c == kShort && ++shorts_in_row_ >= 32) {
            // The next pilot tone: this copy ended without its end marker.
            const std::uint64_t shorts = shorts_in_row_;
            endBlock(false);
            pilot_ = shorts;
            pilot_start_ = start;
        }
        if (c != kShort)
            shorts_in_row_ = 0;
        return;
    }
    shorts_in_row_ = 0;
    if (c == kLong) {  // a marker where a bit should be: this byte failed
        bytes_.push_back(-1);
        bit_ = 9;
        return;
    }
    if (!have_pending_) {
        pending_ = c;
        have_pending_ = true;
        return;
    }
    have_pending_ = false;
    // Short-medium is 0, medium-short is 1, anything else no bit (-1).
    static constexpr int kBit[4][4] = {{-1, 0, -1, -1}, {1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}};
    const int bit = kBit[pending_][c];
    byte_failed_ |= bit < 0;
    // Bits 0 to 7 are the value, the ninth is its check bit.
    value_ = static_cast<std::uint16_t>(value_ | (bit & 1) << bit_);
    if (++bit_ == 9) {
        // The check bit makes the number of ones odd.
        int ones = 0;
        for (int b = 0; b < 9; ++b)
            ones += (value_ >> b) & 1;
        byte_failed_ |= ones % 2 == 0;
        value_ &= 0xFF;
        bytes_.push_back(byte_failed_ ? -1 : static_cast<int>(value_));
        bit_ = -1;
        shorts_in_row_ = 0;
        if (bytes_.size() >= kMaxBlockBytes)
            endBlock(false);
    }
}

void RomDecoder::finish()
{
    if (in_block_)
        endBlock(false);
    if (!after_block_)
        other_pulses += pilot_;
    pilot_ = 0;
}

// --- files ------------------------------------------------------------------------

namespace {

bool anyGood(const std::vector<BlockCopy>& copies)
{
    return std::any_of(copies.begin(), copies.end(), [](const BlockCopy& c) { return c.good(); });
}

bool allGood(const std::vector<BlockCopy>& copies)
{
    return copies.size() == 2 && std::all_of(copies.begin(), copies.end(), [](const BlockCopy& c) { return c.good(); });
}

const BlockCopy& best(const std::vector<BlockCopy>& copies)
{
    for (const BlockCopy& c : copies)
        if (c.good())
            return c;
    return copies.front();
}

bool isHeader(const std::vector<BlockCopy>& copies)
{
    const BlockCopy& copy = best(copies);
    return copy.size == 192 && copy.data.size() == 192 && (copy.data[0] == 1 || copy.data[0] == 3 || copy.data[0] == 4 || copy.data[0] == 5);
}

}  // namespace

bool RomFile::headerGood() const { return header.empty() || anyGood(header); }

bool RomFile::dataGood() const
{
    if (type == 1 || type == 3)
        return anyGood(data);
    return data.empty() || anyGood(data);
}

bool RomFile::allGood() const
{
    return (header.empty() || tapsmith::inspect::allGood(header)) &&
           (data.empty() ? type != 1 && type != 3 : tapsmith::inspect::allGood(data));
}

const char* RomFile::verdict() const
{
    if (allGood())
        return "both copies good";
    return loads() ? "loads from one copy" : "damaged";
}

const char* RomFile::typeName() const
{
    switch (type) {
    case 1:
        return "relocatable program";
    case 3:
        return "program at a fixed address";
    case 4:
        return "data file";
    case 5:
        return "end of tape";
    default:
        return "block without a header";
    }
}

std::vector<RomFile> groupFiles(const std::vector<BlockCopy>& blocks)
{
    // Copies first: a block and its repeat of the same length.
    std::vector<std::vector<BlockCopy>> groups;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::vector<BlockCopy> copies = {blocks[i]};
        if (!blocks[i].repeat && i + 1 < blocks.size() && blocks[i + 1].repeat &&
            blocks[i + 1].size == blocks[i].size)
            copies.push_back(blocks[++i]);
        groups.push_back(std::move(copies));
    }
    std::vector<RomFile> files;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        RomFile file;
        if (!isHeader(groups[g])) {
            file.data = groups[g];
            files.push_back(std::move(file));
            continue;
        }
        const std::vector<std::uint8_t>& h = best(groups[g]).data;
        file.type = h[0];
        file.start = static_cast<std::uint16_t>(h[1] | h[2] << 8);
        file.end = static_cast<std::uint16_t>(h[3] | h[4] << 8);
        std::size_t length = 16;
        while (length > 0 && h[5 + length - 1] == 0x20)
            --length;
        file.name.assign(h.begin() + 5, h.begin() + 5 + static_cast<std::ptrdiff_t>(length));
        file.header = groups[g];
        // A program's data is the block that follows its header.
        if ((file.type == 1 || file.type == 3) && g + 1 < groups.size() && !isHeader(groups[g + 1]))
            file.data = groups[++g];
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace tapsmith::inspect
