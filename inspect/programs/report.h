// What tapsmith-inspect prints: the report of one input as text, as a JSON
// object, and its histogram as an SVG picture; the verdict line that heads
// each report and the summary of several inputs.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "inspection.h"

namespace tapsmith::inspect {

// The version of the JSON document's layout, raised whenever a field
// changes its meaning or goes (new fields keep it).
constexpr int kJsonSchema = 1;

// What --extract did with one file: the path written (empty when none), a
// sentence for the report, and for a damaged file the offsets in it of the
// bytes that did not read.
struct Extracted {
    std::string path;
    std::string text;
    std::vector<std::size_t> unread;
};

struct ReportOptions {
    bool quiet = false;      // the verdict, the problems and the files that are not good
    bool histogram = false;  // the histogram and every pause as well
    std::string picture;     // where --svg drew the histogram
    std::vector<Extracted> extracted;  // by the file's place in inspection.files; empty without --extract
    std::vector<Extracted> turbo_extracted;  // by the file's place in inspection.turbo_files
};

// How an input ends up, for the summary of several: one kind each.
enum class Outcome { Good, Damaged, NotLoaded, NothingFound, NotWhole, Unreadable };
Outcome outcomeOf(const Inspection& inspection);

// "3 files, all good", "nothing found", ...: the verdict without the name.
std::string verdictText(const Inspection& inspection);
// "8 tapes: 7 good, 1 damaged, 0 unreadable", the other kinds when there are any.
std::string summaryLine(const std::vector<Outcome>& outcomes);

// The reports handed over in parts, a file at a time, so that a tape of
// many blocks is not held as one text; and whole.
using Put = std::function<void(const std::string&)>;
void textReport(const std::string& path, const Inspection& inspection, const ReportOptions& options, const Put& put);
void jsonReport(const std::string& path, const Inspection& inspection, const ReportOptions& options, const Put& put);
std::string textReport(const std::string& path, const Inspection& inspection, const ReportOptions& options = {});
std::string jsonReport(const std::string& path, const Inspection& inspection, const ReportOptions& options = {});
// An input that could not be read at all: `reason` as the system gave it.
std::string jsonUnreadable(const std::string& path, const std::string& reason);
std::string svgHistogram(const std::string& path, const Inspection& inspection);

// A JSON string: quotes, backslashes and control characters escaped, bytes
// that are no UTF-8 as \u00xx.
std::string jsonString(const std::string& text);

// Lines longer than `width` broken at spaces, the rest of each indented two
// more than its start.
std::string fitLines(const std::string& text, std::size_t width = 80);

// "12.50 s", or "1:05.20 (65.20 s)" from a minute on.
std::string timeText(double seconds);

}  // namespace tapsmith::inspect
