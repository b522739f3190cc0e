// Registers the .dmp file type with the desktop: its type, its icon and the
// "Convert to TAP format" command that runs tapsmith on a dump. What is
// written is a table of entries (one for the Windows registry, one for the
// freedesktop files of Linux desktops) walked by one routine over a small
// store interface, so that tests on any system can watch every write and
// fail any step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tapsmith::shell {

// Where entries go: registry keys under HKEY_CLASSES_ROOT on Windows, files
// under the user's data folder on Linux.
class Registry {
public:
    using Key = void*;
    virtual ~Registry() = default;
    // Creates the key or opens an existing one; false on failure.
    virtual bool createKey(const char* path, std::uint32_t access, Key& key) = 0;
    // `name` nullptr is the key's default value; `size` is the stored length
    // in bytes, the terminating zero included. Results are not examined.
    virtual void setString(Key key, const char* name, const char* data, std::uint32_t size) = 0;
    // A store takes the kinds of value that its tables hold: the registry
    // numbers, the freedesktop files whole images. The others never come.
    virtual void setDword(Key, const char*, std::uint32_t) {}
    virtual void setBytes(Key, const unsigned char*, std::size_t) {}
    // False when what was set could not be stored (files are written here).
    virtual bool closeKey(Key key) = 0;
};

// Memory for the strings that are built at run time. Tests replace it to
// fail a chosen allocation.
class Memory {
public:
    virtual ~Memory() = default;
    virtual char* allocate(std::size_t size) = 0;  // nullptr when there is none
    virtual void release(char* block) = 0;
};

class HeapMemory : public Memory {
public:
    char* allocate(std::size_t size) override;
    void release(char* block) override;
};

struct RegistrationInput {
    unsigned major_version = 0;  // Windows; 0.0 when the version could not be read
    unsigned minor_version = 0;
    std::string own_path;        // the registration program, for the Windows icon
    std::string converter_path;  // tapsmith, resolved against the current folder
};

// A value whose data is only known at run time.
enum class Built {
    None,
    IconString,     // own path + ",0"
    CommandString,  // "converter" -a "%L"
    Copied,         // the entry's `copied` text, made by whoever made the table
};

struct Value {
    enum Kind { String, Dword, Bytes } kind;
    const char* name;  // nullptr: the key's default value (or the whole file)
    const char* text;  // String; nullptr: the built string
    std::uint32_t number;
    const unsigned char* bytes;  // Bytes
    std::size_t size;
};

struct Entry {
    const char* path;
    int key_failure;     // result when the key cannot be created or stored
    Built built;         // a string built before the key is created
    int memory_failure;  // result when that string cannot be allocated
    Value values[3];
    int value_count;
    const char* copied = nullptr;  // Built::Copied: the text, copied in its turn
    bool user_only = false;        // the user's own choice, not for a system-wide install
};

// Writes `count` entries in order. Returns 0, or the failure code of the
// entry that failed; what was written before stays, no key stays open and
// no string stays allocated.
int registerEntries(const Entry* entries, std::size_t count, Registry& registry, Memory& memory,
                    std::uint32_t access, const RegistrationInput& input);

constexpr std::uint32_t kKeyWrite = 0x20006;    // KEY_WRITE
constexpr std::uint32_t kKeyWrite64 = 0x20106;  // KEY_WRITE | KEY_WOW64_64KEY

// Windows after 2000 (5.1 and later) takes the 64-bit view of the classes.
std::uint32_t accessMaskFor(unsigned major_version, unsigned minor_version);

// The Windows registry entries. Returns 0, or the code of the step that
// failed: 1 .dmp, 2 KR4TDump, 3 no memory for the icon string, 4 DefaultIcon,
// 5 shell, 6 convert, 7 no memory for the command string, 8 command.
int registerDumpType(Registry& registry, Memory& memory, const RegistrationInput& input);

// The outcome as the user sees it (a message box on Windows, a line on Linux).
struct Report {
    std::string text;
    const char* caption;
    std::uint32_t flags;  // MB_OK with MB_ICONINFORMATION or MB_ICONERROR
};
Report reportFor(int result);

}  // namespace tapsmith::shell
