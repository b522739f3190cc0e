#include "conversion_job.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "dump_header.h"
#include "dump_naming.h"
#include "output_file.h"
#include "platform.h"
#include "pulse_encoder.h"
#include "tap_writer.h"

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

// Steps that need the open input; the caller closes it.
int convertLoaded(const ConversionJob& job, InputFile& input, Console& console)
{
    std::FILE* in = input.get();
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
    if (size < static_cast<std::int64_t>(kDumpHeaderSize)) {
        console.err("Incomplete input file.\n");
        return -1;
    }
    if (static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max()) {
        console.err("Cannot allocate input buffer for operation.\n");
        return -1;
    }
    const auto length = static_cast<std::size_t>(size);
    const std::unique_ptr<std::uint8_t[]> dump(new (std::nothrow) std::uint8_t[length]);
    if (!dump) {
        console.err("Cannot allocate input buffer for operation.\n");
        return -1;
    }
    if (std::fread(dump.get(), 1, length, in) != length) {
        console.err("Cannot read from input file.\n");
        return -1;
    }

    DumpHeader header;
    if (checkDumpHeader(dump.get(), header, console) != 0)
        return -1;

    const std::string output_path = job.output_path ? *job.output_path : autoOutputName(job.input_path);
    if (platform::sameFile(job.input_path, output_path)) {
        console.err(format("Output file is the input file, %s.\n", output_path));
        return -1;
    }
    OutputFile output;
    if (!output.create(output_path)) {
        console.err(format("Cannot create output file, %s.\n", output_path));
        return -1;
    }

    if (TapWriter::writeHeader(output, header.machine_event & 0x0F, header.video,
                               writesVersion2(header.machine_event, job.force_v1), console) != 0)
        return -1;
    console.out(format("Converting %s... ", job.input_path));
    const PulseEncoder encoder(header, job.force_v1, job.threshold);
    if (encoder.encode(dump.get(), length, output, console) != 0 || TapWriter::patchSize(output, console) != 0)
        return -1;
    console.out("Done!\n");

    switch (output.finish()) {
    case OutputFile::Finish::Ok:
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
    const int status = convertLoaded(*this, input, console);
    if (!input.close())
        console.err(format("Cannot close input file, %s.\n", input_path));
    return status;
}

}  // namespace tapsmith
