#include "file_samples.h"

namespace tapsmith {

SampleSource::Block FileSamples::next()
{
    const std::size_t want = left_ < capacity_ ? static_cast<std::size_t>(left_) : capacity_;
    if (want == 0)
        return {};
    if (std::fread(buffer_, 1, want, file_) != want) {
        console_.err("Cannot read from input file.\n");
        return {nullptr, 0, true};
    }
    left_ -= want;
    return {buffer_, want, false};
}

}  // namespace tapsmith
