// Registers the .dmp file type with the Windows shell: its class, its icon
// and the "Convert to TAP format" command that runs tapsmith on a dump.
// The logic walks a table over a small registry interface, so that tests on
// any system can watch every write and fail any step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tapsmith::shell {

// The registry as registration needs it: keys under HKEY_CLASSES_ROOT.
class Registry {
public:
    using Key = void*;
    virtual ~Registry() = default;
    // Creates the key or opens an existing one; false on failure.
    virtual bool createKey(const char* path, std::uint32_t access, Key& key) = 0;
    // `name` nullptr is the key's default value; `size` is the stored length
    // in bytes, the terminating zero included. Results are not examined.
    virtual void setString(Key key, const char* name, const char* data, std::uint32_t size) = 0;
    virtual void setDword(Key key, const char* name, std::uint32_t data) = 0;
    virtual void closeKey(Key key) = 0;
};

// Memory for the two strings that are built at run time. Tests replace it to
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

constexpr std::uint32_t kKeyWrite = 0x20006;          // KEY_WRITE
constexpr std::uint32_t kKeyWrite64 = 0x20106;        // KEY_WRITE | KEY_WOW64_64KEY

// Windows after XP (5.1 and later) takes the 64-bit view of the classes.
std::uint32_t accessMaskFor(unsigned major_version, unsigned minor_version);

struct RegistrationInput {
    unsigned major_version = 0;  // 0.0 when the version could not be read
    unsigned minor_version = 0;
    std::string own_path;        // the registration program, for the icon
    std::string converter_path;  // tapsmith.exe resolved against the current folder
};

// Writes every value of the file type in order. Returns 0, or the code of
// the step that failed: 1 .dmp, 2 KR4TDump, 3 no memory for the icon string,
// 4 DefaultIcon, 5 shell, 6 convert, 7 no memory for the command string,
// 8 command. What was written before a failure stays; no key stays open.
int registerDumpType(Registry& registry, Memory& memory, const RegistrationInput& input);

// The message box that reports a result.
struct Report {
    std::string text;
    const char* caption;
    std::uint32_t flags;  // MB_OK with MB_ICONINFORMATION or MB_ICONERROR
};
Report reportFor(int result);

}  // namespace tapsmith::shell
