// How worn a turbo tape may be before the turbo loaders stop reading it:
// each format's small tape (built from its description, as the tests build
// it), worn by one fault at a time at growing strengths. Prints, for each
// format and fault, the strongest wear at which the file still reads whole
// and good with each of three jitter seeds, in per cent. A figure, never a
// pass or fail.
//
//   turbo_wear
#include <cstdio>
#include <string>
#include <vector>

#include "turbo_tapes.h"

namespace {

using namespace tapsmith::inspect;
using namespace tapsmith::inspect::turbo_tapes;

bool readsGood(const TapeFormat& format, const Wear& wear)
{
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        Wear w = wear;
        w.seed = seed;
        Tape t(w);
        t.pause(0.5);
        const Expected e = format.build(t, false);
        t.pause(0.5);
        const Result r = decode(t.cycles());
        if (r.files.size() != 1 || !r.files[0].good() || r.files[0].data != e.data || r.files[0].start != e.start)
            return false;
    }
    return true;
}

struct Fault {
    const char* name;
    void (*apply)(Wear&, double);
};

}  // namespace

int main()
{
    const Fault faults[] = {
        {"fast", [](Wear& w, double s) { w.speed = 1 + s; }},
        {"slow", [](Wear& w, double s) { w.speed = 1 - s; }},
        {"drift+", [](Wear& w, double s) { w.drift = s; }},
        {"drift-", [](Wear& w, double s) { w.drift = -s; }},
        {"wow 0.5Hz", [](Wear& w, double s) { w.wow = s; w.wow_hz = 0.5; }},
        {"wow 4Hz", [](Wear& w, double s) { w.wow = s; w.wow_hz = 4; }},
        {"jitter", [](Wear& w, double s) { w.jitter = s; }},
    };
    std::printf("| format |");
    for (const Fault& f : faults)
        std::printf(" %s |", f.name);
    std::printf("\n|---|");
    for (std::size_t k = 0; k < sizeof faults / sizeof faults[0]; ++k)
        std::printf("---|");
    std::printf("\n");
    for (const TapeFormat& format : kFormats) {
        std::printf("| %s |", format.label);
        for (const Fault& f : faults) {
            int best = 0;
            for (int percent = 1; percent <= 60; ++percent) {
                Wear w;
                f.apply(w, percent / 100.0);
                if (!readsGood(format, w))
                    break;
                best = percent;
            }
            std::printf(" %d |", best);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
