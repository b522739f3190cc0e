#include "file_samples.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "doubles.h"

namespace tapsmith {
namespace {

struct ClosedFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A file of `size` bytes (0, 1, 2, ...), positioned at its start.
std::unique_ptr<std::FILE, ClosedFile> fileOf(std::size_t size)
{
    std::unique_ptr<std::FILE, ClosedFile> file(std::tmpfile());
    for (std::size_t i = 0; i < size; ++i)
        std::fputc(static_cast<int>(i & 0xFF), file.get());
    std::rewind(file.get());
    return file;
}

// Reads blocks until the end or a failure: the bytes read, and whether it failed.
std::pair<std::string, bool> readAll(FileSamples& samples)
{
    std::string bytes;
    for (;;) {
        const SampleSource::Block block = samples.next();
        if (block.failed || block.size == 0)
            return {bytes, block.failed};
        bytes.append(reinterpret_cast<const char*>(block.bytes), block.size);
    }
}

TEST(FileSamples, ReadsExactlyTheMeasuredSizeInBlocks)
{
    std::uint8_t buffer[2 * 7];
    for (std::size_t measured : {0, 1, 7, 8, 20}) {
        SCOPED_TRACE(measured);
        const auto file = fileOf(20);  // a file that grew after it was measured
        StringConsole console;
        platform::IoThread io;
        FileSamples samples(file.get(), measured, buffer, 7, io, console);
        const auto [bytes, failed] = readAll(samples);
        EXPECT_FALSE(failed);
        EXPECT_EQ(bytes.size(), measured);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            EXPECT_EQ(static_cast<std::uint8_t>(bytes[i]), i);
        EXPECT_EQ(console.stderr_text, "");
    }
}

// A file that shrank after it was measured fails in the block that comes short.
TEST(FileSamples, ShorterFileIsAReadFailure)
{
    std::uint8_t buffer[2 * 8];
    const auto file = fileOf(12);
    StringConsole console;
    platform::IoThread io;
    FileSamples samples(file.get(), 30, buffer, 8, io, console);
    EXPECT_EQ(samples.next().size, 8u);
    const SampleSource::Block block = samples.next();
    EXPECT_TRUE(block.failed);
    EXPECT_EQ(console.stderr_text, "Cannot read from input file.\n");
}

}  // namespace
}  // namespace tapsmith
