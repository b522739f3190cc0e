// Runs a program the way a shell would and collects what it did.
#pragma once

#include <string>
#include <vector>

namespace tapsmith::testing {

struct RunResult {
    int status = 0;  // the exit status as the program returned it: -1 for 255
    std::string out;
    std::string err;
};

struct RunOptions {
    long file_size_limit = -1;  // bytes a file may grow to, as on a nearly full disk; -1: none
    int umask = 022;
    // Run as an ordinary user (nobody) when the tests run as root, so that
    // file permissions are enforced.
    bool without_root = false;
};

// Runs `program` with `args` in folder `cwd`, standard input empty.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                     const RunOptions& options = {});

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A program caught at a fixed point: its standard output is a pipe that is
// full but for `room` bytes, so that it stops at its first write past them
// and stays there until release() reads. Signals in `ignored` are ignored in
// it from the start, as nohup and shells do. Results: `status` is the exit
// status (0 to 255), or 1000 plus the number of the signal that killed it;
// `out` is what it wrote, the pipe's filler left out.
class HeldProgram {
public:
    HeldProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                std::size_t room, const std::vector<int>& ignored = {});
    ~HeldProgram();  // kills it when it still runs
    HeldProgram(const HeldProgram&) = delete;
    HeldProgram& operator=(const HeldProgram&) = delete;

    void signal(int number);
    // Waits for it to end while it is still held (after a signal that ends
    // it); one that has not ended after a minute is killed (status 1009).
    RunResult end();
    // Reads its output, so that it goes on, until it ends.
    RunResult release();

private:
    RunResult collect(int wait_status, std::string out);

    int pid_ = -1;
    int out_ = -1;  // the pipe's reading end
    std::size_t filler_ = 0;
    TempDir capture_;  // its standard error
};

std::string readFile(const std::string& path);
// Writes the whole file or throws; `mode` (when not -1) sets its permissions.
void writeFile(const std::string& path, const std::string& bytes, int mode = -1);
bool exists(const std::string& path);
// Names in a folder, sorted, without "." and "..".
std::vector<std::string> listFolder(const std::string& path);

}  // namespace tapsmith::testing
