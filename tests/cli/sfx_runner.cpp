/*
 * Runs the sfx executable as a child process, collects its output and the way it ended, and
 * provides the temporary folders and file helpers the tests build around such runs. RunSfx
 * prepares pipes or a pty, the environment and the arguments before it forks, so the child has
 * little left to do but redirect descriptors, apply limits and call execve. The parent polls both
 * outputs together until they end and reaps the child afterwards, so the pid stays valid for the
 * act callback. Failed setup in the parent throws, while a failed chdir or execve in the child
 * shows up as exit code 127.
 */
#include "sfx_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef SFX_BINARY
#error "SFX_BINARY must name the sfx executable"
#endif

extern char** environ;

namespace sfx_cli_test {
namespace fs = std::filesystem;

RunResult RunSfx(const std::vector<std::string>& args, const RunOptions& options) {
    int outPipe[2], errPipe[2] = {-1, -1}, master = -1, slave = -1;
    if (::pipe(outPipe) != 0) throw std::runtime_error("pipe");
    if (options.stderrOnTerminal) {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    } else if (::pipe(errPipe) != 0) {
        throw std::runtime_error("pipe");
    }

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // The child's terminal behaviour is the test's choice, not the caller's.
        if (entry.starts_with("NO_COLOR=") || entry.starts_with("TERM=")) continue;
        env.push_back(entry);
    }
    env.push_back(options.stderrOnTerminal ? "TERM=xterm" : "TERM=dumb");
    for (const auto& setting : options.env) {
        const std::string prefix = setting.first + "=";
        // Drops an earlier entry of the same name, so {"TERM", "dumb"} replaces the TERM=xterm
        // added above, and the later of two settings for one name wins.
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
        env.push_back(prefix + setting.second);
    }
    std::vector<char*> envp;
    // envp and argv point into the strings of env and argStore, so neither vector may change
    // between here and execve.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore{SFX_BINARY};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(options.stderrOnTerminal ? slave : errPipe[1], 2);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        // TIOCSCTTY needs a session leader without a controlling terminal, so setsid has to come
        // first.
        if (options.stderrOnTerminal) {
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
        }
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
        if (options.fileSizeLimit) {
            rlimit limit{static_cast<rlim_t>(*options.fileSizeLimit), static_cast<rlim_t>(*options.fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    // The parent gives up its copies of the write ends; with one still open, the reads below would
    // not see the end of output and the loop would hang.
    if (options.stderrOnTerminal) ::close(slave);
    else
        ::close(errPipe[1]);
    const int errFd = options.stderrOnTerminal ? master : errPipe[0];

    RunResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    const auto actAt = std::chrono::steady_clock::now() + options.actAfter;
    bool acted = !options.act;
    while (open > 0) {
        int timeout = -1;
        if (!acted) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(actAt - std::chrono::steady_clock::now());
            // The cast to milliseconds drops the fraction, so act may run up to a millisecond
            // early. If both outputs close before the time is up, the loop ends without calling
            // it.
            if (left.count() <= 0) {
                options.act(pid);
                acted = true;
                continue;
            }
            timeout = static_cast<int>(left.count());
        }
        if (::poll(fds, 2, timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {  // a pty reports EIO once the child is gone
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the closed one no longer wakes the loop
                // while the other is still being read.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // wait4 reports the usage of this one child; getrusage with RUSAGE_CHILDREN would mix in
    // earlier runs.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.peakRssKiB = usage.ru_maxrss;
    return result;
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sfx-cli-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overloads keep the destructor from throwing. Each folder gets its permissions
    // before the iterator steps into it.
    std::error_code ec;
    // Tests may leave folders without write permission behind.
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> ListTree(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing root gives an empty list, so a test can compare a folder that was not created.
    if (!fs::exists(fs::symlink_status(root, ec))) return out;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(fs::relative(it->path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace sfx_cli_test
