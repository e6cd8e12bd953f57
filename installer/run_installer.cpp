#include "installer/run_installer.h"

#include "context/install_context.h"
#include "context/text_routines.h"
#include "context/texts.h"
#include "payload/extraction.h"
#include "payload/staging.h"

int RunInstaller() {
    char text[780];  // the program's own path, later the final message
    char displayName[MAX_PATH];
    BROWSEINFOA browseInfo = {
        NULL, NULL, displayName, SELECT_FOLDER_TEXT, BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN, 0, 0, 0};
    WIN32_FIND_DATAA findData;
    DWORD length;
    char* baseName;
    int baseLength, destinationLength;

    LPITEMIDLIST item = SHBrowseForFolderA(&browseInfo);
    if (item == NULL) return 0;
    SHGetPathFromIDListA(item, context.destinationDir);
    // A drive root loses its backslash, so that every path below joins as folder + "\name".
    destinationLength = TextLength(context.destinationDir);
    if (destinationLength == 3) context.destinationDir[--destinationLength] = 0;

    // regsvrPath holds 264 bytes: a system directory of up to 250 characters
    // fits with "\regsvr32.exe". A result of MAX_PATH or more means the
    // buffer was too small; 0 is a failure (and wraps to the largest value).
    if (GetSystemDirectoryA(context.systemDir, MAX_PATH) - 1 >= 250) goto installationError;
    if (GetWindowsDirectoryA(context.stagingDir, MAX_PATH) - 1 >= MAX_PATH - 1) goto installationError;
    context.stagingDir[3] = 0;

    CopyText(CopyText(context.regsvrPath, context.systemDir), REGSVR_FILE_NAME);
    if (FindFirstFileA(context.regsvrPath, &findData) == INVALID_HANDLE_VALUE)
        ShowMessage(NO_REGSVR_TEXT, ERROR_CAPTION);

    // A cut path would name some other file.
    length = GetModuleFileNameA(context.moduleHandle, text, MAX_PATH);
    if (length - 1 >= MAX_PATH - 1) goto installationError;
    // The base name runs from the last backslash to the end, less its last
    // four characters (the extension, whatever it is); a shorter one becomes empty.
    baseName = text + length;
    while (baseName > text && *baseName != '\\') baseName--;
    baseLength = (int)(text + length - baseName) - 4;
    // A base name of nothing but dots and blanks ("...exe" leaves "..") would
    // name the chosen folder's parent, or the folder itself once Windows trims
    // it: it counts as empty, and the files go into the chosen folder.
    {
        int k = 1;
        while (k < baseLength && (baseName[k] == '.' || baseName[k] == ' ')) k++;
        if (k >= baseLength) baseLength = 0;
    }
    baseName[baseLength] = 0;

    if (destinationLength + baseLength >= MAX_PATH) goto installationError;
    CopyText(context.destinationDir + destinationLength, baseName);
    // An existing folder is fine; a failure shows up as files that cannot be written.
    CreateDirectoryA(context.destinationDir, NULL);

    CopyText(CopyText(text, FILES_EXTRACTED_TEXT), context.destinationDir);

    // singleArchive is still clear and currentArchive still the application
    // archive: the context starts zeroed and nothing has touched them yet.
    UnpackPayload();
    ExtractArchive();
    if (!context.singleArchive) {
        context.currentArchive = SYSTEM_ARCHIVE;
        ExtractArchive();
    }
    return ShowMessage(text, FILES_EXTRACTED_CAPTION);

installationError:
    // A path that does not fit its buffer, or a directory that cannot be
    // queried: nothing has been created or staged yet, and the run ends here.
    return ShowMessage(INSTALLATION_ERROR_TEXT, INSTALLATION_ERROR_CAPTION);
}

void InstallerEntry() {
    context.moduleHandle = GetModuleHandleA(NULL);
    ExitProcess(RunInstaller());
}
