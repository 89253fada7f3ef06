#pragma once

#include "toolkit/DialogTemplate.h"

#include <windows.h>

#include <vector>

namespace tk::win32 {

// Window styles of a dialog and of its controls as the window system names them.
DWORD DialogWindowStyle(const DialogTemplate& dialogTemplate);
DWORD DialogExtendedStyle(const DialogTemplate& dialogTemplate);
DWORD ControlWindowStyle(const ControlTemplate& control);
DWORD ControlExtendedStyle(const ControlTemplate& control);

// The dialog as the bytes of a DLGTEMPLATE with its DLGITEMTEMPLATEs, ready for
// DialogBoxIndirectParamW: the dialog manager then lays it out in dialog units of the
// template's font, keeps the Tab order and handles the default button, Esc and the close box
// itself. Texts are Latin-1; pictures are set after creation, so their controls carry no text.
std::vector<WORD> BuildDialogTemplate(const DialogTemplate& dialogTemplate);

} // namespace tk::win32
