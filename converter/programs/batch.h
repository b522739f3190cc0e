// Every dump of a folder converted beside it.
#pragma once

#include <cstdint>
#include <string>

#include "console.h"

namespace tapsmith {

// Converts each entry of `folder` whose name holds ".dmp" (any case) into the
// same folder, skipping hidden names silently and reporting the others.
// A folder that cannot be read converts nothing. Always returns 0.
int convertFolder(const std::string& folder, std::uint32_t threshold, Console& console);

}  // namespace tapsmith
