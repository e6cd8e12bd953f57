// A component that registers itself, for the Wine scenarios in which Wine's
// own regsvr32.exe registers what the installer put into the system folder:
// DllRegisterServer writes the DLL's own file name as a value under
// HKEY_CLASSES_ROOT\WP32.TestComponent, DllUnregisterServer removes it.
#include <windows.h>

#include <string.h>

namespace {

HMODULE self;
const char kKey[] = "WP32.TestComponent";

const char* OwnFileName(char* path) {
    GetModuleFileNameA(self, path, MAX_PATH);
    const char* slash = strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) self = instance;
    return TRUE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllRegisterServer() {
    char path[MAX_PATH];
    const char* name = OwnFileName(path);
    HKEY key;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return E_FAIL;
    static const char value[] = "registered";
    LONG result = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? S_OK : E_FAIL;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllUnregisterServer() {
    char path[MAX_PATH];
    const char* name = OwnFileName(path);
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return S_OK;
    RegDeleteValueA(key, name);
    RegCloseKey(key);
    return S_OK;
}
