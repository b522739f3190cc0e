// How the generators write what they made: the whole file or a failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tapsmith::tools {

inline bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace tapsmith::tools
