#include "pulse_encoder.h"

#include <algorithm>
#include <iterator>

#include "clock_scaler.h"
#include "tap_writer.h"

namespace tapsmith {

namespace {
constexpr std::uint32_t kOverflow = 0xFFFF;  // the counter ran out; the pulse goes on
constexpr std::uint32_t kMaxTicks = 2 * kOverflow;

inline std::uint32_t sampleAt(const std::uint8_t* dump, std::size_t offset)
{
    return dump[offset] | static_cast<std::uint32_t>(dump[offset + 1]) << 8;
}

// One table per row of the clock table, made on first use and kept: a batch
// of many small dumps, or a fuzzer, then pays for it once.
template <std::size_t Row>
const std::uint16_t* unitsTableOfRow()
{
    static const std::vector<std::uint16_t> table = [] {
        std::vector<std::uint16_t> units(kMaxTicks + 1);
        for (std::uint32_t ticks = 0; ticks <= kMaxTicks; ++ticks)
            units[ticks] = static_cast<std::uint16_t>(tapUnits(kClockTable[Row].cycles(ticks)));
        return units;
    }();
    return table.data();
}

const std::uint16_t* unitsTable(const ClockScaler& scaler)
{
    static const std::uint16_t* (*const kTables[])() = {&unitsTableOfRow<0>, &unitsTableOfRow<1>,
                                                         &unitsTableOfRow<2>, &unitsTableOfRow<3>,
                                                         &unitsTableOfRow<4>, &unitsTableOfRow<5>};
    static_assert(std::size(kTables) == std::size(kClockTable), "one table per row");
    return kTables[&scaler - kClockTable]();
}
}  // namespace

PulseEncoder::PulseEncoder(DumpHeader header, bool force_v1, std::uint32_t threshold)
    : half_wave_(isHalfWave(header.machine_event)),
      force_v1_(force_v1),
      version2_(writesVersion2(header.machine_event, force_v1)),
      pairs_(half_wave_ && force_v1),
      threshold_(threshold),
      units_(unitsTable(ClockScaler::select(header.machine_event & 0x0F, header.video))),
      short_byte_(kOverflow + 1)
{
    // Spikes below the threshold keep their 0 too; they are dropped outside
    // the hot loop. Units grow with the ticks, so the short ones come first.
    const std::uint32_t lowest = half_wave_ ? 0 : threshold_;
    std::uint32_t ticks = lowest;
    for (; ticks <= kOverflow && units_[ticks] <= 255; ++ticks)
        short_byte_[ticks] = static_cast<std::uint8_t>(units_[ticks]);
    // Pairs are summed first, and the threshold applies to the sum.
    const std::uint32_t kernel_lowest = pairs_ ? threshold_ : lowest;
    if (ticks > kernel_lowest)
        kernel_.configure(ClockScaler::select(header.machine_event & 0x0F, header.video), kernel_lowest,
                          ticks - 1);
}

void PulseEncoder::start(Console& console) const
{
    if (half_wave_ && threshold_ != 0 && !force_v1_)
        console.out("\nSpike removal (option -t) is not applicable for this conversion. ");
}

// One pulse of `ticks`: a byte when it is short and nothing is pending, else
// part of a long pulse. A pulse that ended in a counter overflow (or a pair
// that went past it) stays pending and is joined by what follows.
inline int PulseEncoder::emit(ByteSink& sink, std::uint32_t ticks, Console& console)
{
    const std::uint32_t u = units(ticks);
    if (u <= 255 && pending_ == 0) {
        if (sink.put(static_cast<std::uint8_t>(u)))
            return 0;
        console.err("Cannot write to output file.\n");
        return -1;
    }
    pending_ += u;
    if (u > 255 && ticks >= kOverflow)
        return 0;
    const std::uint64_t units_to_write = pending_;
    pending_ = 0;
    return TapWriter::writeLongPulse(sink, units_to_write, version2_, console);
}

// One sample outside the hot loop: a cut one, one of a forced pair, or one
// that is not a short pulse.
int PulseEncoder::sample(ByteSink& sink, std::uint32_t ticks, Console& console)
{
    if (!pairs_) {
        // Half-waves kept as such ignore the threshold; full-wave spikes go.
        if (!half_wave_ && ticks < threshold_)
            return 0;
        return emit(sink, ticks, console);
    }
    if (holding_first_) {
        holding_first_ = false;
        if (ticks != kOverflow)
            odd_half_ = !odd_half_;
        ticks += first_half_;
        if (ticks < threshold_)
            return 0;  // the pair was a spike
        return emit(sink, ticks, console);
    }
    if (ticks != kOverflow) {
        odd_half_ = !odd_half_;
        // A half that opens a pair waits for its partner, unless a long
        // pulse is pending: then it joins that alone, spared by the threshold.
        if (!odd_half_ && pending_ == 0) {
            holding_first_ = true;
            first_half_ = ticks;
            return 0;
        }
    }
    return emit(sink, ticks, console);
}

int PulseEncoder::feed(const std::uint8_t* bytes, std::size_t count, ByteSink& sink, Console& console)
{
    const std::uint8_t* next = bytes;
    const std::uint8_t* const end = bytes + count;
    if (has_low_byte_ && next < end) {
        has_low_byte_ = false;
        if (sample(sink, low_byte_ | static_cast<std::uint32_t>(*next++) << 8, console) != 0)
            return -1;
    }
    const std::uint8_t* const whole_end = next + ((end - next) & ~std::ptrdiff_t{1});
    if (whole_end != end) {
        has_low_byte_ = true;
        low_byte_ = *whole_end;
    }
    return pairs_ ? feedPairs(next, whole_end, sink, console) : feedSingles(next, whole_end, sink, console);
}

// Half-waves forced into full waves. Between pairs (nothing pending, no half
// held, the parity odd) two halves that make a short pulse go straight into
// the sink's buffer as one byte; anything else takes the walk of sample().
int PulseEncoder::feedPairs(const std::uint8_t* next, const std::uint8_t* end, ByteSink& sink, Console& console)
{
    while (next < end) {
        if (!holding_first_ && pending_ == 0 && odd_half_) {
            if (sink.room() == 0 && !sink.flush()) {
                console.err("Cannot write to output file.\n");
                return -1;
            }
            std::uint8_t* const start = sink.cursor();
            std::uint8_t* out = start;
            std::uint8_t* const full = start + sink.room();
            for (bool special = false; !special && end - next >= 4 && out < full;) {
                // Whole groups by the kernel, then the table up to the next
                // group boundary, which takes the pair that stopped the kernel.
                const std::uint8_t* table_end = end;
                if (kernel_.enabled()) {
                    const std::size_t groups = std::min(static_cast<std::size_t>(end - next) / 64,
                                                        static_cast<std::size_t>(full - out) / 16);
                    const std::size_t done = kernel_.runPairs(next, groups, out);
                    next += 64 * done;
                    out += 16 * done;
                    table_end = next + std::min<std::ptrdiff_t>(end - next, 64);
                }
                while (table_end - next >= 4 && out < full) {
                    const std::uint32_t first = sampleAt(next, 0);
                    const std::uint32_t second = sampleAt(next, 2);
                    const std::uint32_t ticks = first + second;
                    if (first == kOverflow || second == kOverflow || ticks < threshold_ || units(ticks) > 255) {
                        special = true;
                        break;
                    }
                    *out++ = static_cast<std::uint8_t>(units(ticks));
                    next += 4;
                }
            }
            sink.advance(static_cast<std::size_t>(out - start));
            if (out == full || next == end)
                continue;
        }
        if (sample(sink, sampleAt(next, 0), console) != 0)
            return -1;
        next += 2;
    }
    return 0;
}

int PulseEncoder::finish(ByteSink& sink, Console& console)
{
    has_low_byte_ = false;
    if (holding_first_) {
        // The last half-wave has no partner: it stands alone, threshold or not.
        holding_first_ = false;
        if (emit(sink, first_half_, console) != 0)
            return -1;
    }
    if (pending_ == 0)
        return 0;
    const std::uint64_t units_to_write = pending_;
    pending_ = 0;
    return TapWriter::writeLongPulse(sink, units_to_write, version2_, console);
}

int PulseEncoder::encode(const std::uint8_t* dump, std::size_t length, ByteSink& sink, Console& console)
{
    start(console);
    if (length > kDumpHeaderSize &&
        feed(dump + kDumpHeaderSize, length - kDumpHeaderSize, sink, console) != 0)
        return -1;
    return finish(sink, console);
}

// Every sample is a pulse of its own: full waves (spikes dropped), or
// half-waves kept as such in a version-2 image.
int PulseEncoder::feedSingles(const std::uint8_t* next, const std::uint8_t* end, ByteSink& sink,
                              Console& console)
{
    // A local copy: stores through `out` could alias the vector's own pointer.
    const std::uint8_t* const short_byte = short_byte_.data();
    while (next < end) {
        if (sink.room() == 0 && !sink.flush()) {
            console.err("Cannot write to output file.\n");
            return -1;
        }
        // Short pulses go straight into the sink's buffer; anything else
        // leaves this loop for sample().
        std::uint8_t* const start = sink.cursor();
        std::uint8_t* out = start;
        const std::uint8_t* const stop =
            next + 2 * std::min(sink.room(), static_cast<std::size_t>(end - next) / 2);
        std::uint32_t ticks = 0;
        bool special = false;
        if (pending_ == 0) {
            while (next < stop && !special) {
                // Whole groups of short pulses by the kernel, then the table
                // up to the next group boundary, which takes the sample that
                // stopped the kernel.
                const std::uint8_t* table_end = stop;
                if (kernel_.enabled()) {
                    const std::size_t groups = kernel_.run(next, static_cast<std::size_t>(stop - next) / 32, out);
                    next += 32 * groups;
                    out += 16 * groups;
                    table_end = next + std::min<std::ptrdiff_t>(stop - next, 32);
                }
                while (next < table_end) {
                    ticks = sampleAt(next, 0);
                    next += 2;
                    const std::uint8_t byte = short_byte[ticks];
                    if (byte == 0) {
                        special = true;
                        break;
                    }
                    *out++ = byte;
                }
            }
        } else {
            ticks = sampleAt(next, 0);
            next += 2;
            special = true;
        }
        sink.advance(static_cast<std::size_t>(out - start));
        if (special && sample(sink, ticks, console) != 0)
            return -1;
    }
    return 0;
}

}  // namespace tapsmith
