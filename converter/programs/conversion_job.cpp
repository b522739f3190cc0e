#include "conversion_job.h"

#include <cstdio>
#include <memory>
#include <new>

#include "dump_header.h"
#include "dump_naming.h"
#include "file_samples.h"
#include "output_file.h"
#include "platform.h"
#include "tap_image.h"

namespace tapsmith {

namespace {

std::string format(const char* pattern, const std::string& value)
{
    std::string text(pattern);
    text.replace(text.find("%s"), 2, value);
    return text;
}

class InputFile {
public:
    explicit InputFile(const std::string& path)
    {
        // fopen takes a folder on some systems; it is no more a dump there.
        if (platform::kindOf(path) != platform::FileKind::Directory)
            file_ = std::fopen(path.c_str(), "rb");
    }
    ~InputFile()
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::FILE* get() const { return file_; }
    bool close()
    {
        const bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }

private:
    std::FILE* file_ = nullptr;
};

// True when `path` is a file that begins as a dump does. Only regular files
// are read: a device could block or lose what is read from it.
bool holdsDump(const std::string& path)
{
    if (platform::kindOf(path) != platform::FileKind::Regular)
        return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::uint8_t head[kDumpSignatureSize];
    const bool dump = std::fread(head, 1, sizeof head, file) == sizeof head && hasDumpSignature(head);
    std::fclose(file);
    return dump;
}

// Big enough that reading costs one system call per million bytes, small
// enough that any dump converts in a few MiB (two blocks take turns).
constexpr std::size_t kBlockSize = 1 << 20;

// The size of the open input, which is left at its start; -1 when it cannot
// be measured (reported).
std::int64_t measure(std::FILE* in, Console& console)
{
    if (!platform::seekTo(in, 0, SEEK_END)) {
        console.err("Cannot seek to EOF in input file.\n");
        return -1;
    }
    const std::int64_t size = platform::tell(in);
    if (size < 0) {
        console.err("Cannot seek to current position in file.\n");
        return -1;
    }
    if (!platform::seekTo(in, 0, SEEK_SET)) {
        console.err("Cannot seek to EOF in input file.\n");
        return -1;
    }
    return size;
}

// Steps that need the open input; the caller closes it.
int convertOpened(const ConversionJob& job, std::FILE* in, Console& console)
{
    // Open and measure.
    const std::int64_t size = measure(in, console);
    if (size < 0)
        return -1;
    if (size < static_cast<std::int64_t>(kDumpHeaderSize)) {
        console.err("Incomplete input file.\n");
        return -1;
    }
    const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[2 * kBlockSize]);
    if (!buffer) {
        console.err("Cannot allocate input buffer for operation.\n");
        return -1;
    }

    // Check the header.
    if (std::fread(buffer.get(), 1, kDumpHeaderSize, in) != kDumpHeaderSize) {
        console.err("Cannot read from input file.\n");
        return -1;
    }
    DumpHeader header;
    if (checkDumpHeader(buffer.get(), header, console) != 0)
        return -1;

    // Name and guard the output.
    const std::string output_path = job.output_path ? *job.output_path : autoOutputName(job.input_path);
    if (platform::sameFile(job.input_path, output_path)) {
        console.err(format("Output file is the input file, %s.\n", output_path));
        return -1;
    }
    // A capture is often the only copy of its tape, and `tapsmith *.dmp`
    // in a folder of two dumps names the second one as the output.
    if (holdsDump(output_path)) {
        console.err(format("Output file is a KR4T DMP file, %s.\n", output_path));
        return -1;
    }
    // Reads and writes take turns on one second thread while this one
    // encodes; it outlives the image file and the samples that use it.
    platform::IoThread io;
    OutputFile output(io);
    if (!output.create(output_path)) {
        console.err(format("Cannot create output file, %s.\n", output_path));
        return -1;
    }

    // Write the image.
    FileSamples samples(in, static_cast<std::uint64_t>(size) - kDumpHeaderSize, buffer.get(), kBlockSize, io,
                        console);
    if (writeTapImage(header, {job.force_v1, job.threshold}, samples, output, console,
                      format("Converting %s... ", job.input_path)) != 0)
        return -1;

    // Finish: the image takes its name only now, and only then is it done
    // (the last bytes are written by the close, where a full disk shows).
    switch (output.finish()) {
    case OutputFile::Finish::Ok:
        console.out("Done!\n");
        return 0;
    case OutputFile::Finish::CloseFailed:
        console.err(format("Cannot close output file, %s.\n", output_path));
        return -1;
    case OutputFile::Finish::MoveFailed:
        console.err(format("Cannot replace output file, %s.\n", output_path));
        return -1;
    }
    return -1;
}

}  // namespace

int ConversionJob::run(Console& console) const
{
    InputFile input(input_path);
    if (input.get() == nullptr) {
        console.err(format("Cannot open input file, %s.\n", input_path));
        return -1;
    }
    const int status = convertOpened(*this, input.get(), console);
    if (!input.close())
        console.err(format("Cannot close input file, %s.\n", input_path));
    return status;
}

}  // namespace tapsmith
