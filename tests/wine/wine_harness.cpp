#include "wine_harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace wine_harness {
namespace fs = std::filesystem;

namespace {

constexpr const char* kBaseOverrides = "mscoree,mshtml=;winemenubuilder.exe=d";
constexpr const char* kRecordFile = "regsvr32-record.txt";  // at C:\ ; see regsvr32_recorder.cpp
constexpr const char* kDriverTimeoutSeconds = "30";

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool IsEvent(const std::string& line) {
    static const char* const kinds[] = {"folder", "answer", "box", "window", "timeout", "exit"};
    std::string kind = line.substr(0, line.find('\t'));
    return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return kind == k; });
}

// Runs argv with stdin from /dev/null and stdout/stderr into the given files;
// returns the exit status as waitpid reports it.
int Spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

Prefix::Prefix(fs::path workDir, fs::path driver, fs::path recorder)
    : work_(std::move(workDir)), driver_(std::move(driver)), recorder_(std::move(recorder)) {}

void Prefix::CheckReady() const {
    if (!fs::is_directory(DriveC()))
        throw std::runtime_error("no Wine prefix at " + (work_ / "prefix").string() +
                                 ": run the scenarios through ctest (ctest -L wine makes the "
                                 "prefix first), or make it with tests/wine/wine_prefix.sh setup " +
                                 work_.string());
    if (fs::exists(fs::symlink_status(work_ / "prefix" / "dosdevices" / "z:")))
        throw std::runtime_error("the prefix maps Z: to the host's root; wine_prefix.sh setup removes it");
    for (const fs::path& tool : {driver_, recorder_, work_ / "regsvr32-original.exe"})
        if (!fs::is_regular_file(tool)) throw std::runtime_error("missing " + tool.string());
}

fs::path Prefix::DriveC() const { return work_ / "prefix" / "drive_c"; }

fs::path Prefix::SystemDir() const { return DriveC() / "windows" / "system32"; }

std::string Prefix::Desktop() const {
    std::vector<std::string> users;
    for (const fs::directory_entry& entry : fs::directory_iterator(DriveC() / "users"))
        if (entry.is_directory() && entry.path().filename() != "Public")
            users.push_back(entry.path().filename().string());
    if (users.size() != 1) throw std::runtime_error("expected one user folder in " + (DriveC() / "users").string());
    return "C:\\users\\" + users[0] + "\\Desktop";
}

fs::path Prefix::ToHost(std::string_view windowsPath) const {
    if (windowsPath.size() < 3 || (windowsPath[0] != 'C' && windowsPath[0] != 'c') || windowsPath.substr(1, 2) != ":\\")
        throw std::runtime_error("not a C:\\ path: " + std::string(windowsPath));
    std::string rest(windowsPath.substr(3));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return DriveC() / rest;
}

void Prefix::SetRegsvr32(Regsvr32 state) {
    const fs::path target = SystemDir() / "regsvr32.exe";
    fs::remove(target);
    switch (state) {
        case Regsvr32::WineOwn: fs::copy_file(work_ / "regsvr32-original.exe", target); break;
        case Regsvr32::Recorder: fs::copy_file(recorder_, target); break;
        case Regsvr32::Missing: break;
    }
    regsvr32_ = state;
}

std::vector<std::string> Prefix::RecordedCommandLines() const {
    const fs::path record = DriveC() / kRecordFile;
    if (!fs::exists(record)) return {};
    return Lines(ReadText(record));
}

void Prefix::ClearRecord() const { fs::remove(DriveC() / kRecordFile); }

namespace {

void SetPrefixEnvironment(const fs::path& work, const std::string& overrides) {
    setenv("WINEPREFIX", (work / "prefix").c_str(), 1);
    setenv("WINEARCH", "win32", 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("HOME", (work / "home").c_str(), 1);
    setenv("WINEDLLOVERRIDES", overrides.c_str(), 1);
}

}  // namespace

std::string Prefix::QueryRegistry(const std::string& key, const fs::path& logDir) const {
    fs::create_directories(logDir);
    SetPrefixEnvironment(work_, kBaseOverrides);
    const fs::path out = logDir / "reg-query.txt";
    const int status = Spawn({"wine", "reg", "query", key}, out, logDir / "reg-query-stderr.txt");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ReadText(out) : std::string();
}

void Prefix::DeleteRegistryKey(const std::string& key, const fs::path& logDir) const {
    fs::create_directories(logDir);
    SetPrefixEnvironment(work_, kBaseOverrides);
    Spawn({"wine", "reg", "delete", key, "/f"}, logDir / "reg-delete.txt", logDir / "reg-delete-stderr.txt");
}

DriverRun Prefix::RunDriver(const std::string& program, Answer answer, const fs::path& logDir,
                            const std::string& wineDebug, const std::vector<std::string>& arguments) const {
    fs::create_directories(logDir);
    // Wine prefers its built-in regsvr32 over a file in system32 unless told.
    std::string overrides = kBaseOverrides;
    if (regsvr32_ == Regsvr32::Recorder) overrides += ";regsvr32.exe=n";
    SetPrefixEnvironment(work_, overrides);
    setenv("WINEDEBUG", wineDebug.c_str(), 1);
    setenv("REGSVR32_RECORD", (std::string("C:\\") + kRecordFile).c_str(), 1);

    std::vector<std::string> args = {"xvfb-run",
                                     "-a",
                                     "-s",
                                     "-screen 0 1024x768x24",
                                     "wine",
                                     driver_.string(),
                                     answer == Answer::Ok ? "ok" : "cancel",
                                     program,
                                     kDriverTimeoutSeconds};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const fs::path out = logDir / "driver.txt";
    const fs::path err = logDir / "stderr.txt";
    // xvfb-run -a can lose the race for a display number to another Xvfb
    // starting at the same moment; it then says so and runs nothing.
    for (int attempt = 0;; ++attempt) {
        int status = Spawn(args, out, err);
        bool lostDisplay = ReadText(err).find("Xvfb failed to start") != std::string::npos;
        if (!lostDisplay || attempt == 2) {
            DriverRun run;
            std::string printed = ReadText(out);
            for (const std::string& line : Lines(printed))
                if (IsEvent(line)) run.events.push_back(line);
            run.transcript = "command status " + std::to_string(status) + "\n--- stdout\n" + printed + "--- stderr\n" +
                             ReadText(err);
            return run;
        }
        sleep(1);
    }
}

std::map<std::string, std::string> ReadTree(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::is_directory(root)) return files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::string name = "\\" + fs::relative(entry.path(), root).generic_string();
        std::replace(name.begin(), name.end(), '/', '\\');
        files[name] = ReadText(entry.path());
    }
    return files;
}

}  // namespace wine_harness
