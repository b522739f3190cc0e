#include "batch.h"

#include <algorithm>
#include <vector>

#include "conversion_job.h"
#include "dump_naming.h"
#include "platform.h"

namespace tapsmith {

int convertFolder(const std::string& folder, std::uint32_t threshold, Console& console)
{
    // The listing is read whole first: images written during the batch then
    // cannot disturb the walk, and each entry is seen exactly once. Sorted by
    // bytes, so that every system converts (and logs) in the same order.
    std::vector<std::string> names;
    if (!platform::listDirectory(folder, [&names](const std::string& name) { names.push_back(name); })) {
        console.err("Cannot open input folder, " + folder + ".\n");
        return -1;
    }
    std::sort(names.begin(), names.end());

    int status = 0;
    for (const std::string& name : names) {
        if (name.empty() || name[0] == '.')
            continue;  // ".", "..", hidden files and our own temporary files
        const std::size_t at = findDumpExtension(name);
        if (at == std::string::npos) {
            console.out("Skipping " + name + ".\n");
            continue;
        }
        ConversionJob job;
        job.input_path = platform::joinPath(folder, name);
        job.output_path = platform::joinPath(folder, name.substr(0, at) + ".TAP");
        job.threshold = threshold;
        if (job.run(console) != 0) {
            console.out("Could not convert " + name + ".\n");
            status = -1;
        }
    }
    return status;
}

}  // namespace tapsmith
