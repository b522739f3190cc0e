// Windows test helper, run under Wine by tests/windows.sh: presses Ctrl-C
// while tapsmith.exe writes an image.
//
//   console_interrupt.exe ROOM PROGRAM [ARGUMENTS...]
//
// Runs PROGRAM on a console of its own with its standard output a pipe that
// is full but for ROOM bytes, so that it stops at its first write past them
// (after its banner, with its temporary image made) and stays there. Once a
// temporary image (.tapsmith-*.tmp) is in the current folder it sends Ctrl-C
// to the console, waits for PROGRAM to end and prints its exit status in
// hexadecimal. Exits with 2 when it cannot set this up; a program still
// running a minute after Ctrl-C is ended with status 1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int failed(const char* what)
{
    std::fprintf(stderr, "console_interrupt: %s (error %lu)\n", what, GetLastError());
    return 2;
}

bool temporaryImageExists()
{
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(".tapsmith-*.tmp", &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return failed("usage: console_interrupt.exe ROOM PROGRAM [ARGUMENTS...]");
    const DWORD room = std::strtoul(argv[1], nullptr, 10);

    // Ctrl-C reaches every process of a console: one of our own.
    FreeConsole();
    if (!AllocConsole())
        return failed("no console");

    // Fill the pipe without waiting, then take ROOM bytes out again.
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE out_read, out_write;
    if (!CreatePipe(&out_read, &out_write, &inherited, 0))
        return failed("no pipe");
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (!SetNamedPipeHandleState(out_write, &mode, nullptr, nullptr))
        return failed("the pipe cannot be filled");
    const char filler = '#';
    DWORD count = 0;
    while (WriteFile(out_write, &filler, 1, &count, nullptr) && count == 1) {
    }
    std::string taken(room, '\0');
    if (room > 0 && (!ReadFile(out_read, taken.data(), room, &count, nullptr) || count != room))
        return failed("no room made in the pipe");
    mode = PIPE_READMODE_BYTE | PIPE_WAIT;
    SetNamedPipeHandleState(out_write, &mode, nullptr, nullptr);

    std::string command;
    for (int i = 2; i < argc; ++i)
        command += std::string(i > 2 ? " \"" : "\"") + argv[i] + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return failed("PROGRAM does not start");
    CloseHandle(out_write);

    // Not a measure of time: the bounds only keep a broken program from
    // hanging the tests.
    for (int tries = 0; tries < 60000 && !temporaryImageExists(); ++tries)
        Sleep(1);
    if (!temporaryImageExists()) {
        TerminateProcess(process.hProcess, 1);
        return failed("no temporary image appeared");
    }
    SetConsoleCtrlHandler(nullptr, TRUE);  // the Ctrl-C is not for us
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        return failed("Ctrl-C cannot be sent");
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    std::printf("0x%lX\n", status);
    return 0;
}
