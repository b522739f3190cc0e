// The image file being written. A regular file is written under a hidden
// temporary name in its folder and moved over the real name only once it is
// complete, so a failed conversion never leaves a damaged image behind nor
// destroys an earlier one; an interrupt removes it (see
// platform::createTemporaryFile). Devices (/dev/null, NUL) are written directly.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "byte_sink.h"
#include "platform.h"

namespace tapsmith {

// Each full buffer is written on a second thread while the encoder fills
// the other one; a failed write is reported at the next buffer, the size
// patch or finish(), as the same failure it would have been at once.
class OutputFile : public ByteSink {
public:
    // The writes are made on `io`.
    explicit OutputFile(platform::IoThread& io);
    ~OutputFile() override;  // an image that was not committed is discarded

    bool create(const std::string& name);
    // Writes what is buffered, closes the file and puts it in place.
    enum class Finish { Ok, CloseFailed, MoveFailed };
    Finish finish();

protected:
    bool commit(const std::uint8_t* bytes, std::size_t count) override;
    Patch commitAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) override;

private:
    void discard();
    bool unbuffer();

    std::unique_ptr<std::uint8_t[]> spare_;  // null: every write is made at once
    platform::BackgroundWrite write_;
    std::FILE* file_ = nullptr;
    std::string final_name_;
    std::string temporary_name_;  // empty when writing directly
};

}  // namespace tapsmith
