#include "freedesktop.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "cassette_png.h"
#include "desktop_text.h"

extern char** environ;

namespace tapsmith::shell {

namespace {

struct PendingFile {
    std::string path;
    std::string temporary;
    int fd;
    std::string content;
};

bool makeFolders(const std::string& folder)
{
    std::string partial;
    for (std::size_t at = 0; at <= folder.size(); ++at) {
        if (at == folder.size() || (folder[at] == '/' && at > 0)) {
            partial = folder.substr(0, at);
            struct stat info;
            if (stat(partial.c_str(), &info) == 0) {
                if (!S_ISDIR(info.st_mode))
                    return false;
            } else if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

std::string readWhole(const std::string& path)
{
    std::string content;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
            content.append(chunk, n);
        std::fclose(file);
    }
    return content;
}

bool isExecutableFile(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string currentFolder()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

std::string absolute(const std::string& path) { return path[0] == '/' ? path : currentFolder() + "/" + path; }

// The first `program` on PATH, or "".
std::string findOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + program;
        if (isExecutableFile(candidate))
            return absolute(candidate);
        start = end + 1;
    }
    return "";
}

// Runs a tool with its arguments, no shell, its output discarded. True when
// it exits with 0.
bool runQuietly(const std::string& program, const std::string& argument)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// "Group/key" as its two parts; the key (a type) may hold a slash itself.
std::pair<std::string, std::string> splitSetting(const std::string& setting)
{
    const std::size_t slash = setting.find('/');
    return {setting.substr(0, slash), setting.substr(slash + 1)};
}

constexpr Value str(const char* name, const char* text) { return {Value::String, name, text, 0, nullptr, 0}; }
Value png(const unsigned char* bytes, std::size_t size) { return {Value::Bytes, nullptr, nullptr, 0, bytes, size}; }

// The files, in the order they are written; the desktop entry's text is
// made first, since its Exec line names the converter.
std::vector<Entry> freedesktopEntries(const std::string& desktop_entry)
{
    Entry desktop = {"applications/tapsmith-convert.desktop", 8, Built::Copied, 7, {str(nullptr, nullptr)}, 1};
    desktop.copied = desktop_entry.c_str();
    // The default action, and the type among the entry's associations.
    Entry default_action = {"applications/mimeapps.list", 5, Built::None, 0,
                            {str("Default Applications/application/x-kr4t-dump", "tapsmith-convert.desktop;"),
                             str("Added Associations/application/x-kr4t-dump", "tapsmith-convert.desktop;")},
                            2};
    default_action.user_only = true;
    return {
        {"mime/packages/tapsmith-kr4t.xml", 1, Built::None, 0, {str(nullptr, kMimePackage)}, 1},
        {"icons/hicolor/16x16/mimetypes/application-x-kr4t-dump.png", 4, Built::None, 0,
         {png(kCassettePng16, kCassettePng16Size)}, 1},
        {"icons/hicolor/32x32/mimetypes/application-x-kr4t-dump.png", 4, Built::None, 0,
         {png(kCassettePng32, kCassettePng32Size)}, 1},
        {"icons/hicolor/48x48/mimetypes/application-x-kr4t-dump.png", 4, Built::None, 0,
         {png(kCassettePng48, kCassettePng48Size)}, 1},
        desktop,
        default_action,
    };
}

}  // namespace

bool FreedesktopRegistry::createKey(const char* path, std::uint32_t, Key& key)
{
    const std::string full = data_home_ + "/" + path;
    const std::string folder = full.substr(0, full.rfind('/'));
    struct stat info;
    if (!makeFolders(folder) || (stat(full.c_str(), &info) == 0 && !S_ISREG(info.st_mode)))
        return false;
    // The temporary file is made now, so that a folder that refuses it
    // fails this step rather than a later one.
    auto file = std::make_unique<PendingFile>();
    file->path = full;
    file->temporary = folder + "/.tapsmith-" + std::to_string(getpid()) + ".tmp";
    file->fd = open(file->temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file->fd < 0)
        return false;
    file->content = readWhole(full);
    key = file.release();
    return true;
}

void FreedesktopRegistry::setString(Key key, const char* name, const char* data, std::uint32_t size)
{
    auto* file = static_cast<PendingFile*>(key);
    if (name == nullptr) {
        file->content.assign(data, size - 1);  // a file holds no terminator
        return;
    }
    const auto [group, ini_key] = splitSetting(name);
    const std::string list = listWithFirst(iniValue(file->content, group, ini_key), data);
    file->content = mergeIniValue(file->content, group, ini_key, list);
}

void FreedesktopRegistry::setBytes(Key key, const unsigned char* data, std::size_t size)
{
    static_cast<PendingFile*>(key)->content.assign(reinterpret_cast<const char*>(data), size);
}

bool FreedesktopRegistry::closeKey(Key key)
{
    std::unique_ptr<PendingFile> file(static_cast<PendingFile*>(key));
    const std::string& content = file->content;
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = write(file->fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    const bool closed = close(file->fd) == 0;
    if (written != content.size() || !closed || rename(file->temporary.c_str(), file->path.c_str()) != 0) {
        unlink(file->temporary.c_str());
        return false;
    }
    return true;
}

int writeDesktopFiles(const std::string& data_folder, Memory& memory, const RegistrationInput& input,
                      bool with_default_action)
{
    if (data_folder.empty())
        return 1;
    FreedesktopRegistry registry(data_folder);
    const std::string desktop_entry = desktopEntryFor(input.converter_path);
    std::vector<Entry> entries = freedesktopEntries(desktop_entry);
    if (!with_default_action)
        entries.erase(std::remove_if(entries.begin(), entries.end(), [](const Entry& e) { return e.user_only; }),
                      entries.end());
    return registerEntries(entries.data(), entries.size(), registry, memory, 0, input);
}

namespace {

bool isFolder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The caches of the data folder, refreshed where the tools are installed
// (and the folders are there, which an uninstall may not find): 0, or 9
// when update-mime-database failed, 10 update-desktop-database. The caches
// stay, as the freedesktop tools' own uninstalls leave them: current.
int refreshCaches(const std::string& data_home)
{
    const std::string mime_tool = findOnPath("update-mime-database");
    if (!mime_tool.empty() && isFolder(data_home + "/mime") && !runQuietly(mime_tool, data_home + "/mime"))
        return 9;
    const std::string desktop_tool = findOnPath("update-desktop-database");
    if (!desktop_tool.empty() && isFolder(data_home + "/applications") &&
        !runQuietly(desktop_tool, data_home + "/applications"))
        return 10;
    return 0;
}

// Takes out what one entry of the table wrote: a whole file goes, a named
// value leaves its list (and a list file left empty goes). Nothing there is
// nothing to take out. False when something of ours could not be removed.
bool removeEntry(const std::string& data_home, const Entry& entry)
{
    const std::string path = data_home + "/" + entry.path;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    if (entry.values[0].name == nullptr)
        return unlink(path.c_str()) == 0;
    if (!S_ISREG(info.st_mode))
        return false;
    const std::string before = readWhole(path);
    std::string after = before;
    for (int i = 0; i < entry.value_count; ++i) {
        const auto [group, key] = splitSetting(entry.values[i].name);
        after = removeFromIniList(after, group, key, entry.values[i].text);
    }
    if (after == before)
        return true;
    if (after.find_first_not_of("\n") == std::string::npos)
        return unlink(path.c_str()) == 0;
    FreedesktopRegistry registry(data_home);
    Registry::Key key = nullptr;
    if (!registry.createKey(entry.path, 0, key))
        return false;
    registry.setBytes(key, reinterpret_cast<const unsigned char*>(after.data()), after.size());
    return registry.closeKey(key);
}

}  // namespace

int registerForDesktop(const std::string& data_home, Memory& memory, const RegistrationInput& input)
{
    const int result = writeDesktopFiles(data_home, memory, input, true);
    return result != 0 ? result : refreshCaches(data_home);
}

int unregisterFromDesktop(const std::string& data_home)
{
    if (data_home.empty())
        return 1;
    // The same table as the registration, so that exactly its files and
    // values go; the desktop entry's text plays no part here.
    const std::string no_text;
    for (const Entry& entry : freedesktopEntries(no_text))
        if (!removeEntry(data_home, entry))
            return entry.key_failure;
    return refreshCaches(data_home);
}

std::string uninstallReportFor(int result)
{
    if (result == 0)
        return "KR4T Shell Extension was properly uninstalled!";
    return "KR4T Shell Extension was not properly uninstalled. Error: " + std::to_string(result);
}

std::string userDataHome()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')  // a relative one is to be ignored
        return xdg;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/share";
    return "";
}

std::string resolveConverter()
{
    const std::string here = currentFolder() + "/tapsmith";
    if (isExecutableFile(here))
        return here;
    const std::string found = findOnPath("tapsmith");
    return found.empty() ? here : found;
}

}  // namespace tapsmith::shell
