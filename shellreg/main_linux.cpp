// tapsmith-shell on Linux: registers the .dmp type, its icon and its
// "Convert to TAP format" action for the current user, and says in one line
// whether that worked (exit status 0, or 1 after a failure).
#include <cstdio>

#include "freedesktop.h"

int main()
{
    tapsmith::shell::RegistrationInput input;
    input.converter_path = tapsmith::shell::resolveConverter();
    tapsmith::shell::HeapMemory memory;
    const int result = tapsmith::shell::registerForDesktop(tapsmith::shell::userDataHome(), memory, input);
    const tapsmith::shell::Report report = tapsmith::shell::reportFor(result);
    std::fprintf(result == 0 ? stdout : stderr, "%s\n", report.text.c_str());
    return result == 0 ? 0 : 1;
}
