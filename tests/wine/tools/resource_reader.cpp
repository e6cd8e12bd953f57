// Reads a program's version information and icons the way Windows programs
// do, for the Wine tests of sfx build --icon and --version-info.
//
//   resource_reader.exe PROGRAM REPORT
//
// REPORT (UTF-8, one line per fact, fields separated by tabs):
//   fixed        FILEVERSION  PRODUCTVERSION   VS_FIXEDFILEINFO, a.b.c.d
//   translation  LANGUAGE  CODEPAGE            the first \VarFileInfo\Translation entry, 4 hex digits each
//   string       KEY  VALUE                    each key sfx writes, from that translation's string table
//   icons        N                             ExtractIconExW's count of icon groups
//   extracted    WxH  WxH                      the large and the small icon ExtractIconExW gives for group 0
//   image        SIZE  ID  WxH                 the image of group INSTICON that Windows picks for SIZE
//                                              pixels, and the size of the icon made from it
// Exit code 0 when every query worked, 1 when one failed (its line says
// "failed" and what), 2 on bad usage.
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace {

std::string Utf8(const wchar_t* text, int length = -1) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], n, nullptr, nullptr);
    if (length < 0 && !out.empty()) out.pop_back();  // the terminator
    return out;
}

std::string Four(DWORD high, DWORD low) {
    char text[64];
    snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
    return text;
}

std::string IconSize(HICON icon) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return "none";
    BITMAP bitmap{};
    HBITMAP shown = info.hbmColor ? info.hbmColor : info.hbmMask;
    GetObjectW(shown, sizeof bitmap, &bitmap);
    // A monochrome icon's mask holds both halves.
    if (!info.hbmColor) bitmap.bmHeight /= 2;
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return std::to_string(bitmap.bmWidth) + "x" + std::to_string(bitmap.bmHeight);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: resource_reader.exe PROGRAM REPORT\n");
        return 2;
    }
    const wchar_t* program = argv[1];
    std::string report;
    int result = 0;
    const auto line = [&](const std::string& text) { report += text + "\n"; };
    const auto failed = [&](const std::string& what) {
        line("failed\t" + what + "\t" + std::to_string(GetLastError()));
        result = 1;
    };

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(program, &handle);
    std::vector<BYTE> data(size ? size : 1);
    if (!size || !GetFileVersionInfoW(program, 0, size, data.data())) {
        failed("GetFileVersionInfoW");
    } else {
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed)
            line("fixed\t" + Four(fixed->dwFileVersionMS, fixed->dwFileVersionLS) + "\t" +
                 Four(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
        else
            failed("VerQueryValueW \\");
        WORD* translation = nullptr;
        if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                           &length) &&
            length >= 4) {
            char text[32];
            snprintf(text, sizeof text, "%04X\t%04X", translation[0], translation[1]);
            line(std::string("translation\t") + text);
            static const wchar_t* const kKeys[] = {L"CompanyName",    L"FileDescription",  L"FileVersion",
                                                   L"LegalCopyright", L"OriginalFilename", L"ProductName",
                                                   L"ProductVersion"};
            for (const wchar_t* key : kKeys) {
                wchar_t path[128];
                swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], key);
                wchar_t* value = nullptr;
                if (VerQueryValueW(data.data(), path, reinterpret_cast<void**>(&value), &length) && value)
                    line("string\t" + Utf8(key) + "\t" + Utf8(value));
            }
        } else {
            failed("VerQueryValueW Translation");
        }
    }

    line("icons\t" + std::to_string(ExtractIconExW(program, -1, nullptr, nullptr, 0)));
    HICON large = nullptr, small = nullptr;
    if (ExtractIconExW(program, 0, &large, &small, 1) == 0) failed("ExtractIconExW");
    line("extracted\t" + IconSize(large) + "\t" + IconSize(small));
    if (large) DestroyIcon(large);
    if (small) DestroyIcon(small);

    HMODULE module = LoadLibraryExW(program, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC groupInfo = module ? FindResourceW(module, L"INSTICON", MAKEINTRESOURCEW(14)) : nullptr;
    BYTE* group = groupInfo ? static_cast<BYTE*>(LockResource(LoadResource(module, groupInfo))) : nullptr;
    if (!group) {
        failed("FindResourceW INSTICON");
    } else {
        for (int pixels : {16, 32, 48, 256}) {
            const int id = LookupIconIdFromDirectoryEx(group, TRUE, pixels, pixels, LR_DEFAULTCOLOR);
            HRSRC imageInfo = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));
            BYTE* image = imageInfo ? static_cast<BYTE*>(LockResource(LoadResource(module, imageInfo))) : nullptr;
            HICON icon = image ? CreateIconFromResourceEx(image, SizeofResource(module, imageInfo), TRUE, 0x00030000, 0,
                                                          0, LR_DEFAULTCOLOR)
                               : nullptr;
            line("image\t" + std::to_string(pixels) + "\t" + std::to_string(id) + "\t" + IconSize(icon));
            if (!icon) failed("CreateIconFromResourceEx " + std::to_string(pixels));
            if (icon) DestroyIcon(icon);
        }
    }
    if (module) FreeLibrary(module);

    FILE* out = _wfopen(argv[2], L"wb");
    if (!out) return 1;
    fwrite(report.data(), 1, report.size(), out);
    fclose(out);
    return result;
}
