// The console of the running program: standard output and standard error.
#pragma once

#include <cstdio>

#include "console.h"

namespace tapsmith {

class StdConsole : public Console {
public:
    // Flushed at once, so that progress shows before a long conversion and
    // the two streams interleave in the order things happened.
    void out(std::string_view text) override
    {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    void err(std::string_view text) override
    {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);  // a C runtime may buffer it when it is no console
    }
};

}  // namespace tapsmith
