// What tapsmith-inspect prints: the report of one input as text, as a JSON
// object, and its histogram as an SVG picture.
#pragma once

#include <string>

#include "inspection.h"

namespace tapsmith::inspect {

std::string textReport(const std::string& path, const Inspection& inspection);
std::string jsonReport(const std::string& path, const Inspection& inspection);
std::string svgHistogram(const std::string& path, const Inspection& inspection);

}  // namespace tapsmith::inspect
