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

namespace {

std::vector<std::string> linesOf(const std::string& content)
{
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

bool isGroupHeader(const std::string& line) { return !line.empty() && line[0] == '['; }

// The line of `key` in [group], or lines.size().
std::size_t findKey(const std::vector<std::string>& lines, const std::string& group, const std::string& key)
{
    const std::string header = "[" + group + "]";
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (isGroupHeader(lines[i]))
            inside = lines[i] == header;
        else if (inside && lines[i].compare(0, key.size() + 1, key + "=") == 0)
            return i;
    }
    return lines.size();
}

std::vector<std::string> itemsOf(const std::string& list)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            items.push_back(list.substr(start, end - start) + ";");
        start = end + 1;
    }
    return items;
}

}  // namespace

std::string iniValue(const std::string& content, const std::string& group, const std::string& key)
{
    const std::vector<std::string> lines = linesOf(content);
    const std::size_t at = findKey(lines, group, key);
    return at == lines.size() ? std::string() : lines[at].substr(key.size() + 1);
}

std::string listWithFirst(const std::string& list, const std::string& item)
{
    return item + listWithout(list, item);
}

std::string listWithout(const std::string& list, const std::string& item)
{
    std::string rest;
    for (const std::string& other : itemsOf(list))
        if (other != item)
            rest += other;
    return rest;
}

std::string removeFromIniList(const std::string& content, const std::string& group, const std::string& key,
                              const std::string& item)
{
    std::vector<std::string> lines = linesOf(content);
    const std::size_t at = findKey(lines, group, key);
    if (at == lines.size())
        return content;
    const std::string list = lines[at].substr(key.size() + 1);
    const std::string rest = listWithout(list, item);
    if (rest == listWithout(list, std::string()))
        return content;  // `item` is not in it: nothing to take out
    if (!rest.empty()) {
        lines[at] = key + "=" + rest;
        return joined(lines);
    }
    lines.erase(lines.begin() + static_cast<long>(at));
    std::size_t header = at;
    while (!isGroupHeader(lines[header - 1]))
        --header;
    --header;
    std::size_t end = header + 1;
    for (; end < lines.size() && !isGroupHeader(lines[end]); ++end)
        if (!lines[end].empty())
            return joined(lines);  // a key is left in the group
    lines.erase(lines.begin() + static_cast<long>(header), lines.begin() + static_cast<long>(end));
    if (header == lines.size())  // it was the last group: the blank lines before it end the file now
        while (!lines.empty() && lines.back().empty())
            lines.pop_back();
    return joined(lines);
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
