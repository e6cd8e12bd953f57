// sfx under hostile and unlucky input: what is not a regular file is refused
// at once, a file that changes underneath is an I/O error and never a signal,
// an interrupted or killed run leaves nothing but the old output, and memory
// follows what is really decoded, not what headers claim.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <cstring>
#include <random>

#include "cli_fixtures.h"
#include "sfx_runner.h"

namespace sfx_cli_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tree = std::vector<std::string>;

// Looks at the last component alone, so a temporary-looking folder above a file does not count. A
// match anywhere in that name is enough, which also covers ".sfx-notes.part".
bool IsTemporary(const std::string& path) {
    const auto name = fs::path(path).filename().string();
    return name.find(".part") != std::string::npos || name.find(".sfx-") != std::string::npos ||
           name.find(".setup.exe.") != std::string::npos;
}

// Searches the whole tree below root. Callers expect an empty list after a run has ended, however
// it ended.
std::vector<std::string> Temporaries(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& p : ListTree(root))
        if (IsTemporary(p)) out.push_back(p);
    return out;
}

// A process id that is certainly not running: a child that has ended.
pid_t DeadPid() {
    // The child leaves through _exit so that it does not run the test program's exit handlers or
    // flush its buffers a second time. Waiting for it also matters: until then it would remain as
    // a zombie and its id would still count as existing.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Builds compressible but not trivial text from runs of one to seven equal letters, a to f, each
// followed by a blank. The last word is not cut, so the result may exceed size by up to 7
// characters.
std::string Words(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) s += std::string(1 + rng() % 7, static_cast<char>('a' + rng() % 6)) + ' ';
    return s;
}

// ---- what is not a regular file ----

TEST(SfxHostileInput, AnInstallerThatIsNoRegularFileIsRefusedWithoutBlocking) {
    TempDir dir;
    // Nobody opens the pipe for writing, so an ordinary open for reading would wait for a writer
    // that does not come.
    ASSERT_EQ(::mkfifo((dir / "pipe.exe").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.exe");
    const struct {
        std::string path;
        std::string kind;
    } inputs[] = {{"pipe.exe", "a named pipe"}, {"folder.exe", "a folder"}, {"/dev/null", "a character device"}};
    for (const auto& input : inputs)
        for (const std::string command : {"list", "test", "extract"}) {
            std::vector<std::string> args{command, input.path};
            // Extract gets an explicit folder so that the check on "out" below means something for
            // it; otherwise it could fail for want of a usable default name.
            if (command == "extract") args.insert(args.end(), {"-d", "out"});
            // A blocking open would hang here for ever; the test's own timeout would end it.
            auto r = RunSfx(args, {.cwd = dir.path()});
            EXPECT_EQ(r.exitCode, 3) << command << " " << input.path << "\n" << r.err;
            // Both path and kind are checked: a general "cannot read" would not tell the user that
            // the path leads to the wrong sort of thing.
            EXPECT_NE(r.err.find(input.path + " is " + input.kind + ", not an installer file"), std::string::npos)
                << command << " " << r.err;
            EXPECT_FALSE(fs::exists(dir / "out")) << command << " " << input.path;
        }
}

TEST(SfxHostileInput, WhatIsAtTheOutputPathIsLookedAtBeforeAnyWork) {
    TempDir dir;
    WriteText(dir / "app/a.txt", "a");
    ASSERT_EQ(::mkfifo((dir / "pipe.exe").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.exe");
    WriteText(dir / "real.exe", "old");
    // Link targets are relative to the link's own folder: link.exe leads to the existing real.exe,
    // dangling.exe to nothing. Both must be refused, so the check has to look at the link and not
    // at what it leads to.
    fs::create_symlink("real.exe", dir / "link.exe");
    fs::create_symlink("nowhere.exe", dir / "dangling.exe");
    const struct {
        std::string output;
        std::string message;
    } cases[] = {
        {"pipe.exe", "pipe.exe is a named pipe; sfx build replaces only a regular file there"},
        {"folder.exe", "folder.exe is a folder; sfx build replaces only a regular file there"},
        {"/dev/null", "/dev/null is a character device; sfx build replaces only a regular file there"},
        {"link.exe", "link.exe is a symbolic link; sfx build does not replace it"},
        {"dangling.exe", "dangling.exe is a symbolic link; sfx build does not replace it"},
        {"missing/setup.exe", "cannot write missing/setup.exe: the folder missing: No such file or directory"},
        {"real.exe/setup.exe", "cannot write real.exe/setup.exe: Not a directory"},
    };
    // Each case is compared with this snapshot, so an output, a temporary file or a removed pipe
    // shows up right after the case that caused it.
    const auto before = ListTree(dir.path());
    for (const auto& c : cases) {
        auto r = RunSfx({"build", "app", "-o", c.output}, {.cwd = dir.path()});
        EXPECT_EQ(r.exitCode, 3) << c.output << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.output << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.output;
        EXPECT_EQ(ListTree(dir.path()), before) << c.output;
    }
    // The content is needed as well as the listing: writing through link.exe would change this
    // file without changing any name.
    EXPECT_EQ(ReadText(dir / "real.exe"), "old");
    // A user with enough rights could replace the device by a regular file under the same name,
    // and the listing of the temporary folder would not show it.
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// ---- a file that changes underneath ----

// Many entries that really decode to 2 MiB each, so that reading and
// decoding them takes a while.
fx::Installer ManyRuns(std::size_t count, std::uint32_t size) {
    fx::Archive archive;
    for (std::size_t i = 0; i < count; ++i) {
        // The entry starts empty, then gets a size and a stream that agree with each other.
        // Setting just one of them would make a damaged entry, which is what Claiming does.
        auto entry = fx::BinaryEntry("\\f" + std::to_string(i) + ".bin", {});
        entry.unpackedSize = size;
        // The fill byte is the entry's number, which lets a test check a file against its own
        // name. From 256 entries on the numbers would repeat.
        entry.stream = fx::RunStream(static_cast<std::uint8_t>(i), size);
        archive.entries.push_back(entry);
    }
    return Only(archive);
}

TEST(SfxHostileInput, AnInstallerCutShortWhileReadIsAnErrorNeverASignal) {
    // Counts the runs in which the cut really came during reading. Where it lands depends on the
    // machine, so no single delay is required to hit.
    int cutWhileRead = 0;
    for (const auto after : {0ms, 20ms, 80ms, 250ms}) {
        for (const std::string command : {"test", "extract"}) {
            TempDir dir;
            // Small on disk, slow to decode: the cut lands among the blocks' reads.
            const auto bytes = fx::BuildInstaller(ManyRuns(200, 2u << 20));
            const auto path = dir / "setup.exe";
            fx::WriteFileBytes(path, bytes);
            std::vector<std::string> args{command, "setup.exe", "-j", "2"};
            if (command == "extract") args.insert(args.end(), {"-d", "out"});
            // The file is cut in place, so sfx keeps its open file while the second half
            // disappears. Putting a new file at the path would leave the open one intact and test
            // nothing.
            auto r = RunSfx(args, {.cwd = dir.path(), .actAfter = after, .act = [&](pid_t) {
                                       ::truncate(path.c_str(), static_cast<off_t>(bytes.size() / 2));
                                   }});
            const std::string what = command + " cut after " + std::to_string(after.count()) + " ms";
            // Touching a memory-mapped page beyond the new end of a file raises SIGBUS, so this
            // catches a reader that relies on the size it saw at the start.
            EXPECT_EQ(r.signal, 0) << what << "\n" << r.err;
            // Cut before sfx opened it, the installer is merely damaged (2).
            EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 2 || r.exitCode == 3) << what << " " << r.exitCode;
            if (r.exitCode == 3)
                EXPECT_NE(r.err.find("setup.exe changed while it was being read"), std::string::npos) << what << r.err;
            // Covers the whole working folder, so a temporary file beside the installer is found
            // as well as one under "out".
            EXPECT_EQ(Temporaries(dir.path()), Tree{}) << what;
            cutWhileRead += r.exitCode == 3;
        }
    }
    // Without this the test would pass if all cuts came too early or too late. If it fails on a
    // faster machine, the delays or the amount of data need adjusting.
    EXPECT_GT(cutWhileRead, 0) << "no cut landed while sfx was reading";
}

// ---- interrupted and killed runs ----

struct Interruption {
    int signal;
    // Chooses the value of SFX_TMPFILE. An unnamed file vanishes with its process, even on
    // SIGKILL; a named one has to be removed by someone.
    bool unnamed;  // O_TMPFILE allowed
};

// SIGKILL appears in both modes because the outcomes differ: with unnamed files nothing can stay
// behind, with named ones the next run has to clean up.
const Interruption kInterruptions[] = {
    {SIGINT, true},   {SIGTERM, true}, {SIGKILL, true},  {SIGINT, false},
    {SIGTERM, false}, {SIGHUP, false}, {SIGKILL, false},
};

// The text belongs to the C library and may be overwritten by a later call; returning a
// std::string copies it at once.
std::string fmt(int signal) { return ::strsignal(signal); }

std::string Describe(const Interruption& i, std::chrono::milliseconds after) {
    return fmt(i.signal) + (i.unnamed ? " (unnamed temporary files)" : " (named temporary files)") + " after " +
           std::to_string(after.count()) + " ms";
}

TEST(SfxHostileInput, AnInterruptedBuildLeavesOnlyTheOldInstaller) {
    TempDir dir;
    // Four texts of about 2 MiB, each from its own seed. Together with one thread and level 9
    // below, this keeps the build busy long enough to be interrupted.
    for (int i = 0; i < 4; ++i) WriteText(dir / "app" / ("part" + std::to_string(i) + ".txt"), Words(2 << 20, i));
    WriteText(dir / "small/a.txt", "old installer");
    fs::create_directory(dir / "out");
    ASSERT_EQ(RunSfx({"build", "small", "-o", "out/setup.exe"}, {.cwd = dir.path()}).exitCode, 0);
    // Not constant: whenever a build gets through before its signal, the installer it made becomes
    // the old one for the runs that follow.
    auto old = fx::ReadFileBytes(dir / "out/setup.exe");
    int interrupted = 0;
    for (const auto& interruption : kInterruptions)
        for (const auto after : {0ms, 40ms, 200ms, 700ms}) {
            const auto what = Describe(interruption, after);
            // The output path is that of the existing installer, so each run puts it at risk. A
            // partial write there would show up in the byte comparison below.
            auto r = RunSfx({"build", "app", "-o", "out/setup.exe", "-j", "1", "-l", "9"},
                            {.cwd = dir.path(),
                             .env = {{"SFX_TMPFILE", interruption.unnamed ? "1" : "0"}},
                             .actAfter = after,
                             .act = [&](pid_t pid) { ::kill(pid, interruption.signal); }});
            // A fast machine may finish first; the old installer is then replaced whole.
            EXPECT_TRUE(r.signal == interruption.signal || r.exitCode == 0) << what << "\n" << r.err;
            // Relies on RunSfx not reporting exit code 0 for a run that a signal ended; such a run
            // would otherwise be skipped here and not be checked.
            if (r.exitCode == 0) {
                EXPECT_EQ(ListTree(dir / "out"), Tree{"setup.exe"}) << what;
                old = fx::ReadFileBytes(dir / "out/setup.exe");
                continue;
            }
            ++interrupted;
            // A SIGKILL cannot be caught: a named file it left is removed by the next run.
            if (interruption.signal == SIGKILL && !interruption.unnamed) {
                // Builds into the same folder, since that is where the leftover lies, but under
                // another name, so setup.exe keeps the bytes it is about to be compared with. The
                // extra output is then deleted to restore the expected listing.
                ASSERT_EQ(RunSfx({"build", "small", "-o", "out/other.exe"}, {.cwd = dir.path()}).exitCode, 0);
                fs::remove(dir / "out/other.exe");
            }
            EXPECT_EQ(ListTree(dir / "out"), Tree{"setup.exe"}) << what;
            EXPECT_EQ(fx::ReadFileBytes(dir / "out/setup.exe"), old) << what;
        }
    // Seven interruptions times four delays make 28 runs, so at least 21 must have been cut off
    // for the test to count.
    EXPECT_GT(interrupted, 20) << "the build should mostly still be running when it is interrupted";
}

TEST(SfxHostileInput, AnInterruptedExtractLeavesOnlyWholeFiles) {
    TempDir dir;
    // One installer of 60 files, 4 MiB each, serves all runs; extraction only reads it.
    Save(dir / "setup.exe", ManyRuns(60, 4u << 20));
    for (const auto& interruption : kInterruptions)
        for (const auto after : {0ms, 30ms, 150ms, 500ms}) {
            const auto what = Describe(interruption, after);
            // Files from the previous run would be in the way under the default --overwrite=error,
            // and the run would stop before there was anything to interrupt.
            fs::remove_all(dir / "out");
            auto r = RunSfx({"extract", "setup.exe", "-d", "out", "-j", "3"},
                            {.cwd = dir.path(),
                             .env = {{"SFX_TMPFILE", interruption.unnamed ? "1" : "0"}},
                             .actAfter = after,
                             .act = [&](pid_t pid) { ::kill(pid, interruption.signal); }});
            // The run has to end by the very signal it was sent. A handler that cleans up and then
            // exits with a code of its own would fail here, as the caller could no longer see the
            // interruption.
            EXPECT_TRUE(r.signal == interruption.signal || r.exitCode == 0) << what << "\n" << r.err;
            // This run exists for its cleaning up, so its result is not used. It selects one small
            // part of the archive and skips existing files, leaving those of the killed run to be
            // checked below.
            if (interruption.signal == SIGKILL && !interruption.unnamed)
                RunSfx({"extract", "setup.exe", "-d", "out", "--overwrite=skip", "-I", "f0.bin"}, {.cwd = dir.path()});
            EXPECT_EQ(Temporaries(dir / "out"), Tree{}) << what;
            // Not all 60 files need to be there, and after an early signal there may be none;
            // those present must be complete.
            for (const auto& name : ListTree(dir / "out")) {
                // Every file there is whole: its full size, its last byte written.
                const auto path = dir / "out" / name;
                // Stops the test on a wrong size, since seeking to the last byte makes sense only
                // in a file that has one.
                ASSERT_EQ(fs::file_size(path), 4u << 20) << what << " " << name;
                std::ifstream in(path, std::ios::binary);
                in.seekg(-1, std::ios::end);
                // The name gives the expected byte: "f12.bin" without its first letter is
                // "12.bin", and stoi stops at the dot and returns 12. A failed read returns EOF, a
                // negative value, and matches no file.
                EXPECT_EQ(in.get(), std::stoi(name.substr(1))) << what << " " << name;
            }
        }
}

TEST(SfxHostileInput, LeftoversOfDeadRunsAreRemovedOthersKept) {
    TempDir dir;
    WriteText(dir / "app/a.txt", "a");
    Save(dir / "setup.exe", Only(ThreeFiles()));
    // The process id inside the name decides whether the file may go. This one belongs to a child
    // that has ended, the next to the test program itself, which is running.
    const std::string dead = ".sfx-" + std::to_string(DeadPid()) + "-3.part";
    const std::string alive = ".sfx-" + std::to_string(::getpid()) + "-0.part";
    // Build cleans "out", extract cleans "x" and also the sub-folder it writes into, so all three
    // get the same set of files.
    for (const auto& folder : {"out", "x", "x/docs"}) {
        WriteText(dir / folder / dead, "left by a killed run");
        WriteText(dir / folder / alive, "a run still going");
        WriteText(dir / folder / ".sfx-notes.part", "not one of ours");
    }
    ASSERT_EQ(RunSfx({"build", "app", "-o", "out/setup.exe"}, {.cwd = dir.path()}).exitCode, 0);
    ASSERT_EQ(RunSfx({"extract", "setup.exe", "-d", "x"}, {.cwd = dir.path()}).exitCode, 0);
    // The place of the name with the live process id depends on its digits, so the expected lists
    // are sorted at run time instead of being written in order.
    auto sorted = [](Tree tree) {
        std::sort(tree.begin(), tree.end());
        return tree;
    };
    // The dead run's file is gone from each folder. The name without a process id stays: sharing
    // the prefix and suffix is not enough to be removed.
    EXPECT_EQ(ListTree(dir / "out"), sorted({".sfx-notes.part", alive, "setup.exe"}));
    EXPECT_EQ(ListTree(dir / "x"), sorted({".sfx-notes.part", alive, "ReadMe.txt", "docs", "docs/.sfx-notes.part",
                                           "docs/" + alive, "docs/guide.txt", "setup.ini"}));
}

// ---- program names that leave no sub-folder of their own ----

TEST(SfxHostileInput, ProgramNamesOfDotsAskForAFolder) {
    // The folder is what remains without ".exe": "...exe" leaves "..", and "..exe" leaves ".",
    // neither of which can be a folder of its own. "setup..exe" leaves "setup.", and the trailing
    // dot is dropped.
    const struct {
        std::string name;
        std::string listed;  // the sub-folder line of sfx list
        std::string folder;  // where extract puts the files; empty: it asks for -d
    } cases[] = {
        {"...exe", "sub-folder: none: the program's name leaves \"..\", which the installer takes as no sub-folder",
         ""},
        {"..exe", "sub-folder: none: the program's name leaves \".\", which the installer takes as no sub-folder", ""},
        {"setup..exe", "sub-folder: \"setup\"\n", "setup"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The installer sits one level down, so files extracted to ".." would land in the
        // temporary folder and be caught by the listing below.
        fs::create_directory(dir / "work");
        Save(dir / "work" / c.name, Only(ThreeFiles()));
        auto r = RunSfx({"list", c.name}, {.cwd = dir / "work"});
        EXPECT_EQ(r.exitCode, 0) << c.name << r.err;
        EXPECT_NE(r.out.find(c.listed), std::string::npos) << c.name << "\n" << r.out;
        r = RunSfx({"extract", c.name}, {.cwd = dir / "work"});
        if (c.folder.empty()) {
            EXPECT_EQ(r.exitCode, 1) << c.name;
            EXPECT_NE(r.err.find("choose the folder with -d DIR"), std::string::npos) << r.err;
            // Covers the parent as well as "work": nothing may have been written to either "." or
            // "..".
            EXPECT_EQ(ListTree(dir.path()), (Tree{"work", "work/" + c.name})) << c.name;
        } else {
            EXPECT_EQ(r.exitCode, 0) << c.name << r.err;
            EXPECT_EQ(ListTree(dir / "work" / c.folder), (Tree{"ReadMe.txt", "docs", "docs/guide.txt", "setup.ini"}));
        }
    }
}

// ---- text that would drive the terminal ----

TEST(SfxHostileInput, NamesReachTerminalsAndScriptsEscaped) {
    TempDir dir;
    // ESC sequences (refused by the installer, listed all the same), a C1
    // control from a byte 1252 leaves undefined, and a harmless folder that
    // happens to be called x1B.
    Save(dir / "setup.exe",
         Only(fx::Archive{.entries = {fx::TextEntry("\\x1B\\a.txt", "plain"), fx::TextEntry("\\c1\x81.txt", "c1"),
                                      fx::TextEntry("\\bad\x1B]0;owned\x07.txt", "esc")}}));
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"list", "-s", "setup.exe"}, "\\x1B\\a.txt\n\"\\\\c1\\x81.txt\"\n\"\\\\bad\\x1B]0;owned\\x07.txt\"\n"},
        {{"list", "--json", "setup.exe"}, "\"name\":\"\\\\bad\\u001b]0;owned\\u0007.txt\""},
        {{"list", "--json", "setup.exe"}, "\"name\":\"\\\\c1\\u0081.txt\""},
        {{"list", "setup.exe"}, "  \"\\\\bad\\x1B]0;owned\\x07.txt\"\n"},
    };
    for (const auto& c : cases) {
        auto r = RunSfx(c.args, {.cwd = dir.path()});
        // Listing shows the refused name and still fails with 2, so a script notices it.
        EXPECT_EQ(r.exitCode, 2) << c.args[1];
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args[1] << "\n" << r.out;
        for (const auto* stream : {&r.out, &r.err})
            EXPECT_EQ(stream->find_first_of("\x1B\x07"), std::string::npos) << c.args[1] << ": a raw control byte";
        // 0xC2 0x81 is U+0081 in UTF-8. Some terminals obey such controls too, and the search for
        // ESC and BEL above would miss it.
        EXPECT_EQ(r.out.find("\xC2\x81"), std::string::npos) << c.args[1] << ": a raw C1 control";
        EXPECT_NE(r.err.find("entry \"\\\\bad\\x1B]0;owned\\x07.txt\""), std::string::npos) << r.err;
    }
    // Host names in build's messages.
    WriteText(dir / "app" / "t\x1B]0;owned\x07.txt", "x");
    // Here the control characters come from a file name on disk, a different way into the messages
    // than an archive entry, so escaping is checked again.
    auto r = RunSfx({"build", "app", "-o", "new.exe"}, {.cwd = dir.path()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("\"app/t\\x1B]0;owned\\x07.txt\": its name contains the control character 0x1B"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find_first_of("\x1B\x07"), std::string::npos);
}

// ---- memory: what is real, not what headers claim ----

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SFX_TEST_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
// GCC announces ThreadSanitizer with this macro, Clang through __has_feature. The latter is tested
// inside its own #if because a compiler without it would reject the call in the same condition.
// Should both apply, defining the macro twice with the same value is allowed.
#define SFX_TEST_UNDER_TSAN 1
#endif
#ifdef SFX_TEST_UNDER_TSAN
// A constant instead of an #ifdef in the test, so the test's body is compiled in both
// configurations.
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// The documented budget of decoded bytes in flight.
constexpr long kBudgetKiB = 256 << 10;
// Freed buffers must leave at once: ASan's quarantine would otherwise keep
// them resident and measure the sanitizer, not sfx.
const std::pair<std::string, std::string> kPlainFree{"ASAN_OPTIONS", "quarantine_size_mb=1:detect_leaks=0"};

// The text is 23 bytes long and its stream is left as it is; just the size in the header is
// raised. Decoding therefore ends long before the claim is met.
fx::Entry Claiming(std::string name, std::uint32_t claimed) {
    auto entry = fx::TextEntry(std::move(name), "only a few bytes really");
    entry.unpackedSize = claimed;
    return entry;
}

TEST(SfxHostileInput, ClaimedSizesCostNothing) {
    TempDir dir;
    Save(dir / "huge.exe", Only(fx::Archive{.entries = {Claiming("\\huge.bin", 0xFFFFFFFFu)}}));
    fx::Archive many;
    // Together these claim 30 * 256 MiB = 7.5 GiB, and with 15 threads many of them are handled at
    // the same time.
    for (int i = 0; i < 30; ++i) many.entries.push_back(Claiming("\\f" + std::to_string(i) + ".bin", 256u << 20));
    Save(dir / "many.exe", Only(many));
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"test", "huge.exe", "-j", "1"}, "the stream ends before unpackedSize bytes (after 23 of 4294967295 bytes)"},
        {{"test", "many.exe", "-j", "15"}, "30 errors"},
        {{"extract", "many.exe", "-d", "out", "-j", "15"}, "0 files extracted"},
    };
    for (const auto& c : cases) {
        auto r = RunSfx(c.args, {.cwd = dir.path(), .env = {kPlainFree}});
        EXPECT_EQ(r.exitCode, 2) << c.args[1] << r.err;
        // Searches both streams, as the table mixes summary lines with error messages.
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
        // The limit is 128 MiB, half the size a single entry of many.exe claims, so even one
        // buffer filled to its claimed size would exceed it.
        EXPECT_LT(r.peakRssKiB, kBudgetKiB / 2) << c.args[0] << " " << c.args[1];
    }
}

TEST(SfxHostileInput, RealOutputIsDecodedWithinTheBudget) {
    // ThreadSanitizer's shadow of every byte written would be measured, not sfx.
    if (kThreadSanitizer) GTEST_SKIP() << "peak memory is ThreadSanitizer's under it";
    TempDir dir;
    // 30 files that really hold 48 MiB each: 1.4 GiB in all, all of it in
    // flight at once if decoding ran ahead on 15 threads.
    Save(dir / "runs.exe", ManyRuns(30, 48u << 20));
    for (const std::string command : {"test", "extract"}) {
        std::vector<std::string> args{command, "runs.exe", "-j", "15"};
        if (command == "extract") args.insert(args.end(), {"-d", "out"});
        auto r = RunSfx(args, {.cwd = dir.path(), .env = {kPlainFree}});
        // Waiting for room in the budget must slow the threads down, not make entries fail: all 30
        // files have to come through.
        EXPECT_EQ(r.exitCode, 0) << command << r.err;
        // The budget and the program itself (some 15 MiB with the sanitizers).
        EXPECT_LT(r.peakRssKiB, kBudgetKiB + (32 << 10)) << command;
        // A lower bound guards the measurement itself. A peak below 48 MiB would mean the data was
        // not really decoded or the figure is wrong, and the upper bound would then prove nothing.
        EXPECT_GT(r.peakRssKiB, 48 << 10) << command << ": a whole file is held at least once";
        // Frees the 1.4 GiB that extract wrote. After "test" there is no such folder, which
        // remove_all accepts.
        fs::remove_all(dir / "out");
    }
}

TEST(SfxHostileInput, AFileLargerThanTheRoomLeftIsRefusedBeforeItIsDecoded) {
    TempDir dir;
    auto bomb = fx::BinaryEntry("\\bomb.bin", {});
    bomb.unpackedSize = 0xFFFFFFFFu;
    // Unlike in Claiming, the stream really yields all 4294967295 bytes, so the claim is true and
    // the entry cannot be dismissed as damaged. It has to be refused for its size alone.
    bomb.stream = fx::RunStream(0, 0xFFFFFFFFu);
    Save(dir / "bomb.exe", Only(fx::Archive{.entries = {fx::TextEntry("\\a.txt", "a"), bomb}}));
    // The room of a file system and the largest file this process may write are both limits.
    auto r = RunSfx({"extract", "bomb.exe", "-d", "out"},
                    {.cwd = dir.path(), .env = {kPlainFree}, .fileSizeLimit = 1u << 20});
    // Exit code 3, as for other write failures: the installer is intact, but the target cannot
    // take the file.
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("not enough room for out/bomb.bin: it takes 4294967295 bytes, and only 1048576 can be "
                         "written there"),
              std::string::npos)
        << r.err;
    // Decoding the entry would take far more than these 128 MiB unless it were streamed, so a low
    // peak supports that it was turned down beforehand.
    EXPECT_LT(r.peakRssKiB, kBudgetKiB / 2);
    // The small entry ahead of it is kept, and no temporary file for bomb.bin remains.
    EXPECT_EQ(ListTree(dir / "out"), Tree{"a.txt"});
}

}  // namespace
}  // namespace sfx_cli_test
