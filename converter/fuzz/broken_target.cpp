// A fuzz target that is broken on purpose, to prove that the fuzz runner (tests/fuzz.sh)
// fails when a target crashes, leaks or hangs. Built three times, once for
// each fault (BROKEN_CRASH, BROKEN_LEAK, BROKEN_HANG); never run for real.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || data[0] != 'x')
        return 0;
#if defined(BROKEN_CRASH)
    std::abort();
#elif defined(BROKEN_LEAK)
    [[maybe_unused]] static char* volatile kept;
    kept = new char[64];
    kept = nullptr;  // the only pointer to it is gone
#elif defined(BROKEN_HANG)
    for (volatile unsigned spin = 0;; spin = spin + 1) {
    }
#endif
    return 0;
}
