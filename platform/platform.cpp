#include "platform.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#endif

#include "held_interrupts.h"

namespace tapsmith::platform {

#ifdef _WIN32

namespace {
bool isSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }
std::uint32_t processId() { return static_cast<std::uint32_t>(_getpid()); }
}  // namespace

FileKind kindOf(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FileKind::Missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return FileKind::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return FileKind::Other;
    // Names such as NUL or CON are devices that GetFileAttributes reports
    // as plain files; the handle tells the truth.
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return FileKind::Regular;
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type == FILE_TYPE_DISK ? FileKind::Regular : FileKind::Other;
}

bool sameFile(const std::string& a, const std::string& b)
{
    auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        const bool ok = GetFileInformationByHandle(handle, &info) != 0;
        CloseHandle(handle);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return identify(a, ia) && identify(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::string followLink(const std::string& path) { return path; }

std::FILE* createNewFile(const std::string& path, const std::string&)
{
    // Shared for deletion, so that an interrupt can remove a temporary file
    // while it is open (the system removes it when the handle closes).
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "w+b");
    if (file == nullptr)
        _close(fd);
    return file;
}

bool makeFolder(const std::string& path)
{
    return CreateDirectoryA(path.c_str(), nullptr) != 0 || kindOf(path) == FileKind::Directory;
}

bool replaceFile(const std::string& from, const std::string& to)
{
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
}

bool removeFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool seekTo(std::FILE* file, std::int64_t offset, int whence) { return _fseeki64(file, offset, whence) == 0; }

std::int64_t tell(std::FILE* file) { return _ftelli64(file); }

bool listDirectory(const std::string& folder, const std::function<void(const std::string&)>& visit)
{
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(joinPath(folder, "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        // An empty drive root has not even "."; anything else is no folder.
        const DWORD attributes = GetFileAttributesA(folder.c_str());
        return GetLastError() == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    do
        visit(entry.cFileName);
    while (FindNextFileA(search, &entry));
    FindClose(search);
    return true;
}

namespace {
// The I/O thread's lock, signal and thread. MinGW's win32 thread model has
// no std::mutex or std::thread, so Windows gets its own.
class IoLock {
public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* native() { return &lock_; }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class IoSignal {
public:
    void wait(IoLock& lock) { SleepConditionVariableSRW(&signal_, lock.native(), INFINITE, 0); }
    void wakeAll() { WakeAllConditionVariable(&signal_); }

private:
    CONDITION_VARIABLE signal_ = CONDITION_VARIABLE_INIT;
};

class SystemThread {
public:
    bool start(void (*main)(void*), void* context)
    {
        main_ = main;
        context_ = context;
        handle_ = CreateThread(nullptr, 0, &SystemThread::run, this, 0, nullptr);
        return handle_ != nullptr;
    }
    void join()
    {
        WaitForSingleObject(handle_, INFINITE);
        CloseHandle(handle_);
    }

private:
    static DWORD WINAPI run(void* self)
    {
        auto* thread = static_cast<SystemThread*>(self);
        thread->main_(thread->context_);
        return 0;
    }

    void (*main_)(void*) = nullptr;
    void* context_ = nullptr;
    HANDLE handle_ = nullptr;
};
}  // namespace

#else

namespace {
bool isSeparator(char c) { return c == '/'; }
std::uint32_t processId() { return static_cast<std::uint32_t>(getpid()); }
}  // namespace

FileKind kindOf(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return FileKind::Missing;
    if (S_ISREG(info.st_mode))
        return FileKind::Regular;
    return S_ISDIR(info.st_mode) ? FileKind::Directory : FileKind::Other;
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat ia, ib;
    return stat(a.c_str(), &ia) == 0 && stat(b.c_str(), &ib) == 0 && ia.st_dev == ib.st_dev &&
           ia.st_ino == ib.st_ino;
}

std::string followLink(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    std::string target(resolved);
    std::free(resolved);
    return target;
}

std::FILE* createNewFile(const std::string& path, const std::string& like)
{
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat old;
    if (!like.empty() && stat(like.c_str(), &old) == 0)
        (void)fchmod(fd, old.st_mode & 07777);
    std::FILE* file = fdopen(fd, "w+b");
    if (file == nullptr)
        close(fd);
    return file;
}

bool makeFolder(const std::string& path)
{
    return mkdir(path.c_str(), 0777) == 0 || kindOf(path) == FileKind::Directory;
}

bool replaceFile(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool seekTo(std::FILE* file, std::int64_t offset, int whence)
{
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
}

std::int64_t tell(std::FILE* file) { return static_cast<std::int64_t>(ftello(file)); }

bool listDirectory(const std::string& folder, const std::function<void(const std::string&)>& visit)
{
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr)
        return false;
    while (const dirent* entry = readdir(listing))
        visit(entry->d_name);
    closedir(listing);
    return true;
}

namespace {
// The I/O thread's lock, signal and thread.
class IoLock {
public:
    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }
    std::mutex& native() { return lock_; }

private:
    std::mutex lock_;
};

class IoSignal {
public:
    void wait(IoLock& lock)
    {
        std::unique_lock<std::mutex> held(lock.native(), std::adopt_lock);
        signal_.wait(held);
        held.release();  // still locked, as the caller holds it
    }
    void wakeAll() { signal_.notify_all(); }

private:
    std::condition_variable signal_;
};

class SystemThread {
public:
    bool start(void (*main)(void*), void* context)
    {
        // The thread keeps the interrupts held, so that their handler runs
        // on the main thread, which arms it and holds them while it does.
        const HeldInterrupts held;
        try {
            thread_ = std::thread(main, context);
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    void join() { thread_.join(); }

private:
    std::thread thread_;
};
}  // namespace

#endif

struct IoThread::Worker {
    IoLock lock;
    IoSignal signal;
    Job* first = nullptr;
    Job* last = nullptr;
    bool quit = false;
    SystemThread thread;

    static void main(void* self) { static_cast<Worker*>(self)->loop(); }
    void loop()
    {
        lock.lock();
        for (;;) {
            while (first == nullptr && !quit)
                signal.wait(lock);
            if (first == nullptr)
                break;
            Job* const job = first;
            first = job->next;
            lock.unlock();
            job->work(job->context);
            lock.lock();
            job->queued = false;
            signal.wakeAll();
        }
        lock.unlock();
    }
};

void IoThread::submit(Job& job)
{
    if (!tried_) {
        tried_ = true;
        worker_ = new (std::nothrow) Worker;
        if (worker_ != nullptr && !worker_->thread.start(&Worker::main, worker_)) {
            delete worker_;
            worker_ = nullptr;
        }
    }
    if (worker_ == nullptr) {
        job.work(job.context);  // no thread to spare: work now
        return;
    }
    worker_->lock.lock();
    job.queued = true;
    job.next = nullptr;
    if (worker_->first == nullptr)
        worker_->first = &job;
    else
        worker_->last->next = &job;
    worker_->last = &job;
    worker_->lock.unlock();
    worker_->signal.wakeAll();
}

void IoThread::wait(Job& job)
{
    if (worker_ == nullptr)
        return;
    worker_->lock.lock();
    while (job.queued)
        worker_->signal.wait(worker_->lock);
    worker_->lock.unlock();
}

IoThread::~IoThread()
{
    if (worker_ == nullptr)
        return;
    worker_->lock.lock();
    worker_->quit = true;  // the thread ends once its queue is empty
    worker_->lock.unlock();
    worker_->signal.wakeAll();
    worker_->thread.join();
    delete worker_;
}

void BackgroundRead::start(std::FILE* file, std::uint8_t* into, std::size_t count)
{
    io_.wait(job_);
    file_ = file;
    into_ = into;
    count_ = count;
    got_ = 0;
    job_.work = &readNow;
    job_.context = this;
    io_.submit(job_);
}

void BackgroundRead::readNow(void* read)
{
    auto* self = static_cast<BackgroundRead*>(read);
    self->got_ = std::fread(self->into_, 1, self->count_, self->file_);
}

std::size_t BackgroundRead::finish()
{
    io_.wait(job_);
    return got_;
}

void BackgroundWrite::start(std::FILE* file, const std::uint8_t* bytes, std::size_t count)
{
    io_.wait(job_);
    file_ = file;
    bytes_ = bytes;
    count_ = count;
    failed_ = false;
    job_.work = &writeNow;
    job_.context = this;
    io_.submit(job_);
}

void BackgroundWrite::writeNow(void* write)
{
    auto* self = static_cast<BackgroundWrite*>(write);
    self->failed_ = std::fwrite(self->bytes_, 1, self->count_, self->file_) != self->count_;
}

bool BackgroundWrite::finish()
{
    io_.wait(job_);
    return !failed_;
}

std::uint32_t uniqueNumber()
{
    static std::atomic<std::uint32_t> counter{0};
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return static_cast<std::uint32_t>(now ^ (now >> 32)) ^ (processId() << 16) ^ (++counter * 0x9E3779B9u);
}

std::string folderOf(const std::string& path)
{
    std::size_t end = path.size();
    while (end > 0 && !isSeparator(path[end - 1]))
        --end;
    return path.substr(0, end);
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty() || isSeparator(folder.back()))
        return folder + name;
#ifdef _WIN32
    return folder + '\\' + name;
#else
    return folder + '/' + name;
#endif
}

}  // namespace tapsmith::platform
