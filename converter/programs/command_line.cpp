#include "command_line.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "batch.h"
#include "conversion_job.h"

namespace tapsmith {

namespace {

constexpr std::uint64_t kMaxThreshold = 0xFFFF;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void printBanner(Console& console)
{
    console.out("KR4T DMP conversion utility, rel 3.1 (tapsmith, free software)\n");
    console.out("Converts KR4T 16-bit DMP files to legacy TAP v1 or v2 files.\n\n");
}

void printUsage(const char* program, Console& console)
{
    const std::string name = program;
    console.out("Usage: " + name + " [option(s)] [<input file>] [<output file>]\n"
                "\nOptions:\n"
                "   -d <dir>: convert all DMP files in folder <dir> (batch conversion)\n"
                "   -a <file>: convert <file> using auto file naming for the output file\n"
                "   -t <threshold>: ignore samples shorter than <threshold> KR4T clock cycles\n"
                "                   (hexadecimal value in range 0001-FFFF)\n"
                "   -f: force DMP format 1 conversion to TAP v1 rather than v2\n"
                "\nExamples:\n"
                "   single conversion:  " + name + " DUMP0059.DMP \"Buggy Boy.tap\"\n"
                "   batch  conversion:  " + name + " -d \"KR4T files\"\n"
                "   single with auto file naming:  " + name + " -a Vendetta.DMP\n"
                "   single with spike removal:  " + name + " -a \"The Last Ninja.DMP\" -t 0100\n"
                "\nCompliance:\n"
                "   release 1.0 and later perform the KR4T format conversion with\n"
                "   support for different machine types and video standards. However,\n"
                "   only 16-bit files sampled at 2 MHz are supported.\n"
                "   For additional information check: \n\n"
                "       https://ist.uwaterloo.ca/~schepers/formats/TAP.TXT\n");
}

}  // namespace

bool parseHex(const char* text, std::uint64_t& value)
{
    while (isBlank(*text))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    // "0x" is the start of a number only when a digit follows; "0x" alone
    // is no number at all. That is how the C standard defines "%lx" (a
    // subject sequence of "0x" without digits is a matching failure), while
    // glibc's sscanf reads it as 0 and stops at the "x". We follow the
    // standard because it is the one reading every C library promises, so
    // that -t acts the same on every system: "-t 100 -t 0x" keeps 0x100
    // rather than failing as a threshold of 0.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    if (hexDigit(*text) < 0)
        return false;
    std::uint64_t number = 0;
    bool saturated = false;
    for (int digit; (digit = hexDigit(*text)) >= 0; ++text) {
        if (number > (std::numeric_limits<std::uint64_t>::max() >> 4))
            saturated = true;
        number = (number << 4) | static_cast<std::uint64_t>(digit);
    }
    if (saturated)
        number = std::numeric_limits<std::uint64_t>::max();
    else if (negative)
        number = 0 - number;
    value = number;
    return true;
}

ParsedCommandLine parseCommandLine(int argc, const char* const* argv, Console& console)
{
    ParsedCommandLine parsed;
    RunSettings& settings = parsed.settings;
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "tapsmith";
    auto usage = [&]() {
        printUsage(program, console);
        parsed.status = -1;
        return parsed;
    };

    std::uint64_t threshold = 0;
    int next = 1;
    for (; next < argc && argv[next][0] == '-'; ++next) {
        const char option = argv[next][1];
        // Asking for help or the version is a success, not a usage error.
        if (option == 'h' || std::strcmp(argv[next], "--help") == 0) {
            printUsage(program, console);
            return parsed;
        }
        if (std::strcmp(argv[next], "--version") == 0)
            return parsed;  // the banner is the version
        if (option != 'a' && option != 'd' && option != 't') {
            if (option == 'f')
                settings.force_v1 = true;
            continue;
        }
        if (next + 1 >= argc)
            return usage();  // the option's argument is missing
        const char* argument = argv[++next];
        if (option == 't') {
            parseHex(argument, threshold);  // no number: the earlier value stays
            if (threshold == 0 || threshold > kMaxThreshold) {
                console.err("Threshold value must be in range 0001-FFFF.\n");
                parsed.status = -2;
                return parsed;
            }
            char line[64];
            std::snprintf(line, sizeof line, "Ignoring samples shorter than %X clock cycles.\n",
                          static_cast<unsigned>(threshold));
            console.out(line);
        } else {
            settings.mode = option == 'a' ? Mode::AutoName : Mode::Batch;
            settings.input_path = argument;
        }
    }
    settings.threshold = static_cast<std::uint32_t>(threshold);

    if (settings.mode == Mode::ExplicitNames) {
        // Whatever follows the input path is the output path, even "-f".
        if (argc - next != 2)
            return usage();
        settings.input_path = argv[next];
        settings.output_path = argv[next + 1];
    }
    if (settings.mode == Mode::Batch && settings.force_v1) {
        console.err("Forcing to TAP v1 is not allowed in batch mode.\n");
        parsed.status = -3;
        return parsed;
    }
    parsed.run = true;
    return parsed;
}

int runTapsmith(int argc, const char* const* argv, Console& console)
{
    printBanner(console);
    const ParsedCommandLine parsed = parseCommandLine(argc, argv, console);
    if (!parsed.run)
        return parsed.status;
    const RunSettings& settings = parsed.settings;
    if (settings.mode == Mode::Batch)
        return convertFolder(settings.input_path, settings.threshold, console);

    ConversionJob job;
    job.input_path = settings.input_path;
    job.output_path = settings.output_path;
    job.force_v1 = settings.force_v1;
    job.threshold = settings.threshold;
    return job.run(console);
}

}  // namespace tapsmith
