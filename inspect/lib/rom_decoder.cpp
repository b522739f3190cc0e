#include "rom_decoder.h"

#include <algorithm>
#include <cassert>
#include <array>
#include <cmath>

#include "rom_kernels.h"

namespace tapsmith::inspect {

int BlockCopy::repeat() const
{
    int first = 0, repeat = 0;
    for (std::size_t i = 0; i < 9 && i < bytes.size(); ++i) {
        if (bytes[i] < 0)
            continue;
        const int countdown = static_cast<int>(9 - i);
        if (bytes[i] == (0x80 | countdown))
            ++first;
        else if (bytes[i] == countdown)
            ++repeat;
    }
    if (first == repeat)
        return -1;
    return repeat > first ? 1 : 0;
}

RomDecoder::RomDecoder(Machine machine, double clock_hz)
    : encoding_(romLoaderOf(machine)), clock_hz_(clock_hz),
      pause_cycles_(static_cast<std::uint64_t>(clock_hz / 10)),
      short_min_(kShortCycles[0] * clock_hz / 985248), short_max_(kShortCycles[1] * clock_hz / 985248)
{
    bit_units_ = 1 + encoding_.medium;
    marker_units_ = encoding_.long_ + encoding_.medium;
    byte_units_ = marker_units_ + 9 * bit_units_;
    // A wave goes on with the tone up to 1.4 times its mean (search()); a
    // copy's first pulse is at least halfway from the medium to the long.
    tone_never_starts_copy_ = (encoding_.medium + encoding_.long_) / 2 > 1.4 + 1e-6;
}

// Outside a copy, in a pilot tone of 32 waves or more: the waves that go
// on with it, in a loop whose state stays in registers, as search() takes
// them; returns at the first that does not (for wave()).
template <typename Cycles>
std::size_t RomDecoder::pilotWaves(const Cycles* cycles, std::size_t i, std::size_t count)
{
    std::uint64_t mean32 = pilot_mean32_, pilot = pilot_, now = now_;
    for (; i < count; ++i) {
        const std::uint64_t c = cycles[i];
        const std::uint64_t w320 = c * 320;
        if (w320 < 7 * mean32 || w320 > 14 * mean32)
            break;
        ++pilot;
        const std::int64_t change = static_cast<std::int64_t>(c * 32) - static_cast<std::int64_t>(mean32);
        mean32 = static_cast<std::uint64_t>(static_cast<std::int64_t>(mean32) + change / 32);
        now += c;
    }
    pilot_mean32_ = mean32;
    pilot_ = pilot;
    now_ = now;
    return i;
}

// Inside a copy: the waves kept for reading, until the copy ends or the
// batch does. Returns where it stopped; a wave that ends the copy with a
// pause is left for wave(). The state lives in locals through the loop.
template <typename Cycles>
std::size_t RomDecoder::copyWaves(const Cycles* cycles, std::size_t i, std::size_t count)
{
    std::size_t size = waves_.size();
    if (waves_.capacity() < size + (count - i))
        waves_.reserve(std::max(waves_.capacity() * 2, size + (count - i)));
    waves_.resize(size + (count - i));
    std::uint32_t* const kept = waves_.data();
    const std::uint64_t pause_limit = pause_limit_;
    std::uint64_t now = now_, run = run_, sum = short_sum_, shorts = short_count_;
    double unit = unit_;
    std::uint64_t limit = short_limit_;
    std::uint64_t band_low = band_low_, band_high = band_high_;
    // The tape's speed, from the short pulses of the last sixteen waves.
    const auto followSpeed = [&] {
        unit = (unit + asDouble(sum) / asDouble(shorts)) / 2;
        limit = limitOf(unit);
        sum = 0;
        shorts = 0;
    };
    const std::uint64_t spike_limit = spike_limit_;
    GroupBounds bounds(band_low, band_high, pause_limit, spike_limit);
    const std::size_t size_cap = kMaxCopyWaves - base_;  // the most waves kept here
    bool trailer = false, pause = false;
    for (;;) {
        // Sixteen waves at a time, from a multiple of sixteen, where none of
        // them ends the copy: the same as one at a time below, with the short
        // pulses as a bit mask and no branch for each wave.
        while (i + 16 <= count && (size & 15) == 0 && size + 16 < size_cap) {
            if (limit < band_low || limit > band_high) {
                // The tape's speed has moved the limit out of the band.
                band_low = limit - limit / 16;
                band_high = limit + limit / 16;
                bounds = GroupBounds(band_low, band_high, pause_limit, spike_limit);
            }
            const GroupClasses g = classGroup(cycles + i, kept + size, bounds);
            unsigned mask = g.below_low;
            std::uint64_t group_sum = g.short_sum;
            std::uint64_t group_shorts = bitCount(mask);
            if (g.below_low != g.below_high || g.spike) {
                // A wave near the limit, or a spike: each classed by the
                // limits themselves.
                mask = 0;
                group_sum = 0;
                group_shorts = 0;
                for (unsigned j = 0; j < 16; ++j) {
                    const std::uint64_t c = kept[size + j];
                    const std::uint64_t is_short = c < limit;
                    const std::uint64_t counted = is_short & (c >= spike_limit);
                    mask |= static_cast<unsigned>(is_short) << j;
                    group_sum += c & (0 - counted);
                    group_shorts += counted;
                }
            }
            if (g.big || run + shortsAtStart(mask) >= kTrailerRun)
                break;  // a pause or the trailer: wave by wave
            run = shortsAtEnd(mask);  // they begin the next run
            now += g.total;
            sum += group_sum;
            shorts += group_shorts;
            size += 16;
            i += 16;
            if (shorts != 0)
                followSpeed();
        }
        if (i >= count)
            break;
        const std::uint64_t c = cycles[i];
        if (c >= pause_limit || size >= size_cap) {
            pause = true;
            break;
        }
        kept[size++] = static_cast<std::uint32_t>(c);
        ++i;
        now += c;
        // Short pulses in a row: in the data no more than two are (a bit is
        // a short and a longer pulse), in the trailer and the next pilot
        // tone all are. Without branches, as the pulses come in no order a
        // CPU could guess.
        const std::uint64_t is_short = c < limit;
        const std::uint64_t counted = is_short & (c >= spike_limit);  // a spike tells nothing of the speed
        run = (run + 1) & (0 - is_short);
        sum += c & (0 - counted);
        shorts += counted;
        if (run >= kTrailerRun) {
            trailer = true;
            break;
        }
        // The tape's speed, followed from the short pulses of every 16
        // waves: a wow of a few hertz changes it by a few per cent in that
        // time.
        if ((size & 15) == 0 && shorts != 0)
            followSpeed();
    }
    waves_.resize(size);
    now_ = now;
    run_ = run;
    short_sum_ = sum;
    short_count_ = shorts;
    unit_ = unit;
    short_limit_ = limit;
    band_low_ = band_low;
    band_high_ = band_high;
    if (pause)
        endCopy();  // the pause itself goes to wave()
    else if (trailer)
        trailerFound();
    else
        readBytes(false);
    return i;
}

// The short pulses' limit for the short pulse `unit`, in whole cycles, so
// that the loop over the waves compares integers.
std::uint64_t RomDecoder::limitOf(double unit) const { return wholeCycles(unit * (1 + encoding_.medium) / 2); }

void RomDecoder::pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count)
{
    std::size_t i = 0;
    while (i < count) {
        if (in_copy_) {
            i = copyWaves(cycles, i, count);
            continue;
        }
        wave(cycles[i], offsets[i]);
        ++i;
    }
}

// Inside a copy the offsets are not needed; outside, each wave's is reckoned.
void RomDecoder::evenPulses(const std::uint32_t* cycles, std::uint64_t first, unsigned stride, std::size_t count)
{
    std::size_t i = 0;
    while (i < count) {
        if (in_copy_) {
            i = copyWaves(cycles, i, count);
            continue;
        }
        if (pilot_ >= 32 && !glitch_ && tone_never_starts_copy_) {
            i = pilotWaves(cycles, i, count);
            if (i == count)
                break;
        }
        wave(cycles[i], first + i * stride);
        ++i;
    }
}

// The copy's trailer, or the next pilot tone, has begun: the copy is over.
void RomDecoder::trailerFound()
{
    // The read-ahead kept the trailer's waves: no byte was read from them.
    assert(waves_.size() >= kTrailerRun && read_at_ + kTrailerRun <= base_ + waves_.size());
    std::uint64_t run_cycles = 0;
    for (std::size_t k = waves_.size() - kTrailerRun; k < waves_.size(); ++k)
        run_cycles += waves_[k];
    const std::uint64_t at = now_ - run_cycles;
    waves_.resize(waves_.size() - kTrailerRun);
    const std::uint64_t mean32 = run_cycles * 32 / kTrailerRun;
    if (base_ + waves_.size() < 20) {
        // Not a byte: a dropout in the pilot tone looked like a marker, and
        // the pilot tone goes on.
        in_copy_ = false;
        pilot_ = copy_.pilot_waves + base_ + waves_.size() + kTrailerRun;
        pilot_mean32_ = mean32;
        pilot_start_ = copy_pilot_start_;
        trailing_ = copy_trailing_;
        glitch_ = false;
        return;
    }
    endCopy();
    pilot_ = kTrailerRun;
    pilot_mean32_ = mean32;
    pilot_start_ = at;
    trailing_ = true;
    glitch_ = false;
}

// Outside a copy: one wave.
void RomDecoder::wave(std::uint64_t cycles, std::uint64_t offset)
{
    const std::uint64_t start = now_;
    now_ += cycles;
    {
        // A long pulse right after a pilot tone, in the machine's
        // proportion, starts a copy.
        const double mean = asDouble(pilot_mean32_) / 32;
        const double lowest = (encoding_.medium + encoding_.long_) / 2, longest = encoding_.long_ * kFirstLongest;
        // The ratio's division only for a wave near its range (a turbo
        // block's pulses pass for a long pilot tone, and none is long): a
        // margin far above the rounding of either form keeps the answer.
        const double w = asDouble(cycles);
        if (pilot_ >= kMinPilot && !glitch_ && mean >= short_min_ && mean <= short_max_ &&
            w >= lowest * mean * (1 - 1e-9) && w <= longest * mean * (1 + 1e-9) && w / mean >= lowest &&
            w / mean <= longest) {
            in_copy_ = true;
            copy_ = BlockCopy();
            copy_.at_seconds = static_cast<double>(pilot_start_) / clock_hz_;
            copy_.offset = offset;
            copy_.pilot_waves = pilot_;
            copy_.short_cycles = mean;
            copy_pilot_start_ = pilot_start_;
            copy_trailing_ = trailing_;
            read_at_ = 0;
            read_unit_ = mean;
            pause_limit_ = static_cast<std::uint64_t>(mean * kPauseShorts);
            spike_limit_ = static_cast<std::uint64_t>(mean * kSpikeShorts);
            unit_ = mean;
            short_limit_ = limitOf(mean);
            run_ = 0;
            short_sum_ = 0;
            short_count_ = 0;
            waves_.clear();
            base_ = 0;
            waves_.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(cycles, 0xFFFFFFFFu)));
            pilot_ = 0;
            trailing_ = false;
            return;
        }
        search(cycles, start);
    }
}

// Outside a copy: the pilot tone goes on, or ends here. Its mean is kept
// as 32 times the cycles, a running mean over the last 32 or so pulses.
void RomDecoder::search(std::uint64_t cycles, std::uint64_t start)
{
    const std::uint64_t w320 = cycles * 320;  // 10 times the pulse, against 32 times the mean
    if (pilot_ > 0 && w320 >= 7 * pilot_mean32_ && w320 <= 14 * pilot_mean32_) {
        ++pilot_;
        const std::int64_t change = static_cast<std::int64_t>(cycles * 32) - static_cast<std::int64_t>(pilot_mean32_);
        pilot_mean32_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(pilot_mean32_) +
                                                   (pilot_ < 32 ? change / static_cast<std::int64_t>(pilot_) : change / 32));
        glitch_ = false;
        return;
    }
    // One odd pulse inside a pilot tone (a dropout, a spike) does not end it.
    if (pilot_ >= kMinPilot / 4 && !glitch_ && cycles < pause_cycles_) {
        ++pilot_;
        glitch_ = true;
        return;
    }
    // Short pulses that led nowhere are noise, unless they trail a copy; a
    // pause is no pulse of any loader, and the one pulse between a copy's
    // trailer and its repeat's pilot tone belongs to the loader.
    const bool after_copy = trailing_;
    if (!trailing_)
        other_waves += pilot_;
    trailing_ = false;
    glitch_ = false;
    pilot_ = 0;
    const double w = asDouble(cycles);
    if (w >= short_min_ && w <= short_max_) {
        pilot_ = 1;
        pilot_mean32_ = cycles * 32;
        pilot_start_ = start;
        trailing_ = after_copy;
    } else if (cycles < pause_cycles_ && !after_copy) {
        ++other_waves;
    }
}

// The byte at the copy's wave `at`, whose twenty waves the caller has seen
// to be there.
template <bool kExpected>
inline ByteRead RomDecoder::readByte(std::size_t at, double unit) const
{
    assert(at >= base_ && at - base_ + 20 <= waves_.size());
    return readByteAt<kExpected, true>(waves_.data() + (at - base_), unit, ByteShape(encoding_.medium, encoding_.long_));
}

// Bytes due one after another from `at` on, as long as each frames, up to
// `count` of them: the common case, in a loop whose state stays in
// registers, the bytes written into room made for them at once. The same
// bytes and the same speed as reading them one by one below. Returns how
// many were read.
std::size_t RomDecoder::readRun(std::size_t at, double& unit_io, std::size_t count)
{
    std::vector<std::int16_t>& bytes = copy_.bytes;
    const std::size_t had = bytes.size();
    bytes.resize(had + count);
    std::int16_t* const first = bytes.data() + had;
    std::int16_t* out = first;
    assert(at >= base_ && at - base_ + 20 * count <= waves_.size());
    const std::uint32_t* w = waves_.data() + (at - base_);
    const double byte_units = byte_units_;
    double unit = unit_io;
    const ByteShape shape(encoding_.medium, encoding_.long_);
    for (; count > 0; --count, w += 20) {
        const ByteRead r = readByteAt<true, true>(w, unit, shape);
        if (!r.framed)
            break;
        *out++ = static_cast<std::int16_t>(r.value);
        unit = unitAfterByte(unit, r.cycles, byte_units);
    }
    const std::size_t read = static_cast<std::size_t>(out - first);
    bytes.resize(had + read);
    unit_io = unit;
    return read;
}

// The copy's waves into bytes, a byte's place kept when it does not read.
// Read as the waves come in, up to where a byte's reading could still
// depend on waves yet to come (the search for the next marker looks that
// far ahead), and to the end with `last`: the same bytes as reading the
// whole copy at its end, with the work spread over the copy.
void RomDecoder::readBytes(bool last)
{
    BlockCopy& copy = copy_;
    const std::size_t n = base_ + waves_.size();
    const auto wave = [this](std::size_t k) { return waves_[k - base_]; };  // by its place in the copy
    double unit = read_unit_;
    std::size_t at = read_at_;
    std::vector<std::int16_t>& bytes = copy.bytes;
    // A byte is read where its waves are there, and those that its search
    // could look at unless this is the copy's end.
    const std::size_t needed = last ? 20 : kReadAhead;
    while (last ? at < n : at + kReadAhead <= n) {
        if (at + needed <= n) {
            at += 20 * readRun(at, unit, (n - needed - at) / 20 + 1);
            if (at + needed > n)
                continue;
        }
        if (n - at < 20) {
            // What follows the last byte: the end marker's long pulse, or
            // (the C16's) a medium one; more is a byte cut short.
            const double first = wave(at) / unit;
            if (n - at <= 2)
                copy.end_marker = encoding_.end_marker && first >= (encoding_.medium + encoding_.long_) / 2;
            else if (n - at >= 10)
                bytes.push_back(-1);
            break;
        }
        const ByteRead r = readByte<true>(at, unit);
        if (r.framed) {
            bytes.push_back(static_cast<std::int16_t>(r.value));
            unit = unitAfterByte(unit, r.cycles, byte_units_);
            at += 20;
            continue;
        }
        // Lost: the next marker that reads, where a byte may begin.
        const double slot = byte_units_ * unit;
        double elapsed = 0;
        std::size_t found = 0;
        std::size_t slots = 0;
        for (std::size_t q = at + 1; q + 20 <= n && q <= at + kSearchWaves; ++q) {
            elapsed += wave(q - 1);
            const std::size_t k = static_cast<std::size_t>(std::lround(elapsed / slot));
            if (k == 0 || std::fabs(elapsed - static_cast<double>(k) * slot) > kSlotSlack * slot)
                continue;
            // A marker that reads, and a byte after it where there is room;
            // before the copy's end, never in waves that its trailer may be.
            assert(last || q + 2 * kByteWaves + kTrailerRun <= n);
            const ByteRead next = readByte<false>(q, unit);
            if (next.framed && next.value >= 0 && (q + 40 > n || readByte<true>(q + 20, unit).framed)) {
                found = q;
                slots = k;
                break;
            }
        }
        if (found == 0) {
            bytes.push_back(-1);
            at += 20;
            continue;
        }
        bytes.insert(bytes.end(), slots, -1);
        at = found;
    }
    read_at_ = at;
    read_unit_ = unit;
    // The waves read are not needed again: they are dropped, in multiples
    // of sixteen so that the groups stay where they were.
    if (!last && at - base_ >= kWavesKept) {
        const std::size_t drop = (at - base_) & ~(kGroupWaves - 1);
        assert(drop % kGroupWaves == 0 && drop <= at - base_);
        countClassWaves(waves_.data(), base_, drop);
        waves_.erase(waves_.begin(), waves_.begin() + static_cast<std::ptrdiff_t>(drop));
        base_ += drop;
    }
}

void RomDecoder::endCopy()
{
    in_copy_ = false;
    if (base_ + waves_.size() < 20) {  // not one byte: noise after a pilot tone
        other_waves += base_ + waves_.size() + copy_.pilot_waves;
        return;
    }
    readBytes(true);
    countClassWaves(waves_.data(), base_, waves_.size());
    copy_.byte_count = copy_.bytes.size();
    if (copies.size() >= kMaxCopies) {
        ++copies_not_kept;
        return;
    }
    // Headers (192 bytes) are always kept; other blocks while there is room.
    if (copy_.byte_count != 202) {
        if (kept_bytes_ + copy_.byte_count > kMaxKeptBytes)
            std::vector<std::int16_t>().swap(copy_.bytes);
        else
            kept_bytes_ += copy_.byte_count;
    }
    copies.push_back(std::move(copy_));
    copy_ = BlockCopy();
}

void RomDecoder::finish()
{
    if (in_copy_)
        endCopy();
    if (!trailing_)
        other_waves += pilot_;
    pilot_ = 0;
}

}  // namespace tapsmith::inspect
