#include "payload/registration.h"

#include "installer/install_context.h"

STARTUPINFOA startupInfo;

void RegisterComponent(LPCSTR entryName)
{
    // The prefix, two quotes, a name of up to 258 characters and the terminator.
    char commandLine[8 + 2 + 258 + 1];
    LPCSTR fileName = entryName + 1;

    lstrcpyA(commandLine, "/r- /s- ");
    // A name with a blank would reach regsvr32 as two arguments.
    BOOL quoted = FALSE;
    for (LPCSTR p = fileName; *p; p++)
        if (*p == ' ')
            quoted = TRUE;
    if (quoted)
        lstrcatA(commandLine, "\"");
    lstrcatA(commandLine, fileName);
    if (quoted)
        lstrcatA(commandLine, "\"");

    if (!CreateProcessA(context.regsvrPath, commandLine, NULL, NULL, FALSE, NORMAL_PRIORITY_CLASS, NULL,
                        NULL, &startupInfo, &context.processInfo)) {
        MessageBoxA(NULL, "Can't run regsvr32.exe", "Error", MB_OK);
        return;
    }
    // Nothing waits for the tool: both handles go at once.
    CloseHandle(context.processInfo.hThread);
    CloseHandle(context.processInfo.hProcess);
}
