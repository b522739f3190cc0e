// Every dump of a folder converted beside it.
#pragma once

#include <cstdint>
#include <string>

#include "console.h"

namespace tapsmith {

// Converts each entry of `folder` whose name holds ".dmp" (any case) into the
// same folder, in byte order of the names, skipping hidden names silently
// and reporting the others. Returns 0 when every dump it tried converted,
// -1 when one failed or the folder cannot be read (reported here).
int convertFolder(const std::string& folder, std::uint32_t threshold, Console& console);

}  // namespace tapsmith
