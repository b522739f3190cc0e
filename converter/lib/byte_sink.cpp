#include "byte_sink.h"

#include <algorithm>
#include <cstring>

namespace tapsmith {

ByteSink::ByteSink(std::size_t buffer_size)
    : buffer_(new std::uint8_t[buffer_size == 0 ? 1 : buffer_size]),
      capacity_(buffer_size == 0 ? 1 : buffer_size)
{
}

bool ByteSink::write(const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        if (fill_ == capacity_ && !flush())
            return false;
        const std::size_t chunk = std::min(count, capacity_ - fill_);
        std::memcpy(buffer_.get() + fill_, bytes, chunk);
        fill_ += chunk;
        bytes += chunk;
        count -= chunk;
    }
    return true;
}

bool ByteSink::flush()
{
    if (fill_ == 0)
        return true;
    if (!commit(buffer_.get(), fill_))
        return false;
    position_ += fill_;
    fill_ = 0;
    return true;
}

bool ByteSink::seek(std::uint64_t position)
{
    if (!flush() || !seekTo(position))
        return false;
    position_ = position;
    return true;
}

bool MemorySink::commit(const std::uint8_t* bytes, std::size_t count)
{
    if (count > limit_ - std::min(limit_, committed_))
        return false;
    committed_ += count;
    if (bytes_.size() < cursor_ + count)
        bytes_.resize(cursor_ + count);
    std::memcpy(bytes_.data() + cursor_, bytes, count);
    cursor_ += count;
    return true;
}

bool MemorySink::seekTo(std::uint64_t position)
{
    if (position > bytes_.size())
        return false;
    cursor_ = static_cast<std::size_t>(position);
    return true;
}

}  // namespace tapsmith
