// Terminal behaviour and the command line itself: exit codes, --help and
// --version, colour and progress only on a terminal, -q.
#include <gtest/gtest.h>

#include "cli_fixtures.h"
#include "sfx_runner.h"

namespace sfx_cli_test {
namespace {

TEST(SfxCommandLine, HelpVersionAndBadUsage) {
    struct Case { std::vector<std::string> args; int exitCode; std::string text; };
    const Case cases[] = {
        {{"--help"}, 0, "Exit codes:\n  0  success\n  1  bad usage\n  2  damaged, unsupported or refused input\n  3  I/O failure"},
        {{"extract", "--help"}, 0, "--overwrite MODE:{error,skip,always}=error"},
        {{"build", "--help"}, 0, "--follow-symlinks"},
        {{"--version"}, 0, "sfx "},
        {{}, 1, "A subcommand is required"},
        {{"unpack", "x"}, 1, ""},
        {{"build", "app"}, 1, "--output is required"},
        {{"build", "app", "-o", "x.exe", "-l", "10"}, 1, "--level"},
        {{"extract", "x.exe", "--overwrite=sometimes"}, 1, "--overwrite"},
        {{"test", "x.exe", "-j", "-1"}, 1, "--threads"},
        {{"list"}, 1, "FILE is required"},
    };
    for (const auto& c : cases) {
        auto r = RunSfx(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.exitCode, c.exitCode) << joined << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << joined << "\n" << r.out << r.err;
    }
}

TEST(SfxTerminal, ColourOnlyOnATerminalAndNotWithNoColor) {
    const std::string red = "\x1b[1;31merror:\x1b[0m";
    auto r = RunSfx({"test", "missing.exe"}, {.stderrOnTerminal = true});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find(red), std::string::npos) << r.err;
    r = RunSfx({"test", "missing.exe"}, {.env = {{"NO_COLOR", "1"}}, .stderrOnTerminal = true});
    EXPECT_EQ(r.err.find("\x1b["), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sfx: error: cannot open missing.exe"), std::string::npos) << r.err;
    r = RunSfx({"test", "missing.exe"}, {.env = {{"TERM", "dumb"}}, .stderrOnTerminal = true});
    EXPECT_EQ(r.err.find("\x1b["), std::string::npos) << r.err;
    r = RunSfx({"test", "missing.exe"});
    EXPECT_EQ(r.err, "sfx: error: cannot open missing.exe: No such file or directory\n");
}

TEST(SfxTerminal, ProgressOnlyOnATerminalAndNotWithQuiet) {
    TempDir dir;
    fx::Archive archive;
    for (int i = 0; i < 20; ++i) archive.entries.push_back(fx::TextEntry("\\f" + std::to_string(i), std::string(50000, 'x')));
    Save(dir / "setup.exe", Only(archive));
    // No wait before the bar, so that even this short run shows one.
    const std::pair<std::string, std::string> now{"SFX_PROGRESS_DELAY", "0"};
    auto r = RunSfx({"test", "-j", "1", "setup.exe"}, {.cwd = dir.path(), .env = {now}, .stderrOnTerminal = true});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("\rTesting ["), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/s  "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/20 files"), std::string::npos) << r.err;
    ASSERT_GE(r.err.size(), 4u);
    EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\x1b[K") << "the bar clears its line";

    r = RunSfx({"test", "-q", "setup.exe"}, {.cwd = dir.path(), .env = {now}, .stderrOnTerminal = true});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    r = RunSfx({"test", "setup.exe"}, {.cwd = dir.path(), .env = {now}});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "All 20 files OK.\n");
    // The default wait keeps a run this short quiet.
    Save(dir / "tiny.exe", Only(fx::Archive{.entries = {fx::TextEntry("\\a", "a")}}));
    r = RunSfx({"test", "tiny.exe"}, {.cwd = dir.path(), .stderrOnTerminal = true});
    EXPECT_EQ(r.err, "");
}

TEST(SfxTerminal, ProgressWhileBuildingAndExtracting) {
    TempDir dir;
    for (int i = 0; i < 5; ++i) WriteText(dir / "app" / ("f" + std::to_string(i)), std::string(20000, 'a' + i));
    const std::pair<std::string, std::string> now{"SFX_PROGRESS_DELAY", "0"};
    auto r = RunSfx({"build", "app", "-o", "setup.exe"}, {.cwd = dir.path(), .env = {now}, .stderrOnTerminal = true});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("\rCompressing ["), std::string::npos) << r.err;
    r = RunSfx({"extract", "setup.exe"}, {.cwd = dir.path(), .env = {now}, .stderrOnTerminal = true});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("\rExtracting ["), std::string::npos) << r.err;
}

}  // namespace
}  // namespace sfx_cli_test
