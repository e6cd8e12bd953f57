#include "payload/staging.h"

#include "context/install_context.h"
#include "context/texts.h"
#include "format/archive_format.h"

HANDLE OpenForReading(LPCSTR path)
{
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

BOOL ReadInto(HANDLE file, void* buffer, DWORD size)
{
    DWORD done;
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
    DWORD done;
    BOOL complete = WriteFile(file, data, size, &done, NULL) && done == size;
    CloseHandle(file);
    if (!complete)
        DeleteFileA(path);
    return complete;
}

void BuildStagingPath(char* path, int archiveKind)
{
    // Resurs1.pac for the application archive, Resurs2.pac for the system archive.
    char* end = CopyText(CopyText(path, context.stagingDir), "Resurs1.pac");
    end[-5] = (char)('1' + archiveKind);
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
    uint8_t trailerBytes[TRAILER_SIZE];
    // A program file that cannot be read leaves the trailer empty, which
    // ends the run like a program without payload.
    PayloadTrailer trailer = {0, 0, 0};
    GetModuleFileNameA(context.moduleHandle, path, MAX_PATH);

    HANDLE file = OpenForReading(path);
    DWORD payloadEnd = GetFileSize(file, NULL) - TRAILER_SIZE;
    if (Skip(file, payloadEnd) && ReadInto(file, trailerBytes, TRAILER_SIZE))
        ReadPayloadTrailer(trailerBytes, &trailer);
    CloseHandle(file);

    if (trailer.stubSize == 0) {
        ShowMessage("Buffer size is NULL ", "Error");
        ExitProcess(0);
    }

    if (trailer.systemSize == 0)
        context.singleArchive = TRUE;
    // Each archive must lie between the image and the trailer; one that
    // reaches further is not staged, and extraction then reports it.
    if (trailer.stubSize > payloadEnd)
        return;
    DWORD room = payloadEnd - trailer.stubSize;
    DWORD size[2] = {trailer.applicationSize, trailer.systemSize};

    // Back to the start: close and open again. The system archive lies
    // right behind the application archive.
    file = OpenForReading(path);
    if (Skip(file, trailer.stubSize)) {
        for (int kind = APPLICATION_ARCHIVE; kind <= SYSTEM_ARCHIVE; kind++) {
            if (size[kind] > room || (kind == SYSTEM_ARCHIVE && size[kind] == 0))
                break;
            uint8_t* archive = ReadExactly(file, size[kind]);
            if (archive == NULL)
                break;
            room -= size[kind];
            BuildStagingPath(path, kind);
            context.archiveStaged[kind] = WriteNewFile(path, archive, size[kind]);
            FreeBuffer(archive);
        }
    }
    CloseHandle(file);
}
