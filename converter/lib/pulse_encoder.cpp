#include "pulse_encoder.h"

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
}  // namespace

PulseEncoder::PulseEncoder(DumpHeader header, bool force_v1, std::uint32_t threshold)
    : half_wave_(isHalfWave(header.machine_event)),
      force_v1_(force_v1),
      version2_(writesVersion2(header.machine_event, force_v1)),
      threshold_(threshold),
      units_(kMaxTicks + 1)
{
    const ClockScaler& scaler = ClockScaler::select(header.machine_event & 0x0F, header.video);
    for (std::uint32_t ticks = 0; ticks <= kMaxTicks; ++ticks)
        units_[ticks] = static_cast<std::uint16_t>(tapUnits(scaler.cycles(ticks)));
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

    std::uint64_t pending = 0;  // TAP units of a long pulse not yet written
    bool odd_half = true;       // the next half-wave that is not an overflow opens a pair
    std::size_t offset = kDumpHeaderSize;

    while (offset + 2 <= length) {
        std::uint32_t ticks = sampleAt(dump, offset);
        offset += 2;
        if (!half_wave_) {
            if (ticks < threshold_)
                continue;  // a spike
        } else if (ticks != kOverflow) {
            odd_half = !odd_half;
            // Forced to version 1, two half-waves make one full wave.
            if (force_v1_ && !odd_half && pending == 0 && offset + 2 <= length) {
                const std::uint32_t next = sampleAt(dump, offset);
                offset += 2;
                if (next != kOverflow)
                    odd_half = !odd_half;
                ticks += next;
                if (ticks < threshold_)
                    continue;
            }
        }
        if (emit(sink, pending, ticks, console) != 0)
            return -1;
    }
    if (pending != 0)
        return TapWriter::writeLongPulse(sink, pending, version2_, console);
    return 0;
}

}  // namespace tapsmith
