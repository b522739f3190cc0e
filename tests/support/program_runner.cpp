#include "program_runner.h"

#include "write_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tapsmith::testing {

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                     const RunOptions& options)
{
    TempDir capture;
    const std::string out_path = capture / "out";
    const std::string err_path = capture / "err";
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(cwd.c_str()) != 0)
            _exit(127);
        umask(static_cast<mode_t>(options.umask));
        if (options.without_root && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        if (options.file_size_limit >= 0) {
            // A write past the limit then fails with EFBIG instead of killing.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                                  static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int wait_status = 0;
    if (waitpid(child, &wait_status, 0) != child)
        throw std::runtime_error("waitpid failed");
    RunResult result;
    if (WIFEXITED(wait_status))
        result.status = static_cast<signed char>(WEXITSTATUS(wait_status));
    else
        result.status = 1000 + WTERMSIG(wait_status);  // a crash never passes as a status
    result.out = readFile(out_path);
    result.err = readFile(err_path);
    return result;
}

HeldProgram::HeldProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         std::size_t room, const std::vector<int>& ignored)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        throw std::runtime_error("pipe failed");
    out_ = pipe_ends[0];
    const int capacity = fcntl(pipe_ends[1], F_GETPIPE_SZ);
    if (capacity < 0 || static_cast<std::size_t>(capacity) < room)
        throw std::runtime_error("the pipe is too small");
    filler_ = static_cast<std::size_t>(capacity) - room;
    const std::string filler(filler_, '#');
    if (write(pipe_ends[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size()))
        throw std::runtime_error("cannot fill the pipe");
    const std::string err_path = capture_ / "err";
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(pipe_ends[1], 1) < 0 || dup2(err, 2) < 0 ||
            chdir(cwd.c_str()) != 0)
            _exit(127);
        close(pipe_ends[0]);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int number : ignored)
            std::signal(number, SIG_IGN);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    pid_ = child;
}

HeldProgram::~HeldProgram()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(out_);
}

void HeldProgram::signal(int number) { kill(pid_, number); }

namespace {
std::string readToEnd(int fd)
{
    std::string text;
    char chunk[65536];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}
}  // namespace

RunResult HeldProgram::end()
{
    int wait_status = 0;
    pid_t ended = 0;
    for (int tries = 0; tries < 60000 && (ended = waitpid(pid_, &wait_status, WNOHANG)) == 0; ++tries)
        usleep(1000);
    if (ended == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &wait_status, 0);
    }
    pid_ = -1;
    return collect(wait_status, readToEnd(out_));
}

RunResult HeldProgram::release()
{
    std::string out = readToEnd(out_);
    int wait_status = 0;
    if (waitpid(pid_, &wait_status, 0) != pid_)
        throw std::runtime_error("waitpid failed");
    pid_ = -1;
    return collect(wait_status, std::move(out));
}

RunResult HeldProgram::collect(int wait_status, std::string out)
{
    RunResult result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1000 + WTERMSIG(wait_status);
    result.out = out.substr(std::min(filler_, out.size()));
    result.err = readFile(capture_ / "err");
    return result;
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tapsmith-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

namespace {
void removeTree(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode)) {
        chmod(path.c_str(), 0700);
        for (const std::string& name : listFolder(path))
            removeTree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}
}  // namespace

TempDir::~TempDir() { removeTree(path_); }

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes, int mode)
{
    if (!tools::writeFile(path, bytes))
        throw std::runtime_error("cannot write " + path);
    if (mode != -1 && chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
        throw std::runtime_error("cannot chmod " + path);
}

bool exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> listFolder(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* folder = opendir(path.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(folder);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tapsmith::testing
