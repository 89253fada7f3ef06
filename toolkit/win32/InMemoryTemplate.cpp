/*
 * Serialises a dialog template into the 16-bit words of a Win32 DLGTEMPLATE: a header with title
 * and font, then one aligned item per control. The style functions map the toolkit's flags to
 * window style bits, and TemplateWriter appends each field. The dialog manager reads the result by
 * position, so the order and width of the writes are part of the format.
 */
#include "toolkit/win32/InMemoryTemplate.h"

#include "toolkit/win32/Latin1Text.h"

namespace tk::win32 {

namespace {

// Predefined window classes by atom, as resource compilers write them.
constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kStaticAtom = 0x0082;

class TemplateWriter {
public:
    void Word(WORD value) { words_.push_back(value); }
    void Dword(DWORD value) {
        // The low word goes first, as a DWORD lies in little-endian memory: 0x00010002 is written
        // as 0x0002, 0x0001.
        Word(LOWORD(value));
        Word(HIWORD(value));
    }
    // Negative values keep their two's complement bits: -1 becomes 0xFFFF.
    void Short(int value) { Word(static_cast<WORD>(static_cast<short>(value))); }
    void Text(std::string_view text) {
        for (const wchar_t unit : WideFromLatin1(text))
            Word(static_cast<WORD>(unit));
        // The terminator is written for empty text too, so an empty string takes one zero word.
        Word(0);
    }
    // Every item template starts on a DWORD boundary.
    void AlignToDword() {
        // Counted from the start of the template: after 13 words (26 bytes) one zero word brings
        // the offset to 28.
        if (words_.size() % 2 != 0)
            Word(0);
    }
    std::vector<WORD> Take() { return std::move(words_); }

private:
    std::vector<WORD> words_;
};

bool IsPicture(const ControlTemplate& control) {
    return control.kind == ControlKind::StaticBitmap || control.kind == ControlKind::StaticIcon;
}

DWORD ButtonStyle(const ControlTemplate& control) {
    return control.kind == ControlKind::DefPushButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
}

DWORD StaticStyle(const ControlTemplate& control) {
    DWORD style = 0;
    // The static types are values of one field, not flags to combine, so exactly one is chosen
    // before the real flags are added.
    if (control.kind == ControlKind::StaticBitmap)
        style = SS_BITMAP;
    else if (control.kind == ControlKind::StaticIcon)
        style = SS_ICON;
    else
        style = (control.style & WordWrap) ? SS_LEFT : SS_LEFTNOWORDWRAP;
    if (control.style & Sunken)
        style |= SS_SUNKEN;
    if (control.style & NoPrefix)
        style |= SS_NOPREFIX;
    return style;
}

bool IsButton(const ControlTemplate& control) {
    return control.kind == ControlKind::PushButton || control.kind == ControlKind::DefPushButton;
}

void WriteControl(TemplateWriter& out, const ControlTemplate& control) {
    // Titles and face names vary in length, so the padding depends on what was written before.
    out.AlignToDword();
    out.Dword(ControlWindowStyle(control));
    out.Dword(ControlExtendedStyle(control));
    out.Short(control.x);
    out.Short(control.y);
    out.Short(control.width);
    out.Short(control.height);
    out.Word(static_cast<WORD>(control.id)); // IDC_STATIC (-1) becomes 0xFFFF, as rc writes it
    // Marks the next word as a class atom instead of the start of a class name.
    out.Word(0xFFFF);
    out.Word(IsButton(control) ? kButtonAtom : kStaticAtom);
    // For a picture control the dialog manager would take the text as the name of an image
    // resource, so none is written.
    out.Text(IsPicture(control) ? std::string_view() : std::string_view(control.text));
    out.Word(0); // no creation data
}

} // namespace

DWORD DialogWindowStyle(const DialogTemplate& dialogTemplate) {
    // DS_SETFONT announces the point size and face name after the title; without it they would be
    // read as the first control.
    DWORD style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT;
    if (dialogTemplate.style & Visible)
        style |= WS_VISIBLE;
    if (dialogTemplate.style & HasSystemMenu)
        style |= WS_SYSMENU;
    return style;
}

DWORD DialogExtendedStyle(const DialogTemplate& dialogTemplate) {
    return (dialogTemplate.style & AppWindow) ? WS_EX_APPWINDOW : 0;
}

DWORD ControlWindowStyle(const ControlTemplate& control) {
    DWORD style = WS_CHILD | WS_VISIBLE;
    style |= IsButton(control) ? ButtonStyle(control) : StaticStyle(control);
    if (control.style & TabStop)
        style |= WS_TABSTOP;
    if (control.style & Group)
        style |= WS_GROUP;
    return style;
}

DWORD ControlExtendedStyle(const ControlTemplate& control) {
    return (control.style & ClientEdge) ? WS_EX_CLIENTEDGE : 0;
}

std::vector<WORD> BuildDialogTemplate(const DialogTemplate& dialogTemplate) {
    TemplateWriter out;
    out.Dword(DialogWindowStyle(dialogTemplate));
    out.Dword(DialogExtendedStyle(dialogTemplate));
    // Must equal the number of items written below, since the reader has no other end mark.
    out.Word(static_cast<WORD>(dialogTemplate.controls.size()));
    out.Short(dialogTemplate.x);
    out.Short(dialogTemplate.y);
    out.Short(dialogTemplate.width);
    out.Short(dialogTemplate.height);
    out.Word(0); // no menu
    out.Word(0); // the dialog manager's own window class
    out.Text(dialogTemplate.title);
    out.Word(static_cast<WORD>(dialogTemplate.fontPoints));
    out.Text(dialogTemplate.fontFace);
    for (const ControlTemplate& control : dialogTemplate.controls)
        WriteControl(out, control);
    return out.Take();
}

} // namespace tk::win32
