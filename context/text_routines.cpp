#include "context/text_routines.h"

char* CopyText(char* to, const char* from) {
    while ((*to = *from++) != 0) to++;
    return to;
}

int TextLength(const char* text) {
    int length = 0;
    while (text[length] != 0) length++;
    return length;
}

int ShowMessage(LPCSTR text, LPCSTR caption) { return MessageBoxA(NULL, text, caption, MB_OK); }
