// What tapsmith-inspect prints: the report of one input as text, as a JSON
// object, and its histogram as an SVG picture.
#pragma once

#include <string>
#include <vector>

#include "inspection.h"

namespace tapsmith::inspect {

// What --extract did with one file: the path written (empty when none) and
// a sentence for the report.
struct Extracted {
    std::string path;
    std::string text;
};

// `extracted`: by the file's place in inspection.files; empty when
// --extract was not asked for.
std::string textReport(const std::string& path, const Inspection& inspection,
                       const std::vector<Extracted>& extracted = {});
std::string jsonReport(const std::string& path, const Inspection& inspection,
                       const std::vector<Extracted>& extracted = {});
std::string svgHistogram(const std::string& path, const Inspection& inspection);

}  // namespace tapsmith::inspect
