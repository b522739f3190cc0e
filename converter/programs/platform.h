// Everything that differs between POSIX systems and Windows. Paths are the
// bytes the user typed (the ANSI code page on Windows), never converted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace tapsmith::platform {

enum class FileKind { Missing, Regular, Directory, Other };

// What `path` names, links followed.
FileKind kindOf(const std::string& path);

// True when both paths exist and name the same file, however spelled
// (links, "./", case on case-blind file systems).
bool sameFile(const std::string& a, const std::string& b);

// The file a regular-file symlink points to, so that replacing the file
// keeps the link; `path` itself otherwise.
std::string followLink(const std::string& path);

// Creates `path`, which must not exist yet, for binary writing, with the
// permissions a new file normally gets (the user's umask applies). When
// `like` names an existing file, the new one takes its permission bits.
std::FILE* createNewFile(const std::string& path, const std::string& like);

// Moves `from` over `to`, replacing it in one step where the system can.
bool replaceFile(const std::string& from, const std::string& to);
bool removeFile(const std::string& path);

// 64-bit positions in streams.
bool seekTo(std::FILE* file, std::int64_t offset, int whence);
std::int64_t tell(std::FILE* file);

// Lists the names in a folder in the system's order, "." and ".." included
// where the system returns them. False when the folder cannot be read.
bool listDirectory(const std::string& folder, const std::function<void(const std::string&)>& visit);

// The folder part of a path with its trailing separator ("" for a bare name).
std::string folderOf(const std::string& path);

// `folder` and `name` joined with the system's separator.
std::string joinPath(const std::string& folder, const std::string& name);

// A number that differs between calls and processes, for temporary names.
std::uint32_t uniqueNumber();

// One fread on a second thread, so that the caller can work meanwhile. When
// no thread can be started, start() reads at once. The destructor waits for
// a read still running.
class BackgroundRead {
public:
    BackgroundRead() = default;
    ~BackgroundRead() { finish(); }
    BackgroundRead(const BackgroundRead&) = delete;
    BackgroundRead& operator=(const BackgroundRead&) = delete;

    void start(std::FILE* file, std::uint8_t* into, std::size_t count);
    // The number of bytes the read delivered (0 when none was started).
    std::size_t finish();
    // The read itself, on whichever thread runs it.
    void readNow() { got_ = std::fread(into_, 1, count_, file_); }

private:
    bool startThread();  // false when the system has no thread to spare

    std::FILE* file_ = nullptr;
    std::uint8_t* into_ = nullptr;
    std::size_t count_ = 0;
    std::size_t got_ = 0;
    void* thread_ = nullptr;  // the system's handle while a read runs
};

}  // namespace tapsmith::platform
