// The zero-terminated texts of the installer: every path and message is
// built by copying texts one behind the other.
#ifndef WP32_INSTALLER_TEXTS_H
#define WP32_INSTALLER_TEXTS_H

// Copies from, terminator included, to to; returns the copy's terminator, so
// that copies chain: CopyText(CopyText(path, folder), name).
char* CopyText(char* to, const char* from);

int TextLength(const char* text);

#endif
