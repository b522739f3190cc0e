#include "turbo_report.h"

#include <algorithm>
#include <cstdio>

#include "report.h"

namespace tapsmith::inspect {

namespace {

template <typename... Values>
std::string printed(const char* pattern, Values... values)
{
    char text[160];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// PETSCII names: letters, digits and signs as they are, the rest as {$xx}
// (as the ROM loader's names are shown); the spaces that pad a name of a
// fixed length left out.
std::string readable(const std::string& name)
{
    std::string text;
    const std::size_t end = name.find_last_not_of(' ') + 1;
    for (const unsigned char c : name.substr(0, end))
        text += c >= 0x20 && c < 0x60 && c != '{' ? std::string(1, static_cast<char>(c)) : printed("{$%02x}", c);
    return text;
}

std::string json(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7F)
            out += printed("\\u%04x", c);
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

const char* checkText(CheckVerdict v)
{
    switch (v) {
    case CheckVerdict::Good:
        return "good";
    case CheckVerdict::Failed:
        return "failed";
    case CheckVerdict::NoneInFormat:
        break;
    }
    return "none in this format";
}

// The places of the bytes that did not read: "12, 13, 40-47".
std::string ranges(const std::vector<std::size_t>& places)
{
    std::string out;
    for (std::size_t k = 0; k < places.size();) {
        std::size_t last = k;
        while (last + 1 < places.size() && places[last + 1] == places[last] + 1)
            ++last;
        out += (out.empty() ? "" : ", ") + std::to_string(places[k]) +
               (last > k ? "-" + std::to_string(places[last]) : std::string());
        k = last + 1;
    }
    return out;
}

std::string bytesText(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    for (const std::uint8_t b : bytes)
        out += printed(out.empty() ? "%02X" : " %02X", b);
    return out;
}

double percent(std::uint64_t part, std::uint64_t total)
{
    return total != 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(total) : 0;
}

double romFileAt(const RomFile& f)
{
    if (f.has_header && f.header.copies[0].found)
        return f.header.copies[0].at_seconds;
    for (const RomBlock& b : f.data)
        for (const CopyCheck& c : b.copies)
            if (c.found)
                return c.at_seconds;
    return f.header.copies[1].at_seconds;
}

}  // namespace

TapePlaces tapePlaces(const Inspection& in)
{
    struct Entry {
        double at;
        bool turbo;
        std::size_t index;
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < in.files.size(); ++i)
        entries.push_back({romFileAt(in.files[i]), false, i});
    for (std::size_t i = 0; i < in.turbo_files.size(); ++i)
        entries.push_back({in.turbo_files[i].at_seconds, true, i});
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.at < b.at; });
    TapePlaces places;
    places.rom.resize(in.files.size());
    places.turbo.resize(in.turbo_files.size());
    for (std::size_t k = 0; k < entries.size(); ++k)
        (entries[k].turbo ? places.turbo : places.rom)[entries[k].index] = k + 1;
    return places;
}

std::string turboText(const Inspection& in, const std::vector<Extracted>& extracted, bool quiet)
{
    std::string out;
    const TapePlaces places = tapePlaces(in);
    for (std::size_t i = 0; i < in.turbo_files.size(); ++i) {
        const TurboFile& f = in.turbo_files[i];
        if (quiet && f.good())
            continue;
        out += "  " + std::to_string(places.turbo[i]) + ". " + f.format;
        if (f.type != 0)
            out += std::string(", ") + f.typeName();
        if (f.has_name)
            out += " \"" + readable(f.name) + "\"";
        out += printed(" $%04X-$%04X (%zu bytes): %s\n", f.start, f.end, f.data.size(), f.verdict());
        if (quiet)
            continue;
        out += "     pilot at " + timeText(f.at_seconds) + printed(", offset %llu; check: %s; CRC-32 %08x\n",
                                                                static_cast<unsigned long long>(f.offset),
                                                                checkText(f.check), f.crc);
        if (!f.damaged.empty())
            out += "     bytes that did not read (of the data, from 0): " + ranges(f.damaged) + "\n";
        if (f.broken_off)
            out += "     it breaks off: a block ends before its layout does, or a block is missing\n";
        if (i < extracted.size() && !extracted[i].text.empty())
            out += "     " + extracted[i].text + "\n";
    }
    if (quiet)
        return out;
    if (!in.unknown_blocks.empty()) {
        out += "  turbo blocks that no loader here reads: " + std::to_string(in.unknown_blocks.size()) + "\n";
        for (const UnknownBlock& u : in.unknown_blocks) {
            out += "    pilot at " + timeText(u.at_seconds) +
                   printed(", offset %llu, %.2f s, %llu pulses (pilot tone %llu)\n",
                           static_cast<unsigned long long>(u.offset), u.seconds,
                           static_cast<unsigned long long>(u.pulses), static_cast<unsigned long long>(u.pilot_pulses));
            out += printed("     widths %.0f and %.0f cycles, threshold %.0f; %.1f %% of its pulses near the"
                           " threshold\n",
                           u.zero, u.one, u.threshold, 100 * u.near_threshold);
            out += printed("     pilot byte $%02X MSbF, $%02X LSbF; the first bytes after it\n", u.pilot_msb,
                           u.pilot_lsb);
            out += "       MSbF: " + bytesText(u.first_msb) + "\n";
            out += "       LSbF: " + bytesText(u.first_lsb) + "\n";
        }
    }
    const Inspection::Recognized& r = in.recognized;
    out += printed("  recognised by a loader: %.1f %% of the waves (ROM %.1f %%, turbo %.1f %%)\n", 100 * r.share(),
                   percent(r.rom, r.total), percent(r.turbo, r.total));
    out += printed("  the rest: pauses %.1f %%, unknown turbo blocks %.1f %%, noise and other %.1f %%\n",
                   percent(r.pauses, r.total), percent(r.unknown, r.total), percent(r.other, r.total));
    return out;
}

std::string turboJson(const Inspection& in, const std::vector<Extracted>& extracted)
{
    const TapePlaces places = tapePlaces(in);
    std::string out = ", \"turbo_files\": [";
    for (std::size_t i = 0; i < in.turbo_files.size(); ++i) {
        const TurboFile& f = in.turbo_files[i];
        out += std::string(i ? ", " : "") + "{\"place\": " + std::to_string(places.turbo[i]) +
               ", \"format\": " + json(f.format);
        if (f.has_name)
            out += ", \"name\": " + json(readable(f.name));
        if (f.type != 0)
            out += ", \"type\": " + json(f.typeName());
        out += printed(", \"start\": %u, \"end\": %u, \"bytes\": %zu", f.start, f.end, f.data.size());
        out += printed(", \"at_seconds\": %.6f, \"offset\": %llu", f.at_seconds,
                       static_cast<unsigned long long>(f.offset));
        out += ", \"check\": " + json(checkText(f.check)) + ", \"verdict\": " + json(f.verdict());
        out += printed(", \"crc32\": \"%08x\", \"damaged\": [", f.crc);
        for (std::size_t k = 0; k < f.damaged.size(); ++k)
            out += (k ? ", " : "") + std::to_string(f.damaged[k]);
        out += std::string("], \"broken_off\": ") + (f.broken_off ? "true" : "false");
        if (i < extracted.size() && !extracted[i].path.empty())
            out += ", \"extracted\": " + json(extracted[i].path);
        if (i < extracted.size() && !extracted[i].text.empty())
            out += ", \"extract\": " + json(extracted[i].text);
        out += "}";
    }
    out += "], \"unknown_blocks\": [";
    for (std::size_t i = 0; i < in.unknown_blocks.size(); ++i) {
        const UnknownBlock& u = in.unknown_blocks[i];
        out += printed("%s{\"at_seconds\": %.6f, \"offset\": %llu, \"seconds\": %.6f, \"pulses\": %llu, ",
                       i ? ", " : "",
                       u.at_seconds, static_cast<unsigned long long>(u.offset), u.seconds,
                       static_cast<unsigned long long>(u.pulses));
        out += printed("\"pilot_pulses\": %llu, \"zero\": %.1f, \"one\": %.1f, \"threshold\": %.1f, ",
                       static_cast<unsigned long long>(u.pilot_pulses), u.zero, u.one, u.threshold);
        out += printed("\"near_threshold\": %.4f, \"pilot_msb\": %d, \"pilot_lsb\": %d, ", u.near_threshold,
                       u.pilot_msb,
                       u.pilot_lsb);
        out += "\"first_msb\": " + json(bytesText(u.first_msb)) + ", \"first_lsb\": " + json(bytesText(u.first_lsb)) +
               "}";
    }
    const Inspection::Recognized& r = in.recognized;
    out += printed("], \"recognized\": {\"share\": %.6f, \"waves\": %llu, ", r.share(),
                   static_cast<unsigned long long>(r.total));
    out += printed("\"rom_loader\": %llu, \"turbo_loaders\": %llu, \"unknown_blocks\": %llu, ",
                   static_cast<unsigned long long>(r.rom), static_cast<unsigned long long>(r.turbo),
                   static_cast<unsigned long long>(r.unknown));
    out += printed("\"pauses\": %llu, \"other\": %llu}", static_cast<unsigned long long>(r.pauses),
                   static_cast<unsigned long long>(r.other));
    return out;
}

}  // namespace tapsmith::inspect
