// What an interrupt does while a temporary file is being written: remove it
// and end. The handler may run at any moment (on POSIX systems between any
// two instructions of the main thread; on Windows on a thread of its own),
// so it touches nothing but a path copied beforehand into static storage
// and a flag, and calls only what is safe there: unlink and _exit on POSIX
// systems (async-signal-safe), DeleteFileA and TerminateProcess on Windows.
#include "platform.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "held_interrupts.h"

namespace tapsmith::platform {

namespace {

// Room for a longer path than any system opens: the ANSI functions of
// Windows take MAX_PATH, its long-path forms 32767 characters; POSIX systems
// refuse PATH_MAX and more.
constexpr std::size_t kLongestPath = 32768;
char g_temporary[kLongestPath];
std::atomic<bool> g_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the flag without a lock");

}  // namespace

#ifdef _WIN32

namespace {

// The status of a console program that Ctrl-C ends: what the default handler
// gives, so that scripts see the same whether a temporary file was removed
// or not.
constexpr UINT kInterruptedStatus = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// Runs on a thread of its own for every console control event: Ctrl-C,
// Ctrl-Break, the console window closed, log-off and shut-down. The file is
// open with FILE_SHARE_DELETE, so that DeleteFileA marks it now and the
// system removes it when TerminateProcess closes the handle. TerminateProcess
// rather than ExitProcess: the main thread may hold the C runtime's locks.
BOOL WINAPI onConsoleEvent(DWORD)
{
    if (!g_armed.load())
        return FALSE;  // the default handler ends the process with the same status
    DeleteFileA(g_temporary);
    TerminateProcess(GetCurrentProcess(), kInterruptedStatus);
    return TRUE;
}

void installHandlers()
{
    static bool installed = false;
    if (!installed)
        installed = SetConsoleCtrlHandler(&onConsoleEvent, TRUE) != 0;
}

// The console handler runs on a thread of its own and cannot be held back:
// arming after the file is made leaves an instant in which Ctrl-C keeps it
// (arming before would let Ctrl-C remove a file of the same name that
// another process made).
class HeldInterrupts {
public:
    HeldInterrupts() {}
};

}  // namespace

#else

namespace {

extern "C" void onInterrupt(int signal)
{
    if (g_armed.load())
        unlink(g_temporary);
    _exit(128 + signal);
}

void installHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int signal : kInterrupts) {
        struct sigaction old;
        if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;  // started under nohup, or in the background by a shell: stays ignored
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = &onInterrupt;
        sigfillset(&action.sa_mask);  // a second interrupt waits for the first to end the process
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace

#endif

std::FILE* createTemporaryFile(const std::string& path, const std::string& like)
{
    if (path.size() >= kLongestPath) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    installHandlers();
    const HeldInterrupts held;  // a signal meanwhile finds the file armed
    g_armed.store(false);
    std::FILE* file = createNewFile(path, like);
    if (file != nullptr) {
        std::memcpy(g_temporary, path.c_str(), path.size() + 1);
        g_armed.store(true);
    }
    return file;
}

void forgetTemporaryFile() { g_armed.store(false); }

}  // namespace tapsmith::platform
