// The texts of the freedesktop registration: the shared-mime-info package,
// the desktop entry and the merge into a mimeapps.list. Plain strings in,
// plain strings out.
#pragma once

#include <string>

namespace tapsmith::shell {

inline constexpr char kMimeType[] = "application/x-kr4t-dump";
inline constexpr char kDesktopFile[] = "tapsmith-convert.desktop";

// The type of KR4T dumps. Debian's own database gives *.dmp to packet
// captures at the default weight 50; a higher glob weight and the dump's
// 12-byte signature win it for us.
inline constexpr char kMimePackage[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "  <mime-type type=\"application/x-kr4t-dump\">\n"
    "    <comment>KR4T tape</comment>\n"
    "    <icon name=\"application-x-kr4t-dump\"/>\n"
    "    <magic priority=\"80\">\n"
    "      <match type=\"string\" offset=\"0\" value=\"KR4T-TAP-RAW\"/>\n"
    "    </magic>\n"
    "    <glob pattern=\"*.dmp\" weight=\"60\"/>\n"
    "  </mime-type>\n"
    "</mime-info>\n";

// `path` as one quoted argument of an Exec line: the desktop entry's quoting
// and then its string escapes, so that any path comes back unchanged.
std::string desktopExecArgument(const std::string& path);

// The "Convert to TAP format" entry running `converter -a <file>`.
std::string desktopEntryFor(const std::string& converter);

// `content` (a mimeapps.list) with `key=value` set in [group]; every other
// line is kept as it was.
std::string mergeIniValue(const std::string& content, const std::string& group, const std::string& key,
                          const std::string& value);

// The value of `key` in [group] of `content`, or "" when it has none.
std::string iniValue(const std::string& content, const std::string& group, const std::string& key);

// A mimeapps.list value is a list of desktop entries, each ended by ";",
// the first that exists preferred. `item` is one such entry with its ";".
// The list with `item` first and the others after it in their order:
std::string listWithFirst(const std::string& list, const std::string& item);
// The list without `item`:
std::string listWithout(const std::string& list, const std::string& item);

// `content` with `item` taken out of the list of `key` in [group]. A key
// left with an empty list goes, and so does a group left with no key by
// that (with the blank line before it); every other line is kept.
std::string removeFromIniList(const std::string& content, const std::string& group, const std::string& key,
                              const std::string& item);

}  // namespace tapsmith::shell
