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

ByteSink::Patch ByteSink::patch(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count)
{
    // The part that lies in the buffer is changed there, the rest in place.
    std::size_t in_place = count;
    if (offset + count > position_) {
        const std::size_t skip = offset >= position_ ? 0 : static_cast<std::size_t>(position_ - offset);
        const std::size_t into = offset >= position_ ? static_cast<std::size_t>(offset - position_) : 0;
        if (into + (count - skip) > fill_)
            return Patch::SeekFailed;  // past what was written
        std::memcpy(buffer_.get() + into, bytes + skip, count - skip);
        in_place = skip;
    }
    return in_place == 0 ? Patch::Ok : commitAt(offset, bytes, in_place);
}

bool MemorySink::commit(const std::uint8_t* bytes, std::size_t count)
{
    bytes_.insert(bytes_.end(), bytes, bytes + count);
    return true;
}

ByteSink::Patch MemorySink::commitAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count)
{
    if (offset + count > bytes_.size())
        return Patch::SeekFailed;
    std::memcpy(bytes_.data() + offset, bytes, count);
    return Patch::Ok;
}

}  // namespace tapsmith
