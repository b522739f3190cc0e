// A buffered, seekable destination for image bytes. The encoder writes one
// small item at a time, so the buffer lives here rather than behind a locked
// stdio call per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tapsmith {

class ByteSink {
public:
    explicit ByteSink(std::size_t buffer_size = 64 * 1024);
    virtual ~ByteSink() = default;
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;

    // Each returns false once the destination refuses bytes.
    bool put(std::uint8_t byte)
    {
        if (fill_ == capacity_ && !flush())
            return false;
        buffer_[fill_++] = byte;
        return true;
    }
    bool write(const std::uint8_t* bytes, std::size_t count);
    bool flush();

    // Direct access for tight loops: write up to room() bytes at cursor(),
    // then advance() by the number written.
    std::uint8_t* cursor() { return buffer_.get() + fill_; }
    std::size_t room() const { return capacity_ - fill_; }
    void advance(std::size_t count) { fill_ += count; }

    // Position where the next byte lands.
    std::uint64_t tell() const { return position_ + fill_; }

    // Overwrites bytes already written at `offset`, leaving the position at
    // the end. Bytes still in the buffer are changed there, so that a small
    // image reaches its destination only when it is flushed as a whole.
    enum class Patch { Ok, SeekFailed, WriteFailed };
    Patch patch(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count);

protected:
    // Write `count` bytes at the destination's current position.
    virtual bool commit(const std::uint8_t* bytes, std::size_t count) = 0;
    // Write `count` bytes at `offset`, before the current position, and
    // return to where it was.
    virtual Patch commitAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) = 0;
    // Inside commit(): puts `other` (of the same size) in place of the buffer
    // being committed and returns that one, so that a destination can keep
    // writing it while the encoder fills the other.
    std::unique_ptr<std::uint8_t[]> exchangeBuffer(std::unique_ptr<std::uint8_t[]> other)
    {
        buffer_.swap(other);
        return other;
    }

private:
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_;
    std::size_t fill_ = 0;
    std::uint64_t position_ = 0;  // of the destination, buffered bytes not counted
};

// An image in memory.
class MemorySink : public ByteSink {
public:
    explicit MemorySink(std::size_t buffer_size = 64 * 1024) : ByteSink(buffer_size) {}
    // The image as far as it was committed; call flush() first.
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

protected:
    bool commit(const std::uint8_t* bytes, std::size_t count) override;
    Patch commitAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) override;

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tapsmith
