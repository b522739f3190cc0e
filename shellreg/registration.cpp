#include "registration.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tapsmith::shell {

namespace {

// Values whose data is only known at run time.
enum class Built { None, Icon, Command };

struct Value {
    const char* name;  // nullptr: the key's default value
    bool is_dword;
    const char* text;
    std::uint32_t number;
};

struct KeyEntry {
    const char* path;
    int key_failure;     // result when the key cannot be created or opened
    Built built;         // a string built before the key is created
    int memory_failure;  // result when that string cannot be allocated
    Value values[3];
    int value_count;
};

// In the order they are written.
const KeyEntry kEntries[] = {
    {".dmp", 1, Built::None, 0, {{nullptr, false, "KR4TDump", 0}}, 1},
    {"KR4TDump", 2, Built::None, 0,
     {{nullptr, false, "KR4T tape", 0}, {"EditFlags", true, nullptr, 0}, {"BrowserFlags", true, nullptr, 8}}, 3},
    {"KR4TDump\\DefaultIcon", 4, Built::Icon, 3, {{nullptr, false, nullptr, 0}}, 1},
    {"KR4TDump\\shell", 5, Built::None, 0, {{nullptr, false, "convert", 0}}, 1},
    {"KR4TDump\\shell\\convert", 6, Built::None, 0, {{nullptr, false, "Convert to TAP format", 0}}, 1},
    {"KR4TDump\\shell\\convert\\command", 8, Built::Command, 7, {{nullptr, false, nullptr, 0}}, 1},
};

constexpr char kIconSuffix[] = ",0";                 // the first icon of the program
constexpr char kCommandArguments[] = " -a \"%L\"";  // the shell puts the file's path for %L

// The icon string (own path + ",0") or the command string ("converter" -a "%L").
char* buildString(Built built, const RegistrationInput& input, Memory& memory)
{
    const std::string& path = built == Built::Icon ? input.own_path : input.converter_path;
    const std::size_t size = built == Built::Icon ? path.size() + sizeof kIconSuffix
                                                  : path.size() + std::strlen(kCommandArguments) + 3;
    char* text = memory.allocate(size);
    if (text == nullptr)
        return nullptr;
    if (built == Built::Icon)
        std::snprintf(text, size, "%s%s", path.c_str(), kIconSuffix);
    else
        std::snprintf(text, size, "\"%s\"%s", path.c_str(), kCommandArguments);
    return text;
}

}  // namespace

char* HeapMemory::allocate(std::size_t size) { return static_cast<char*>(std::malloc(size)); }

void HeapMemory::release(char* block) { std::free(block); }

std::uint32_t accessMaskFor(unsigned major_version, unsigned minor_version)
{
    return major_version > 5 || (major_version == 5 && minor_version != 0) ? kKeyWrite64 : kKeyWrite;
}

int registerDumpType(Registry& registry, Memory& memory, const RegistrationInput& input)
{
    const std::uint32_t access = accessMaskFor(input.major_version, input.minor_version);
    for (const KeyEntry& entry : kEntries) {
        char* built = nullptr;
        if (entry.built != Built::None) {
            built = buildString(entry.built, input, memory);
            if (built == nullptr)
                return entry.memory_failure;
        }
        Registry::Key key = nullptr;
        if (!registry.createKey(entry.path, access, key)) {
            if (built != nullptr)
                memory.release(built);
            return entry.key_failure;
        }
        for (int i = 0; i < entry.value_count; ++i) {
            const Value& value = entry.values[i];
            if (value.is_dword)
                registry.setDword(key, value.name, value.number);
            else {
                const char* text = value.text != nullptr ? value.text : built;
                registry.setString(key, value.name, text, static_cast<std::uint32_t>(std::strlen(text) + 1));
            }
        }
        if (built != nullptr)
            memory.release(built);
        registry.closeKey(key);
    }
    return 0;
}

Report reportFor(int result)
{
    constexpr const char* kCaption = "KR4T Shell Extension";
    if (result == 0)
        return {"KR4T Shell Extension was properly installed!", kCaption, 0x40};
    char text[4096];
    std::snprintf(text, sizeof text, "KR4T Shell Extension was not properly installed. Error: %d", result);
    return {text, kCaption, 0x10};
}

}  // namespace tapsmith::shell
