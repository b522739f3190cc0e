// Inside the platform library: the interrupts that remove the temporary
// file, held back from the calling thread for a while (POSIX systems only).
#pragma once

#ifndef _WIN32
#include <signal.h>

namespace tapsmith::platform {

inline constexpr int kInterrupts[] = {SIGINT, SIGHUP, SIGTERM};

// While it lives, the interrupts wait; one that comes meanwhile is handled
// when it goes. A thread started meanwhile keeps them held for good.
class HeldInterrupts {
public:
    HeldInterrupts()
    {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        for (int signal : kInterrupts)
            sigaddset(&interrupts, signal);
        pthread_sigmask(SIG_BLOCK, &interrupts, &old_);
    }
    ~HeldInterrupts() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    HeldInterrupts(const HeldInterrupts&) = delete;
    HeldInterrupts& operator=(const HeldInterrupts&) = delete;

private:
    sigset_t old_;
};

}  // namespace tapsmith::platform
#endif
