// tapsmith-inspect [--json] [--svg FILE] [--extract DIR] FILE...
// What is on a tape, from a KR4T dump or a TAP image, and whether the
// capture is good; the files on it given back. Each input is read once, a
// block at a time.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "inspection.h"
#include "platform.h"
#include "report.h"

namespace {

using tapsmith::inspect::Extracted;
using tapsmith::inspect::Inspection;
namespace platform = tapsmith::platform;

constexpr std::size_t kBlockSize = 1 << 20;
constexpr std::size_t kBuffers = tapsmith::inspect::Helper::kJobs + 1;

const char kUsage[] =
    "Usage: tapsmith-inspect [--json] [--svg FILE] [--extract DIR] FILE...\n"
    "Tells what is on a tape (a KR4T dump or a TAP image of version 0, 1 or 2) and\n"
    "whether the capture is good: pulses, pauses, spikes, a histogram, and the\n"
    "files of the machine's own tape routine with both copies of every block.\n"
    "\n"
    "  --json         one JSON document for all inputs\n"
    "  --svg FILE     the histogram as an SVG picture (FILE-1.svg, FILE-2.svg, ...\n"
    "                 with several inputs)\n"
    "  --extract DIR  every file that loads into DIR: programs as .prg, data files\n"
    "                 as .seq (one sub-folder for each input when there are several);\n"
    "                 no file is overwritten\n"
    "\n"
    "Exit status: 0 all read and every file found loads, 1 a file does not load,\n"
    "2 an input cannot be read (whole), or a file cannot be written.\n";

// The decoder's second thread: the I/O thread the converter uses, kept for
// every input, with Helper::kJobs jobs in its queue at most; where none can
// be started, the work is done at once.
class ThreadHelper final : public tapsmith::inspect::Helper {
public:
    void start(void (*work)(void*), void* context) override
    {
        platform::IoThread::Job& job = jobs_[next_];
        next_ = (next_ + 1) % kJobs;
        io_.wait(job);  // the oldest of the unfinished jobs
        job.work = work;
        job.context = context;
        io_.submit(job);
    }
    void wait() override
    {
        for (platform::IoThread::Job& job : jobs_)
            io_.wait(job);
    }

private:
    platform::IoThread io_;
    platform::IoThread::Job jobs_[kJobs];
    std::size_t next_ = 0;
};

struct ClosedFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Feeds the whole file to `feed`, block by block, read into the kBuffers
// parts of `buffer` in turn: the inspection's helper may still be decoding
// the blocks before. False when the file cannot be read.
template <typename Feed>
bool readFile(const std::string& path, std::uint8_t* buffer, Feed feed)
{
    std::unique_ptr<std::FILE, ClosedFile> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    for (std::size_t part = 0;; part = (part + 1) % kBuffers) {
        std::uint8_t* const block = buffer + part * kBlockSize;
        const std::size_t got = std::fread(block, 1, kBlockSize, file.get());
        if (got > 0)
            feed(block, got);
        if (got < kBlockSize)
            return std::ferror(file.get()) == 0;
    }
}

// "hist.svg" for the only input; "hist-2.svg" for the second of several.
std::string numbered(const std::string& pattern, std::size_t number)
{
    const std::size_t slash = pattern.find_last_of("/\\");
    const std::size_t dot = pattern.rfind('.');
    const std::size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : pattern.size();
    return pattern.substr(0, at) + "-" + std::to_string(number) + pattern.substr(at);
}

bool writeText(const std::string& path, const std::string& text)
{
    std::unique_ptr<std::FILE, ClosedFile> file(std::fopen(path.c_str(), "wb"));
    if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size())
        return false;
    return std::fclose(file.release()) == 0;
}

// Writes `bytes` under `name` in `folder`, or under name-2, name-3, ...
// when that exists: an existing file is never touched. The path written,
// or "" when nothing could be.
std::string writeNew(const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    for (int n = 1; n < 1000; ++n) {
        const std::string path = platform::joinPath(folder, n == 1 ? name : numbered(name, n));
        std::FILE* raw = platform::createNewFile(path, "");
        if (raw == nullptr) {
            if (platform::kindOf(path) != platform::FileKind::Missing)
                continue;  // taken: the next number
            return "";
        }
        std::unique_ptr<std::FILE, ClosedFile> file(raw);
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
        if (std::fclose(file.release()) != 0 || !written) {
            platform::removeFile(path);
            return "";
        }
        return path;
    }
    return "";
}

// The files that load, into `folder`; false when one could not be written.
bool extractFiles(const Inspection& inspection, const std::string& folder, std::vector<Extracted>& notes)
{
    bool ok = true;
    notes.assign(inspection.files.size(), Extracted());
    for (std::size_t i = 0; i < inspection.files.size(); ++i) {
        const tapsmith::inspect::RomFile& file = inspection.files[i];
        const std::vector<std::uint8_t> contents = file.contents();
        if (contents.empty() && !(file.type == 4 && file.loads())) {
            notes[i].text = file.loads() || file.type == 0 ? "not extracted: it has no header to name it and no load address"
                                                          : "not extracted: it does not load";
            if (file.type == 5)
                notes[i].text = "";
            continue;
        }
        const std::string name = tapsmith::inspect::extractName(i + 1, file);
        const std::string path = writeNew(folder, name, contents);
        if (path.empty()) {
            notes[i].text = "not extracted: " + platform::joinPath(folder, name) + " cannot be written";
            ok = false;
            continue;
        }
        notes[i].path = path;
        notes[i].text = "written to " + path;
        if (path != platform::joinPath(folder, name))
            notes[i].text += " (" + name + " was there already)";
    }
    return ok;
}

std::string baseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv)
{
    bool json = false;
    std::string svg, extract;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--svg" && i + 1 < argc) {
            svg = argv[++i];
        } else if (arg == "--extract" && i + 1 < argc) {
            extract = argv[++i];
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
    if (!extract.empty() && !platform::makeFolder(extract)) {
        std::fprintf(stderr, "Cannot make the folder %s.\n", extract.c_str());
        return 2;
    }
    const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kBuffers * kBlockSize]);
    if (!buffer) {
        std::fputs("Cannot allocate input buffer for operation.\n", stderr);
        return 2;
    }

    ThreadHelper helper;
    int status = 0;
    std::set<std::string> folders;  // one sub-folder for each input
    std::string document = "{\"inputs\": [";
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        const std::string& path = inputs[n];
        Inspection inspection(&helper);
        int file_status = 0;
        std::string shown;
        if (!readFile(path, buffer.get(), [&](std::uint8_t* b, std::size_t c) { inspection.feedWritable(b, c); })) {
            std::fprintf(stderr, "Cannot read input file, %s.\n", path.c_str());
            file_status = 2;
            shown = "{\"file\": \"\", \"status\": 2, \"problems\": [\"cannot be read\"]}";
        } else {
            inspection.finish();
            file_status = inspection.status();
            if (!inspection.readable())
                for (const std::string& problem : inspection.problems)
                    std::fprintf(stderr, "%s: %s\n", path.c_str(), problem.c_str());
            std::vector<Extracted> notes;
            if (!extract.empty() && inspection.readable()) {
                std::string folder = extract;
                if (inputs.size() > 1) {
                    std::string sub = baseName(path);
                    for (int k = 2; folders.count(sub) != 0; ++k)
                        sub = baseName(path) + "-" + std::to_string(k);
                    folders.insert(sub);
                    folder = platform::joinPath(extract, sub);
                }
                if (!platform::makeFolder(folder) || !extractFiles(inspection, folder, notes)) {
                    std::fprintf(stderr, "Cannot write every file into %s.\n", folder.c_str());
                    file_status = 2;
                }
            }
            if (json)
                shown = tapsmith::inspect::jsonReport(path, inspection, notes);
            else
                std::fputs(((n > 0 ? "\n" : "") + tapsmith::inspect::textReport(path, inspection, notes)).c_str(),
                           stdout);
            if (!svg.empty() && inspection.readable()) {
                const std::string name = inputs.size() == 1 ? svg : numbered(svg, n + 1);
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
