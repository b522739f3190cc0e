#include "tap_image.h"

#include "pulse_encoder.h"
#include "tap_writer.h"

namespace tapsmith {

int writeTapImage(const DumpHeader& header, const ImageSettings& settings, SampleSource& samples,
                  ByteSink& sink, Console& console, std::string_view progress)
{
    const bool version2 = writesVersion2(header.machine_event, settings.force_v1);
    if (TapWriter::writeHeader(sink, header.machine_event & 0x0F, header.video, version2, console) != 0)
        return -1;
    console.out(progress);
    PulseEncoder encoder(header, settings.force_v1, settings.threshold);
    encoder.start(console);
    for (;;) {
        const SampleSource::Block block = samples.next();
        if (block.failed)
            return -1;
        if (block.size == 0)
            break;
        if (encoder.feed(block.bytes, block.size, sink, console) != 0)
            return -1;
    }
    if (encoder.finish(sink, console) != 0)
        return -1;
    return TapWriter::patchSize(sink, console);
}

}  // namespace tapsmith
