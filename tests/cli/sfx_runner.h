// Runs the real sfx binary as a user would: arguments, environment, working
// folder, stderr on a pipe or on a terminal (a pty), optionally with a file
// size limit to make writes fail as on a full disk.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sfx_cli_test {

struct RunOptions {
    std::filesystem::path cwd;                             // empty: the test's own
    std::vector<std::pair<std::string, std::string>> env;  // set in the child
    bool stderrOnTerminal = false;                         // a pty instead of a pipe
    std::optional<std::uint64_t> fileSizeLimit;            // RLIMIT_FSIZE in the child
    // Called with the child's pid once this long has passed while it runs
    // (to kill it, or to change its input underneath).
    std::chrono::milliseconds actAfter{0};
    std::function<void(pid_t)> act;
};

struct RunResult {
    int exitCode = -1;    // -1: killed by a signal
    int signal = 0;       // the signal that ended it
    long peakRssKiB = 0;  // the child's peak resident memory (getrusage of the child)
    std::string out;
    std::string err;
};

RunResult RunSfx(const std::vector<std::string>& args, const RunOptions& options = {});

// A fresh folder for one test, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void WriteText(const std::filesystem::path& path, const std::string& text);
std::string ReadText(const std::filesystem::path& path);
// Every path below root (files and folders, relative, sorted), for
// "nothing else was written" checks.
std::vector<std::string> ListTree(const std::filesystem::path& root);

}  // namespace sfx_cli_test
