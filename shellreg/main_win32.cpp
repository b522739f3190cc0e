// tapsmith-shell: registers the .dmp file type for the Windows shell and
// reports the outcome in one message box. No window, no options.
#include <windows.h>

#include <cstring>

#include "registration.h"

namespace {

class Win32Registry : public tapsmith::shell::Registry {
public:
    bool createKey(const char* path, std::uint32_t access, Key& key) override
    {
        HKEY handle = nullptr;
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, access, nullptr, &handle, nullptr) !=
            ERROR_SUCCESS)
            return false;
        key = handle;
        return true;
    }
    void setString(Key key, const char* name, const char* data, std::uint32_t size) override
    {
        RegSetValueExA(static_cast<HKEY>(key), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), size);
    }
    void setDword(Key key, const char* name, std::uint32_t data) override
    {
        const DWORD value = data;
        RegSetValueExA(static_cast<HKEY>(key), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
    }
    bool closeKey(Key key) override
    {
        RegCloseKey(static_cast<HKEY>(key));  // its result is not examined
        return true;
    }
};

tapsmith::shell::RegistrationInput readSystem()
{
    tapsmith::shell::RegistrationInput input;
    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;  // 148
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExA(&version);  // a failure leaves 0.0
#pragma GCC diagnostic pop
    input.major_version = version.dwMajorVersion;
    input.minor_version = version.dwMinorVersion;

    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    input.own_path = path;
    char converter[MAX_PATH] = "";
    GetFullPathNameA("tapsmith.exe", MAX_PATH, converter, nullptr);  // need not exist
    input.converter_path = converter;
    return input;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    static_assert(sizeof(OSVERSIONINFOA) == 148, "the version structure Windows expects");
    Win32Registry registry;
    tapsmith::shell::HeapMemory memory;
    const int result = tapsmith::shell::registerDumpType(registry, memory, readSystem());
    const tapsmith::shell::Report report = tapsmith::shell::reportFor(result);
    MessageBoxA(nullptr, report.text.c_str(), report.caption, report.flags);
    return 0;
}
