// tapsmith-shell on Linux: registers the .dmp type, its icon and its
// "Convert to TAP format" action for the current user, and says in one line
// whether that worked (exit status 0, or 1 after a failure). --uninstall
// takes all that out again; --help only explains.
#include <cstdio>
#include <cstring>
#include <string>

#include "freedesktop.h"

namespace {

constexpr char kUsage[] = "Usage: tapsmith-shell [--uninstall | --help]\n";

constexpr char kHelp[] =
    "\n"
    "Makes the desktop of the current user know KR4T tape dumps (*.dmp): file\n"
    "managers show them as \"KR4T tape\" with a cassette icon and offer \"Convert\n"
    "to TAP format\", which runs tapsmith -a on the file. The tapsmith it runs is\n"
    "the one in the current folder, else the first on PATH.\n"
    "\n"
    "It writes under $XDG_DATA_HOME (~/.local/share): the type\n"
    "mime/packages/tapsmith-kr4t.xml, its icons under icons/hicolor, the entry\n"
    "applications/tapsmith-convert.desktop, and the entry as the type's first\n"
    "choice in applications/mimeapps.list (other lines are kept).\n"
    "\n"
    "  --uninstall  take out exactly that: the files, and the entry from the lists\n"
    "               of mimeapps.list; everything else stays\n"
    "  -h, --help   print this help and register nothing\n"
    "\n"
    "See man tapsmith-shell.\n";

bool isHelp(const char* argument) { return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0; }

}  // namespace

int main(int argc, char** argv)
{
    using namespace tapsmith::shell;
    for (int i = 1; i < argc; ++i)
        if (isHelp(argv[i])) {
            std::printf("%s%s", kUsage, kHelp);
            return 0;
        }
    const bool uninstall = argc == 2 && std::strcmp(argv[1], "--uninstall") == 0;
    if (argc > 1 && !uninstall) {
        const char* wrong = argc == 2 || std::strcmp(argv[1], "--uninstall") != 0 ? argv[1] : argv[2];
        std::fprintf(stderr, "Unknown option %s.\n%s", wrong, kUsage);
        return 2;
    }

    int result = 0;
    if (uninstall) {
        result = unregisterFromDesktop(userDataHome());
    } else {
        RegistrationInput input;
        input.converter_path = resolveConverter();
        HeapMemory memory;
        result = registerForDesktop(userDataHome(), memory, input);
    }
    const std::string text = uninstall ? uninstallReportFor(result) : reportFor(result).text;
    std::fprintf(result == 0 ? stdout : stderr, "%s\n", text.c_str());
    return result == 0 ? 0 : 1;
}
