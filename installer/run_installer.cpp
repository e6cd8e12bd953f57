#include "installer/run_installer.h"

#include "installer/install_context.h"
#include "payload/extraction.h"
#include "payload/staging.h"

InstallContext context;

// A path that does not fit its buffer, or a directory that cannot be queried:
// nothing has been created or staged, and the run ends here.
static int ShowInstallationError()
{
    return MessageBoxA(NULL, "Installation error ", "Install", MB_OK);
}

int RunInstaller()
{
    char text[780];  // the program's own path, later the final message
    char displayName[MAX_PATH];
    BROWSEINFOA browseInfo = {NULL, NULL, displayName, "Select folder for extracting",
                              BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN, 0, 0, 0};
    WIN32_FIND_DATAA findData;

    LPITEMIDLIST item = SHBrowseForFolderA(&browseInfo);
    if (item == NULL)
        return 0;
    SHGetPathFromIDListA(item, context.destinationDir);
    // A drive root loses its backslash, so that every path below joins as folder + "\name".
    if (lstrlenA(context.destinationDir) == 3)
        context.destinationDir[2] = 0;

    // regsvrPath holds 264 bytes: a system directory of up to 250 characters
    // fits with "\regsvr32.exe". A result of 260 or more means the buffer was too small.
    UINT length = GetSystemDirectoryA(context.systemDir, MAX_PATH);
    if (length == 0 || length > 250)
        return ShowInstallationError();
    length = GetWindowsDirectoryA(context.stagingDir, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return ShowInstallationError();
    context.stagingDir[3] = 0;

    lstrcpyA(context.regsvrPath, context.systemDir);
    lstrcatA(context.regsvrPath, "\\regsvr32.exe");
    if (FindFirstFileA(context.regsvrPath, &findData) == INVALID_HANDLE_VALUE)
        MessageBoxA(NULL, "Can't find regsvr32.exe", "Error", MB_OK);

    // A truncated path would name some other file.
    length = GetModuleFileNameA(context.moduleHandle, text, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return ShowInstallationError();
    // The base name runs from the last backslash to the end, less its last
    // four characters (the extension, whatever it is); a shorter one becomes empty.
    char* baseName = text + length;
    while (baseName > text && *baseName != '\\')
        baseName--;
    int baseLength = lstrlenA(baseName) - 4;
    if (baseLength < 0)
        baseLength = 0;
    baseName[baseLength] = 0;

    if (lstrlenA(context.destinationDir) + baseLength >= MAX_PATH)
        return ShowInstallationError();
    lstrcatA(context.destinationDir, baseName);
    // An existing folder is fine; a failure shows up as files that cannot be written.
    CreateDirectoryA(context.destinationDir, NULL);

    lstrcpyA(text, "Files was extracted to ");
    lstrcatA(text, context.destinationDir);

    context.singleArchive = FALSE;
    context.currentArchive = APPLICATION_ARCHIVE;
    UnpackPayload();
    ExtractArchive();
    if (!context.singleArchive) {
        context.currentArchive = SYSTEM_ARCHIVE;
        ExtractArchive();
    }
    return MessageBoxA(NULL, text, "Installation finished", MB_OK);
}

void InstallerEntry()
{
    context.moduleHandle = GetModuleHandleA(NULL);
    ExitProcess(RunInstaller());
}
