#include "rom_reference.h"

#include <cmath>
#include <utility>

#include "rom_kernels.h"

namespace tapsmith::inspect {

RomReference::RomReference(Machine machine, double clock_hz)
    : loader_(romLoaderOf(machine)), clock_hz_(clock_hz), pause_cycles_(static_cast<std::uint64_t>(clock_hz / 10)),
      short_min_(kShortCycles[0] * clock_hz / 985248), short_max_(kShortCycles[1] * clock_hz / 985248)
{
}

void RomReference::pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (in_copy_)
            inside(cycles[i], offsets[i]);
        else
            outside(cycles[i], offsets[i]);
    }
}

void RomReference::finish()
{
    if (in_copy_)
        endCopy();
    if (!trailing_)
        other_waves += pilot_;
    pilot_ = 0;
}

// A wave outside a copy: the start of one, a pilot tone's, or noise.
void RomReference::outside(std::uint64_t cycles, std::uint64_t offset)
{
    const std::uint64_t start = now_;
    now_ += cycles;
    const double mean = static_cast<double>(pilot_mean32_) / 32;
    const double medium = loader_.medium, long_ = loader_.long_;

    // After a long enough pilot tone of short pulses, a long pulse begins
    // the copy's first byte marker.
    if (pilot_ >= kMinPilot && !glitch_ && mean >= short_min_ && mean <= short_max_) {
        const double ratio = static_cast<double>(cycles) / mean;
        if (ratio >= (medium + long_) / 2 && ratio <= long_ * kFirstLongest) {
            in_copy_ = true;
            copy_ = BlockCopy();
            copy_.at_seconds = static_cast<double>(pilot_start_) / clock_hz_;
            copy_.offset = offset;
            copy_.pilot_waves = pilot_;
            copy_.short_cycles = mean;
            copy_pilot_start_ = pilot_start_;
            copy_trailing_ = trailing_;
            waves_.assign(1, static_cast<std::uint32_t>(std::min<std::uint64_t>(cycles, 0xFFFFFFFFu)));
            start_unit_ = mean;
            unit_ = mean;
            short_limit_ = static_cast<std::uint64_t>(mean * (1 + medium) / 2);
            pause_limit_ = static_cast<std::uint64_t>(mean * kPauseShorts);
            spike_limit_ = static_cast<std::uint64_t>(mean * kSpikeShorts);
            short_sum_ = 0;
            shorts_ = 0;
            run_ = 0;
            pilot_ = 0;
            trailing_ = false;
            return;
        }
    }
    // A pulse within 0.7 to 1.4 of the pilot tone's mean goes on with it.
    if (pilot_ > 0 && cycles * 320 >= 7 * pilot_mean32_ && cycles * 320 <= 14 * pilot_mean32_) {
        ++pilot_;
        const std::int64_t change = static_cast<std::int64_t>(cycles * 32) - static_cast<std::int64_t>(pilot_mean32_);
        const std::int64_t over = static_cast<std::int64_t>(std::min<std::uint64_t>(pilot_, 32));
        pilot_mean32_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(pilot_mean32_) + change / over);
        glitch_ = false;
        return;
    }
    // One odd pulse in a pilot tone is let pass.
    if (pilot_ >= kMinPilot / 4 && !glitch_ && cycles < pause_cycles_) {
        ++pilot_;
        glitch_ = true;
        return;
    }
    // The pilot tone ends. Its pulses are noise unless it trails a copy.
    const bool after_copy = trailing_;
    if (!after_copy)
        other_waves += pilot_;
    pilot_ = 0;
    trailing_ = false;
    glitch_ = false;
    if (static_cast<double>(cycles) >= short_min_ && static_cast<double>(cycles) <= short_max_) {
        pilot_ = 1;
        pilot_mean32_ = cycles * 32;
        pilot_start_ = start;
        trailing_ = after_copy;
    } else if (cycles < pause_cycles_ && !after_copy) {
        ++other_waves;
    }
}

// A wave inside a copy. A pause, or a copy grown too long, ends it and is
// then a wave outside; sixteen short pulses in a row are its trailer.
void RomReference::inside(std::uint64_t cycles, std::uint64_t offset)
{
    if (cycles >= pause_limit_ || waves_.size() >= kMaxCopyWaves) {
        endCopy();
        outside(cycles, offset);
        return;
    }
    waves_.push_back(static_cast<std::uint32_t>(cycles));
    now_ += cycles;
    if (cycles < short_limit_) {
        ++run_;
        if (cycles >= spike_limit_) {  // a spike tells nothing of the speed
            short_sum_ += cycles;
            ++shorts_;
        }
    } else {
        run_ = 0;
    }
    if (run_ >= kTrailerRun) {
        trailer();
        return;
    }
    // Every sixteen waves the short pulse moves halfway to the mean of the
    // short ones among them.
    if (waves_.size() % 16 == 0 && shorts_ != 0) {
        unit_ = (unit_ + static_cast<double>(short_sum_) / static_cast<double>(shorts_)) / 2;
        short_limit_ = static_cast<std::uint64_t>(unit_ * (1 + loader_.medium) / 2);
        short_sum_ = 0;
        shorts_ = 0;
    }
}

// Sixteen short pulses: the copy is over and they begin a pilot tone (its
// trailer, or the next copy's); unless what came before them is less than
// a byte, and the pilot tone before goes on.
void RomReference::trailer()
{
    std::uint64_t run_cycles = 0;
    for (std::size_t k = waves_.size() - kTrailerRun; k < waves_.size(); ++k)
        run_cycles += waves_[k];
    waves_.resize(waves_.size() - kTrailerRun);
    const std::uint64_t mean32 = run_cycles * 32 / kTrailerRun;
    if (waves_.size() < kByteWaves) {
        in_copy_ = false;
        pilot_ = copy_.pilot_waves + waves_.size() + kTrailerRun;
        pilot_start_ = copy_pilot_start_;
        trailing_ = copy_trailing_;
    } else {
        endCopy();
        pilot_ = kTrailerRun;
        pilot_start_ = now_ - run_cycles;
        trailing_ = true;
    }
    pilot_mean32_ = mean32;
    glitch_ = false;
}

void RomReference::endCopy()
{
    in_copy_ = false;
    if (waves_.size() < kByteWaves) {
        other_waves += waves_.size() + copy_.pilot_waves;
        return;
    }
    readCopy();
    copy_.byte_count = copy_.bytes.size();
    if (copies.size() >= kMaxCopies) {
        ++copies_not_kept;
        return;
    }
    const bool header = copy_.byte_count == 202;  // 9 + 192 + 1
    if (!header && kept_bytes_ + copy_.byte_count > kMaxKeptBytes)
        copy_.bytes = std::vector<std::int16_t>();
    else if (!header)
        kept_bytes_ += copy_.byte_count;
    copies.push_back(std::move(copy_));
    copy_ = BlockCopy();
}

// The first place after the byte at `at` that did not read where a marker
// and a byte read, a whole number of byte lengths on: its wave, and the
// byte places it skips in `slots`; -1 when there is none.
int RomReference::markerAfter(std::size_t at, double unit, std::size_t& slots) const
{
    const ByteShape shape(loader_.medium, loader_.long_);
    const std::size_t n = waves_.size();
    const double slot = shape.byte_units * unit;
    std::uint64_t elapsed = 0;
    for (std::size_t q = at + 1; q <= at + kSearchWaves && q + kByteWaves <= n; ++q) {
        elapsed += waves_[q - 1];
        const double since = static_cast<double>(elapsed);
        const long k = std::lround(since / slot);
        if (k == 0 || std::fabs(since - static_cast<double>(k) * slot) > kSlotSlack * slot)
            continue;
        const ByteRead marker = readByteAt<false, false>(&waves_[q], unit, shape);
        if (!marker.framed || marker.value < 0)
            continue;
        if (q + 2 * kByteWaves <= n && !readByteAt<true, false>(&waves_[q + kByteWaves], unit, shape).framed)
            continue;
        slots = static_cast<std::size_t>(k);
        return static_cast<int>(q);
    }
    return -1;
}

// The copy's bytes, from its first wave to its last, a byte's place kept
// where it does not read.
void RomReference::readCopy()
{
    const ByteShape shape(loader_.medium, loader_.long_);
    const std::size_t n = waves_.size();
    std::vector<std::int16_t>& bytes = copy_.bytes;
    double unit = start_unit_;
    std::size_t at = 0;
    while (at < n) {
        if (n - at < kByteWaves) {
            // The end marker's long pulse (with its short one), or the
            // C16's medium one; ten waves or more are a byte cut short.
            const double first = waves_[at] / unit;
            if (n - at <= 2)
                copy_.end_marker = loader_.end_marker && first >= (loader_.medium + loader_.long_) / 2;
            else if (n - at >= kByteWaves / 2)
                bytes.push_back(-1);
            break;
        }
        const ByteRead r = readByteAt<true, false>(&waves_[at], unit, shape);
        if (r.framed) {
            bytes.push_back(static_cast<std::int16_t>(r.value));
            unit = unitAfterByte(unit, r.cycles, shape.byte_units);
            at += kByteWaves;
            continue;
        }
        std::size_t slots = 0;
        const int found = markerAfter(at, unit, slots);
        if (found < 0) {
            bytes.push_back(-1);
            at += kByteWaves;
        } else {
            bytes.insert(bytes.end(), slots, -1);
            at = static_cast<std::size_t>(found);
        }
    }
}

}  // namespace tapsmith::inspect
