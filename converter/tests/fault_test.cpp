// Whatever a capture produced, whatever state the disk is in: the program
// ends with the right message and status, and damages no file.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace tapsmith {
namespace {

using namespace tapsmith::testing;
using Faults = ProgramTest;

std::vector<std::uint16_t> overflows(std::size_t count) { return std::vector<std::uint16_t>(count, 0xFFFF); }

// Whatever the input file holds, or whatever it is: the status, both
// streams and the image (or no image at all).
TEST_F(Faults, InputsOfEveryShape)
{
    const Bytes header = dumpHeader();
    Bytes odd = dumpWith(0x00, 0, {100});
    odd.push_back(0x7F);
    Bytes bad = dumpHeader();
    bad[14] = 2;
    bad[15] = 8;
    ASSERT_EQ(::mkdir((dir / "folder.dmp").c_str(), 0755), 0);
    struct Case {
        const char* name;
        Bytes dump;  // not written for "missing.dmp" and "folder.dmp"
        int status;
        std::string err;
        Bytes image;  // when the conversion succeeds
    };
    const Case cases[] = {
        {"empty.dmp", {}, -1, "Incomplete input file.\n", {}},
        {"19.dmp", Bytes(header.begin(), header.end() - 1), -1, "Incomplete input file.\n", {}},
        {"20.dmp", header, 0, "", tapImage(1, 0, 0, {})},
        {"odd.dmp", odd, 0, "", tapImage(1, 0, 0, {6})},
        {"garbage.dmp", Bytes(64, 0xA5), -1, "Input file is not a valid KR4T DMP file.\n", {}},
        {"tap.dmp", tapImage(1, 0, 0, {1, 2, 3}), -1, "Input file is not a valid KR4T DMP file.\n", {}},
        {"bad.dmp", bad, -1,
         "Unsupported Video type. Only PAL and NTSC are supported.\n"
         "Unsupported Counter resolution. The only supported value is 16 bits.\n",
         {}},
        {"missing.dmp", {}, -1, "Cannot open input file, missing.dmp.\n", {}},
        {"folder.dmp", {}, -1, "Cannot open input file, folder.dmp.\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        if (name != "missing.dmp" && name != "folder.dmp")
            put(name, c.dump);
        const RunResult result = run({"-a", name});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, kBanner + (c.status == 0 ? converting(name) + "Done!\n" : ""));
        EXPECT_EQ(result.err, c.err);
        const std::string image = name.substr(0, name.size() - 4) + ".TAP";
        if (c.status == 0)
            EXPECT_EQ(file(image), text(c.image));
        else
            EXPECT_FALSE(exists(dir / image));
    }
}

// 300000 overflows: 1210800000 units, 9686400000 cycles, past 32 bits.
TEST_F(Faults, OverflowRunPastThirtyTwoBits)
{
    const std::size_t count = 300000;
    put("long.dmp", dumpWith(0x00, 0, overflows(count)));
    ASSERT_EQ(run({"-a", "long.dmp"}).status, 0);
    const std::string image = file("long.TAP");
    const std::uint64_t cycles = std::uint64_t{count} * 4036 * 8;
    const std::uint64_t records = (cycles + 0xFFFFFE) / 0xFFFFFF;
    ASSERT_EQ(image.size(), 20 + 4 * records);
    std::uint64_t total = 0;
    for (std::size_t at = 20; at < image.size(); at += 4) {
        ASSERT_EQ(image[at], 0);
        total += static_cast<std::uint8_t>(image[at + 1]) | static_cast<std::uint8_t>(image[at + 2]) << 8 |
                 static_cast<std::uint8_t>(image[at + 3]) << 16;
    }
    EXPECT_EQ(total, cycles);
}

// Permissions hold for everybody but root, so these run as nobody.
class Permissions : public Faults {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir / "bin").c_str(), 0755), 0);
        writeFile(dir / "bin/tapsmith", readFile(kProgram));
        ASSERT_EQ(::chmod((dir / "bin/tapsmith").c_str(), 0755), 0);
        put("in.dmp", kSpikyDump);
        ASSERT_EQ(::chmod((dir / "in.dmp").c_str(), 0644), 0);
    }
    RunResult runAsUser(const std::vector<std::string>& args)
    {
        RunOptions options;
        options.without_root = true;
        return runProgram(dir / "bin/tapsmith", args, dir.path(), options);
    }
};

TEST_F(Permissions, UnreadableInput)
{
    put("secret.dmp", kSpikyDump);
    ASSERT_EQ(::chmod((dir / "secret.dmp").c_str(), 0), 0);
    const RunResult result = runAsUser({"-a", "secret.dmp"});
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.err, "Cannot open input file, secret.dmp.\n");
    EXPECT_FALSE(exists(dir / "secret.TAP"));
}

TEST_F(Permissions, UnreadableFolder)
{
    ASSERT_EQ(::mkdir((dir / "closed").c_str(), 0), 0);
    const RunResult result = runAsUser({"-d", "closed"});
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.err, "Cannot open input folder, closed.\n");
}

TEST_F(Permissions, OutputFolderNotWritable)
{
    ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0755), 0);
    writeFile(dir / "locked/old.tap", "earlier image");
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
    const RunResult result = runAsUser({"in.dmp", "locked/old.tap"});
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.err, "Cannot create output file, locked/old.tap.\n");
    EXPECT_EQ(readFile(dir / "locked/old.tap"), "earlier image");
    EXPECT_EQ(listFolder(dir / "locked"), std::vector<std::string>{"old.tap"});
}

// The disk fills while the image is written, at several points: the
// conversion fails, the earlier image stays as it was, nothing is left over.
TEST_F(Faults, DiskFillsUpWhileWriting)
{
    // An image of 2.5 MB, written 1 MiB at a time (each on a second thread
    // while the next is filled).
    std::vector<std::uint16_t> samples(2500000, 800);
    samples[5000] = 0xFFFF;
    put("big.dmp", dumpWith(0x00, 0, samples));
    const std::string earlier = "an earlier image that must survive";
    const std::string write_failed = "Cannot write to output file.\n";
    const std::string close_failed = "Cannot close output file, big.TAP.\n";
    // Each limit leaves room for the captured console output. A limit in the
    // first MiB fails the first write, which the second buffer notices; one
    // in the second fails the second write, which the size patch notices;
    // one above that fails the last flush, which the close does.
    const std::pair<long, std::string> limits[] = {
        {1024, write_failed},        {4096, write_failed},          {1 << 20, write_failed},
        {(1 << 20) + 1, write_failed}, {(2 << 20) - 1, write_failed}, {(2 << 20) + 1, close_failed},
        {2400000, close_failed},
    };
    for (const auto& [limit, err] : limits) {
        SCOPED_TRACE(limit);
        writeFile(dir / "big.TAP", earlier);
        RunOptions options;
        options.file_size_limit = limit;
        const RunResult result = run({"-a", "big.dmp"}, options);
        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(result.err, err);
        EXPECT_EQ(result.out, kBanner + converting("big.dmp"));  // never "Done!" before the failure
        EXPECT_EQ(file("big.TAP"), earlier);
        EXPECT_EQ(files(), (std::vector<std::string>{"big.TAP", "big.dmp"}));
    }
}

// A real file system that runs out of space (a 64 KiB tmpfs, where the
// tests may mount one).
TEST_F(Faults, FileSystemRunsOutOfSpace)
{
    const std::string small = dir / "small";
    ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};

    // Larger than the 1 MiB that is written at a time.
    put("big.dmp", dumpWith(0x00, 0, std::vector<std::uint16_t>(1200000, 800)));
    writeFile(small + "/big.tap", "an earlier image");
    RunResult result = run({"big.dmp", "small/big.tap"});
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.err, "Cannot write to output file.\n");
    EXPECT_EQ(readFile(small + "/big.tap"), "an earlier image");
    EXPECT_EQ(listFolder(small), std::vector<std::string>{"big.tap"});

    // A small image still fits.
    put("in.dmp", kSpikyDump);
    result = run({"in.dmp", "small/in.tap"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(small + "/in.tap"), text(kSpikyImage));
}

// Names in `folder` that are temporary images.
std::vector<std::string> temporaries(const std::string& folder)
{
    std::vector<std::string> found;
    for (const std::string& name : listFolder(folder))
        if (name.rfind(".tapsmith-", 0) == 0)
            found.push_back(name);
    return found;
}

// Waits until `ready` holds: the program is where the test wants it. Not a
// measure of time: the bound only keeps a broken program from hanging the
// tests.
template <typename Ready>
bool waitFor(Ready ready)
{
    for (int tries = 0; tries < 60000; ++tries) {
        if (ready())
            return true;
        ::usleep(1000);
    }
    return false;
}

// Ctrl-C, a closed terminal or a kill while an image is written: the
// temporary image goes, an earlier image stays, and the status says which
// signal ended the run (128 plus its number). The program is caught while
// its temporary image exists: its output is held at the progress line.
TEST_F(Faults, InterruptedConversionLeavesNoTemporaryImage)
{
    std::vector<std::uint16_t> samples(3000000, 800);
    samples[1000] = 0xFFFF;
    put("big.dmp", dumpWith(0x00, 0, samples));
    const std::string earlier = "an earlier image that must survive";
    const std::pair<int, const char*> interrupts[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [number, name] : interrupts) {
        SCOPED_TRACE(name);
        writeFile(dir / "big.TAP", earlier);
        HeldProgram program(kProgram, {"-a", "big.dmp"}, dir.path(), kBanner.size());
        ASSERT_TRUE(waitFor([&] { return !temporaries(dir.path()).empty(); }));
        program.signal(number);
        const RunResult result = program.end();
        EXPECT_EQ(result.status, 128 + number);
        EXPECT_EQ(result.out, kBanner);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(file("big.TAP"), earlier);
        EXPECT_EQ(files(), (std::vector<std::string>{"big.TAP", "big.dmp"}));
    }
}

// In a batch: the images written before the interrupt stay, the one being
// written goes, and the batch ends there.
TEST_F(Faults, InterruptedBatchKeepsTheImagesBeforeIt)
{
    ASSERT_EQ(::mkdir((dir / "tapes").c_str(), 0755), 0);
    put("tapes/a.dmp", kSpikyDump);
    put("tapes/b.dmp", dumpWith(0x00, 0, std::vector<std::uint16_t>(2000000, 800)));
    put("tapes/c.dmp", kSpikyDump);
    const std::string first = converting("tapes/a.dmp") + "Done!\n";
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        ::unlink((dir / "tapes/a.TAP").c_str());
        HeldProgram program(kProgram, {"-d", "tapes"}, dir.path(), kBanner.size() + first.size());
        ASSERT_TRUE(waitFor([&] { return exists(dir / "tapes/a.TAP") && !temporaries(dir / "tapes").empty(); }));
        program.signal(number);
        const RunResult result = program.end();
        EXPECT_EQ(result.status, 128 + number);
        EXPECT_EQ(result.out, kBanner + first);
        EXPECT_EQ(file("tapes/a.TAP"), text(kSpikyImage));
        EXPECT_EQ(listFolder(dir / "tapes"), (std::vector<std::string>{"a.TAP", "a.dmp", "b.dmp", "c.dmp"}));
    }
}

// A signal that the program was started with ignored (nohup, a shell's
// background job) stays ignored: the conversion goes on to its end.
TEST_F(Faults, IgnoredInterruptStaysIgnored)
{
    put("in.dmp", kSpikyDump);
    for (int number : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        ::unlink((dir / "in.TAP").c_str());
        HeldProgram program(kProgram, {"-a", "in.dmp"}, dir.path(), kBanner.size(), {number});
        ASSERT_TRUE(waitFor([&] { return !temporaries(dir.path()).empty(); }));
        program.signal(number);
        const RunResult result = program.release();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, kBanner + converting("in.dmp") + "Done!\n");
        EXPECT_EQ(file("in.TAP"), text(kSpikyImage));
        EXPECT_EQ(files(), (std::vector<std::string>{"in.TAP", "in.dmp"}));
    }
}

TEST_F(Faults, NamesOfEveryKind)
{
    const std::string long_stem(240, 'L');
    const std::vector<std::pair<std::string, std::string>> names = {
        {"with blank.dmp", "with blank.TAP"},
        {"quote\"d 'n' `x`.dmp", "quote\"d 'n' `x`.TAP"},
        {"-dash.dmp", "-dash.TAP"},
        {"--.dmp", "--.TAP"},
        {"caf\xc3\xa9 \xe2\x98\x85.dmp", "caf\xc3\xa9 \xe2\x98\x85.TAP"},
        {"latin1 \xe9\xff.DMP", "latin1 \xe9\xff.TAP"},
        {"$(touch pwned).dmp", "$(touch pwned).TAP"},
        {long_stem + ".dmp", long_stem + ".TAP"},
    };
    for (const auto& [dump, image] : names) {
        SCOPED_TRACE(dump);
        put(dump, kSpikyDump);
        const RunResult result = run({"-a", dump});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, kBanner + converting(dump) + "Done!\n");
        EXPECT_EQ(file(image), text(kSpikyImage));
    }
    EXPECT_FALSE(exists(dir / "pwned"));

    // The same names in a batch, side by side.
    for (const auto& [dump, image] : names)
        ::unlink((dir / image).c_str());
    const RunResult batch = run({"-d", "."});
    EXPECT_EQ(batch.status, 0);
    EXPECT_EQ(batch.err, "");
    for (const auto& [dump, image] : names)
        EXPECT_EQ(file(image), text(kSpikyImage)) << image;
}

TEST_F(Faults, NameTooLongForTheFileSystem)
{
    const std::string stem(300, 'n');
    const RunResult result = run({"-a", stem + ".dmp"});
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.err, "Cannot open input file, " + stem + ".dmp.\n");

    put("in.dmp", kSpikyDump);
    const RunResult output = run({"in.dmp", stem + ".tap"});
    EXPECT_EQ(output.status, -1);
    EXPECT_EQ(output.err, "Cannot create output file, " + stem + ".tap.\n");
    EXPECT_EQ(files(), std::vector<std::string>{"in.dmp"});
}

}  // namespace
}  // namespace tapsmith
