#include "dump_naming.h"

namespace tapsmith {

namespace {
// ASCII only: bytes of other encodings keep their value.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::size_t findDumpExtension(std::string_view name)
{
    static constexpr std::string_view kExtension = ".dmp";
    for (std::size_t at = 0; at + kExtension.size() <= name.size(); ++at) {
        std::size_t i = 0;
        while (i < kExtension.size() && lowerAscii(name[at + i]) == kExtension[i])
            ++i;
        if (i == kExtension.size())
            return at;
    }
    return std::string_view::npos;
}

std::string autoOutputName(std::string_view input_path)
{
    const std::size_t at = findDumpExtension(input_path);
    std::string name(input_path.substr(0, at));
    name += ".TAP";
    return name;
}

}  // namespace tapsmith
