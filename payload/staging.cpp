#include "payload/staging.h"

#include "installer/install_context.h"
#include "payload/archive_format.h"

HANDLE OpenForReading(LPCSTR path)
{
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

BOOL ReadInto(HANDLE file, void* buffer, DWORD size)
{
    DWORD done = 0;
    return ReadFile(file, buffer, size, &done, NULL) && done == size;
}

uint8_t* ReadExactly(HANDLE file, DWORD size)
{
    uint8_t* buffer = AllocateBuffer(size);
    if (buffer != NULL && !ReadInto(file, buffer, size)) {
        FreeBuffer(buffer);
        buffer = NULL;
    }
    return buffer;
}

BOOL WriteNewFile(LPCSTR path, const void* data, DWORD size)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    DWORD done = 0;
    BOOL complete = WriteFile(file, data, size, &done, NULL) && done == size;
    CloseHandle(file);
    if (!complete)
        DeleteFileA(path);
    return complete;
}

void BuildStagingPath(char* path, int archiveKind)
{
    lstrcpyA(path, context.stagingDir);
    lstrcatA(path, archiveKind == SYSTEM_ARCHIVE ? "Resurs2.pac" : "Resurs1.pac");
}

// The file is read front to back only; skipping is reading into a buffer
// that is thrown away.
static BOOL Skip(HANDLE file, DWORD size)
{
    uint8_t* skipped = ReadExactly(file, size);
    FreeBuffer(skipped);
    return skipped != NULL;
}

void UnpackPayload()
{
    char path[MAX_PATH];
    // A program file that cannot be read leaves the trailer empty, which
    // ends the run like a payload-less program.
    PayloadTrailer trailer = {0, 0, 0};
    GetModuleFileNameA(context.moduleHandle, path, MAX_PATH);

    HANDLE file = OpenForReading(path);
    DWORD payloadEnd = GetFileSize(file, NULL) - TRAILER_SIZE;
    if (Skip(file, payloadEnd)) {
        uint8_t* bytes = ReadExactly(file, TRAILER_SIZE);
        if (bytes != NULL)
            ReadPayloadTrailer(bytes, &trailer);
        FreeBuffer(bytes);
    }
    CloseHandle(file);

    if (trailer.stubSize == 0) {
        MessageBoxA(NULL, "Buffer size is NULL ", "Error", MB_OK);
        ExitProcess(0);
    }

    // The archives must lie between the image and the trailer; sizes that
    // reach further stage nothing, and extraction then reports the archive.
    DWORD room = payloadEnd - trailer.stubSize;
    BOOL fits = trailer.stubSize <= payloadEnd && trailer.applicationSize <= room &&
                trailer.systemSize <= room - trailer.applicationSize;

    uint8_t* archive[2] = {NULL, NULL};
    DWORD archiveSize[2] = {trailer.applicationSize, trailer.systemSize};
    if (fits) {
        // Back to the start: close and open again.
        file = OpenForReading(path);
        if (Skip(file, trailer.stubSize)) {
            archive[APPLICATION_ARCHIVE] = ReadExactly(file, archiveSize[APPLICATION_ARCHIVE]);
            // The system archive lies right behind the application archive.
            if (archive[APPLICATION_ARCHIVE] != NULL && archiveSize[SYSTEM_ARCHIVE] != 0)
                archive[SYSTEM_ARCHIVE] = ReadExactly(file, archiveSize[SYSTEM_ARCHIVE]);
        }
        CloseHandle(file);
    }
    if (archiveSize[SYSTEM_ARCHIVE] == 0)
        context.singleArchive = TRUE;

    for (int kind = APPLICATION_ARCHIVE; kind <= SYSTEM_ARCHIVE; kind++) {
        if (archive[kind] != NULL) {
            BuildStagingPath(path, kind);
            context.archiveStaged[kind] = WriteNewFile(path, archive[kind], archiveSize[kind]);
            FreeBuffer(archive[kind]);
        }
    }
}
