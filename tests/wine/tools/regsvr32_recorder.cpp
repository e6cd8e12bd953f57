// Stands in for regsvr32.exe in the Wine tests: appends its own command line,
// exactly as GetCommandLineA reports it, as one line to the file named by the
// environment variable REGSVR32_RECORD (a Windows path; default
// C:\regsvr32-record.txt), and exits with 0. Wine's own regsvr32.exe
// registers for real; this one keeps the exact command line for the tests.
#include <windows.h>

#include <string.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char path[MAX_PATH] = "C:\\regsvr32-record.txt";
    DWORD length = GetEnvironmentVariableA("REGSVR32_RECORD", path, sizeof path);
    if (length == 0 || length >= sizeof path) lstrcpyA(path, "C:\\regsvr32-record.txt");

    char line[4096];
    lstrcpynA(line, GetCommandLineA(), sizeof line - 1);
    lstrcatA(line, "\n");
    const DWORD size = static_cast<DWORD>(strlen(line));

    // Several registrations run at once: append in one write, and retry while
    // another recorder holds the file.
    for (int attempt = 0; attempt < 200; ++attempt) {
        HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            BOOL ok = WriteFile(file, line, size, &written, nullptr);
            CloseHandle(file);
            return ok && written == size ? 0 : 1;
        }
        Sleep(25);
    }
    return 1;
}
