#include "registration.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace tapsmith::shell {

namespace {

constexpr Value str(const char* name, const char* text) { return {Value::String, name, text, 0, nullptr, 0}; }
constexpr Value dword(const char* name, std::uint32_t number) { return {Value::Dword, name, nullptr, number, nullptr, 0}; }

// The Windows registry entries, in the order they are written.
const Entry kWindowsEntries[] = {
    {".dmp", 1, Built::None, 0, {str(nullptr, "KR4TDump")}, 1},
    {"KR4TDump", 2, Built::None, 0, {str(nullptr, "KR4T tape"), dword("EditFlags", 0), dword("BrowserFlags", 8)}, 3},
    {"KR4TDump\\DefaultIcon", 4, Built::IconString, 3, {str(nullptr, nullptr)}, 1},
    {"KR4TDump\\shell", 5, Built::None, 0, {str(nullptr, "convert")}, 1},
    {"KR4TDump\\shell\\convert", 6, Built::None, 0, {str(nullptr, "Convert to TAP format")}, 1},
    {"KR4TDump\\shell\\convert\\command", 8, Built::CommandString, 7, {str(nullptr, nullptr)}, 1},
};

constexpr char kIconSuffix[] = ",0";                 // the first icon of the program
constexpr char kCommandArguments[] = " -a \"%L\"";  // the shell puts the file's path for %L

char* buildString(Built built, const char* copied, const RegistrationInput& input, Memory& memory)
{
    if (built == Built::Copied) {
        const std::size_t size = std::strlen(copied) + 1;
        char* copy = memory.allocate(size);
        if (copy != nullptr)
            std::memcpy(copy, copied, size);
        return copy;
    }
    const std::string& path = built == Built::IconString ? input.own_path : input.converter_path;
    const std::size_t size = built == Built::IconString ? path.size() + sizeof kIconSuffix
                                                        : path.size() + std::strlen(kCommandArguments) + 3;
    char* text = memory.allocate(size);
    if (text == nullptr)
        return nullptr;
    if (built == Built::IconString)
        std::snprintf(text, size, "%s%s", path.c_str(), kIconSuffix);
    else
        std::snprintf(text, size, "\"%s\"%s", path.c_str(), kCommandArguments);
    return text;
}

void setValue(Registry& registry, Registry::Key key, const Value& value, const char* built)
{
    switch (value.kind) {
    case Value::Dword:
        registry.setDword(key, value.name, value.number);
        break;
    case Value::Bytes:
        registry.setBytes(key, value.bytes, value.size);
        break;
    case Value::String: {
        const char* text = value.text != nullptr ? value.text : built;
        registry.setString(key, value.name, text, static_cast<std::uint32_t>(std::strlen(text) + 1));
        break;
    }
    }
}

}  // namespace

char* HeapMemory::allocate(std::size_t size) { return static_cast<char*>(std::malloc(size)); }

void HeapMemory::release(char* block) { std::free(block); }

int registerEntries(const Entry* entries, std::size_t count, Registry& registry, Memory& memory,
                    std::uint32_t access, const RegistrationInput& input)
{
    for (const Entry* entry = entries; entry != entries + count; ++entry) {
        char* built = nullptr;
        if (entry->built != Built::None) {
            built = buildString(entry->built, entry->copied, input, memory);
            if (built == nullptr)
                return entry->memory_failure;
        }
        Registry::Key key = nullptr;
        if (!registry.createKey(entry->path, access, key)) {
            if (built != nullptr)
                memory.release(built);
            return entry->key_failure;
        }
        for (int i = 0; i < entry->value_count; ++i)
            setValue(registry, key, entry->values[i], built);
        if (built != nullptr)
            memory.release(built);
        if (!registry.closeKey(key))
            return entry->key_failure;
    }
    return 0;
}

std::uint32_t accessMaskFor(unsigned major_version, unsigned minor_version)
{
    return major_version > 5 || (major_version == 5 && minor_version != 0) ? kKeyWrite64 : kKeyWrite;
}

int registerDumpType(Registry& registry, Memory& memory, const RegistrationInput& input)
{
    return registerEntries(kWindowsEntries, std::size(kWindowsEntries), registry, memory,
                           accessMaskFor(input.major_version, input.minor_version), input);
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
