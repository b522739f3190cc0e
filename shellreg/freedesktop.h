// The .dmp type on Linux desktops: what the registry does on Windows, done
// with the freedesktop conventions in the user's data folder.
#pragma once

#include <string>

#include "registration.h"

namespace tapsmith::shell {

// Files under a data folder ($XDG_DATA_HOME). A key is a file, written
// whole under a temporary name and moved into place when it is closed; a
// named string ("Group/key") is a desktop entry put first in that key's
// list among the file's existing lines (a mimeapps.list), so that the
// entries the user had stay behind it.
class FreedesktopRegistry : public Registry {
public:
    explicit FreedesktopRegistry(std::string data_home) : data_home_(std::move(data_home)) {}
    bool createKey(const char* path, std::uint32_t access, Key& key) override;
    void setString(Key key, const char* name, const char* data, std::uint32_t size) override;
    void setBytes(Key key, const unsigned char* data, std::size_t size) override;
    bool closeKey(Key key) override;

private:
    std::string data_home_;
};

// Writes the type (with its glob and magic), its icons, the desktop entry
// and the default action, then refreshes the caches where the tools exist.
// Returns 0, or the code of the step that failed, numbered as on Windows:
// 1 the type, 4 the icons, 5 the default action, 7 no memory for the
// command, 8 the desktop entry (the command); 9 update-mime-database failed,
// 10 update-desktop-database failed.
int registerForDesktop(const std::string& data_home, Memory& memory, const RegistrationInput& input);

// Takes out what registerForDesktop wrote: its files, and its entry from
// the lists of mimeapps.list (a list left empty goes, and a file left empty);
// every other file and line stays. Then refreshes the caches. Returns 0, or
// the code of the step that failed, numbered as for the registration.
int unregisterFromDesktop(const std::string& data_home);

// The outcome of unregisterFromDesktop as the line the user sees.
std::string uninstallReportFor(int result);

// Writes the files alone into `data_folder` (for a package: the type, the
// icons and the entry, without the user's default action), no caches.
int writeDesktopFiles(const std::string& data_folder, Memory& memory, const RegistrationInput& input,
                      bool with_default_action);

// $XDG_DATA_HOME, else ~/.local/share; empty when neither can be known.
std::string userDataHome();

// tapsmith in the current folder, else the first on PATH, else (as on
// Windows) the one the current folder would hold. Always absolute.
std::string resolveConverter();

}  // namespace tapsmith::shell
