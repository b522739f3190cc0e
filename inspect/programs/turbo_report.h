// The turbo loaders' part of tapsmith-inspect's report: the files a turbo
// loader read, the turbo blocks no loader here reads, and how much of the
// tape the loaders account for; as text and as JSON members; and the
// places of all files in tape order, for --extract's names.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "inspection.h"

namespace tapsmith::inspect {

struct Extracted;

// Every file's place on the tape (1, 2, ...): the ROM loader's files and
// the turbo files, by where each begins. `rom[i]` for inspection.files[i],
// `turbo[i]` for inspection.turbo_files[i].
struct TapePlaces {
    std::vector<std::size_t> rom, turbo;
};
TapePlaces tapePlaces(const Inspection& inspection);

// `extracted`: by the file's place in inspection.turbo_files; empty when
// --extract was not asked for. `quiet`: only the files that are not good.
std::string turboText(const Inspection& inspection, const std::vector<Extracted>& extracted = {}, bool quiet = false);
// The members "turbo_files", "unknown_blocks" and "recognized", each
// preceded by ", ", for the input's JSON object.
std::string turboJson(const Inspection& inspection, const std::vector<Extracted>& extracted = {});

}  // namespace tapsmith::inspect
