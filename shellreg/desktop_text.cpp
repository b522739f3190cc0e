#include "desktop_text.h"

#include <sstream>
#include <vector>

namespace tapsmith::shell {

std::string desktopExecArgument(const std::string& path)
{
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';  // reserved inside a quoted argument
        if (c == '%')
            quoted += '%';   // %% is a literal percent sign
        quoted += c;
    }
    quoted += '"';
    // The string escapes apply before the quoting is read.
    std::string escaped;
    for (char c : quoted) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string desktopEntryFor(const std::string& converter)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Convert to TAP format\n"
           "Comment=Convert a KR4T tape dump into a TAP image beside it\n"
           "Icon=application-x-kr4t-dump\n"
           "Exec=" + desktopExecArgument(converter) + " -a %f\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "MimeType=application/x-kr4t-dump;\n";
}

std::string mergeIniValue(const std::string& content, const std::string& group, const std::string& key,
                          const std::string& value)
{
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);

    const std::string header = "[" + group + "]";
    const std::string setting = key + "=" + value;
    std::size_t group_at = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == header) {
            group_at = i;
            break;
        }
    if (group_at == lines.size()) {
        if (!lines.empty() && !lines.back().empty())
            lines.emplace_back();
        lines.push_back(header);
        lines.push_back(setting);
    } else {
        std::size_t end = group_at + 1;
        bool replaced = false;
        for (; end < lines.size() && (lines[end].empty() || lines[end][0] != '['); ++end)
            if (lines[end].compare(0, key.size() + 1, key + "=") == 0) {
                lines[end] = setting;
                replaced = true;
            }
        if (!replaced) {
            std::size_t at = end;
            while (at > group_at + 1 && lines[at - 1].empty())
                --at;  // before the blank lines that end the group
            lines.insert(lines.begin() + static_cast<long>(at), setting);
        }
    }
    std::string merged;
    for (const std::string& line : lines)
        merged += line + "\n";
    return merged;
}

}  // namespace tapsmith::shell
