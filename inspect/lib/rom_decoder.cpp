#include "rom_decoder.h"

#include <algorithm>
#include <cmath>

namespace tapsmith::inspect {

// The C=64 and the VIC-20 write their pulses at 0x30, 0x42 and 0x56 TAP
// units; the C16 and the Plus/4 at 240, 480 and 960 microseconds a half-wave
// (the TED KERNAL's tshort, tlong and tbyte), 1 : 2 : 4. Only the C=64's
// KERNAL writes a long and a short pulse after each copy; the TED KERNAL
// writes one medium pulse and its trailer.
const RomEncoding& romEncodingOf(std::uint8_t machine)
{
    static const RomEncoding kEncodings[] = {
        {66.0 / 48.0, 86.0 / 48.0, true},  // C=64, VIC-20
        {2.0, 4.0, false},                 // C16, Plus/4
    };
    return kEncodings[machine == 2 ? 1 : 0];
}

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

namespace {

// A short pulse of any of these machines lies near 400 cycles (about 390
// microseconds on the C=64, 480 on the C16); a deck far off speed still
// gives one in this range.
constexpr double kShortCycles[2] = {230, 700};
// A pause ends a copy; a dropout that swallows a few waves, or a whole
// byte (about 25 short pulses long on the C=64, 33 on the C16), does not.
constexpr double kPauseShorts = 50;
// Short pulses in a row that end a copy: in the data there are at most two.
constexpr std::uint64_t kTrailerRun = 16;
// How far past a byte that did not read the next marker is looked for.
constexpr std::size_t kSearchWaves = 120;
constexpr std::size_t kMaxCopyWaves = (65536 + 32) * 20;

}  // namespace

RomDecoder::RomDecoder(std::uint8_t machine, double clock_hz)
    : encoding_(romEncodingOf(machine)), clock_hz_(clock_hz),
      pause_cycles_(static_cast<std::uint64_t>(clock_hz / 10)),
      short_min_(kShortCycles[0] * clock_hz / 985248), short_max_(kShortCycles[1] * clock_hz / 985248)
{
    bit_units_ = 1 + encoding_.medium;
    marker_units_ = encoding_.long_ + encoding_.medium;
    byte_units_ = marker_units_ + 9 * bit_units_;
}

void RomDecoder::pulses(const std::uint64_t* cycles, const std::uint64_t* offsets, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        wave(cycles[i], offsets[i]);
}

void RomDecoder::wave(std::uint64_t cycles, std::uint64_t offset)
{
    const std::uint64_t start = now_;
    now_ += cycles;
    const double w = static_cast<double>(cycles);
    if (!in_copy_) {
        // A long pulse right after a pilot tone, in the machine's
        // proportion, starts a copy.
        const double ratio = pilot_ > 0 ? w / pilot_mean_ : 0;
        if (pilot_ >= kMinPilot && !glitch_ && pilot_mean_ >= short_min_ && pilot_mean_ <= short_max_ &&
            ratio >= (encoding_.medium + encoding_.long_) / 2 && ratio <= encoding_.long_ * 1.3) {
            in_copy_ = true;
            copy_ = BlockCopy();
            copy_.at_seconds = static_cast<double>(pilot_start_) / clock_hz_;
            copy_.offset = offset;
            copy_.pilot_waves = pilot_;
            copy_pilot_start_ = pilot_start_;
            copy_trailing_ = trailing_;
            unit_ = pilot_mean_;
            unit_start_ = pilot_mean_;
            short_run_ = 0;
            waves_.clear();
            waves_.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(cycles, 0xFFFFFFFFu)));
            pilot_ = 0;
            trailing_ = false;
            return;
        }
        search(cycles, start);
        return;
    }
    if (w >= kPauseShorts * unit_ || waves_.size() >= kMaxCopyWaves) {
        endCopy();
        search(cycles, start);
        return;
    }
    waves_.push_back(static_cast<std::uint32_t>(cycles));
    if (w < unit_ * (1 + encoding_.medium) / 2) {
        if (short_run_++ == 0)
            short_run_start_ = start;
        unit_ += (w - unit_) / 16;
        if (short_run_ >= kTrailerRun) {
            // The copy's trailer, or the next pilot tone: the copy is over.
            waves_.resize(waves_.size() - kTrailerRun);
            if (waves_.size() < 20) {
                // Not a byte: a dropout in the pilot tone looked like a
                // marker, and the pilot tone goes on.
                in_copy_ = false;
                short_run_ = 0;
                pilot_ = copy_.pilot_waves + waves_.size() + kTrailerRun;
                pilot_mean_ = unit_;
                pilot_start_ = copy_pilot_start_;
                trailing_ = copy_trailing_;
                glitch_ = false;
                return;
            }
            const double mean = unit_;
            const std::uint64_t at = short_run_start_;
            endCopy();
            pilot_ = kTrailerRun;
            pilot_mean_ = mean;
            pilot_start_ = at;
            trailing_ = true;
            glitch_ = false;
        }
    } else {
        short_run_ = 0;
    }
}

// Outside a copy: the pilot tone goes on, or ends here.
void RomDecoder::search(std::uint64_t cycles, std::uint64_t start)
{
    const double w = static_cast<double>(cycles);
    if (pilot_ > 0 && w >= 0.7 * pilot_mean_ && w <= 1.4 * pilot_mean_) {
        ++pilot_;
        pilot_mean_ += (w - pilot_mean_) / static_cast<double>(std::min<std::uint64_t>(pilot_, 32));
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
    if (w >= short_min_ && w <= short_max_) {
        pilot_ = 1;
        pilot_mean_ = w;
        pilot_start_ = start;
        trailing_ = after_copy;
    } else if (cycles < pause_cycles_ && !after_copy) {
        ++other_waves;
    }
}

// `expected`: a byte is due here, so the marker need only be longer than a
// bit. Where one is searched for, each pulse must have its class's length
// and each bit a short and a longer pulse, so that a byte is not read from
// the wrong wave.
RomDecoder::ByteRead RomDecoder::readByte(std::size_t at, double unit, bool expected) const
{
    ByteRead r;
    if (at + 20 > waves_.size())
        return r;
    const std::uint32_t* w = waves_.data() + at;
    double total = 0;
    for (int i = 0; i < 20; ++i)
        total += w[i];
    r.cycles = total;
    // The marker: a long and a medium pulse, longer together than any bit.
    const double marker = (static_cast<double>(w[0]) + w[1]) / unit;
    const double least = expected ? bit_units_ * 1.08 : (marker_units_ + bit_units_) / 2;
    if (marker < least || marker > marker_units_ * 1.4 || w[0] * 1.05 < w[1])
        return r;
    const double m = encoding_.medium, l = encoding_.long_;
    if (!expected && (w[0] < unit * (m + l) / 2 || w[0] > unit * l * 1.25 || w[1] < unit * (1 + m) / 2 ||
                      w[1] > unit * (m + l) / 2))
        return r;
    const double widest = expected ? 0.3 : 0.2;
    int value = 0, ones = 0;
    for (int bit = 0; bit < 9; ++bit) {
        const double a = w[2 + 2 * bit], b = w[3 + 2 * bit];
        const double pair = (a + b) / unit;
        if (pair < (1 - widest) * bit_units_ || pair > (1 + widest) * bit_units_)
            return r;
        if (!expected && std::max(a, b) < std::min(a, b) * (1 + (m - 1) / 3))
            return r;
        // Short-medium is 0, medium-short is 1: the longer pulse tells,
        // whatever the tape's speed.
        const int one = a > b ? 1 : 0;
        ones += one;
        value |= one << bit;
    }
    r.framed = true;
    // The check bit makes the number of ones odd.
    r.value = ones % 2 == 1 ? (value & 0xFF) : -1;
    return r;
}

// The copy's waves into bytes, a byte's place kept when it does not read.
void RomDecoder::read(BlockCopy& copy) const
{
    const std::size_t n = waves_.size();
    double unit = unit_start_;
    std::size_t at = 0;
    std::vector<std::int16_t>& bytes = copy.bytes;
    while (at < n) {
        if (n - at < 20) {
            // What follows the last byte: the end marker's long pulse, or
            // (the C16's) a medium one; more is a byte cut short.
            const double first = waves_[at] / unit;
            if (n - at <= 2)
                copy.end_marker = encoding_.end_marker && first >= (encoding_.medium + encoding_.long_) / 2;
            else if (n - at >= 10)
                bytes.push_back(-1);
            break;
        }
        const ByteRead r = readByte(at, unit, true);
        if (r.framed) {
            bytes.push_back(static_cast<std::int16_t>(r.value));
            // The tape's speed from byte to byte: every byte lasts as long.
            const double measured = r.cycles / byte_units_;
            if (measured > unit * 0.8 && measured < unit * 1.25)
                unit += (measured - unit) * 0.5;
            at += 20;
            continue;
        }
        // Lost: the next marker that reads, where a byte may begin.
        const double slot = byte_units_ * unit;
        double elapsed = 0;
        std::size_t found = 0;
        std::size_t slots = 0;
        for (std::size_t q = at + 1; q + 20 <= n && q <= at + kSearchWaves; ++q) {
            elapsed += waves_[q - 1];
            const std::size_t k = static_cast<std::size_t>(std::lround(elapsed / slot));
            if (k == 0 || std::fabs(elapsed - static_cast<double>(k) * slot) > 0.35 * slot)
                continue;
            // A marker that reads, and a byte after it where there is room.
            const ByteRead next = readByte(q, unit, false);
            if (next.framed && next.value >= 0 && (q + 40 > n || readByte(q + 20, unit, true).framed)) {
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
}

void RomDecoder::endCopy()
{
    in_copy_ = false;
    short_run_ = 0;
    if (waves_.size() < 20) {  // not one byte: noise after a pilot tone
        other_waves += waves_.size() + copy_.pilot_waves;
        return;
    }
    read(copy_);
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
