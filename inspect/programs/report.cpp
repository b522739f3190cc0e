#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "turbo_report.h"

namespace tapsmith::inspect {

namespace {

std::string format(const char* pattern, double a, double b = 0, double c = 0)
{
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b, c);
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

// "1 file", "3 files".
std::string counted(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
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

bool isFile(const RomFile& f) { return f.type != 5; }
// Recovered, and the machine loads it from this input.
bool fileGood(const Inspection& in, const RomFile& f)
{
    return f.recovered() && f.machineLoads() && in.emulatorsLoad();
}

// The state of one copy: "good", or what is wrong with it. The data bytes
// and the checksum byte are counted apart.
std::string copyState(const CopyCheck& c, std::size_t length, Machine machine)
{
    std::vector<std::string> parts;
    if (c.good()) {
        parts.push_back("good");
    } else {
        if (!c.countdown_ok)
            parts.push_back("countdown bad");
        if (c.failedData() != 0)
            parts.push_back(std::to_string(c.failedData()) + " of " + std::to_string(length) + " data bytes failed");
        if (!c.checksum_read)
            parts.push_back("checksum byte failed");
        else if (c.failed_bytes == 0 && !c.checksum_ok)
            parts.push_back("checksum does not agree");
    }
    if (romLoaderOf(machine).end_marker && !c.end_marker)
        parts.push_back("no end marker");
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

// A copy's time is where its pilot tone begins, its offset where its first
// byte's marker begins: each is labelled so.
std::string copyLine(const CopyCheck& c, const char* which, std::size_t length, Machine machine)
{
    std::string label = std::string("       ") + which + ":";
    label.resize(19, ' ');  // both copies' lines alike
    if (!c.found)
        return label + "missing\n";
    return label + "pilot at " + timeText(c.at_seconds) + ", first byte at offset " +
           std::to_string(c.offset) + ": " + copyState(c, length, machine) + "\n";
}

std::string blockLines(const char* what, const RomBlock& b, Machine machine)
{
    std::string out = std::string("     ") + what + ": " + counted(b.length, "byte", "bytes") + " and a checksum byte";
    if (!b.known)
        return out + ", not kept (too many blocks before it)\n";
    out += "\n";
    out += copyLine(b.copies[0], "first copy", b.length, machine);
    out += copyLine(b.copies[1], "repeat", b.length, machine);
    return out;
}

// Whether the machine loads the file, in the one sense the reports use.
std::string loadsText(const Inspection& in, const RomFile& f)
{
    const std::string machine = machineName(in.header.machine);
    if (!in.emulatorsLoad())
        return "the " + machine + " does not load it from a version 2 image";
    if (!f.machineLoads())
        return "the " + machine + " does not load it";
    // The TED KERNAL compares no checksum after the repeat.
    return "the " + machine + (f.recovered() ? " loads it" : " loads it with wrong bytes");
}

// `place`: the file's place on the tape, among the turbo files too.
std::string fileLine(const Inspection& in, std::size_t i, std::size_t place)
{
    const RomFile& f = in.files[i];
    std::string out = "  " + std::to_string(place) + ". " + f.typeName();
    if (f.has_header && f.type != 5)
        out += " \"" + readableName(f.name) + "\"";
    if (f.program())
        out += " " + hex4(f.start) + "-" + hex4(f.end);
    if (f.type == 4 && f.recovered())
        out += ", " + counted(f.contents().size(), "byte", "bytes") + " of data";
    if (f.type == 0 && !f.data.empty())
        out += " (" + counted(f.data[0].length, "byte", "bytes") + ")";
    out += ": " + std::string(f.verdict());
    if (isFile(f))
        out += "; " + loadsText(in, f);
    return out + "\n";
}

std::string offsetsText(const std::vector<std::size_t>& offsets)
{
    std::string text;
    for (std::size_t i = 0; i < offsets.size(); ++i)
        text += (i ? ", " : "") + std::to_string(offsets[i]);
    return text;
}

std::string fileDetail(const Inspection& in, std::size_t i, const ReportOptions& options)
{
    const RomFile& f = in.files[i];
    const Machine machine = in.header.machine;
    std::string out;
    if (f.has_header)
        out += blockLines("header", f.header, machine);
    if ((f.program() || f.type == 4) && f.data.empty())
        out += "     data: missing\n";
    for (std::size_t b = 0; b < f.data.size(); ++b) {
        const std::string what = f.data.size() > 1 ? "data block " + std::to_string(b + 1) : std::string("data");
        out += blockLines(what.c_str(), f.data[b], machine);
    }
    const std::vector<std::uint8_t> contents = f.contents();
    if (!contents.empty())
        out += "     CRC-32 " + printed("%08x", crc32(contents)) + "\n";
    if (i < options.extracted.size()) {
        const Extracted& e = options.extracted[i];
        if (!e.text.empty())
            out += "     " + e.text + "\n";
        if (!e.unread.empty())
            out += "     unread bytes, written as $00, at offsets " + offsetsText(e.unread) + "\n";
    }
    return out;
}

const char kClassLetters[] = "SML";

// The marks of the classes whose centres round to this bin: the ROM
// loader's letter, then the turbo loaders' bits (a Novaload 1 may lie on the
// ROM loader's long pulse); padded to `width`.
std::string classMarks(const Inspection& in, unsigned units, std::size_t width)
{
    const auto at = [&](double centre) { return static_cast<unsigned>(centre + 0.5) == units; };
    std::string marks;
    for (int i = 0; i < 3 && in.classes.found; ++i)
        if (at(in.classes.centre[i]))
            marks += kClassLetters[i];
    for (const LoaderWidths& l : in.turbo_classes)
        for (const char bit : {'0', '1'})
            if (at(bit == '0' ? l.zero : l.one) && marks.find(bit) == std::string::npos)
                marks += bit;
    marks.resize(std::max(width, marks.size()), ' ');
    return marks;
}

std::string histogramLines(const Inspection& in)
{
    const TapeStats& s = in.stats;
    std::string out = "  full waves by length in TAP units (8 cycles)";
    if (in.classes.found)
        out += "; S, M, L: the ROM loader's pulses";
    if (!in.turbo_classes.empty())
        out += "; 0, 1: the turbo loaders' bits";
    out += "\n";
    std::uint64_t tallest = 1;
    for (unsigned u = 1; u <= 255; ++u)
        tallest = std::max(tallest, s.histogram[u]);
    for (unsigned u = 1; u <= 255; ++u) {
        if (s.histogram[u] == 0)
            continue;
        const auto width = static_cast<std::size_t>((s.histogram[u] * 50 + tallest - 1) / tallest);
        char row[40];
        std::snprintf(row, sizeof row, "  %3u $%02X ", u, u);
        out += row + classMarks(in, u, in.turbo_classes.empty() ? 1 : 2) + " " + std::string(width, '#') + " " + std::to_string(s.histogram[u]) + "\n";
    }
    if (s.histogram[256] != 0)
        out += "  longer than 255: " + std::to_string(s.histogram[256]) + "\n";
    return out;
}

// The short account of the capture: what it is, its length, pauses,
// spikes and the tape routine's pulses.
std::string captureLines(const Inspection& in, const ReportOptions& options)
{
    const TapeHeader& h = in.header;
    const TapeStats& s = in.stats;
    std::string out = "  capture: " + kindOf(in) + "; " + machineName(h.machine);
    if (h.machine != h.named_machine)
        out += std::string(" (--machine; the header says ") + machineName(h.named_machine) + ")";
    out += std::string(", ") + videoName(h.video) + ", " + (h.half_wave ? "half waves" : "full waves") + "\n";
    if (h.format == Format::Dump && h.half_wave && h.machine != Machine::C16)
        out += "  for C64 and VIC-20 emulators, convert it with tapsmith -f\n";
    out += "  length " + timeText(static_cast<double>(s.total_cycles) / s.clock_hz) + ", " +
           counted(s.pulse_count, "pulse", "pulses") + ", " + std::to_string(s.long_pulses) +
           " longer than 255 TAP units\n";
    out += "  pauses of 0.1 s or more: " + std::to_string(s.pause_count);
    if (s.pause_count > 0)
        out += ", the longest " + timeText(s.longest_pause.seconds) + " at " + timeText(s.longest_pause.at_seconds);
    out += "\n";
    if (options.histogram) {
        for (const Pause& p : s.pauses)
            out += "    at " + timeText(p.at_seconds) + ": " + timeText(p.seconds) + "\n";
        if (s.pauses.size() < s.pause_count)
            out += "    (and " + std::to_string(s.pause_count - s.pauses.size()) + " more)\n";
    }
    if (h.format == Format::Dump)
        out += "  counter overflow runs: " + std::to_string(in.overflow_runs) + "\n";
    if (h.format == Format::Tap && h.version == 0)
        out += "  version 0: a pulse too long for a byte has no length; each counts as 256 units\n";
    if (in.classes.found)
        out += format("  ROM loader's pulses: short %.1f, medium %.1f, long %.1f TAP units\n", in.classes.centre[0],
                      in.classes.centre[1], in.classes.centre[2]);
    else
        out += "  no ROM-loader pulses found\n";
    for (const LoaderWidths& l : in.turbo_classes)
        out += "  " + l.format + format(" pulses: 0 at %.1f, 1 at %.1f TAP units\n", l.zero, l.one);
    // With turbo blocks on the tape, the shortest pulses are not the ROM
    // loader's short ones, and the line says so.
    const bool turbo = !in.turbo_classes.empty() || !in.unknown_blocks.empty();
    const Spikes& sp = in.spikes;
    if (sp.count == 0) {
        out += turbo ? "  spikes: none below the loaders' shortest pulses\n" : "  spikes: none below the short pulses\n";
    } else {
        out += "  spikes: " + std::to_string(sp.count) +
               (turbo ? " pulses below the loaders' shortest ones" : " pulses below the short ones") +
               ", the longest " + std::to_string(sp.longest_units) + " units";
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
    out += "  pulses in no ROM-loader block: " + std::to_string(in.other_pulses) + "\n";
    if (!options.picture.empty())
        out += "  histogram drawn in " + options.picture + "\n";
    if (options.histogram)
        out += histogramLines(in);
    return out;
}

// What is wrong beyond the files: the reader's remarks on a readable input
// and an image that emulators do not load.
std::vector<std::string> problemsOf(const Inspection& in)
{
    std::vector<std::string> problems = in.problems;
    if (!in.fitting_machines.empty()) {
        std::string names, options;
        for (std::size_t i = 0; i < in.fitting_machines.size(); ++i) {
            const RomLoader& loader = romLoaderOf(in.fitting_machines[i]);
            names += std::string(i ? " or the " : "the ") + loader.name;
            options += std::string(i ? " or --machine " : "--machine ") + loader.option;
        }
        problems.push_back("The pulses fit the tape routine of " + names + ", not of the " +
                           machineName(in.header.machine) + " the header names; " + options +
                           " reads the tape so.");
    }
    if (in.readable() && !in.emulatorsLoad())
        problems.push_back("C64 and VIC-20 emulators play a version 2 image as full waves and load nothing from "
                           "it; tapsmith -f makes a version 1 image of the dump that loads.");
    return problems;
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
const char* boolean(bool value) { return value ? "true" : "false"; }

std::string jsonCopy(const CopyCheck& c)
{
    if (!c.found)
        return "null";
    return "{\"pilot_at_seconds\": " + number(c.at_seconds) + ", \"offset\": " + std::to_string(c.offset) +
           ", \"countdown_ok\": " + boolean(c.countdown_ok) + ", \"failed_data_bytes\": " +
           std::to_string(c.failedData()) + ", \"checksum_read\": " + boolean(c.checksum_read) +
           ", \"checksum_ok\": " + boolean(c.checksum_ok) + ", \"end_marker\": " + boolean(c.end_marker) + "}";
}

std::string jsonBlock(const RomBlock& b)
{
    return "{\"bytes\": " + std::to_string(b.length) + ", \"kept\": " + boolean(b.known) +
           ", \"recovered\": " + boolean(b.recovered) + ", \"combined\": " + boolean(b.combined) +
           ", \"loads\": " + boolean(b.machine_loads) + ", \"first\": " + jsonCopy(b.copies[0]) +
           ", \"repeat\": " + jsonCopy(b.copies[1]) + "}";
}

std::string jsonStrings(const std::vector<std::string>& texts)
{
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i)
        out += (i ? ", " : "") + jsonString(texts[i]);
    return out + "]";
}

std::string fittingNames(const Inspection& in)
{
    std::string text;
    for (std::size_t i = 0; i < in.fitting_machines.size(); ++i)
        text += (i ? ", " : "") + jsonString(machineName(in.fitting_machines[i]));
    return text;
}

}  // namespace

std::string timeText(double seconds)
{
    const auto hundredths = static_cast<long long>(std::llround(seconds * 100));
    if (hundredths < 6000)
        return format("%.2f s", seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld (%.2f s)", hundredths / 6000, hundredths / 100 % 60,
                  hundredths % 100, seconds);
    return text;
}

std::string fitLines(const std::string& text, std::size_t width)
{
    std::string out;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(begin, end - begin);
        std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
        // A numbered entry goes on under its text, not under its number.
        const std::size_t digits = line.find_first_not_of("0123456789", indent);
        if (digits != std::string::npos && digits > indent && line.compare(digits, 2, ". ") == 0)
            indent = digits;
        while (line.size() > width) {
            std::size_t cut = line.rfind(' ', width);
            if (cut == std::string::npos || cut <= indent + 2)
                break;  // one word longer than the line: left whole
            // No short word alone on the last line.
            const std::size_t before = line.rfind(' ', cut - 1);
            if (line.size() - cut - 1 < 6 && before != std::string::npos && before > indent + 2)
                cut = before;
            out += line.substr(0, cut) + "\n";
            line = std::string(indent + 2, ' ') + line.substr(cut + 1);
        }
        out += line;
        if (end < text.size())
            out += "\n";
        begin = end + 1;
    }
    return out;
}

Outcome outcomeOf(const Inspection& in)
{
    if (!in.readable())
        return Outcome::Unreadable;
    if (!in.complete)
        return Outcome::NotWhole;
    if (in.fileCount() == 0)
        return Outcome::NothingFound;
    bool damaged = false, not_loaded = !in.emulatorsLoad();
    for (const RomFile& f : in.files) {
        damaged |= !f.recovered();
        not_loaded |= isFile(f) && !f.machineLoads();
    }
    for (const TurboFile& f : in.turbo_files)
        damaged |= !f.good();
    return damaged ? Outcome::Damaged : not_loaded ? Outcome::NotLoaded : Outcome::Good;
}

std::string verdictText(const Inspection& in)
{
    if (!in.readable())
        return "unreadable";
    std::string text = in.complete ? "" : "not whole; ";
    const std::size_t files = in.fileCount();
    std::size_t damaged = 0, not_loaded = 0;
    bool end_damaged = false;
    for (const RomFile& f : in.files) {
        if (!isFile(f))
            end_damaged |= !f.recovered();
        else if (!f.recovered())
            ++damaged;
        else if (!f.machineLoads())
            ++not_loaded;
    }
    for (const TurboFile& f : in.turbo_files)
        damaged += f.good() ? 0 : 1;
    if (files == 0) {
        text += "nothing found";
        for (std::size_t i = 0; i < in.fitting_machines.size(); ++i)
            text += std::string(i ? " or the " : "; the pulses fit the ") + machineName(in.fitting_machines[i]);
    } else {
        text += counted(files, "file", "files");
        if (damaged == 0 && not_loaded == 0 && in.emulatorsLoad())
            text += files == 1 ? ", good" : ", all good";
        if (damaged != 0)
            text += ", " + std::to_string(damaged) + " damaged";
        if (not_loaded != 0 && in.emulatorsLoad())
            text += ", " + std::to_string(not_loaded) + (not_loaded == 1 ? " does not load" : " do not load");
    }
    if (end_damaged)
        text += "; end-of-tape marker damaged";
    if (!in.emulatorsLoad())
        text += std::string("; the ") + machineName(in.header.machine) + " does not load a version 2 image";
    return text;
}

std::string summaryLine(const std::vector<Outcome>& outcomes)
{
    struct Kind {
        Outcome outcome;
        const char* name;
        bool always;
    };
    static const Kind kKinds[] = {
        {Outcome::Good, "good", true},
        {Outcome::Damaged, "damaged", true},
        {Outcome::NotLoaded, "not loaded", false},
        {Outcome::NothingFound, "nothing found", false},
        {Outcome::NotWhole, "not whole", false},
        {Outcome::Unreadable, "unreadable", true},
    };
    std::string text = counted(outcomes.size(), "tape", "tapes") + ":";
    const char* separator = " ";
    for (const Kind& kind : kKinds) {
        const auto n = static_cast<std::size_t>(std::count(outcomes.begin(), outcomes.end(), kind.outcome));
        if (n == 0 && !kind.always)
            continue;
        text += separator + std::to_string(n) + " " + kind.name;
        separator = ", ";
    }
    return text;
}

void textReport(const std::string& path, const Inspection& in, const ReportOptions& options, const Put& put)
{
    std::string out = path + ": " + verdictText(in) + "\n";
    if (!in.readable()) {
        put(out);  // the reason went to standard error
        return;
    }
    if (in.complete)
        for (const std::string& problem : problemsOf(in))
            out += "  problem: " + problem + "\n";
    put(fitLines(out));
    const TapePlaces places = tapePlaces(in);
    for (std::size_t i = 0; i < in.files.size(); ++i) {
        const RomFile& f = in.files[i];
        if (options.quiet && (isFile(f) ? fileGood(in, f) : f.recovered()))
            continue;
        put(fitLines(fileLine(in, i, places.rom[i]) + (options.quiet ? std::string() : fileDetail(in, i, options))));
    }
    if (in.header.machine == Machine::C64)
        put(fitLines(turboText(in, options.turbo_extracted, options.quiet)));
    if (!options.quiet)
        put(fitLines(captureLines(in, options)));
}

std::string textReport(const std::string& path, const Inspection& in, const ReportOptions& options)
{
    std::string out;
    textReport(path, in, options, [&](const std::string& part) { out += part; });
    return out;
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
            out += printed("\\u%04x", static_cast<unsigned>(c));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string jsonUnreadable(const std::string& path, const std::string& reason)
{
    return "{\"file\": " + jsonString(path) + ", \"status\": 2, \"verdict\": \"unreadable\", \"problems\": " +
           jsonStrings({reason}) + "}";
}

std::string jsonReport(const std::string& path, const Inspection& in, const ReportOptions& options)
{
    std::string out;
    jsonReport(path, in, options, [&](const std::string& part) { out += part; });
    return out;
}

void jsonReport(const std::string& path, const Inspection& in, const ReportOptions& options, const Put& put)
{
    std::string out = "{\"file\": " + jsonString(path) + ", \"status\": " + std::to_string(in.status()) +
                      ", \"verdict\": " + jsonString(verdictText(in)) + ", \"problems\": " +
                      jsonStrings(problemsOf(in));
    if (!in.readable()) {
        put(out + "}");
        return;
    }
    const TapeHeader& h = in.header;
    const TapeStats& s = in.stats;
    out += std::string(", \"format\": ") + (h.format == Format::Dump ? "\"dump\"" : "\"tap\"") +
           ", \"version\": " + std::to_string(h.version) + ", \"machine\": " + jsonString(machineName(h.machine)) +
           ", \"header_machine\": " + jsonString(machineName(h.named_machine)) + ", \"fitting_machines\": [" +
           fittingNames(in) + "]" +
           ", \"video\": " + jsonString(videoName(h.video)) + ", \"half_waves\": " + boolean(h.half_wave) +
           ", \"emulators_load\": " + boolean(in.emulatorsLoad()) +
           ", \"seconds\": " + number(static_cast<double>(s.total_cycles) / s.clock_hz) +
           ", \"pulses\": " + std::to_string(s.pulse_count) + ", \"long_pulses\": " + std::to_string(s.long_pulses) +
           ", \"pauses\": {\"count\": " + std::to_string(s.pause_count) + ", \"longest\": " +
           number(s.longest_pause.seconds) + ", \"longest_at\": " + number(s.longest_pause.at_seconds) + ", \"at\": [";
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
    // Each turbo loader's widths, beside the ROM loader's classes; only
    // where turbo files read, so that the reports of other tapes stay as
    // they were.
    if (!in.turbo_classes.empty()) {
        out += ", \"turbo_classes\": [";
        for (std::size_t i = 0; i < in.turbo_classes.size(); ++i) {
            const LoaderWidths& l = in.turbo_classes[i];
            out += std::string(i ? ", " : "") + "{\"format\": " + jsonString(l.format) + ", \"zero\": " +
                   number(l.zero) + ", \"one\": " + number(l.one) + "}";
        }
        out += "]";
    }
    out += ", \"spikes\": {\"count\": " + std::to_string(in.spikes.count) + ", \"longest_units\": " +
           std::to_string(in.spikes.longest_units) + ", \"clear_gap\": " + boolean(in.spikes.clear_gap);
    if (in.spikes.clear_gap && h.format == Format::Dump)
        out += ", \"threshold\": " + jsonString(printed("%04X", static_cast<unsigned>(in.spikes.threshold_ticks)));
    out += "}";
    if (!options.picture.empty())
        out += ", \"picture\": " + jsonString(options.picture);
    out += ", \"files\": [";
    for (std::size_t i = 0; i < in.files.size(); ++i) {
        put(out);  // a file at a time: a tape may hold thousands
        out.clear();
        const RomFile& f = in.files[i];
        out += std::string(i ? ", " : "") + "{\"type\": " + jsonString(f.typeName());
        if (f.has_header && f.type != 5)
            out += ", \"name\": " + jsonString(readableName(f.name));
        if (f.program())
            out += ", \"start\": " + std::to_string(f.start) + ", \"end\": " + std::to_string(f.end);
        out += ", \"verdict\": " + jsonString(f.verdict()) + ", \"recovered\": " + boolean(f.recovered());
        if (isFile(f))
            out += ", \"loads\": " + std::string(boolean(f.machineLoads() && in.emulatorsLoad()));
        const std::vector<std::uint8_t> contents = f.contents();
        if (!contents.empty())
            out += ", \"bytes\": " + std::to_string(contents.size()) + ", \"crc32\": " +
                   jsonString(printed("%08x", crc32(contents)));
        if (i < options.extracted.size()) {
            const Extracted& e = options.extracted[i];
            if (!e.path.empty())
                out += ", \"extracted\": " + jsonString(e.path);
            if (!e.text.empty())
                out += ", \"extract\": " + jsonString(e.text);
            if (!e.path.empty() && !f.recovered()) {
                out += ", \"unread\": [";
                for (std::size_t k = 0; k < e.unread.size(); ++k)
                    out += (k ? ", " : "") + std::to_string(e.unread[k]);
                out += "]";
            }
        }
        out += ", \"header\": " + (f.has_header ? jsonBlock(f.header) : std::string("null")) + ", \"data\": [";
        for (std::size_t b = 0; b < f.data.size(); ++b)
            out += (b ? ", " : "") + jsonBlock(f.data[b]);
        out += "]}";
    }
    out += "], \"other_pulses\": " + std::to_string(in.other_pulses);
    if (in.header.machine == Machine::C64)
        out += turboJson(in, options.turbo_extracted);
    put(out + "}");
}

// Bars of full waves by length, 3 pixels a TAP unit, on a log scale so that
// the long pulses and stray lengths show beside the short ones; the ROM
// loader's classes and the turbo loaders' widths marked and labelled, the
// verdict under the title.
std::string svgHistogram(const std::string& path, const Inspection& in)
{
    const int left = 70, top = 70, plot_w = 765, plot_h = 260, width = left + plot_w + 30, height = top + plot_h + 60;
    const TapeStats& s = in.stats;
    std::uint64_t tallest = 1;
    for (unsigned u = 1; u <= 255; ++u)
        tallest = std::max(tallest, s.histogram[u]);
    // Decades up to the one above the tallest bar: 1 at the bottom.
    int decades = 1;
    for (std::uint64_t top_value = 10; top_value < tallest && decades < 19; top_value *= 10)
        ++decades;
    const auto heightOf = [&](std::uint64_t count) {
        return count == 0 ? 0.0 : (std::log10(static_cast<double>(count)) + 0.3) / (decades + 0.3) * plot_h;
    };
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
    out += "<text x=\"" + std::to_string(width / 2) + "\" y=\"44\" text-anchor=\"middle\" font-size=\"13\">" +
           xmlText(verdictText(in)) + "</text>\n";
    for (unsigned u = 1; u <= 255; ++u) {
        if (s.histogram[u] == 0)
            continue;
        const double h = heightOf(s.histogram[u]);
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
    // Each turbo loader's two widths, in green, labelled inside the plot
    // (the ROM loader's labels are above it); the loader's name shows on
    // pointing at the line.
    for (const LoaderWidths& l : in.turbo_classes)
        for (int bit = 0; bit < 2; ++bit) {
            const double units = bit ? l.one : l.zero;
            const double x = left + (units - 1) * 3 + 1.5;
            out += "<line x1=\"" + number(x) + "\" y1=\"" + std::to_string(top) + "\" x2=\"" + number(x) +
                   "\" y2=\"" + std::to_string(top + plot_h) + "\" stroke=\"#4e9a06\" stroke-dasharray=\"2 3\"><title>" +
                   xmlText(l.format) + format(": bit %.0f at %.1f TAP units", bit, units) + "</title></line>\n";
            out += "<text x=\"" + number(x + 3) + "\" y=\"" + std::to_string(top + 12 + 14 * bit) +
                   "\" fill=\"#4e9a06\">" + format("%.0f %.1f", bit, units) + "</text>\n";
        }
    // Axes, with ticks every 16 units and at each power of ten.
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
    std::uint64_t power = 1;
    for (int d = 0; d <= decades; ++d, power *= 10) {
        const double y = top + plot_h - heightOf(power);
        out += "<line x1=\"" + std::to_string(left - 5) + "\" y1=\"" + number(y) + "\" x2=\"" +
               std::to_string(left) + "\" y2=\"" + number(y) + "\" stroke=\"black\"/>\n";
        out += "<text x=\"" + std::to_string(left - 8) + "\" y=\"" + number(y + 4) + "\" text-anchor=\"end\">" +
               std::to_string(power) + "</text>\n";
    }
    out += "<text x=\"" + std::to_string(left + plot_w / 2) + "\" y=\"" + std::to_string(top + plot_h + 40) +
           "\" text-anchor=\"middle\">full waves by length, in TAP units of 8 CPU cycles</text>\n";
    out += "<text transform=\"translate(16 " + std::to_string(top + plot_h / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">number of waves (log scale)</text>\n";
    return out + "</svg>\n";
}

}  // namespace tapsmith::inspect
