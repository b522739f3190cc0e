#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "platform.h"

namespace tapsmith {

namespace {
std::string temporaryNameFor(const std::string& target)
{
    // Begins with "." so that a batch never takes it for a dump; fixed length
    // so that it fits wherever the target's own name fits.
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tapsmith-%08x.tmp", static_cast<unsigned>(platform::uniqueNumber()));
    return platform::folderOf(target) + suffix;
}
constexpr std::size_t kBufferSize = 1 << 20;
}  // namespace

OutputFile::OutputFile(platform::IoThread& io)
    : ByteSink(kBufferSize), spare_(new (std::nothrow) std::uint8_t[kBufferSize]), write_(io)
{
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string& name)
{
    const platform::FileKind kind = platform::kindOf(name);
    if (kind != platform::FileKind::Missing && kind != platform::FileKind::Regular) {
        // A device or pipe: there is nothing to protect, so write directly.
        // A folder refuses to open here.
        file_ = std::fopen(name.c_str(), "wb");
        return unbuffer();
    }
    final_name_ = platform::followLink(name);
    if (kind == platform::FileKind::Missing) {
        // Prove that the name itself can be made (its length, its folder's
        // rights) before any work, so that the move at the end cannot fail
        // for it; then leave the name free until the image is complete.
        std::FILE* probe = platform::createNewFile(final_name_, "");
        if (probe == nullptr)
            return false;
        std::fclose(probe);
        platform::removeFile(final_name_);
    }
    const std::string like = kind == platform::FileKind::Regular ? final_name_ : std::string();
    for (int attempt = 0; attempt < 16 && file_ == nullptr; ++attempt) {
        temporary_name_ = temporaryNameFor(final_name_);
        errno = 0;
        file_ = platform::createTemporaryFile(temporary_name_, like);
        if (file_ == nullptr && errno != EEXIST)
            break;
    }
    if (file_ == nullptr)
        temporary_name_.clear();
    return unbuffer();
}

// Our own buffer is in front; a second one in stdio would only delay the
// errors of a full disk to a later, less telling call.
bool OutputFile::unbuffer()
{
    return file_ != nullptr && std::setvbuf(file_, nullptr, _IONBF, 0) == 0;
}

bool OutputFile::commit(const std::uint8_t* bytes, std::size_t count)
{
    if (!write_.finish())
        return false;  // the buffer before this one was not written
    if (!spare_)
        return std::fwrite(bytes, 1, count, file_) == count;
    // `bytes` stay in the buffer handed out here until the next commit.
    spare_ = exchangeBuffer(std::move(spare_));
    write_.start(file_, bytes, count);
    return true;
}

ByteSink::Patch OutputFile::commitAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count)
{
    if (!write_.finish())
        return Patch::WriteFailed;
    const std::int64_t end = platform::tell(file_);
    if (end < 0 || !platform::seekTo(file_, static_cast<std::int64_t>(offset), SEEK_SET))
        return Patch::SeekFailed;
    if (std::fwrite(bytes, 1, count, file_) != count)
        return Patch::WriteFailed;
    return platform::seekTo(file_, end, SEEK_SET) ? Patch::Ok : Patch::SeekFailed;
}

OutputFile::Finish OutputFile::finish()
{
    const bool written = flush() && write_.finish();
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed) {
        discard();
        return Finish::CloseFailed;
    }
    if (!temporary_name_.empty()) {
        if (!platform::replaceFile(temporary_name_, final_name_)) {
            discard();
            return Finish::MoveFailed;
        }
        platform::forgetTemporaryFile();
        temporary_name_.clear();
    }
    return Finish::Ok;
}

void OutputFile::discard()
{
    write_.finish();
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_name_.empty()) {
        platform::removeFile(temporary_name_);
        platform::forgetTemporaryFile();
        temporary_name_.clear();
    }
}

}  // namespace tapsmith
