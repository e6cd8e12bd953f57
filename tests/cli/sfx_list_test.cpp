// sfx list: the table, --json and -s, on installers made byte by byte.
#include <gtest/gtest.h>

#include "cli_fixtures.h"
#include "sfx_runner.h"

namespace sfx_cli_test {
namespace {

TEST(SfxList, ShowsEveryEntryWithSizesSubFolderAndTotal) {
    TempDir dir;
    Save(dir / "setup.exe", WithSystem(ThreeFiles(), OneSystemFile()));
    auto r = RunSfx({"list", (dir / "setup.exe").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string file = (dir / "setup.exe").string();
    EXPECT_EQ(r.out, file + ": 7936 bytes, stub 7680 bytes, application archive 182 bytes, system archive 62 bytes\n"
                     "sub-folder: \"setup\"\n"
                     "archive          packed   unpacked   ratio  name\n"
                     "application          28         13  215.4%  \\ReadMe.txt\n"
                     "application          49         31  158.1%  \\docs\\guide.txt\n"
                     "application          23          8  287.5%  \\setup.ini\n"
                     "system               27         12  225.0%  \\comp.dll\n"
                     "total               127         64  198.4%  4 files\n");
    EXPECT_EQ(r.err, "");
}

TEST(SfxList, SubFolderIsDerivedAsTheStubDerivesIt) {
    struct Case { std::string file, line; };
    const Case cases[] = {
        {"setup.exe", "sub-folder: \"setup\""},
        {"setup.bin", "sub-folder: \"setup\""},
        {"installer", "sub-folder: \"insta\""},
        {"abc", "sub-folder: none: files go straight into the chosen folder"},
        {"ab", "sub-folder: none: the installer does not handle a program name this short"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        Save(dir / c.file, Only(ThreeFiles()));
        auto r = RunSfx({"list", c.file}, {.cwd = dir.path()});
        EXPECT_NE(r.out.find("\n" + c.line + "\n"), std::string::npos) << c.file << ":\n" << r.out;
    }
}

TEST(SfxList, JsonHasOneObjectPerEntry) {
    TempDir dir;
    Save(dir / "setup.exe", WithSystem(ThreeFiles(), OneSystemFile()));
    auto r = RunSfx({"list", "--json", "setup.exe"}, {.cwd = dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"file\":\"setup.exe\",\"size\":7936,\"stubSize\":7680,\"subFolder\":\"setup\",\"signature\":null,\"elevation\":null,\"archives\":["
              "{\"kind\":\"application\",\"offset\":7680,\"size\":182},{\"kind\":\"system\",\"offset\":7862,\"size\":62}],"
              "\"entries\":["
              "{\"archive\":\"application\",\"name\":\"\\\\ReadMe.txt\",\"packedSize\":28,\"unpackedSize\":13,\"offset\":7758,\"intact\":true},"
              "{\"archive\":\"application\",\"name\":\"\\\\docs\\\\guide.txt\",\"packedSize\":49,\"unpackedSize\":31,\"offset\":7786,\"intact\":true},"
              "{\"archive\":\"application\",\"name\":\"\\\\setup.ini\",\"packedSize\":23,\"unpackedSize\":8,\"offset\":7835,\"intact\":true},"
              "{\"archive\":\"system\",\"name\":\"\\\\comp.dll\",\"packedSize\":27,\"unpackedSize\":12,\"offset\":7893,\"intact\":true}],"
              "\"problems\":[]}\n");
}

TEST(SfxList, SilentPrintsNamesOnlyConvertedFromTheCodePage) {
    TempDir dir;
    // 0xE9 is é in Windows-1252 and щ in code page 866.
    Save(dir / "setup.exe", Only(fx::Archive{.entries = {fx::TextEntry("\\caf\xE9.txt", "x"),
                                                          fx::TextEntry("\\docs\\a.txt", "y")}}));
    auto r = RunSfx({"list", "-s", "setup.exe"}, {.cwd = dir.path()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "\\café.txt\n\\docs\\a.txt\n");
    r = RunSfx({"list", "-s", "--codepage", "866", "setup.exe"}, {.cwd = dir.path()});
    EXPECT_EQ(r.out, "\\cafщ.txt\n\\docs\\a.txt\n");
}

TEST(SfxList, DamagedInstallerListsWhatCanBeReadAndFails) {
    TempDir dir;
    auto archive = ThreeFiles();
    archive.entries[1].blockMagic = 0x44414544;  // "DEAD"
    Save(dir / "setup.exe", Only(archive));
    auto r = RunSfx({"list", "setup.exe"}, {.cwd = dir.path()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.out.find("\\ReadMe.txt"), std::string::npos);
    EXPECT_NE(r.out.find("?  \\docs\\guide.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("entry \"\\\\docs\\\\guide.txt\", offset " + std::to_string(BlockOffset(archive, 1)) +
                         ": block begins with 44 45 41 44, not \"WP32\""),
              std::string::npos)
        << r.err;
}

TEST(SfxList, SeveralFilesAndAMissingOne) {
    TempDir dir;
    Save(dir / "a.exe", Only(ThreeFiles()));
    Save(dir / "b.exe", WithSystem(ThreeFiles(), OneSystemFile()));
    auto r = RunSfx({"list", "-s", "a.exe", "missing.exe", "b.exe"}, {.cwd = dir.path()});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "\\ReadMe.txt\n\\docs\\guide.txt\n\\setup.ini\n\\ReadMe.txt\n\\docs\\guide.txt\n\\setup.ini\n\\comp.dll\n");
    EXPECT_NE(r.err.find("cannot open missing.exe"), std::string::npos);
}

}  // namespace
}  // namespace sfx_cli_test
