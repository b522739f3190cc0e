// The samples of a dump file, read block by block.
#pragma once

#include <cstdint>
#include <cstdio>

#include "console.h"
#include "tap_image.h"

namespace tapsmith {

// The samples of the dump, read block by block into one reused buffer, and
// exactly as many bytes as the file held when it was measured: a file that
// turns out shorter is a read failure, one that grew is read no further.
class FileSamples : public SampleSource {
public:
    FileSamples(std::FILE* file, std::uint64_t size, std::uint8_t* buffer, std::size_t capacity, Console& console)
        : file_(file), left_(size), buffer_(buffer), capacity_(capacity), console_(console)
    {
    }
    Block next() override;

private:
    std::FILE* file_;
    std::uint64_t left_;
    std::uint8_t* buffer_;
    std::size_t capacity_;
    Console& console_;
};

}  // namespace tapsmith
