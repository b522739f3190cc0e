#include "report.h"

#include <algorithm>
#include <cstdio>

namespace tapsmith::inspect {

namespace {

std::string format(const char* pattern, double a, double b = 0, double c = 0)
{
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

std::string kindOf(const Inspection& in)
{
    const TapeHeader& h = in.header;
    if (h.format == Format::Dump)
        return "KR4T dump, format version " + std::to_string(h.version);
    if (h.format == Format::Tap)
        return "TAP image, version " + std::to_string(h.version);
    return "unknown";
}

// PETSCII names: letters, digits and signs as they are, the rest as {$xx}.
std::string readableName(const std::string& name)
{
    std::string text;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x60 && c != '{') {
            text += static_cast<char>(c);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "{$%02x}", c);
            text += code;
        }
    }
    return text;
}

// One value printed by a printf pattern.
template <typename Value>
std::string printed(const char* pattern, Value value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string hex4(unsigned value) { return printed("$%04X", value); }

std::string copyText(const CopyCheck& c, const char* which, Machine machine)
{
    if (!c.found)
        return std::string(which) + " missing";
    std::string text = std::string(which) + format(" at %.2f s", c.at_seconds) + ", offset " +
                       std::to_string(c.offset) + ": ";
    if (c.good())
        text += "good";
    else
        text += std::string(c.countdown_ok ? "" : "countdown bad, ") + (c.checksum_ok ? "checksum good" : "checksum bad") +
                ", " + std::to_string(c.failed_bytes) + " byte(s) failed";
    if (romLoaderOf(machine).end_marker && !c.end_marker)
        text += ", no end marker";
    return text;
}

std::string blockText(const RomBlock& b, Machine machine)
{
    if (!b.known)
        return "not kept (too many blocks before it)";
    return copyText(b.copies[0], "first copy", machine) + "; " + copyText(b.copies[1], "repeat", machine);
}

const char kClassLetters[] = "SML";

// The class whose centre rounds to this bin, or ' '.
char classMark(const PulseClasses& classes, unsigned units)
{
    for (int i = 0; i < 3 && classes.found; ++i)
        if (static_cast<unsigned>(classes.centre[i] + 0.5) == units)
            return kClassLetters[i];
    return ' ';
}

// Whether `text` is UTF-8 throughout (file names need not be).
bool isUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2)
                return false;
        i += length;
    }
    return true;
}

std::string jsonString(const std::string& text)
{
    const bool utf8 = isUtf8(text);
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Text for an XML document: markup escaped, bytes that are no UTF-8 as '?'.
std::string xmlText(const std::string& text)
{
    const bool utf8 = isUtf8(text);
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += '?';
            else if (c >= 0x80 && !utf8)
                out += '?';
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

std::string number(double value) { return printed("%.3f", value); }

std::string jsonCopy(const CopyCheck& c)
{
    if (!c.found)
        return "null";
    return "{\"at_seconds\": " + number(c.at_seconds) + ", \"offset\": " + std::to_string(c.offset) +
           ", \"countdown_ok\": " + (c.countdown_ok ? "true" : "false") + ", \"checksum_ok\": " +
           (c.checksum_ok ? "true" : "false") + ", \"failed_bytes\": " + std::to_string(c.failed_bytes) +
           ", \"end_marker\": " + (c.end_marker ? "true" : "false") + "}";
}

std::string jsonBlock(const RomBlock& b)
{
    return "{\"bytes\": " + std::to_string(b.length) + ", \"recovered\": " + (b.recovered ? "true" : "false") +
           ", \"combined\": " + (b.combined ? "true" : "false") + ", \"machine_loads\": " +
           (b.machine_loads ? "true" : "false") + ", \"first\": " + jsonCopy(b.copies[0]) +
           ", \"repeat\": " + jsonCopy(b.copies[1]) + "}";
}

std::string crcText(const RomFile& f)
{
    const std::vector<std::uint8_t> contents = f.contents();
    return contents.empty() ? std::string() : printed("%08x", crc32(contents));
}

std::string machineText(const RomFile& f, Machine machine)
{
    return std::string(machineName(machine)) + (f.machineLoads() ? " loads it" : " does not load it");
}

}  // namespace

std::string textReport(const std::string& path, const Inspection& in, const std::vector<Extracted>& extracted)
{
    std::string out = path + "\n";
    for (const std::string& problem : in.problems)
        out += "  problem: " + problem + "\n";
    if (!in.readable())
        return out;
    const TapeHeader& h = in.header;
    const TapeStats& s = in.stats;
    out += "  " + kindOf(in) + ": " + machineName(h.machine) + ", " + videoName(h.video) + ", " +
           (h.half_wave ? "half waves" : "full waves") + "\n";
    out += format("  length %.3f s, ", static_cast<double>(s.total_cycles) / s.clock_hz) + std::to_string(s.pulse_count) +
           " pulses, " + std::to_string(s.long_pulses) + " longer than 255 TAP units\n";
    out += "  pauses of 0.1 s or more: " + std::to_string(s.pause_count);
    if (s.pause_count > 0)
        out += format(", the longest %.3f s at %.3f s", s.longest_pause.seconds, s.longest_pause.at_seconds);
    out += "\n";
    for (const Pause& p : s.pauses)
        out += format("    at %9.3f s: %.3f s\n", p.at_seconds, p.seconds);
    if (s.pauses.size() < s.pause_count)
        out += "    (and " + std::to_string(s.pause_count - s.pauses.size()) + " more)\n";
    if (h.format == Format::Dump)
        out += "  counter overflow runs: " + std::to_string(in.overflow_runs) + "\n";
    if (h.format == Format::Tap && h.version == 0)
        out += "  (version 0: a pulse too long for a byte has no length; each counts as 256 units)\n";

    // The histogram, one row a length that occurs.
    out += "\n  full waves by length in TAP units (8 cycles)";
    out += in.classes.found ? "; S, M, L: the ROM loader's short, medium and long pulses\n" : "\n";
    std::uint64_t tallest = 1;
    for (unsigned u = 1; u <= 255; ++u)
        tallest = std::max(tallest, s.histogram[u]);
    for (unsigned u = 1; u <= 255; ++u) {
        if (s.histogram[u] == 0)
            continue;
        const auto width = static_cast<std::size_t>((s.histogram[u] * 50 + tallest - 1) / tallest);
        char row[40];
        std::snprintf(row, sizeof row, "  %3u $%02X %c ", u, u, classMark(in.classes, u));
        out += row + std::string(width, '#') + " " + std::to_string(s.histogram[u]) + "\n";
    }
    if (s.histogram[256] != 0)
        out += "  longer than 255: " + std::to_string(s.histogram[256]) + "\n";

    if (in.classes.found)
        out += format("  classes: short %.1f, medium %.1f, long %.1f units\n", in.classes.centre[0],
                      in.classes.centre[1], in.classes.centre[2]);
    else
        out += "  no ROM-loader pulses found\n";
    const Spikes& sp = in.spikes;
    if (sp.count == 0) {
        out += "  spikes: none below the short pulses\n";
    } else {
        out += "  spikes: " + std::to_string(sp.count) + " pulses below the short ones, the longest " +
               std::to_string(sp.longest_units) + " units";
        if (sp.clear_gap && h.format == Format::Dump) {
            char t[16];
            std::snprintf(t, sizeof t, "%04X", static_cast<unsigned>(sp.threshold_ticks));
            out += "; a clear gap follows: tapsmith -t " + std::string(t) + (h.half_wave ? " -f" : "") +
                   " drops them";
        } else if (!sp.clear_gap) {
            out += "; no clear gap parts them from the real pulses";
        }
        out += "\n";
    }

    out += "\n  ROM-loader files: " + std::to_string(in.files.size()) + " (" + machineRule(h.machine) + ")\n";
    int n = 0;
    for (std::size_t i = 0; i < in.files.size(); ++i) {
        const RomFile& f = in.files[i];
        out += "  " + std::to_string(++n) + ". " + f.typeName();
        if (f.has_header)
            out += " \"" + readableName(f.name) + "\"";
        if (f.program())
            out += " " + hex4(f.start) + "-" + hex4(f.end);
        if (f.type == 4 && f.loads())
            out += ", " + std::to_string(f.contents().size()) + " bytes of data";
        out += ": " + std::string(f.verdict());
        if (f.type != 0)
            out += "; the " + machineText(f, h.machine);
        out += "\n";
        if (f.has_header)
            out += "     header: " + blockText(f.header, h.machine) + "\n";
        if (f.program() && f.data.empty())
            out += "     data: missing\n";
        for (std::size_t b = 0; b < f.data.size(); ++b)
            out += "     data" + (f.data.size() > 1 ? " block " + std::to_string(b + 1) : std::string()) + " (" +
                   std::to_string(f.data[b].length) + " bytes): " + blockText(f.data[b], h.machine) + "\n";
        const std::string crc = crcText(f);
        if (!crc.empty())
            out += "     CRC-32 " + crc + "\n";
        if (i < extracted.size() && !extracted[i].text.empty())
            out += "     " + extracted[i].text + "\n";
    }
    out += "  pulses in no ROM-loader block: " + std::to_string(in.other_pulses) + "\n";
    return out;
}

std::string jsonReport(const std::string& path, const Inspection& in, const std::vector<Extracted>& extracted)
{
    std::string out = "{\"file\": " + jsonString(path) + ", \"status\": " + std::to_string(in.status()) +
                      ", \"problems\": [";
    for (std::size_t i = 0; i < in.problems.size(); ++i)
        out += (i ? ", " : "") + jsonString(in.problems[i]);
    out += "]";
    if (!in.readable())
        return out + "}";
    const TapeHeader& h = in.header;
    const TapeStats& s = in.stats;
    out += std::string(", \"format\": ") + (h.format == Format::Dump ? "\"dump\"" : "\"tap\"") +
           ", \"version\": " + std::to_string(h.version) + ", \"machine\": " + jsonString(machineName(h.machine)) +
           ", \"video\": " + jsonString(videoName(h.video)) + ", \"half_waves\": " + (h.half_wave ? "true" : "false") +
           ", \"seconds\": " + number(static_cast<double>(s.total_cycles) / s.clock_hz) +
           ", \"pulses\": " + std::to_string(s.pulse_count) + ", \"long_pulses\": " + std::to_string(s.long_pulses) +
           ", \"pauses\": {\"count\": " + std::to_string(s.pause_count) + ", \"longest\": " +
           number(s.longest_pause.seconds) + ", \"at\": [";
    for (std::size_t i = 0; i < s.pauses.size(); ++i)
        out += (i ? ", " : "") + std::string("{\"at_seconds\": ") + number(s.pauses[i].at_seconds) +
               ", \"seconds\": " + number(s.pauses[i].seconds) + "}";
    out += "]}";
    if (h.format == Format::Dump)
        out += ", \"overflow_runs\": " + std::to_string(in.overflow_runs);
    out += ", \"histogram\": {";
    bool first = true;
    for (unsigned u = 1; u <= 256; ++u)
        if (s.histogram[u] != 0) {
            out += (first ? "\"" : ", \"") + (u == 256 ? std::string("longer") : std::to_string(u)) +
                   "\": " + std::to_string(s.histogram[u]);
            first = false;
        }
    out += "}, \"classes\": ";
    out += in.classes.found ? "{\"short\": " + number(in.classes.centre[0]) + ", \"medium\": " +
                                  number(in.classes.centre[1]) + ", \"long\": " + number(in.classes.centre[2]) + "}"
                            : "null";
    out += ", \"spikes\": {\"count\": " + std::to_string(in.spikes.count) + ", \"longest_units\": " +
           std::to_string(in.spikes.longest_units) + ", \"clear_gap\": " + (in.spikes.clear_gap ? "true" : "false");
    if (in.spikes.clear_gap && h.format == Format::Dump) {
        char t[16];
        std::snprintf(t, sizeof t, "\"%04X\"", static_cast<unsigned>(in.spikes.threshold_ticks));
        out += std::string(", \"threshold\": ") + t;
    }
    out += "}, \"files\": [";
    for (std::size_t i = 0; i < in.files.size(); ++i) {
        const RomFile& f = in.files[i];
        out += std::string(i ? ", " : "") + "{\"type\": " + jsonString(f.typeName());
        if (f.has_header)
            out += ", \"name\": " + jsonString(readableName(f.name));
        if (f.program())
            out += ", \"start\": " + std::to_string(f.start) + ", \"end\": " + std::to_string(f.end);
        out += ", \"verdict\": " + jsonString(f.verdict()) + ", \"loads\": " + (f.loads() ? "true" : "false") +
               ", \"machine_loads\": " + (f.machineLoads() ? "true" : "false");
        const std::string crc = crcText(f);
        if (!crc.empty())
            out += ", \"bytes\": " + std::to_string(f.contents().size()) + ", \"crc32\": \"" + crc + "\"";
        if (i < extracted.size() && !extracted[i].path.empty())
            out += ", \"extracted\": " + jsonString(extracted[i].path);
        if (i < extracted.size() && !extracted[i].text.empty())
            out += ", \"extract\": " + jsonString(extracted[i].text);
        out += ", \"header\": " + (f.has_header ? jsonBlock(f.header) : std::string("null")) + ", \"data\": [";
        for (std::size_t b = 0; b < f.data.size(); ++b)
            out += (b ? ", " : "") + jsonBlock(f.data[b]);
        out += "]}";
    }
    out += "], \"other_pulses\": " + std::to_string(in.other_pulses) + "}";
    return out;
}

// Bars of full waves by length, 3 pixels a TAP unit, the ROM loader's
// classes marked and labelled.
std::string svgHistogram(const std::string& path, const Inspection& in)
{
    const int left = 70, top = 50, plot_w = 765, plot_h = 260, width = left + plot_w + 30, height = top + plot_h + 60;
    const TapeStats& s = in.stats;
    std::uint64_t tallest = 1;
    for (unsigned u = 1; u <= 255; ++u)
        tallest = std::max(tallest, s.histogram[u]);
    std::string title = path;
    if (in.readable())
        title += std::string(" \xe2\x80\x94 ") + machineName(in.header.machine) + ", " + videoName(in.header.video);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                      std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                      std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    out += "<title>" + xmlText(title) + "</title>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out += "<text x=\"" + std::to_string(width / 2) + "\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">" +
           xmlText(title) + "</text>\n";
    for (unsigned u = 1; u <= 255; ++u) {
        if (s.histogram[u] == 0)
            continue;
        const double h = static_cast<double>(s.histogram[u]) / static_cast<double>(tallest) * plot_h;
        out += "<rect x=\"" + std::to_string(left + static_cast<int>(u - 1) * 3) + "\" y=\"" +
               number(top + plot_h - h) + "\" width=\"3\" height=\"" + number(h) + "\" fill=\"#3465a4\"/>\n";
    }
    for (int i = 0; in.classes.found && i < 3; ++i) {
        const double x = left + (in.classes.centre[i] - 1) * 3 + 1.5;
        out += "<line x1=\"" + number(x) + "\" y1=\"" + std::to_string(top) + "\" x2=\"" + number(x) + "\" y2=\"" +
               std::to_string(top + plot_h) + "\" stroke=\"#cc0000\" stroke-dasharray=\"4 3\"/>\n";
        out += "<text x=\"" + number(x) + "\" y=\"" + std::to_string(top - 6) + "\" text-anchor=\"middle\" fill=\"#cc0000\">" +
               std::string(1, kClassLetters[i]) + format(" %.1f", in.classes.centre[i]) + "</text>\n";
    }
    // Axes, with ticks every 16 units and at the tallest bar.
    out += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(top + plot_h) + "\" x2=\"" +
           std::to_string(left + plot_w) + "\" y2=\"" + std::to_string(top + plot_h) + "\" stroke=\"black\"/>\n";
    out += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(top) + "\" x2=\"" + std::to_string(left) +
           "\" y2=\"" + std::to_string(top + plot_h) + "\" stroke=\"black\"/>\n";
    for (unsigned u = 16; u <= 255; u += 16) {
        const int x = left + static_cast<int>(u - 1) * 3 + 1;
        out += "<line x1=\"" + std::to_string(x) + "\" y1=\"" + std::to_string(top + plot_h) + "\" x2=\"" +
               std::to_string(x) + "\" y2=\"" + std::to_string(top + plot_h + 5) + "\" stroke=\"black\"/>\n";
        out += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(top + plot_h + 18) +
               "\" text-anchor=\"middle\">" + std::to_string(u) + "</text>\n";
    }
    out += "<text x=\"" + std::to_string(left - 6) + "\" y=\"" + std::to_string(top + 4) + "\" text-anchor=\"end\">" +
           std::to_string(tallest) + "</text>\n";
    out += "<text x=\"" + std::to_string(left - 6) + "\" y=\"" + std::to_string(top + plot_h) +
           "\" text-anchor=\"end\">0</text>\n";
    out += "<text x=\"" + std::to_string(left + plot_w / 2) + "\" y=\"" + std::to_string(top + plot_h + 40) +
           "\" text-anchor=\"middle\">full waves by length, in TAP units of 8 CPU cycles</text>\n";
    out += "<text transform=\"translate(20 " + std::to_string(top + plot_h / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">number of waves</text>\n";
    return out + "</svg>\n";
}

}  // namespace tapsmith::inspect
