// Fuzzes the header check and the encoder. The first six bytes choose the
// conversion (machine/event byte, video byte, force-v1 flag and sink buffer,
// threshold, where the samples are split into blocks); the rest is a dump
// file. The image must be well formed, its size field right, and its bytes
// the same as a plain second walk over all the samples at once makes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "byte_sink.h"
#include "clock_scaler.h"
#include "console.h"
#include "doubles.h"
#include "require.h"
#include "dump_header.h"
#include "pulse_encoder.h"
#include "tap_image.h"
#include "tap_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;


// The rules of the encoder written out as plainly as possible: a division
// for every sample, no tables, no buffer tricks.
class ReferenceEncoder {
public:
    ReferenceEncoder(std::uint8_t machine_event, std::uint8_t video, bool force_v1, std::uint32_t threshold)
        : scaler_(tapsmith::ClockScaler::select(machine_event & 0x0F, video)),
          half_wave_((machine_event & 0x20) != 0 || (machine_event & 0x30) == 0x30),
          force_v1_(force_v1),
          threshold_(threshold)
    {
    }

    Bytes encode(const std::uint8_t* dump, std::size_t length)
    {
        std::vector<std::uint32_t> samples;
        for (std::size_t at = 20; at + 1 < length; at += 2)
            samples.push_back(dump[at] | dump[at + 1] << 8);
        bool odd = true;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            std::uint32_t s = samples[i];
            if (!half_wave_) {
                if (s < threshold_)
                    continue;
            } else if (s != 0xFFFF) {
                odd = !odd;
                if (force_v1_ && !odd && pending_ == 0 && i + 1 < samples.size()) {
                    ++i;
                    if (samples[i] != 0xFFFF)
                        odd = !odd;
                    s += samples[i];
                    if (s < threshold_)
                        continue;
                }
            }
            std::uint32_t units = (scaler_.cycles(s) + 4) / 8;
            if (units == 0)
                units = 1;
            if (units <= 255 && pending_ == 0) {
                data_.push_back(static_cast<std::uint8_t>(units));
            } else {
                pending_ += units;
                if (!(units > 255 && s >= 0xFFFF))
                    flush();
            }
        }
        flush();
        return data_;
    }

private:
    void flush()
    {
        if (pending_ == 0)
            return;
        std::uint64_t cycles = pending_ * 8;
        pending_ = 0;
        const bool version2 = half_wave_ && !force_v1_;
        std::vector<std::uint64_t> records;
        while (cycles > 0xFFFFFF) {
            records.push_back(0xFFFFFF);
            cycles -= 0xFFFFFF;
        }
        if (cycles > 0) {
            if (!version2 || records.size() % 2 == 0) {
                records.push_back(cycles);
            } else if (cycles == 1) {
                records.push_back(1);  // a half of nothing is still written as 1
                records.push_back(1);
            } else {
                records.push_back(cycles / 2);
                records.push_back(cycles - cycles / 2);
            }
        }
        if (version2)
            require(records.size() % 2 == 1);
        for (std::uint64_t r : records)
            data_.insert(data_.end(), {0, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(r >> 8),
                                       static_cast<std::uint8_t>(r >> 16)});
    }

    const tapsmith::ClockScaler& scaler_;
    bool half_wave_;
    bool force_v1_;
    std::uint32_t threshold_;
    std::uint64_t pending_ = 0;
    Bytes data_;
};

// Hands the samples out in blocks whose sizes follow from one byte: 0 gives
// one block, anything else a run of sizes from 1 to 64 bytes.
class SplitSource : public tapsmith::MemorySource {
public:
    SplitSource(const std::uint8_t* bytes, std::size_t size, std::uint8_t split)
        : MemorySource(bytes, size), state_(split)
    {
    }

protected:
    std::size_t nextSize() override
    {
        if (state_ == 0)
            return static_cast<std::size_t>(-1);
        state_ = state_ * 1103515245u + 12345u;
        return 1 + (state_ >> 16) % 64;
    }

private:
    std::uint32_t state_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    tapsmith::DumpHeader header;
    header.machine_event = data[0];
    header.video = data[1];
    const bool force_v1 = (data[2] & 1) != 0;
    const std::uint32_t threshold = data[3] | data[4] << 8;
    const std::uint8_t split = data[5];
    const std::uint8_t* dump = data + 6;
    const std::size_t length = size - 6;
    // The samples: what follows the header, if anything.
    const std::size_t skip = std::min(length, tapsmith::kDumpHeaderSize);

    tapsmith::NullConsole console;
    if (length >= tapsmith::kDumpHeaderSize) {
        tapsmith::DumpHeader checked;
        tapsmith::StringConsole messages;
        const int status = tapsmith::checkDumpHeader(dump, checked, messages);
        require(status == 0 ? messages.stderr_text.empty() : !messages.stderr_text.empty());
    }

    const bool version2 = tapsmith::writesVersion2(header.machine_event, force_v1);
    tapsmith::MemorySink sink(1 + (data[2] >> 1) * 97);  // buffer sizes from 1 byte up
    SplitSource samples(dump + skip, length - skip, split);
    require(tapsmith::writeTapImage(header, {force_v1, threshold}, samples, sink, console, "") == 0);
    require(sink.flush());
    const Bytes& image = sink.bytes();

    // Header and size field.
    require(image.size() >= 20);
    require(image[12] == (version2 ? 2 : 1) && image[13] == (header.machine_event & 0x0F) && image[14] == header.video);
    const std::uint32_t size_field = image[16] | image[17] << 8 | image[18] << 16 | static_cast<std::uint32_t>(image[19]) << 24;
    require(size_field == image.size() - 20);

    // Every item well formed: a zero byte starts a record of 1 to 0xFFFFFF cycles.
    for (std::size_t at = 20; at < image.size();) {
        if (image[at] != 0) {
            ++at;
            continue;
        }
        require(at + 4 <= image.size());
        const std::uint32_t cycles = image[at + 1] | image[at + 2] << 8 | image[at + 3] << 16;
        require(cycles >= 1 && cycles <= 0xFFFFFF);
        at += 4;
    }

    // The same bytes as the plain walk.
    ReferenceEncoder reference(header.machine_event, header.video, force_v1, threshold);
    require(Bytes(image.begin() + 20, image.end()) == reference.encode(dump, length));

    // A destination that refuses bytes part-way: a failure, never a crash.
    tapsmith::FailingSink failing(1, length % 64);
    tapsmith::StringConsole messages;
    SplitSource again(dump + skip, length - skip, split);
    const int status = tapsmith::writeTapImage(header, {force_v1, threshold}, again, failing, messages, "");
    if (status != 0)
        require(!messages.stderr_text.empty());
    return 0;
}
