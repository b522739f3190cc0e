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

// Creates `path` as createNewFile does, as the one temporary file of the
// process: until forgetTemporaryFile(), an interrupt (Ctrl-C, the terminal
// or console closed, a polite kill: SIGINT, SIGHUP, SIGTERM on POSIX
// systems, every console control event on Windows) removes it and ends the
// process as interrupted: with 128 plus the signal's number on POSIX
// systems, and on Windows with STATUS_CONTROL_C_EXIT (0xC000013A), the
// status Windows gives a console program that Ctrl-C ends. A signal that
// the process was started with ignored (nohup) stays ignored.
std::FILE* createTemporaryFile(const std::string& path, const std::string& like);
// The temporary file has been moved into place or removed.
void forgetTemporaryFile();

// Makes the folder `path` (its parent must exist); true when it is made or
// was there already as a folder.
bool makeFolder(const std::string& path);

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

// A second thread that does file work in the order it is handed over, so
// that reading the next block and writing the last one go on while the
// caller encodes, one after the other, as a plain copy would do them. The
// thread is started with the first job and kept for the next (a conversion
// hands over one block at a time, and starting a thread for each costs as
// much as reading one). When no thread can be started, submit() does the
// work at once. The destructor waits for every job.
class IoThread {
public:
    struct Job {
        void (*work)(void*) = nullptr;
        void* context = nullptr;
        bool queued = false;  // handed over and not yet done
        Job* next = nullptr;
    };

    IoThread() = default;
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    // `job` must not be queued already, and must stay until it is done.
    void submit(Job& job);
    // Returns once `job` is done (at once when it is not queued).
    void wait(Job& job);

    struct Worker;  // the thread, its queue, its lock and its signal, as each system has them

private:
    Worker* worker_ = nullptr;
    bool tried_ = false;  // a thread was asked for, and made or refused
};

// One fread on the I/O thread.
class BackgroundRead {
public:
    explicit BackgroundRead(IoThread& io) : io_(io) {}
    ~BackgroundRead() { io_.wait(job_); }
    BackgroundRead(const BackgroundRead&) = delete;
    BackgroundRead& operator=(const BackgroundRead&) = delete;

    void start(std::FILE* file, std::uint8_t* into, std::size_t count);
    // The number of bytes the read delivered (0 when none was started).
    std::size_t finish();

private:
    static void readNow(void* read);

    IoThread& io_;
    IoThread::Job job_;
    std::FILE* file_ = nullptr;
    std::uint8_t* into_ = nullptr;
    std::size_t count_ = 0;
    std::size_t got_ = 0;
};

// One fwrite on the I/O thread.
class BackgroundWrite {
public:
    explicit BackgroundWrite(IoThread& io) : io_(io) {}
    ~BackgroundWrite() { io_.wait(job_); }
    BackgroundWrite(const BackgroundWrite&) = delete;
    BackgroundWrite& operator=(const BackgroundWrite&) = delete;

    // `bytes` must stay as they are until finish().
    void start(std::FILE* file, const std::uint8_t* bytes, std::size_t count);
    // False when the last write started did not write everything.
    bool finish();

private:
    static void writeNow(void* write);

    IoThread& io_;
    IoThread::Job job_;
    std::FILE* file_ = nullptr;
    const std::uint8_t* bytes_ = nullptr;
    std::size_t count_ = 0;
    bool failed_ = false;
};

}  // namespace tapsmith::platform
