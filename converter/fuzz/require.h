// A fuzz target's check: a broken promise ends the run where libFuzzer
// keeps the input that broke it.
#pragma once

#include <cstdlib>

inline void require(bool condition)
{
    if (!condition)
        std::abort();
}
