// tapsmith-inspect [options] FILE|FOLDER...
// What is on a tape, from a KR4T dump or a TAP image, and whether the
// capture is good; the files on it given back. Each input is read once, a
// block at a time.
#include <algorithm>
#include <cctype>
#include <cerrno>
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
#include "turbo_report.h"

namespace {

using tapsmith::inspect::Extracted;
using tapsmith::inspect::Inspection;
using tapsmith::inspect::ReportOptions;
namespace platform = tapsmith::platform;

constexpr std::size_t kBlockSize = 1 << 20;
constexpr std::size_t kBuffers = tapsmith::inspect::Helper::kJobs + 1;

const char kUsage[] =
    "Usage: tapsmith-inspect [options] FILE|FOLDER...\n"
    "Tells what is on a tape (a KR4T dump or a TAP image of version 0, 1 or 2) and\n"
    "whether the capture is good: a verdict line first, then each file of the\n"
    "machine's own tape routine with both copies of every block, then the capture.\n"
    "A folder stands for the dumps and TAP images in it, in name order.\n"
    "\n"
    "  -q, --quiet     only the verdicts and the problems\n"
    "  --histogram     the histogram of the pulses and every pause as well\n"
    "  --json          one JSON document for all inputs\n"
    "  --svg FILE      the histogram as an SVG picture (FILE-1.svg, FILE-2.svg, ...\n"
    "                  with several inputs)\n"
    "  --extract DIR   every file that reads into DIR/INPUT-NAME/: programs as\n"
    "                  .prg, data files as .seq; nothing is overwritten\n"
    "  --keep-damaged  with --extract, damaged files too, as NN-NAME.damaged.prg\n"
    "  --machine M     read the tapes as machine M's (c16, c64 or vic20), whatever\n"
    "                  their headers say\n"
    "  --version       the version\n"
    "\n"
    "Exit status: 0 every file found reads and the machine loads it; 1 nothing\n"
    "found, or a file damaged or not loaded; 2 an input cannot be read (whole), a\n"
    "file cannot be written, or wrong arguments.\n";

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

// The system's reason for the last failure, or `fallback` when it gave none.
std::string systemReason(const char* fallback)
{
    return errno != 0 ? std::strerror(errno) : fallback;
}

// Errors go to standard error, one line each, named by the file they concern.
void complain(const std::string& path, const std::string& reason)
{
    std::fprintf(stderr, "tapsmith-inspect: %s: %s\n", path.c_str(), reason.c_str());
}

// Feeds the whole file to `feed`, block by block, read into the kBuffers
// parts of `buffer` in turn: the inspection's helper may still be decoding
// the blocks before. The system's reason when the file cannot be read, or "".
template <typename Feed>
std::string readFile(const std::string& path, std::uint8_t* buffer, Feed feed)
{
    errno = 0;
    std::unique_ptr<std::FILE, ClosedFile> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return std::strerror(errno != 0 ? errno : EIO);
    for (std::size_t part = 0;; part = (part + 1) % kBuffers) {
        std::uint8_t* const block = buffer + part * kBlockSize;
        errno = 0;
        const std::size_t got = std::fread(block, 1, kBlockSize, file.get());
        if (got > 0)
            feed(block, got);
        if (got < kBlockSize)
            return std::ferror(file.get()) == 0 ? "" : std::strerror(errno != 0 ? errno : EIO);
    }
}

bool endsWith(const std::string& text, const char* end)
{
    const std::size_t n = std::strlen(end);
    if (text.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != end[i])
            return false;
    return true;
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

bool holds(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::unique_ptr<std::FILE, ClosedFile> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    std::vector<std::uint8_t> have(bytes.size() + 1);
    return std::fread(have.data(), 1, have.size(), file.get()) == bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), have.begin());
}

// Where `bytes` went in `folder` under `name`, or name-2, name-3, ... when
// another file has that name: an existing file is never touched, and one
// that holds the same bytes already is not written again.
struct Written {
    std::string path;  // "" when nothing could be written
    bool there = false;  // the same bytes were there already
    std::string reason;  // why nothing could be written
};
Written writeNew(const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    for (int n = 1; n < 1000; ++n) {
        const std::string path = platform::joinPath(folder, n == 1 ? name : numbered(name, n));
        if (holds(path, bytes))
            return {path, true, ""};
        errno = 0;
        std::FILE* raw = platform::createNewFile(path, "");
        if (raw == nullptr) {
            if (platform::kindOf(path) != platform::FileKind::Missing)
                continue;  // taken: the next number
            return {"", false, std::strerror(errno != 0 ? errno : EIO)};
        }
        std::unique_ptr<std::FILE, ClosedFile> file(raw);
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
        const int error = errno;
        if (std::fclose(file.release()) != 0 || !written) {
            platform::removeFile(path);
            return {"", false, std::strerror(error != 0 ? error : EIO)};
        }
        return {path, false, ""};
    }
    return {"", false, "every name up to -999 is taken"};
}

// One file written into `folder` as `name` (or found there already) and
// what the report says of it in `note`; false when it could not be written.
bool extractOne(const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& contents,
                bool damaged, Extracted& note)
{
    const Written written = writeNew(folder, name, contents);
    if (written.path.empty()) {
        const std::string path = platform::joinPath(folder, name);
        complain(path, written.reason);
        note.text = "not extracted: " + path + " cannot be written";
        note.unread.clear();
        return false;
    }
    note.path = written.path;
    note.text = written.there ? "already in " + written.path + ", not written again" : "written to " + written.path;
    if (damaged)
        note.text = "damaged; " + note.text;
    if (written.path != platform::joinPath(folder, name))
        note.text += " (another file is named " + name + ")";
    return true;
}

// The files that read into `folder`, and with `keep_damaged` the damaged
// ones too; false when one could not be written.
bool extractFiles(const Inspection& inspection, const std::string& folder, bool keep_damaged,
                  std::vector<Extracted>& notes, std::vector<Extracted>& turbo_notes)
{
    bool ok = true;
    const tapsmith::inspect::TapePlaces places = tapsmith::inspect::tapePlaces(inspection);
    notes.assign(inspection.files.size(), Extracted());
    for (std::size_t i = 0; i < inspection.files.size(); ++i) {
        const tapsmith::inspect::RomFile& file = inspection.files[i];
        Extracted& note = notes[i];
        if (file.type == 5)
            continue;
        std::vector<std::size_t> unread;
        const bool damaged = !file.recovered();
        const std::vector<std::uint8_t> contents = damaged && keep_damaged ? file.damagedContents(unread)
                                                                           : file.contents();
        if (contents.empty() && !(file.type == 4 && file.recovered())) {
            note.text = !file.has_header ? "not extracted: it has no header to name it and no load address"
                        : keep_damaged   ? "not extracted: damaged, and none of its data was found"
                                         : "not extracted: damaged (--keep-damaged writes it)";
            continue;
        }
        const std::string name = tapsmith::inspect::extractName(places.rom[i], file, damaged ? ".damaged" : "");
        note.unread = unread;
        ok &= extractOne(folder, name, contents, damaged, note);
    }
    // The turbo files beside them, named by their places among them: a
    // damaged one (a byte that did not read as $00) only with keep_damaged.
    turbo_notes.assign(inspection.turbo_files.size(), Extracted());
    for (std::size_t i = 0; i < inspection.turbo_files.size(); ++i) {
        const tapsmith::inspect::TurboFile& file = inspection.turbo_files[i];
        Extracted& note = turbo_notes[i];
        const bool damaged = !file.good();
        if (damaged && !keep_damaged) {
            note.text = "not extracted: damaged (--keep-damaged writes it)";
            continue;
        }
        const std::string name = tapsmith::inspect::turboExtractName(places.turbo[i], file, damaged ? ".damaged" : "");
        for (const std::size_t place : file.damaged)
            note.unread.push_back(place + 2);  // after the load address
        ok &= extractOne(folder, name, file.contents(), damaged, note);
    }
    return ok;
}

std::string baseName(const std::string& path)
{
    std::string name = path;
    while (name.size() > 1 && (name.back() == '/' || name.back() == '\\'))
        name.pop_back();
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The dumps and TAP images in a folder (by their names' endings, in any
// case), in name order. False when the folder cannot be read.
bool tapesIn(const std::string& folder, std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    if (!platform::listDirectory(folder, [&](const std::string& name) {
            if ((endsWith(name, ".dmp") || endsWith(name, ".tap")) &&
                platform::kindOf(platform::joinPath(folder, name)) == platform::FileKind::Regular)
                names.push_back(name);
        }))
        return false;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        paths.push_back(platform::joinPath(folder, name));
    return true;
}

struct Options {
    bool json = false;
    bool keep_damaged = false;
    tapsmith::inspect::Machine read_as = tapsmith::inspect::Machine::C64;  // with --machine
    ReportOptions report;
    std::string svg, extract, machine;
    std::vector<std::string> inputs;
};

// The options that take a value, and what their value is.
struct ValueOption {
    const char* name;
    const char* value;
    std::string Options::*field;
};
const ValueOption kValueOptions[] = {
    {"--svg", "a file name", &Options::svg},
    {"--extract", "a folder", &Options::extract},
    {"--machine", "c16, c64 or vic20", &Options::machine},
};

// 0 to go on, or the status to end with.
int parse(int argc, char** argv, Options& options, bool& done)
{
    done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const ValueOption* value = nullptr;
        for (const ValueOption& option : kValueOptions)
            if (arg == option.name)
                value = &option;
        if (value != nullptr) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "Option %s needs %s.\n%s", value->name, value->value, kUsage);
                return 2;
            }
            options.*(value->field) = argv[++i];
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options.report.quiet = true;
        } else if (arg == "--histogram") {
            options.report.histogram = true;
        } else if (arg == "--keep-damaged") {
            options.keep_damaged = true;
        } else if (arg == "--version") {
            std::puts("tapsmith-inspect " TAPSMITH_VERSION);
            done = true;
            return 0;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            done = true;
            return 0;
        } else if (arg == "--") {
            for (++i; i < argc; ++i)
                options.inputs.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "Unknown option %s.\n%s", arg.c_str(), kUsage);
            return 2;
        } else {
            options.inputs.push_back(arg);
        }
    }
    if (options.inputs.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (options.keep_damaged && options.extract.empty()) {
        std::fprintf(stderr, "Option --keep-damaged needs --extract.\n%s", kUsage);
        return 2;
    }
    if (!options.machine.empty() && !tapsmith::inspect::machineFromName(options.machine, options.read_as)) {
        std::fprintf(stderr, "Option --machine takes c16, c64 or vic20, not %s.\n%s", options.machine.c_str(), kUsage);
        return 2;
    }
    if (!options.svg.empty() && !endsWith(options.svg, ".svg"))
        options.svg += ".svg";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    bool done = false;
    if (const int status = parse(argc, argv, options, done); status != 0 || done)
        return status;

    int status = 0;
    // Folders stand for the tapes in them; an input that cannot be looked
    // at is told at once and counted as unreadable.
    struct Input {
        std::string path;
        std::string error;
    };
    std::vector<Input> inputs;
    for (const std::string& path : options.inputs) {
        if (platform::kindOf(path) != platform::FileKind::Directory) {
            inputs.push_back({path, ""});
            continue;
        }
        std::vector<std::string> paths;
        errno = 0;
        if (!tapesIn(path, paths)) {
            complain(path, systemReason("cannot read the folder"));
            status = 2;
        } else if (paths.empty()) {
            complain(path, "no dump or TAP image in the folder");
            status = 2;
        }
        for (const std::string& tape : paths)
            inputs.push_back({tape, ""});
    }
    errno = 0;
    if (!options.extract.empty() && !platform::makeFolder(options.extract)) {
        complain(options.extract, systemReason("cannot make the folder"));
        return 2;
    }
    const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kBuffers * kBlockSize]);
    if (!buffer) {
        std::fputs("tapsmith-inspect: not enough memory for the input buffer\n", stderr);
        return 2;
    }

    ThreadHelper helper;
    std::set<std::string> folders;  // one sub-folder for each input
    std::vector<tapsmith::inspect::Outcome> outcomes;
    // Each report is printed as it is made, a part at a time.
    const tapsmith::inspect::Put print = [](const std::string& part) { std::fputs(part.c_str(), stdout); };
    if (options.json)
        std::printf("{\"schema\": %d, \"inputs\": [", tapsmith::inspect::kJsonSchema);
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        const std::string& path = inputs[n].path;
        Inspection inspection(&helper);
        if (!options.machine.empty())
            inspection.readAs(options.read_as);
        int file_status = 0;
        if (n > 0 && (options.json || !options.report.quiet))
            print(options.json ? ", " : "\n");
        const std::string error =
            readFile(path, buffer.get(), [&](std::uint8_t* b, std::size_t c) { inspection.feedWritable(b, c); });
        if (!error.empty()) {
            complain(path, error);
            file_status = 2;
            outcomes.push_back(tapsmith::inspect::Outcome::Unreadable);
            print(options.json ? tapsmith::inspect::jsonUnreadable(path, error) : path + ": unreadable\n");
        } else {
            inspection.finish();
            file_status = inspection.status();
            outcomes.push_back(tapsmith::inspect::outcomeOf(inspection));
            if (!inspection.readable() || !inspection.complete)
                for (const std::string& problem : inspection.problems)
                    complain(path, problem);
            ReportOptions report = options.report;
            if (!options.extract.empty() && inspection.readable()) {
                std::string sub = baseName(path);
                for (int k = 2; folders.count(sub) != 0; ++k)
                    sub = baseName(path) + "-" + std::to_string(k);
                folders.insert(sub);
                const std::string folder = platform::joinPath(options.extract, sub);
                errno = 0;
                if (!platform::makeFolder(folder)) {
                    complain(folder, systemReason("cannot make the folder"));
                    file_status = 2;
                } else if (!extractFiles(inspection, folder, options.keep_damaged, report.extracted,
                                         report.turbo_extracted)) {
                    file_status = 2;
                }
            }
            if (!options.svg.empty() && inspection.readable()) {
                const std::string name = inputs.size() == 1 ? options.svg : numbered(options.svg, n + 1);
                errno = 0;
                if (writeText(name, tapsmith::inspect::svgHistogram(path, inspection))) {
                    report.picture = name;
                } else {
                    complain(name, systemReason("cannot be written"));
                    file_status = 2;
                }
            }
            if (options.json)
                tapsmith::inspect::jsonReport(path, inspection, report, print);
            else
                tapsmith::inspect::textReport(path, inspection, report, print);
        }
        status = std::max(status, file_status);
    }
    const std::string summary = tapsmith::inspect::summaryLine(outcomes);
    if (options.json)
        std::printf("], \"summary\": %s, \"status\": %d}\n", tapsmith::inspect::jsonString(summary).c_str(), status);
    else if (inputs.size() > 1)
        std::printf("%s%s\n", options.report.quiet ? "" : "\n", summary.c_str());
    return status;
}
