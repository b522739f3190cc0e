#include "tape_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "simd.h"

#include "clock_scaler.h"
#include "console.h"
#include "dump_header.h"

namespace tapsmith::inspect {

namespace {

// Collects the header check's messages as sentences.
class Messages : public Console {
public:
    void out(std::string_view) override {}
    void err(std::string_view text) override
    {
        std::string line(text);
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
    }
    std::vector<std::string> lines;
};

double clockOf(const ClockScaler& row) { return 2000000.0 * row.k / row.d; }

}  // namespace

const char* videoName(std::uint8_t video) { return video == 0 ? "PAL" : video == 1 ? "NTSC" : "unknown video"; }

void PulseListener::evenPulses(const std::uint32_t* cycles, std::uint64_t first, unsigned stride, std::size_t count)
{
    std::uint64_t wide[1024];
    std::uint64_t offsets[1024];
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(count - done, sizeof offsets / sizeof offsets[0]);
        for (std::size_t k = 0; k < n; ++k) {
            wide[k] = cycles[done + k];
            offsets[k] = first + (done + k) * stride;
        }
        pulses(wide, offsets, n);
        done += n;
    }
}

void TapeReader::feed(const std::uint8_t* bytes, std::size_t count) { read(bytes, count, false, nullptr); }

void TapeReader::read(const std::uint8_t* bytes, std::size_t count, bool cycles_given, std::uint8_t* cycles_out)
{
    const std::uint64_t base = fed_;
    fed_ += count;
    std::size_t i = 0;
    while (i < count && readable_ && head_fill_ < sizeof head_) {
        head_[head_fill_++] = bytes[i++];
        if (head_fill_ == sizeof head_)
            readHeader();
    }
    if (!readable_ || i == count)
        return;
    data_bytes_ += count - i;
    if (!fast_) {
        for (; i < count; ++i)
            header_.format == Format::Tap ? tapByte(bytes[i], base + i) : dumpByte(bytes[i], base + i);
        listener_.flush();
        return;
    }
    if (header_.format == Format::Tap) {
        // Pulses of one byte, gathered here; a record and what ends one go
        // byte by byte.
        listener_.flush();
        std::uint32_t chunk[1024];
        while (i < count) {
            if (record_left_ > 0 || bytes[i] == 0) {
                tapByte(bytes[i], base + i);
                listener_.flush();  // before any pulse that goes to the sink directly
                ++i;
                continue;
            }
            const std::size_t end = std::min(count, i + sizeof chunk / sizeof chunk[0]);
            const std::size_t start = i;
            std::size_t n = 0;
#if TAPSMITH_HAVE_SSE2
            // Sixteen pulses at a time where none of them is a 0.
            const __m128i zero = _mm_setzero_si128();
            for (; i + 16 <= end; i += 16, n += 16) {
                const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
                if (_mm_movemask_epi8(_mm_cmpeq_epi8(units, zero)) != 0)
                    break;
                const __m128i low = _mm_unpacklo_epi8(units, zero), high = _mm_unpackhi_epi8(units, zero);
                __m128i* const out = reinterpret_cast<__m128i*>(chunk + n);
                _mm_storeu_si128(out, _mm_slli_epi32(_mm_unpacklo_epi16(low, zero), 3));
                _mm_storeu_si128(out + 1, _mm_slli_epi32(_mm_unpackhi_epi16(low, zero), 3));
                _mm_storeu_si128(out + 2, _mm_slli_epi32(_mm_unpacklo_epi16(high, zero), 3));
                _mm_storeu_si128(out + 3, _mm_slli_epi32(_mm_unpackhi_epi16(high, zero), 3));
            }
#endif
            for (; i < end && bytes[i] != 0; ++i)
                chunk[n++] = 8u * bytes[i];
            sink_.evenPulses(chunk, base + start, 1, n);
        }
    } else {
        if (low_byte_ >= 0) {
            dumpByte(bytes[i], base + i);
            ++i;
        }
        listener_.flush();
        // Whole samples, gathered here: a pulse without an overflow is the
        // common case, and the loop keeps its state in registers.
        std::uint32_t chunk[1024];
        const std::uint32_t* const cycles = cycles_.data();
        // Both readers of a block take the same turns through it, so the
        // samples one wrote over are those the other reads as cycles.
        const bool given = cycles_given && cycles_fit_;
        std::uint8_t* const out = cycles_fit_ ? cycles_out : nullptr;
        while (i + 1 < count) {
            if (in_overflow_) {
                dumpByte(bytes[i], base + i);
                dumpByte(bytes[i + 1], base + i + 1);
                listener_.flush();  // before any pulse that goes to the sink directly
                i += 2;
                continue;
            }
            const std::size_t end = std::min(count - 1, i + 2 * (sizeof chunk / sizeof chunk[0]));
            const std::size_t start = i;
            std::size_t n = 0;
#if TAPSMITH_HAVE_SSE2
            // Eight samples at a time where none of them is an overflow.
            const __m128i overflow = _mm_set1_epi16(-1);
            for (; i + 16 <= end; i += 16, n += 8) {
                const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
                if (_mm_movemask_epi8(_mm_cmpeq_epi16(group, overflow)) != 0)
                    break;
                __m128i* const wide = reinterpret_cast<__m128i*>(chunk + n);
                if (given) {
                    const __m128i zero = _mm_setzero_si128();
                    _mm_storeu_si128(wide, _mm_unpacklo_epi16(group, zero));
                    _mm_storeu_si128(wide + 1, _mm_unpackhi_epi16(group, zero));
                    continue;
                }
                // Each sample loaded again on its own: loads are cheaper
                // than taking the lanes out of the register (x86 is
                // little-endian, as the samples are).
                if (out == nullptr) {
                    for (std::size_t k = 0; k < 8; ++k) {
                        std::uint16_t ticks;
                        std::memcpy(&ticks, bytes + i + 2 * k, sizeof ticks);
                        chunk[n + k] = cycles[ticks];
                    }
                    continue;
                }
                // Four samples' cycles put together for each store.
                for (std::size_t half = 0; half < 8; half += 4) {
                    std::uint64_t four = 0;
                    for (std::size_t k = half; k < half + 4; ++k) {
                        std::uint16_t ticks;
                        std::memcpy(&ticks, bytes + i + 2 * k, sizeof ticks);
                        const std::uint32_t c = cycles[ticks];
                        chunk[n + k] = c;
                        four |= static_cast<std::uint64_t>(c) << (16 * (k - half));
                    }
                    std::memcpy(out + i + 2 * half, &four, sizeof four);
                }
            }
#endif
            for (; i < end; i += 2) {
                const std::uint32_t word = bytes[i] | static_cast<std::uint32_t>(bytes[i + 1]) << 8;
                if (word == 0xFFFF)
                    break;
                const std::uint32_t c = given ? word : cycles[word];
                chunk[n++] = c;
                if (out != nullptr) {
                    out[i] = static_cast<std::uint8_t>(c);
                    out[i + 1] = static_cast<std::uint8_t>(c >> 8);
                }
            }
            if (n != 0)
                sink_.evenPulses(chunk, base + start, 2, n);
            if (i < end) {  // an overflow begins
                dumpByte(bytes[i], base + i);
                dumpByte(bytes[i + 1], base + i + 1);
                listener_.flush();
                i += 2;
            }
        }
        if (i < count)
            dumpByte(bytes[i], base + i);
    }
    listener_.flush();
}

void TapeReader::readHeader()
{
    if (std::memcmp(head_, "KR4T-TAP-RAW", 12) == 0) {
        header_.format = Format::Dump;
        header_.version = head_[12];
        Messages messages;
        DumpHeader checked;
        if (checkDumpHeader(head_, checked, messages) != 0) {
            problems_ = messages.lines;
            readable_ = false;
            return;
        }
        header_.named_machine = machineOf(checked.machine_event & 0x0F);
        header_.machine = read_as_.value_or(header_.named_machine);
        header_.video = checked.video;
        header_.half_wave = isHalfWave(checked.machine_event);
        const ClockScaler& row = ClockScaler::select(static_cast<std::uint8_t>(header_.machine), header_.video);
        cycles_.resize(0x10000);
        for (std::uint32_t ticks = 0; ticks <= 0xFFFF; ++ticks)
            cycles_[ticks] = row.cycles(ticks);
        cycles_fit_ = cycles_[0xFFFE] < 0xFFFF;  // the table rises with the ticks
        header_.clock_hz = clockOf(row);
        return;
    }
    const bool c64 = std::memcmp(head_, "C64-TAPE-RAW", 12) == 0;
    if (!c64 && std::memcmp(head_, "C16-TAPE-RAW", 12) != 0) {
        problems_.push_back("This is neither a KR4T dump nor a TAP image.");
        readable_ = false;
        return;
    }
    header_.format = Format::Tap;
    header_.version = head_[12];
    if (header_.version > 2) {
        problems_.push_back("Unknown TAP version " + std::to_string(header_.version) + ".");
        readable_ = false;
        return;
    }
    header_.named_machine = machineOf(head_[13]);
    header_.machine = read_as_.value_or(header_.named_machine);
    header_.video = head_[14];
    if (head_[13] >= kMachineCount)
        problems_.push_back("Unknown machine " + std::to_string(head_[13]) + " in the header; read as a C64.");
    if (header_.video > 1) {
        problems_.push_back("Unknown video standard " + std::to_string(head_[14]) + " in the header; read as PAL.");
        header_.video = 0;
    }
    header_.half_wave = header_.version == 2;
    header_.size_field = head_[16] | head_[17] << 8 | head_[18] << 16 | static_cast<std::uint32_t>(head_[19]) << 24;
    header_.clock_hz = clockOf(ClockScaler::select(static_cast<std::uint8_t>(header_.machine), header_.video));
}

// Samples of 16 bits; 0xFFFF is a counter overflow, and the pulse goes on.
void TapeReader::dumpByte(std::uint8_t byte, std::uint64_t at)
{
    if (low_byte_ < 0) {
        low_byte_ = byte;
        if (!in_overflow_)
            pulse_start_ = at;
        return;
    }
    const std::uint32_t ticks = static_cast<std::uint32_t>(low_byte_) | static_cast<std::uint32_t>(byte) << 8;
    low_byte_ = -1;
    const std::uint64_t cycles = cycles_[ticks];
    if (ticks == 0xFFFF) {
        if (!in_overflow_)
            ++overflow_runs_;
        in_overflow_ = true;
        overflow_cycles_ += cycles;
        return;
    }
    in_overflow_ = false;
    listener_.add(overflow_cycles_ + cycles, pulse_start_);
    overflow_cycles_ = 0;
}

// A byte of units; 0 starts a record of 24-bit cycles (versions 1 and 2)
// or stands for a pulse too long for a byte (version 0).
void TapeReader::tapByte(std::uint8_t byte, std::uint64_t at)
{
    if (record_left_ > 0) {
        record_ |= static_cast<std::uint32_t>(byte) << record_shift_;
        record_shift_ += 8;
        if (--record_left_ == 0)
            listener_.add(record_, pulse_start_);
        return;
    }
    if (byte != 0) {
        listener_.add(8u * byte, at);
        return;
    }
    if (header_.version == 0) {
        listener_.add(256 * 8, at);  // its length is lost: at least this
        return;
    }
    pulse_start_ = at;
    record_left_ = 3;
    record_ = 0;
    record_shift_ = 0;
}

void TapeReader::finish()
{
    if (!readable_)
        return;
    if (head_fill_ < sizeof head_) {
        problems_.push_back(head_fill_ == 0 ? "The file is empty." : "The file is shorter than a header.");
        readable_ = false;
        return;
    }
    if (header_.format == Format::Dump) {
        if (in_overflow_)
            listener_.add(overflow_cycles_, pulse_start_);
        listener_.flush();
        if (low_byte_ >= 0)
            problems_.push_back("A lone byte after the last sample is no sample.");
        return;
    }
    listener_.flush();
    if (record_left_ > 0) {
        problems_.push_back("The last long-pulse record is cut off.");
        complete_ = false;
    }
    if (data_bytes_ != header_.size_field)
        complete_ = false;
    if (data_bytes_ < header_.size_field)
        problems_.push_back("The image is truncated: its size field says " + std::to_string(header_.size_field) +
                            " bytes of data, " + std::to_string(data_bytes_) + " are there.");
    else if (data_bytes_ > header_.size_field)
        problems_.push_back("The size field says " + std::to_string(header_.size_field) + " bytes of data, but " +
                            std::to_string(data_bytes_) + " are there; all are read.");
}

}  // namespace tapsmith::inspect
