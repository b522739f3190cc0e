// Fuzzes the option loop over arbitrary argument lists (the input split at
// zero bytes). It must never read past the list, and its outcome must be
// one of the defined ones. Nothing is converted: only the loop runs.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "doubles.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> words(1, "tapsmith");
    std::string word;
    for (std::size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    if (!word.empty())
        words.push_back(word);
    // Exactly argc pointers, each to its own allocation, so that a read
    // past the list or past a word is caught.
    std::vector<std::unique_ptr<char[]>> storage;
    std::vector<const char*> argv;
    for (const std::string& w : words) {
        storage.emplace_back(new char[w.size() + 1]);
        std::copy(w.c_str(), w.c_str() + w.size() + 1, storage.back().get());
        argv.push_back(storage.back().get());
    }
    tapsmith::StringConsole console;
    const tapsmith::ParsedCommandLine parsed =
        tapsmith::parseCommandLine(static_cast<int>(argv.size()), argv.data(), console);
    if (parsed.run) {
        require(parsed.settings.threshold <= 0xFFFF);
        require(!(parsed.settings.mode == tapsmith::Mode::Batch && parsed.settings.force_v1));
        require(parsed.settings.output_path.has_value() == (parsed.settings.mode == tapsmith::Mode::ExplicitNames));
        require(console.stderr_text.empty());
    } else {
        require(parsed.status == 0 || parsed.status == -1 || parsed.status == -2 || parsed.status == -3);
        if (parsed.status == 0)  // help or version
            require(console.stderr_text.empty());
        if (parsed.status == -2)
            require(console.stderr_text == "Threshold value must be in range 0001-FFFF.\n");
        if (parsed.status == -1)
            require(console.stdout_text.find("Usage: tapsmith [option(s)]") != std::string::npos);
    }
    return 0;
}
