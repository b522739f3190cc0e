#include "file_samples.h"

namespace tapsmith {

void FileSamples::startReading()
{
    reading_ = left_ < capacity_ ? static_cast<std::size_t>(left_) : capacity_;
    left_ -= reading_;
    if (reading_ != 0)
        read_.start(file_, buffers_ + turn_ * capacity_, reading_);
}

SampleSource::Block FileSamples::next()
{
    if (!started_) {
        started_ = true;
        startReading();
    }
    if (reading_ == 0)
        return {};
    if (read_.finish() != reading_) {
        console_.err("Cannot read from input file.\n");
        reading_ = 0;
        left_ = 0;
        return {nullptr, 0, true};
    }
    const Block block{buffers_ + turn_ * capacity_, reading_, false};
    turn_ ^= 1;
    startReading();
    return block;
}

}  // namespace tapsmith
