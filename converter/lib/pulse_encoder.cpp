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
      threshold_(threshold),
      units_(unitsTable(ClockScaler::select(header.machine_event & 0x0F, header.video))),
      short_byte_(kOverflow + 1)
{
    // Spikes below the threshold keep their 0 too; they are dropped outside
    // the hot loop. Units grow with the ticks, so the short ones come first.
    for (std::uint32_t ticks = half_wave_ ? 0 : threshold_; ticks <= kOverflow && units_[ticks] <= 255; ++ticks)
        short_byte_[ticks] = static_cast<std::uint8_t>(units_[ticks]);
}

// One pulse of `ticks`: a byte when it is short and nothing is pending, else
// part of a long pulse. A pulse that ended in a counter overflow (or a pair
// that went past it) stays pending and is joined by what follows.
inline int PulseEncoder::emit(ByteSink& sink, std::uint64_t& pending, std::uint32_t ticks,
                              Console& console) const
{
    const std::uint32_t u = units(ticks);
    if (u <= 255 && pending == 0) {
        if (sink.put(static_cast<std::uint8_t>(u)))
            return 0;
        console.err("Cannot write to output file.\n");
        return -1;
    }
    pending += u;
    if (u > 255 && ticks >= kOverflow)
        return 0;
    const std::uint64_t units_to_write = pending;
    pending = 0;
    return TapWriter::writeLongPulse(sink, units_to_write, version2_, console);
}

int PulseEncoder::encode(const std::uint8_t* dump, std::size_t length, ByteSink& sink,
                         Console& console) const
{
    if (half_wave_ && threshold_ != 0 && !force_v1_)
        console.out("\nSpike removal (option -t) is not applicable for this conversion. ");
    if (length < kDumpHeaderSize + 2)
        return 0;
    const std::uint8_t* first = dump + kDumpHeaderSize;
    const std::uint8_t* end = first + ((length - kDumpHeaderSize) & ~std::size_t{1});  // whole samples only
    return half_wave_ && force_v1_ ? encodePairs(first, end, sink, console)
                                   : encodeSingles(first, end, sink, console);
}

// Every sample is a pulse of its own: full waves (spikes dropped), or
// half-waves kept as such in a version-2 image.
int PulseEncoder::encodeSingles(const std::uint8_t* next, const std::uint8_t* end, ByteSink& sink,
                                Console& console) const
{
    const std::uint32_t threshold = half_wave_ ? 0 : threshold_;
    // A local copy: stores through `out` could alias the vector's own pointer.
    const std::uint8_t* const short_byte = short_byte_.data();
    std::uint64_t pending = 0;  // TAP units of a long pulse not yet written
    while (next < end) {
        if (sink.room() == 0 && !sink.flush()) {
            console.err("Cannot write to output file.\n");
            return -1;
        }
        // Short pulses go straight into the sink's buffer; anything else
        // leaves this loop for emit().
        std::uint8_t* const start = sink.cursor();
        std::uint8_t* out = start;
        const std::uint8_t* const stop =
            next + 2 * std::min(sink.room(), static_cast<std::size_t>(end - next) / 2);
        std::uint32_t ticks = 0;
        bool special = false;
        if (pending == 0) {
            while (next < stop) {
                ticks = sampleAt(next, 0);
                next += 2;
                const std::uint8_t byte = short_byte[ticks];
                if (byte == 0) {
                    special = true;
                    break;
                }
                *out++ = byte;
            }
        } else {
            ticks = sampleAt(next, 0);
            next += 2;
            special = true;
        }
        sink.advance(static_cast<std::size_t>(out - start));
        if (special && ticks >= threshold && emit(sink, pending, ticks, console) != 0)
            return -1;
    }
    return pending == 0 ? 0 : TapWriter::writeLongPulse(sink, pending, version2_, console);
}

// Half-waves forced into a version-1 image: two halves make one full wave.
int PulseEncoder::encodePairs(const std::uint8_t* next, const std::uint8_t* end, ByteSink& sink,
                              Console& console) const
{
    std::uint64_t pending = 0;
    bool odd_half = true;  // the next half-wave that is not an overflow opens a pair
    while (next < end) {
        std::uint32_t ticks = sampleAt(next, 0);
        next += 2;
        if (ticks != kOverflow) {
            odd_half = !odd_half;
            // An overflowed half, or one that follows a pending pulse, is
            // written alone, and the threshold spares it.
            if (!odd_half && pending == 0 && next < end) {
                const std::uint32_t second = sampleAt(next, 0);
                next += 2;
                if (second != kOverflow)
                    odd_half = !odd_half;
                ticks += second;
                if (ticks < threshold_)
                    continue;
            }
        }
        if (emit(sink, pending, ticks, console) != 0)
            return -1;
    }
    return pending == 0 ? 0 : TapWriter::writeLongPulse(sink, pending, version2_, console);
}

}  // namespace tapsmith
