// Stand-ins for the converter's console and image sink, for tests and fuzz
// targets: they keep what would be printed, or refuse bytes on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "byte_sink.h"
#include "console.h"

namespace tapsmith {

// Collects both streams in memory.
class StringConsole : public Console {
public:
    void out(std::string_view text) override { stdout_text.append(text); }
    void err(std::string_view text) override { stderr_text.append(text); }
    std::string stdout_text;
    std::string stderr_text;
};

// Swallows everything.
class NullConsole : public Console {
public:
    void out(std::string_view) override {}
    void err(std::string_view) override {}
};

// An image in memory that refuses bytes past a given count, as a full disk does.
class FailingSink : public MemorySink {
public:
    FailingSink(std::size_t buffer_size, std::size_t accepted) : MemorySink(buffer_size), left_(accepted) {}

protected:
    bool commit(const std::uint8_t* bytes, std::size_t count) override
    {
        return take(count) && MemorySink::commit(bytes, count);
    }
    Patch commitAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) override
    {
        if (offset + count > this->bytes().size())
            return Patch::SeekFailed;
        return take(count) ? MemorySink::commitAt(offset, bytes, count) : Patch::WriteFailed;
    }

private:
    bool take(std::size_t count)
    {
        if (count > left_)
            return false;
        left_ -= count;
        return true;
    }
    std::size_t left_;
};

}  // namespace tapsmith
