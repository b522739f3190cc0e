// Output names derived from dump names: the first ".dmp" (any case) and all
// after it become ".TAP".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tapsmith {

// Offset of the first ".dmp" in `name`, ignoring case, or npos.
std::size_t findDumpExtension(std::string_view name);

// The automatic output name for a dump path; ".TAP" is appended when the
// path holds no ".dmp". The search covers the whole path, folders included.
std::string autoOutputName(std::string_view input_path);

}  // namespace tapsmith
