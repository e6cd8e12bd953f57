#include "payload/file_routines.h"

HANDLE OpenForReading(LPCWSTR path) {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

BOOL ReadInto(HANDLE file, void* buffer, DWORD size) {
    DWORD done;
    return ReadFile(file, buffer, size, &done, NULL) && done == size;
}

HANDLE CreateNewFile(LPCWSTR path) {
    return CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}

BOOL WriteAll(HANDLE file, const void* data, DWORD size) {
    DWORD done;
    return WriteFile(file, data, size, &done, NULL) && done == size;
}

BOOL CloseNewFile(HANDLE file, LPCWSTR path, BOOL complete) {
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    CloseHandle(file);
    if (!complete) DeleteFileW(path);
    return complete;
}

BOOL WriteNewFile(LPCWSTR path, const void* data, DWORD size) {
    HANDLE file = CreateNewFile(path);
    return CloseNewFile(file, path, file != INVALID_HANDLE_VALUE && WriteAll(file, data, size));
}
