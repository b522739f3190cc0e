// Where the converter's messages go. The library never prints by itself, so
// that every message can be checked in tests without a terminal.
#pragma once

#include <string>
#include <string_view>

namespace tapsmith {

class Console {
public:
    virtual ~Console() = default;
    virtual void out(std::string_view text) = 0;  // progress and notices
    virtual void err(std::string_view text) = 0;  // failures
};

// Collects both streams in memory; also used by tests and fuzzers.
class StringConsole : public Console {
public:
    void out(std::string_view text) override { stdout_text.append(text); }
    void err(std::string_view text) override { stderr_text.append(text); }
    std::string stdout_text;
    std::string stderr_text;
};

// Swallows everything (fuzzing, benchmarks).
class NullConsole : public Console {
public:
    void out(std::string_view) override {}
    void err(std::string_view) override {}
};

}  // namespace tapsmith
