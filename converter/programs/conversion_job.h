// One dump converted into one image, files included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console.h"

namespace tapsmith {

struct ConversionJob {
    std::string input_path;
    std::optional<std::string> output_path;  // none: derived from the input path
    bool force_v1 = false;
    std::uint32_t threshold = 0;  // spike threshold in counter ticks, 0 = off

    // 0 on success, -1 on any failure (already reported on the console).
    int run(Console& console) const;
};

}  // namespace tapsmith
