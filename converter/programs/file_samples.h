// The samples of a dump file, read block by block.
#pragma once

#include <cstdint>
#include <cstdio>

#include "console.h"
#include "platform.h"
#include "tap_image.h"

namespace tapsmith {

// The samples of the dump, exactly as many bytes as the file held when it
// was measured: a file that turns out shorter is a read failure, one that
// grew is read no further. Two buffers of `capacity` bytes take turns: while
// the caller encodes one block, the next is read into the other.
class FileSamples : public SampleSource {
public:
    // `buffers` holds 2 * capacity bytes; the reads are made on `io`.
    FileSamples(std::FILE* file, std::uint64_t size, std::uint8_t* buffers, std::size_t capacity,
                platform::IoThread& io, Console& console)
        : file_(file), left_(size), buffers_(buffers), capacity_(capacity), console_(console), read_(io)
    {
    }
    Block next() override;

private:
    void startReading();

    std::FILE* file_;
    std::uint64_t left_;  // not yet asked for
    std::uint8_t* buffers_;
    std::size_t capacity_;
    Console& console_;
    bool started_ = false;
    int turn_ = 0;              // the buffer being read into
    std::size_t reading_ = 0;   // bytes asked for there
    platform::BackgroundRead read_;
};

}  // namespace tapsmith
