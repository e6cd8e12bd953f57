// The emulated Windows itself: the system tests are only as good as the
// Windows semantics it imitates, so the rules the stub depends on are
// checked here directly, without the stub.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/host/host_world.h"
#include "platform/windows_services.h"

namespace {
namespace fs = std::filesystem;

class WindowsEmulation : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "wp32-emulation-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const char* drive : {"c", "d", "e"}) fs::create_directory(root_ / drive);
        fs::create_directories(root_ / "e" / "Docs");
    }
    void TearDown() override { fs::remove_all(root_); }

    void Load(const std::vector<std::string>& lines) {
        std::ofstream script(root_ / "script.txt");
        script << "root " << root_.string() << "\ncurrent-drive D\n";
        for (const auto& line : lines) script << line << "\n";
        script.close();
        ASSERT_TRUE(host::LoadScript((root_ / "script.txt").c_str()));
    }
    std::string Host(const std::string& relative) const { return (root_ / relative).string(); }
    HANDLE OpenWrite(const char* path) {
        return CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    }
    HANDLE OpenRead(const char* path) {
        return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    }
    std::string Record() const {
        std::fflush(host::TheWorld().record);
        std::ifstream file(root_ / "record.txt");
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    fs::path root_;
};

TEST_F(WindowsEmulation, PathsTranslateAsWindowsResolvesThem) {
    Load({});
    struct Case {
        const char* windows;
        std::optional<std::string> host;  // relative to the root; nothing when Windows refuses the name
    };
    const Case cases[] = {
        {"C:\\a\\b.txt", "c/a/b.txt"},
        {"c:/a/b.txt", "c/a/b.txt"},
        {"\\setup", "d/setup"},  // no drive: the current one
        {"E:", "e"},
        {"E:\\a\\..\\..\\..\\b", "e/b"},      // never above the drive's root
        {"E:\\a\\.\\b. .", "e/a/b"},          // trailing dots and blanks of the last name go
        {"E:\\docs\\x.txt", "e/Docs/x.txt"},  // an existing name of another case is the same
        {"E:\\a<b", std::nullopt},
        {"E:\\a:stream", std::nullopt},
        {"E:\\a\x01", std::nullopt},
        {"E:\\docs\\con.txt", std::nullopt},  // a device, not a file
        // Windows' device names in any case, with an extension or blanks in
        // front of one; the superscript digits of code page 1252 count.
        {"E:\\CONOUT$", std::nullopt},
        {"E:\\conin$.log", std::nullopt},
        {"E:\\Nul .txt", std::nullopt},
        {"E:\\aux\\x.txt", std::nullopt},
        {"E:\\com9.a.b", std::nullopt},
        {"E:\\COM\xB9", std::nullopt},
        {"E:\\lpt\xB2.txt", std::nullopt},
        {"E:\\LPT\xB3", std::nullopt},
        {"E:\\prn ", std::nullopt},
        // Near misses are plain names.
        {"E:\\COM0", "e/COM0"},
        {"E:\\LPT10", "e/LPT10"},
        {"E:\\COM\xB4", "e/COM\xB4"},
        {"E:\\CONS.txt", "e/CONS.txt"},
        {"E:\\xcon", "e/xcon"},
    };
    for (const Case& c : cases) {
        auto translated = host::TranslatePath(c.windows);
        std::optional<std::string> expected;
        if (c.host) expected = Host(*c.host);
        EXPECT_EQ(translated, expected) << c.windows;
    }
}

TEST_F(WindowsEmulation, FilesBehaveAsOnWindows) {
    Load({"fail-create E:\\locked.txt", "fail-write E:\\full.bin 3"});
    DWORD done = 0;
    char buffer[16];

    EXPECT_EQ(OpenRead("E:\\missing.txt"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenWrite("E:\\no\\such\\folder.txt"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenWrite("E:\\Docs"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenWrite("E:\\locked.txt"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenWrite(("E:\\" + std::string(257, 'n')).c_str()), INVALID_HANDLE_VALUE);  // MAX_PATH

    // CREATE_ALWAYS truncates.
    std::ofstream(Host("e/old.txt")) << "older and longer";
    HANDLE file = OpenWrite("E:\\old.txt");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WriteFile(file, "new", 3, &done, NULL));
    // No sharing: neither a reader nor a deletion gets in while it is open.
    EXPECT_EQ(OpenRead("E:\\old.txt"), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileA("E:\\old.txt"));
    EXPECT_TRUE(CloseHandle(file));
    file = OpenRead("E:\\OLD.TXT");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, NULL), 3u);
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, NULL));
    EXPECT_EQ(done, 3u);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_TRUE(DeleteFileA("E:\\old.txt"));
    EXPECT_FALSE(fs::exists(Host("e/old.txt")));

    // The disk fills up after 3 bytes.
    file = OpenWrite("E:\\full.bin");
    EXPECT_TRUE(WriteFile(file, "ab", 2, &done, NULL));
    EXPECT_FALSE(WriteFile(file, "cdef", 4, &done, NULL));
    EXPECT_EQ(done, 1u);
    CloseHandle(file);
    EXPECT_EQ(fs::file_size(Host("e/full.bin")), 3u);
}

TEST_F(WindowsEmulation, FoldersAreMadeOneLevelAtATime) {
    Load({});
    EXPECT_FALSE(CreateDirectoryA("E:\\a\\b", NULL));  // parent missing
    EXPECT_TRUE(CreateDirectoryA("E:\\a", NULL));
    EXPECT_FALSE(CreateDirectoryA("E:\\a", NULL));  // exists
    EXPECT_TRUE(CreateDirectoryA("E:\\a\\b", NULL));
    EXPECT_FALSE(CreateDirectoryA(("E:\\" + std::string(245, 'n')).c_str(), NULL));  // 248 characters
}

TEST_F(WindowsEmulation, DirectoryQueriesReportTheSizeTheyNeed) {
    Load({"system-dir C:\\Windows\\system32", "windows-dir fail"});
    char small[10];
    char large[MAX_PATH];
    EXPECT_EQ(GetSystemDirectoryA(small, sizeof small), 20u);  // 19 characters and the terminator
    EXPECT_EQ(GetSystemDirectoryA(large, MAX_PATH), 19u);
    EXPECT_STREQ(large, "C:\\Windows\\system32");
    EXPECT_EQ(GetWindowsDirectoryA(large, MAX_PATH), 0u);
}

TEST_F(WindowsEmulation, BuffersAreUninitialisedAndLimited) {
    Load({"alloc-limit 1000"});
    EXPECT_EQ(SysAllocStringByteLen(NULL, 1001), nullptr);
    auto* bytes = reinterpret_cast<unsigned char*>(SysAllocStringByteLen(NULL, 1000));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 0xA5);
    EXPECT_EQ(bytes[999], 0xA5);
    SysFreeString(reinterpret_cast<BSTR>(bytes));
}

TEST_F(WindowsEmulation, ProcessesStartOnlyFromAnExistingFile) {
    Load({});
    fs::create_directories(Host("c/tools"));
    std::ofstream(Host("c/tools/tool.exe")) << "";
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    PROCESS_INFORMATION process;
    char commandLine[] = "/x file";
    EXPECT_FALSE(CreateProcessA("C:\\tools\\missing.exe", commandLine, NULL, NULL, FALSE, NORMAL_PRIORITY_CLASS, NULL,
                                NULL, &startup, &process));
    ASSERT_TRUE(CreateProcessA("C:\\tools\\tool.exe", commandLine, NULL, NULL, FALSE, NORMAL_PRIORITY_CLASS, NULL, NULL,
                               &startup, &process));
    EXPECT_TRUE(CloseHandle(process.hThread));
    EXPECT_TRUE(CloseHandle(process.hProcess));
    EXPECT_FALSE(CloseHandle(process.hProcess));  // already closed
    EXPECT_EQ(Record(),
              "process\tC:\\\\tools\\\\tool.exe\t/x file\t0x20\n"
              "violation\tCloseHandle of a handle that is not open\n");
}

}  // namespace
