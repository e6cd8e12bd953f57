#include "context/text_routines.h"

WCHAR* CopyText(WCHAR* to, const WCHAR* from) {
    while ((*to = *from++) != 0) to++;
    return to;
}

int TextLength(const WCHAR* text) {
    int length = 0;
    while (text[length] != 0) length++;
    return length;
}

int ShowMessage(LPCWSTR text, LPCWSTR caption) { return MessageBoxW(NULL, text, caption, MB_OK); }
