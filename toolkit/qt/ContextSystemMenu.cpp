/*
 * Offers system menu entries as a Qt popup menu and hands the chosen entry's command id to a
 * callback. Close is appended in the constructor and so stands first.
 */
#include "toolkit/qt/ContextSystemMenu.h"

#include "toolkit/Dialog.h"
#include "toolkit/qt/WindowText.h"

#include <QMenu>

namespace tk::qt {

ContextSystemMenu::ContextSystemMenu(QWidget* window, std::function<void(unsigned)> onCommand)
    : menu_(new QMenu(window)), onCommand_(std::move(onCommand)) {
    menu_->setObjectName(QStringLiteral("system-menu"));
    // The text after the tab is shown as the entry's shortcut: the window manager's Alt+F4.
    AppendItem(SC_CLOSE, "&Close\tAlt+F4");
}

void ContextSystemMenu::AppendSeparator() {
    menu_->addSeparator();
}

void ContextSystemMenu::AppendItem(unsigned commandId, std::string_view text) {
    QAction* action = menu_->addAction(ToQString(text));
    action->setData(commandId);
    // The lambda uses this object's callback, so the object must live as long as its menu can
    // trigger.
    QObject::connect(action, &QAction::triggered, menu_, [this, commandId] { onCommand_(commandId); });
}

void ContextSystemMenu::Popup(const QPoint& globalPosition) {
    // Returns at once; the choice arrives later through the triggered signal.
    menu_->popup(globalPosition);
}

} // namespace tk::qt
