// A whole TAP image made from a checked dump: header, data and size, in the
// one order that works, with the image's version decided in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "byte_sink.h"
#include "console.h"
#include "dump_header.h"

namespace tapsmith {

// The sample bytes of a dump (what follows its header), block by block.
class SampleSource {
public:
    struct Block {
        const std::uint8_t* bytes = nullptr;
        std::size_t size = 0;  // 0: no more samples
        bool failed = false;   // the source could not read (already reported)
    };
    virtual ~SampleSource() = default;
    virtual Block next() = 0;
};

// Sample bytes held in memory, handed out in blocks of a given size (or of
// the sizes that a derived class picks).
class MemorySource : public SampleSource {
public:
    MemorySource(const std::uint8_t* bytes, std::size_t size, std::size_t block_size = static_cast<std::size_t>(-1))
        : bytes_(bytes), left_(size), block_size_(block_size == 0 ? 1 : block_size)
    {
    }
    Block next() override
    {
        const std::size_t wanted = nextSize();
        const std::size_t size = left_ < wanted ? left_ : wanted;
        const Block block{bytes_, size, false};
        bytes_ += size;
        left_ -= size;
        return block;
    }

protected:
    // The size of the next block, at least 1.
    virtual std::size_t nextSize() { return block_size_; }

private:
    const std::uint8_t* bytes_;
    std::size_t left_;
    std::size_t block_size_;
};

struct ImageSettings {
    bool force_v1 = false;
    std::uint32_t threshold = 0;  // spike threshold in counter ticks, 0 = off
};

// Writes the image of a dump whose header passed the check: the TAP header,
// then `progress` to the console, then the data of every block that
// `samples` delivers, then the size field. Returns 0, or -1 after the first
// failure (reported by whoever met it). Nothing is flushed at the end: the
// caller's close does that and reports its failure.
int writeTapImage(const DumpHeader& header, const ImageSettings& settings, SampleSource& samples,
                  ByteSink& sink, Console& console, std::string_view progress);

}  // namespace tapsmith
