#include "command_line.h"
#include "std_console.h"

int main(int argc, char** argv)
{
    tapsmith::StdConsole console;
    return tapsmith::runTapsmith(argc, argv, console);
}
