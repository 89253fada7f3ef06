#pragma once

#include "toolkit/Toolkit.h"

#include <functional>

class QMenu;
class QPoint;
class QWidget;

namespace tk::qt {

// The window's system menu. Linux window managers own the title-bar menu and let no program
// extend it, so the window shows this menu itself: with the right mouse button anywhere in
// it, with Shift+F10 and with the Menu key. It starts with the usual Close entry; what the
// dialog appends follows. A chosen entry is passed to `onCommand`.
class ContextSystemMenu final : public SystemMenu {
public:
    ContextSystemMenu(QWidget* window, std::function<void(unsigned)> onCommand);

    void AppendSeparator() override;
    void AppendItem(unsigned commandId, std::string_view text) override;

    void Popup(const QPoint& globalPosition);

private:
    QMenu* menu_; // owned by the window
    std::function<void(unsigned)> onCommand_;
};

} // namespace tk::qt
