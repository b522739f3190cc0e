// Writes the freedesktop files that a package installs system-wide: the
// .dmp type, its icons and the "Convert to TAP format" entry, which runs the
// tapsmith found on PATH. The same table as tapsmith-shell writes per user.
//
//   make_desktop_files <share-folder>
#include <cstdio>

#include "freedesktop.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_desktop_files <share-folder>\n");
        return 2;
    }
    tapsmith::shell::RegistrationInput input;
    input.converter_path = "tapsmith";
    tapsmith::shell::HeapMemory memory;
    const int result = tapsmith::shell::writeDesktopFiles(argv[1], memory, input, false);
    if (result != 0)
        std::fprintf(stderr, "make_desktop_files: step %d failed\n", result);
    return result == 0 ? 0 : 1;
}
