// The installer's string routines: every path and message is built by
// copying texts one behind the other, and shown in a message box.
#ifndef WP32_CONTEXT_TEXT_ROUTINES_H
#define WP32_CONTEXT_TEXT_ROUTINES_H

#include "platform/windows_services.h"

// Copies from, terminator included, to to; returns the copy's terminator, so
// that copies chain: CopyText(CopyText(path, folder), name).
WCHAR* CopyText(WCHAR* to, const WCHAR* from);

int TextLength(const WCHAR* text);

// Every error message of the installer: a modal box with no owner window and
// only an OK button; a NULL caption shows the system's default one. Marks the
// run incomplete.
void ShowMessage(LPCWSTR text, LPCWSTR caption);

#endif
