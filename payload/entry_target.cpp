#include "payload/entry_target.h"

#include "context/install_context.h"
#include "context/text_routines.h"
#include "context/texts.h"
#include "format/archive_format.h"
#include "payload/file_routines.h"
#include "payload/registration.h"

BOOL ReadTable(char* table, DWORD length) {
    if (!ReadInto(context.archiveFile, table, length)) return FALSE;
    table[length] = 0;
    return (DWORD)TextLength(table) == length;
}

LPCSTR TargetFolder() { return context.currentArchive == SYSTEM_ARCHIVE ? context.systemDir : context.destinationDir; }

char* BuildEntryTarget(char* message, const char* name) {
    char* namePart = CopyText(CopyText(message, CANT_WRITE_TEXT), TargetFolder());
    if ((uint32_t)(CopyText(namePart, name) - (message + CANT_WRITE_TEXT_LENGTH)) > MAX_TARGET_PATH_LENGTH) return NULL;
    CreateEntryFolders(message + CANT_WRITE_TEXT_LENGTH, namePart);
    return namePart;
}

BOOL FinishEntry(char* message, const char* name, BOOL written) {
    if (!written) {
        // A folder that takes no file at all (a standard user's choice of
        // Program Files, a read-only share) gets one box with its own
        // path, and the rest of the archive is not tried.
        char probe[MAX_PATH];
        LPCSTR folder = TargetFolder();
        BOOL unwritable = GetTempFileNameA(folder, PROBE_PREFIX, 0, probe) == 0;
        if (unwritable) message[CANT_WRITE_TEXT_LENGTH + TextLength(folder)] = 0;
        else
            DeleteFileA(probe);
        ShowMessage(message, ERROR_CAPTION);
        return !unwritable;
    }
    if (context.currentArchive == SYSTEM_ARCHIVE) RegisterComponent(name);
    return TRUE;
}

void CreateEntryFolders(char* path, char* namePart) {
    for (char* p = namePart + 1; *p; p++) {
        if (*p == '\\' || *p == '/') {
            char separator = *p;
            *p = 0;
            CreateDirectoryA(path, NULL);
            *p = separator;
        }
    }
}
