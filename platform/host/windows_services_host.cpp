// The Windows services of platform/windows_services.h over POSIX, with the
// semantics the stub relies on and the contracts it must keep (violations
// are recorded, so a test sees them).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "platform/host/host_world.h"
#include "platform/windows_services.h"

// Calls that take a path turn it into UTF-8, map it to a host path with host::TranslatePath, check
// it against the faults configured in TheWorld(), and then act through POSIX. CreateFileW and
// CreateProcessW enter what they open in one handle table; the read, write, seek and close calls
// look handles up there, while the open, delete and move calls scan it for clashes. Record logs
// visible effects such as created files and dialogs, and Violation notes a broken contract, often
// without stopping the call. ExitProcess logs and closes whatever is still in the table. The table
// and the counters are unlocked statics, so calls must come from one thread at a time.
struct HostItem {
    // SHGetPathFromIDListW gives a path when this is true and fails when it is false.
    bool fileSystem;
};

namespace {

using host::Record;
using host::TheWorld;
using host::Violation;

// File objects alone take part in reads, writes and sharing checks; the other two exist so that a
// handle left open is noticed.
enum class Kind { File, Process, Thread };

struct OpenObject {
    Kind kind;
    std::string path;  // Windows path as the program gave it
    // Empty for processes and threads. For files it is compared through host::FaultKey, the same
    // key the configured faults are looked up by.
    std::string hostPath{};
    // Stays -1 for process and thread handles, so closing code must test it before calling
    // ::close.
    int fd = -1;
    // Access and share mode are kept as given at the open, because a later open of the same file
    // is checked against both.
    DWORD access = 0;
    DWORD share = 0;
    // Bytes written through this handle so far. Rewriting a part after a seek counts again, so
    // this is not the file's size.
    std::uint64_t written = 0;
    // Needed beside writeLimit, since a limit of 0 is meaningful: the disk is full from the first
    // byte.
    bool limited = false;
    std::uint64_t writeLimit = 0;
};

const DWORD kShareWrite = 0x2;
const UINT kMaxDirectoryPath = MAX_PATH - 12;  // CreateDirectoryA leaves room for an 8.3 name
// Handles in the table are multiples of 4 and this value is odd, so the two cannot collide.
// Passing it to CloseHandle counts as a violation, as it is not in the table.
HANDLE const kFindHandle = reinterpret_cast<HANDLE>(0x7777);
const unsigned char kPoison = 0xA5;  // fills new buffers, so unwritten bytes are recognisable

// A function-local static, so the table is constructed on first use, whatever the order of static
// initialisation elsewhere.
std::map<std::uintptr_t, OpenObject>& Handles() {
    static std::map<std::uintptr_t, OpenObject> handles;
    return handles;
}

// Values run 0x100, 0x104, 0x108 and so on and are not reused after a close, so a stale handle is
// found missing instead of hitting a newer object.
HANDLE AddHandle(OpenObject object) {
    static std::uintptr_t next = 0x100;
    std::uintptr_t value = next;
    next += 4;
    Handles().emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

// Returns null for unknown handles and also for process and thread handles, so callers need one
// null check before using fd. The pointer is valid until the entry is erased.
OpenObject* FindFile(HANDLE handle) {
    auto it = Handles().find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == Handles().end() || it->second.kind != Kind::File) return nullptr;
    return &it->second;
}

// ::stat follows symbolic links, so a link to a regular file counts as a file. A missing path
// gives false, not an error.
bool IsFile(const std::string& hostPath) {
    struct stat info;
    return ::stat(hostPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsDirectory(const std::string& hostPath) {
    struct stat info;
    return ::stat(hostPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "/w/C/a.txt" gives "/w/C". A path without a slash comes back whole, because npos as a length
// means the full string.
std::string Parent(const std::string& hostPath) { return hostPath.substr(0, hostPath.find_last_of('/')); }

// Whether the folder that would hold hostPath takes no new names.
bool InReadOnlyFolder(const std::string& hostPath) {
    // Looks one level up and no further: a folder nested inside a read-only one must be listed
    // itself to refuse new names.
    return TheWorld().readOnly.count(host::FaultKey(Parent(hostPath))) != 0;
}

// The program's image as the loader maps it: its headers at the module
// handle. The program file's first bytes when they hold PE headers, or else
// empty headers (no data directories): Windows would not have started a
// file without them.
const unsigned char* ModuleImage() {
    static unsigned char image[4096];
    // Set before the attempt, so the file is tried once per process. A failed load leaves the
    // zeroed image in place, and a later change of modulePath has no effect.
    static bool loaded = false;
    if (loaded) return image;
    loaded = true;
    if (auto hostPath = host::TranslatePath(TheWorld().modulePath.c_str())) {
        int fd = ::open(hostPath->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ssize_t n = ::read(fd, image, sizeof image);
            ::close(fd);
            std::uint32_t pe = 0;
            // The 4 bytes at 0x3C hold the offset of the PE signature; they are read only if the
            // whole 0x40-byte DOS header arrived.
            if (n >= 0x40) std::memcpy(&pe, image + 0x3C, 4);
            // The offset may be at most 4096 - 256 = 3840, so the signature and the start of the
            // headers lie inside the buffer. The tests run left to right, so memcmp is not reached
            // with an offset outside it.
            if (n < 0x40 || pe > sizeof image - 0x100 || std::memcmp(image + pe, "PE\0\0", 4) != 0)
                std::memset(image, 0, sizeof image);
        }
    }
    return image;
}

// Whether an open with this access and sharing clashes with a handle already open on the file.
bool SharingConflict(const std::string& hostPath, DWORD access, DWORD share) {
    std::string key = host::FaultKey(hostPath);
    for (const auto& [value, object] : Handles()) {
        if (object.kind != Kind::File || host::FaultKey(object.hostPath) != key) continue;
        if ((access & GENERIC_READ) && !(object.share & FILE_SHARE_READ)) return true;
        if ((access & GENERIC_WRITE) && !(object.share & kShareWrite)) return true;
        if ((object.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return true;
        if ((object.access & GENERIC_WRITE) && !(share & kShareWrite)) return true;
    }
    return false;
}

// Copies text into a caller's buffer of size bytes, the way the directory
// queries do: the length on success, the size needed when it does not fit.
UINT CopyOut(const std::string& text, LPSTR buffer, UINT size) {
    if (buffer == nullptr) return static_cast<UINT>(text.size() + 1);
    // Claiming a larger buffer than there is shows up at once under ASan.
    std::memset(buffer, 'x', size);
    if (text.size() + 1 > size) {
        if (size > 0) buffer[0] = 0;
        return static_cast<UINT>(text.size() + 1);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<UINT>(text.size());
}

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

// Asked with null, it hands out the address of the mapped headers, so a caller can walk them as it
// would in a loaded program.
HMODULE GetModuleHandleA(LPCSTR moduleName) {
    if (moduleName != nullptr) {
        Violation("GetModuleHandleA is only asked for the program's own module");
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(const_cast<unsigned char*>(ModuleImage()));
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    if (module != reinterpret_cast<HMODULE>(const_cast<unsigned char*>(ModuleImage())) && module != nullptr)
        Violation("GetModuleFileNameA with an unknown module");
    const std::string& path = TheWorld().modulePath;
    std::memset(fileName, 'x', size);
    // As on Windows since Vista: a path that does not fit is cut, terminated, and the size returned.
    if (path.size() + 1 > size) {
        std::memcpy(fileName, path.c_str(), size - 1);
        fileName[size - 1] = 0;
        return size;
    }
    std::memcpy(fileName, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

// Does not return to its caller. Leftover handles are logged before the exit entry, and the table
// is emptied so that another run in the same process starts without them.
void ExitProcess(UINT exitCode) {
    for (const auto& [value, object] : Handles()) {
        const char* kind = object.kind == Kind::File ? "file" : object.kind == Kind::Process ? "process" : "thread";
        Record({"open-handle", kind, object.path.c_str()});
        if (object.fd >= 0) ::close(object.fd);
    }
    Handles().clear();
    Record({"exit", std::to_string(exitCode).c_str()});
    host::World& world = TheWorld();
    // Closed after the last Record call and set to null, so the finished record is flushed before
    // control leaves.
    if (world.record != nullptr) std::fclose(world.record);
    world.record = nullptr;
    world.exitCode = exitCode;
    // setjmp sees the fixed value 1; the real exit code has to be read from world.exitCode, which
    // is why it is stored first. Without a jump target the process itself ends with that code.
    if (world.exitJump != nullptr) std::longjmp(*world.exitJump, 1);
    std::exit(static_cast<int>(exitCode));
}

void GetStartupInfoA(STARTUPINFOA* startupInfo) {
    std::memset(startupInfo, 0, sizeof *startupInfo);
    startupInfo->cb = sizeof *startupInfo;
}

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInformation) {
    if (processAttributes || threadAttributes || environment || currentDirectory)
        Violation("CreateProcessA with attributes, environment or directory of its own");
    if (inheritHandles) Violation("CreateProcessA passes the installer's handles on");
    if (startupInfo == nullptr || startupInfo->cb != sizeof(STARTUPINFOA))
        Violation("CreateProcessA without the installer's start-up information");
    if (processInformation == nullptr) {
        Violation("CreateProcessA without a PROCESS_INFORMATION");
        return FALSE;
    }
    // With an application name there is no search: the file must be there.
    auto hostPath = applicationName ? host::TranslatePath(applicationName) : std::nullopt;
    if (!hostPath || std::strlen(applicationName) >= MAX_PATH || !IsFile(*hostPath)) return FALSE;
    Record({"process", applicationName, commandLine, Hex(creationFlags).c_str()});
    processInformation->hProcess = AddHandle({.kind = Kind::Process, .path = applicationName});
    processInformation->hThread = AddHandle({.kind = Kind::Thread, .path = applicationName});
    static DWORD nextId = 1000;
    processInformation->dwProcessId = nextId++;
    processInformation->dwThreadId = nextId++;
    return TRUE;
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    const auto& dir = TheWorld().systemDir;
    return dir ? CopyOut(*dir, buffer, size) : 0;
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
    const auto& dir = TheWorld().tempDir;
    return dir ? CopyOut(*dir, buffer, size) : 0;
}

UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
    if (unique != 0) Violation("GetTempFileNameA with a number of the program's own");
    if (std::strlen(pathName) > MAX_PATH - 14) return 0;
    auto folder = host::TranslatePath(pathName);
    if (!folder || !IsDirectory(*folder)) return 0;
    static UINT next = 0x1A2B;
    // As Windows names them: the folder, up to three characters of the prefix, four hex digits, .TMP.
    char name[MAX_PATH];
    std::snprintf(name, sizeof name, "%s\\%.3s%04X.TMP", pathName, prefix, next);
    auto hostPath = host::TranslatePath(name);
    if (!hostPath || InReadOnlyFolder(*hostPath) || TheWorld().failCreate.count(host::FaultKey(*hostPath))) return 0;
    int fd = ::open(hostPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    ::close(fd);
    std::strcpy(tempFileName, name);
    Record({"create", name});
    return next++;
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    const auto& dir = TheWorld().windowsDir;
    return dir ? CopyOut(*dir, buffer, size) : 0;
}

HANDLE FindFirstFileA(LPCSTR fileName, WIN32_FIND_DATAA* findData) {
    if (std::strpbrk(fileName, "*?") != nullptr) Violation("FindFirstFileA with a wildcard");
    auto hostPath = std::strlen(fileName) < MAX_PATH ? host::TranslatePath(fileName) : std::nullopt;
    struct stat info;
    if (!hostPath || ::stat(hostPath->c_str(), &info) != 0) return INVALID_HANDLE_VALUE;
    std::memset(findData, 0, sizeof *findData);
    findData->dwFileAttributes = S_ISDIR(info.st_mode) ? 0x10 : FILE_ATTRIBUTE_NORMAL;
    findData->nFileSizeLow = static_cast<DWORD>(info.st_size);
    std::string name = hostPath->substr(hostPath->find_last_of('/') + 1);
    std::strncpy(findData->cFileName, name.c_str(), MAX_PATH - 1);
    // Only an existence test: the program never searches on, so the handle is not tracked.
    return kFindHandle;
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes) {
    if (securityAttributes != nullptr) Violation("CreateDirectoryA with security attributes");
    if (std::strlen(pathName) >= kMaxDirectoryPath) return FALSE;
    auto hostPath = host::TranslatePath(pathName);
    // Only the last level is made: a missing parent fails, as does an existing folder.
    if (!hostPath || InReadOnlyFolder(*hostPath) || ::mkdir(hostPath->c_str(), 0777) != 0) return FALSE;
    Record({"mkdir", pathName});
    return TRUE;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    if (securityAttributes != nullptr || templateFile != nullptr || flagsAndAttributes != FILE_ATTRIBUTE_NORMAL)
        Violation(std::string("CreateFileA with unexpected attributes: ") + fileName);
    if (std::strlen(fileName) >= MAX_PATH) return INVALID_HANDLE_VALUE;
    auto hostPath = host::TranslatePath(fileName);
    if (!hostPath) return INVALID_HANDLE_VALUE;
    host::World& world = TheWorld();
    OpenObject object{
        .kind = Kind::File, .path = fileName, .hostPath = *hostPath, .access = desiredAccess, .share = shareMode};

    if (desiredAccess == GENERIC_READ && creationDisposition == OPEN_EXISTING) {
        if (!IsFile(*hostPath) || SharingConflict(*hostPath, desiredAccess, shareMode)) return INVALID_HANDLE_VALUE;
        object.fd = ::open(hostPath->c_str(), O_RDONLY | O_CLOEXEC);
    } else if (desiredAccess == GENERIC_WRITE && creationDisposition == CREATE_ALWAYS) {
        std::string key = host::FaultKey(*hostPath);
        if (world.failCreate.count(key) || InReadOnlyFolder(*hostPath) || !IsDirectory(Parent(*hostPath)) ||
            IsDirectory(*hostPath) || SharingConflict(*hostPath, desiredAccess, shareMode))
            return INVALID_HANDLE_VALUE;
        object.fd = ::open(hostPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (auto it = world.failWriteAfter.find(key); it != world.failWriteAfter.end()) {
            object.limited = true;
            object.writeLimit = it->second;
        }
    } else {
        Violation(std::string("CreateFileA with an access or disposition the program does not use: ") + fileName);
        return INVALID_HANDLE_VALUE;
    }
    if (object.fd < 0) return INVALID_HANDLE_VALUE;
    if (desiredAccess == GENERIC_WRITE) Record({"create", fileName});
    return AddHandle(std::move(object));
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    if (overlapped != nullptr || bytesRead == nullptr) {
        Violation("ReadFile needs a count of bytes read and no overlapped record");
        return FALSE;
    }
    *bytesRead = 0;
    OpenObject* object = FindFile(file);
    if (object == nullptr || !(object->access & GENERIC_READ)) return FALSE;
    if (buffer == nullptr && bytesToRead > 0) return FALSE;
    DWORD total = 0;
    // ::read may deliver less than asked, so it is repeated until the request is met or the file
    // ends. Asking for 100 bytes with 30 left returns TRUE with a count of 30, and the next call
    // returns TRUE with 0, which is how a caller sees the end.
    while (total < bytesToRead) {
        ssize_t n = ::read(object->fd, static_cast<char*>(buffer) + total, bytesToRead - total);
        // The count stays 0 on an error, even if earlier rounds already put bytes in the buffer.
        if (n < 0) return FALSE;
        if (n == 0) break;
        total += static_cast<DWORD>(n);
    }
    *bytesRead = total;
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
    if (overlapped != nullptr || bytesWritten == nullptr) {
        Violation("WriteFile needs a count of bytes written and no overlapped record");
        return FALSE;
    }
    *bytesWritten = 0;
    OpenObject* object = FindFile(file);
    if (object == nullptr || !(object->access & GENERIC_WRITE)) return FALSE;
    if (buffer == nullptr && bytesToWrite > 0) return FALSE;
    DWORD allowed = bytesToWrite;
    // With a limit of 100 and 80 bytes written, a request for 50 is allowed 20: those reach the
    // file, the count says 20 and the result is FALSE. The next request is allowed 0. The inner
    // min keeps the unsigned subtraction from going below zero.
    if (object->limited)  // the disk fills up
        allowed = static_cast<DWORD>(
            std::min<std::uint64_t>(bytesToWrite, object->writeLimit - std::min(object->writeLimit, object->written)));
    DWORD total = 0;
    while (total < allowed) {
        ssize_t n = ::write(object->fd, static_cast<const char*>(buffer) + total, allowed - total);
        if (n <= 0) return FALSE;
        total += static_cast<DWORD>(n);
    }
    // Reached only if no ::write failed. After such an error neither this total nor the caller's
    // count includes the bytes of earlier rounds.
    object->written += total;
    *bytesWritten = total;
    // A write cut short by the limit fails but still reports its partial count, so callers must
    // check the result as well as the count.
    return total == bytesToWrite;
}

DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
    OpenObject* object = FindFile(file);
    struct stat info;
    if (object == nullptr || ::fstat(object->fd, &info) != 0) return 0xFFFFFFFFu;
    // A file of 4 GiB + 5 bytes returns 5 and stores 1 here; a caller that passes null sees just
    // the low 32 bits.
    if (fileSizeHigh != nullptr) *fileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(info.st_size) >> 32);
    return static_cast<DWORD>(info.st_size);
}

BOOL CloseHandle(HANDLE object) {
    // INVALID_HANDLE_VALUE is the process's own pseudo-handle: closing it does nothing.
    if (object == INVALID_HANDLE_VALUE) return TRUE;
    // Searches the table directly instead of using FindFile, because process and thread handles
    // must be closable too.
    auto it = Handles().find(reinterpret_cast<std::uintptr_t>(object));
    if (it == Handles().end()) {
        Violation("CloseHandle of a handle that is not open");
        return FALSE;
    }
    if (it->second.fd >= 0) ::close(it->second.fd);
    Handles().erase(it);
    return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
    if (std::strlen(fileName) >= MAX_PATH) return FALSE;
    auto hostPath = host::TranslatePath(fileName);
    if (!hostPath || !IsFile(*hostPath)) return FALSE;
    // No handle is opened with delete sharing: an open file cannot be deleted.
    for (const auto& [value, object] : Handles())
        if (object.kind == Kind::File && host::FaultKey(object.hostPath) == host::FaultKey(*hostPath)) return FALSE;
    const std::string& keep = TheWorld().keepDeleted;
    if (!keep.empty()) {
        std::string kept = keep + hostPath->substr(TheWorld().root.size());
        std::filesystem::create_directories(std::filesystem::path(kept).parent_path());
        if (::rename(hostPath->c_str(), kept.c_str()) != 0) return FALSE;
    } else if (::unlink(hostPath->c_str()) != 0) {
        return FALSE;
    }
    Record({"delete", fileName});
    return TRUE;
}

BSTR SysAllocStringByteLen(LPCSTR source, UINT length) {
    // A request above allocLimit fails as if memory had run out, which lets a test reach the
    // caller's error path.
    if (length > TheWorld().allocLimit) return nullptr;
    // Exactly the bytes asked for behind the length word, and no terminator:
    // a read past the end trips ASan instead of finding a convenient zero.
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + length));
    if (block == nullptr) return nullptr;
    std::uint32_t stored = length;
    std::memcpy(block, &stored, sizeof stored);
    unsigned char* bytes = block + sizeof stored;
    if (source != nullptr) std::memcpy(bytes, source, length);
    else
        std::memset(bytes, kPoison, length);
    return reinterpret_cast<BSTR>(bytes);
}

// The string pointer lies behind the length word, so free needs the address four bytes earlier. It
// must come from SysAllocStringByteLen; null is ignored.
void SysFreeString(BSTR string) {
    if (string != nullptr) std::free(reinterpret_cast<unsigned char*>(string) - sizeof(std::uint32_t));
}

LPITEMIDLIST SHBrowseForFolderA(BROWSEINFOA* browseInfo) {
    static HostItem fileSystemItem{true};
    static HostItem otherItem{false};
    host::World& world = TheWorld();
    if (browseInfo->hwndOwner || browseInfo->pidlRoot || browseInfo->lpfn || browseInfo->lParam)
        Violation("folder dialog with an owner, a root or a callback");
    Record({"dialog", std::to_string(browseInfo->ulFlags).c_str(), browseInfo->lpszTitle});
    if (world.folderAnswer == host::FolderAnswer::Cancel) return nullptr;
    // The display name goes into a buffer of MAX_PATH bytes.
    std::memset(browseInfo->pszDisplayName, 0, MAX_PATH);
    std::string name = world.folderAnswer == host::FolderAnswer::Path
                           ? world.folderPath.substr(world.folderPath.find_last_of('\\') + 1)
                           : "Network";
    std::strncpy(browseInfo->pszDisplayName, name.c_str(), MAX_PATH - 1);
    return world.folderAnswer == host::FolderAnswer::Path ? &fileSystemItem : &otherItem;
}

BOOL SHGetPathFromIDListA(PCIDLIST_ABSOLUTE item, LPSTR path) {
    std::memset(path, 0, MAX_PATH);
    if (item == nullptr || !item->fileSystem) return FALSE;
    const std::string& folder = TheWorld().folderPath;
    std::strncpy(path, folder.c_str(), MAX_PATH - 1);
    return TRUE;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (owner != nullptr || type != MB_OK) Violation("message box with an owner or more than an OK button");
    Record({"box", caption, text});
    return IDOK;
}
