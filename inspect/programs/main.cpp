// tapsmith-inspect [--json] [--svg FILE] FILE...
// What is on a tape, from a KR4T dump or a TAP image, and whether the
// capture is good. Each input is read twice, a block at a time.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "inspection.h"
#include "report.h"

namespace {

using tapsmith::inspect::Inspection;

constexpr std::size_t kBlockSize = 1 << 20;

const char kUsage[] =
    "Usage: tapsmith-inspect [--json] [--svg FILE] FILE...\n"
    "Tells what is on a tape (a KR4T dump or a TAP image of version 0, 1 or 2) and\n"
    "whether the capture is good: pulses, pauses, spikes, a histogram, and the\n"
    "files of the machine's own tape routine with the checksums of both copies.\n"
    "\n"
    "  --json      one JSON document for all inputs\n"
    "  --svg FILE  the histogram as an SVG picture (FILE-1.svg, FILE-2.svg, ...\n"
    "              with several inputs)\n"
    "\n"
    "Exit status: 0 all read and every file found loads, 1 a file is damaged,\n"
    "2 an input cannot be read (whole).\n";

struct ClosedFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Feeds the whole file to `feed`, block by block; false when it cannot be read.
template <typename Feed>
bool readFile(const std::string& path, std::uint8_t* buffer, Feed feed)
{
    std::unique_ptr<std::FILE, ClosedFile> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, kBlockSize, file.get());
        if (got > 0)
            feed(buffer, got);
        if (got < kBlockSize)
            return std::ferror(file.get()) == 0;
    }
}

// "hist.svg" for the only input; "hist-2.svg" for the second of several.
std::string svgName(const std::string& pattern, std::size_t index, std::size_t count)
{
    if (count == 1)
        return pattern;
    const std::size_t slash = pattern.find_last_of("/\\");
    const std::size_t dot = pattern.rfind('.');
    const std::size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : pattern.size();
    return pattern.substr(0, at) + "-" + std::to_string(index + 1) + pattern.substr(at);
}

bool writeText(const std::string& path, const std::string& text)
{
    std::unique_ptr<std::FILE, ClosedFile> file(std::fopen(path.c_str(), "wb"));
    if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size())
        return false;
    return std::fclose(file.release()) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    bool json = false;
    std::string svg;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--svg" && i + 1 < argc) {
            svg = argv[++i];
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--") {
            for (++i; i < argc; ++i)
                inputs.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "Unknown option %s.\n%s", arg.c_str(), kUsage);
            return 2;
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kBlockSize]);
    if (!buffer) {
        std::fputs("Cannot allocate input buffer for operation.\n", stderr);
        return 2;
    }

    int status = 0;
    std::string document = "{\"inputs\": [";
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        const std::string& path = inputs[n];
        Inspection inspection;
        int file_status = 0;
        std::string shown;
        if (!readFile(path, buffer.get(), [&](const std::uint8_t* b, std::size_t c) { inspection.feedFirst(b, c); })) {
            std::fprintf(stderr, "Cannot read input file, %s.\n", path.c_str());
            file_status = 2;
            shown = "{\"file\": \"\", \"status\": 2, \"problems\": [\"cannot be read\"]}";
        } else {
            inspection.endFirst();
            if (inspection.wantsSecondPass() &&
                readFile(path, buffer.get(), [&](const std::uint8_t* b, std::size_t c) { inspection.feedSecond(b, c); }))
                inspection.endSecond();
            file_status = inspection.status();
            if (!inspection.readable())
                for (const std::string& problem : inspection.problems)
                    std::fprintf(stderr, "%s: %s\n", path.c_str(), problem.c_str());
            if (json)
                shown = tapsmith::inspect::jsonReport(path, inspection);
            else
                std::fputs((n > 0 ? "\n" + tapsmith::inspect::textReport(path, inspection)
                                  : tapsmith::inspect::textReport(path, inspection))
                               .c_str(),
                           stdout);
            if (!svg.empty() && inspection.readable()) {
                const std::string name = svgName(svg, n, inputs.size());
                if (!writeText(name, tapsmith::inspect::svgHistogram(path, inspection))) {
                    std::fprintf(stderr, "Cannot write %s.\n", name.c_str());
                    file_status = 2;
                }
            }
        }
        if (json) {
            if (file_status == 2 && shown.rfind("{\"file\": \"\"", 0) == 0)
                shown = "{\"file\": \"" + path + "\", \"status\": 2, \"problems\": [\"The file cannot be read.\"]}";
            document += (n > 0 ? ", " : "") + shown;
        }
        status = std::max(status, file_status);
    }
    if (json)
        std::printf("%s], \"status\": %d}\n", document.c_str(), status);
    return status;
}
