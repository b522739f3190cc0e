// What the tests of the built program share: the program, its fixed texts,
// a few small dumps with their images, and a fixture with a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dump_bytes.h"
#include "program_runner.h"

namespace tapsmith::testing {

inline const std::string kProgram = TAPSMITH_EXE;
inline const std::string kBanner =
    "KR4T DMP conversion utility, rel 3.1 (tapsmith, free software)\n"
    "Converts KR4T 16-bit DMP files to legacy TAP v1 or v2 files.\n\n";

inline std::string usage(const std::string& name)
{
    return "Usage: " + name + " [option(s)] [<input file>] [<output file>]\n"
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
           "       https://ist.uwaterloo.ca/~schepers/formats/TAP.TXT\n";
}

inline std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline std::string converting(const std::string& input) { return "Converting " + input + "... "; }

// A full-wave C=64 PAL dump whose spike 100 goes with -t 100: {13} with it, {06 13} without.
inline const Bytes kSpikyDump = dumpWith(0x00, 0, {100, 300});
inline const Bytes kSpikyImage = tapImage(1, 0, 0, {0x06, 0x13});
inline const Bytes kDespikedImage = tapImage(1, 0, 0, {0x13});
// A half-wave C=16 PAL dump: version 2 {16 16 11}, forced to version 1 {2C 11}.
inline const Bytes kHalfWaveDump = dumpWith(0x22, 0, {400, 400, 300});
inline const Bytes kHalfWaveV1 = tapImage(1, 2, 0, {0x2C, 0x11});
inline const Bytes kHalfWaveV2 = tapImage(2, 2, 0, {0x16, 0x16, 0x11});

class ProgramTest : public ::testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {})
    {
        return runProgram(kProgram, args, dir.path(), options);
    }
    void put(const std::string& name, const Bytes& bytes) { writeFile(dir / name, text(bytes)); }
    std::string file(const std::string& name) { return readFile(dir / name); }
    std::vector<std::string> files() { return listFolder(dir.path()); }

    TempDir dir;
};

}  // namespace tapsmith::testing
