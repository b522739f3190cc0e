// The option loop of tapsmith and the run it selects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console.h"

namespace tapsmith {

enum class Mode { Batch = 0, AutoName = 1, ExplicitNames = 2 };

struct RunSettings {
    Mode mode = Mode::ExplicitNames;
    std::string input_path;   // a folder in batch mode
    std::optional<std::string> output_path;  // explicit names only
    bool force_v1 = false;
    std::uint32_t threshold = 0;
};

// Reads a number the way "%lx" does: leading blanks, an optional sign and
// 0x prefix, hexadecimal digits up to the first other character. A number
// too large for 64 bits saturates; a minus sign negates modulo 2^64. False
// when the text does not begin with a number.
bool parseHex(const char* text, std::uint64_t& value);

struct ParsedCommandLine {
    bool run = false;     // false: stop with `status`
    int status = 0;
    RunSettings settings;
};

// Reads the options after the program name, printing the threshold lines,
// the usage text and the refusals as it meets them. -h, --help and
// --version stop the run with status 0.
ParsedCommandLine parseCommandLine(int argc, const char* const* argv, Console& console);

// The whole program after start-up: banner, options, one mode. Returns the
// exit status: 0, or -1 (usage, failed conversion or batch), -2 (threshold
// out of range), -3 (-f with a batch).
int runTapsmith(int argc, const char* const* argv, Console& console);

}  // namespace tapsmith
