// Plays the user of an installer under Wine: answers the folder dialog with OK
// or Cancel, presses OK on every message box, and prints what it saw.
//
//   ui_driver.exe ok|cancel PROGRAM [TIMEOUT_SECONDS [ARGUMENT...]]
//
// Output, one line per event in the order seen, fields separated by tabs
// (control characters inside a text are written as <XX>):
//   folder   TITLE  STATIC...    the folder dialog: its title and visible static texts
//   answer   OK|Cancel           the button pressed in the folder dialog
//   box      CAPTION  TEXT...    a message box; OK is pressed
//   window   CLASS  TITLE        any other visible top-level window of the program
//   timeout                      the program did not end in time and was terminated
//   exit     CODE                the program's exit code (decimal; hex for exception codes)
//   time     MS                  milliseconds from the program's start to its end (benchmarks)
//   memory   BYTES               the largest working set seen while it ran (benchmarks)
// The driver's own exit code is 0 when the program ended on its own, 2 on bad
// usage, 3 when the program could not be started, 4 on timeout.
#include <windows.h>
#include <psapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

void Emit(const std::string& line) {
    std::string out = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

std::string Printable(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        } else {
            out += *p;
        }
    }
    return out;
}

// WM_GETTEXT with a timeout, so that a hung program cannot hang the driver.
std::string WindowText(HWND window) {
    char text[2048] = {};
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                        &ignored);
    text[sizeof text - 1] = '\0';
    return text;
}

std::string ClassOf(HWND window) {
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

struct DialogContents {
    std::vector<std::string> statics;  // visible, non-empty, in z-order
    bool hasFolderTree = false;
};

BOOL CALLBACK CollectChild(HWND child, LPARAM param) {
    auto* contents = reinterpret_cast<DialogContents*>(param);
    std::string cls = ClassOf(child);
    if (lstrcmpiA(cls.c_str(), "SysTreeView32") == 0) contents->hasFolderTree = true;
    if (lstrcmpiA(cls.c_str(), "Static") == 0 && IsWindowVisible(child)) {
        std::string text = WindowText(child);
        if (!text.empty()) contents->statics.push_back(Printable(text.c_str()));
    }
    return TRUE;
}

struct WindowSearch {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && IsWindowVisible(window)) search->found.push_back(window);
    return TRUE;
}

bool Contains(const std::vector<HWND>& list, HWND window) {
    for (HWND w : list)
        if (w == window) return true;
    return false;
}

void Press(HWND dialog, int button) {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

std::string ExitCodeText(DWORD code) {
    char text[32];
    if (code >= 0xC0000000u) snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    else
        snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(code));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (strcmp(argv[1], "ok") != 0 && strcmp(argv[1], "cancel") != 0)) {
        fprintf(stderr, "usage: ui_driver.exe ok|cancel PROGRAM [TIMEOUT_SECONDS]\n");
        return 2;
    }
    const bool acceptFolder = strcmp(argv[1], "ok") == 0;
    const char* program = argv[2];
    const DWORD timeoutMs = (argc > 3 ? static_cast<DWORD>(atoi(argv[3])) : 60) * 1000;

    std::string commandLine = std::string("\"") + program + "\"";
    for (int i = 4; i < argc; ++i) commandLine += std::string(" ") + argv[i];
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(program, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        fprintf(stderr, "ui_driver: cannot start %s (error %lu)\n", program,
                static_cast<unsigned long>(GetLastError()));
        return 3;
    }
    CloseHandle(process.hThread);

    std::vector<HWND> handled;
    const DWORD start = GetTickCount();
    LARGE_INTEGER frequency, started, ended;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&started);
    SIZE_T peakMemory = 0;
    bool timedOut = false;
    while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof counters;
        if (GetProcessMemoryInfo(process.hProcess, &counters, sizeof counters) &&
            counters.PeakWorkingSetSize > peakMemory)
            peakMemory = counters.PeakWorkingSetSize;
        if (GetTickCount() - start > timeoutMs) {
            timedOut = true;
            break;
        }
        WindowSearch search{process.dwProcessId, {}};
        EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
        for (HWND window : search.found) {
            if (Contains(handled, window)) continue;
            handled.push_back(window);
            std::string title = Printable(WindowText(window).c_str());
            std::string cls = ClassOf(window);
            if (cls != "#32770") {
                Emit("window\t" + cls + "\t" + title);
                continue;
            }
            DialogContents contents;
            EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&contents));
            std::string line = (contents.hasFolderTree ? "folder\t" : "box\t") + title;
            for (const std::string& text : contents.statics) line += "\t" + text;
            Emit(line);
            if (contents.hasFolderTree) {
                // Let the tree settle on its first item before answering.
                Sleep(300);
                Emit(acceptFolder ? "answer\tOK" : "answer\tCancel");
                Press(window, acceptFolder ? IDOK : IDCANCEL);
            } else {
                Press(window, IDOK);
            }
        }
    }
    if (timedOut) {
        Emit("timeout");
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, 5000);
    }
    QueryPerformanceCounter(&ended);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    Emit("exit\t" + ExitCodeText(code));
    Emit("time\t" + std::to_string((ended.QuadPart - started.QuadPart) * 1000 / frequency.QuadPart));
    Emit("memory\t" + std::to_string(peakMemory));
    CloseHandle(process.hProcess);
    return timedOut ? 4 : 0;
}
