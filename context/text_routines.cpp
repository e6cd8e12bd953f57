#include "context/text_routines.h"

#include "context/install_context.h"

WCHAR* CopyText(WCHAR* to, const WCHAR* from) {
    while ((*to = *from++) != 0) to++;
    return to;
}

int TextLength(const WCHAR* text) {
    int length = 0;
    while (text[length] != 0) length++;
    return length;
}

void ShowMessage(LPCWSTR text, LPCWSTR caption) {
    context.incomplete = TRUE;
    MessageBoxW(NULL, text, caption, MB_OK);
}
