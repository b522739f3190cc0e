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

// Work handed to a second thread, so that the caller can go on meanwhile.
// When no thread can be started, run() does the work at once. The destructor
// waits for work still running.
class BackgroundThread {
public:
    BackgroundThread() = default;
    ~BackgroundThread() { join(); }
    BackgroundThread(const BackgroundThread&) = delete;
    BackgroundThread& operator=(const BackgroundThread&) = delete;

    void run(void (*work)(void*), void* context);
    void join();
    // The work itself, on whichever thread runs it.
    void runHere() { work_(context_); }

private:
    bool startThread();  // false when the system has no thread to spare

    void (*work_)(void*) = nullptr;
    void* context_ = nullptr;
    void* thread_ = nullptr;  // the system's handle while work runs
};

// One fread in the background.
class BackgroundRead {
public:
    void start(std::FILE* file, std::uint8_t* into, std::size_t count);
    // The number of bytes the read delivered (0 when none was started).
    std::size_t finish();

private:
    static void readNow(void* read);

    std::FILE* file_ = nullptr;
    std::uint8_t* into_ = nullptr;
    std::size_t count_ = 0;
    std::size_t got_ = 0;
    BackgroundThread thread_;  // last, so that it is joined first
};

// One fwrite in the background.
class BackgroundWrite {
public:
    // `bytes` must stay as they are until finish().
    void start(std::FILE* file, const std::uint8_t* bytes, std::size_t count);
    // False when the last write started did not write everything.
    bool finish();

private:
    static void writeNow(void* write);

    std::FILE* file_ = nullptr;
    const std::uint8_t* bytes_ = nullptr;
    std::size_t count_ = 0;
    bool failed_ = false;
    BackgroundThread thread_;  // last, so that it is joined first
};

}  // namespace tapsmith::platform
