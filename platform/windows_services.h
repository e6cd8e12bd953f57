// The one door between the stub's code and the operating system.
//
// On Windows this is the toolchain's own headers. On the host (tests only) it
// declares just the types, constants and services the stub uses, with the
// same names and ANSI signatures; platform/host/ implements them over POSIX.
// Add a service here only together with its host implementation.
#ifndef WP32_PLATFORM_WINDOWS_SERVICES_H
#define WP32_PLATFORM_WINDOWS_SERVICES_H

#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shlobj.h>
#include <oleauto.h>

#else  // host emulation

#include <stddef.h>
#include <stdint.h>

#define WINAPI
#define TRUE     1
#define FALSE    0
#define MAX_PATH 260

typedef int BOOL;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef uint16_t WORD;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef intptr_t LPARAM;
typedef void* HANDLE;
typedef struct HostModule* HMODULE;
typedef struct HostWindow* HWND;
typedef char16_t OLECHAR;
typedef OLECHAR* BSTR;

// Records the stub passes only as NULL.
typedef struct HostSecurityAttributes* LPSECURITY_ATTRIBUTES;
typedef struct HostOverlapped* LPOVERLAPPED;

#define INVALID_HANDLE_VALUE  ((HANDLE)(intptr_t)-1)
#define GENERIC_READ          0x80000000u
#define GENERIC_WRITE         0x40000000u
#define FILE_SHARE_READ       0x00000001u
#define CREATE_ALWAYS         2u
#define OPEN_EXISTING         3u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define MB_OK                 0x00000000u
#define IDOK                  1
#define BIF_RETURNONLYFSDIRS  0x0001u
#define BIF_DONTGOBELOWDOMAIN 0x0002u

// An item of the shell's namespace, as the folder dialog hands it out.
typedef struct HostItem ITEMIDLIST;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;
typedef int (*BFFCALLBACK)(HWND window, UINT message, LPARAM lParam, LPARAM data);

struct BROWSEINFOA {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot;
    LPSTR pszDisplayName;  // MAX_PATH bytes
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};

// The stub only tests whether a file exists; these are the fields it could see.
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    char cFileName[MAX_PATH];
};

struct STARTUPINFOA {
    DWORD cb;  // the record's size, filled by GetStartupInfoA
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwFlags;
    WORD wShowWindow;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// The module and the process.
HMODULE GetModuleHandleA(LPCSTR moduleName);
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
[[noreturn]] void ExitProcess(UINT exitCode);
void GetStartupInfoA(STARTUPINFOA* startupInfo);
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInformation);

// Directories and files.
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
DWORD GetTempPathA(DWORD size, LPSTR buffer);  // the user's temporary folder, with its backslash
UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName);
HANDLE FindFirstFileA(LPCSTR fileName, WIN32_FIND_DATAA* findData);
BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
BOOL CloseHandle(HANDLE object);
BOOL DeleteFileA(LPCSTR fileName);

// Byte buffers.
BSTR SysAllocStringByteLen(LPCSTR source, UINT length);
void SysFreeString(BSTR string);

// The user.
LPITEMIDLIST SHBrowseForFolderA(BROWSEINFOA* browseInfo);
BOOL SHGetPathFromIDListA(PCIDLIST_ABSOLUTE item, LPSTR path);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

#endif  // host emulation

#endif
