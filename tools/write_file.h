// How the generators and the tests write a file: the whole of it, or a
// failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tapsmith::tools {

inline bool writeFile(const std::string& path, const void* bytes, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

inline bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    return writeFile(path, bytes.data(), bytes.size());
}

inline bool writeFile(const std::string& path, const std::string& bytes)
{
    return writeFile(path, bytes.data(), bytes.size());
}

}  // namespace tapsmith::tools
