#include "toolkit/qt/DialogWindow.h"

#include "toolkit/Dialog.h"
#include "toolkit/qt/ContextSystemMenu.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>

namespace tk::qt {

namespace {

bool IsEnterKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

bool IsMenuKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
}

} // namespace

DialogWindow::DialogWindow(CDialog& dialog, Qt::WindowFlags flags) : QDialog(nullptr, flags), dialog_(dialog) {}

void DialogWindow::accept() {
    dialog_.HandleCommand(IDOK);
}

void DialogWindow::reject() {
    dialog_.HandleCommand(IDCANCEL);
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
    // A focused push button takes Enter itself; it comes here only when none has the focus.
    if (IsEnterKey(event)) {
        PressDefaultButton();
        return;
    }
    if (IsMenuKey(event) && OpenSystemMenu(mapToGlobal(QPoint(0, 0))))
        return;
    QDialog::keyPressEvent(event); // Esc: reject()
}

void DialogWindow::PressDefaultButton() {
    for (QPushButton* button : findChildren<QPushButton*>()) {
        if (button->isDefault() && button->isEnabled()) {
            button->click();
            return;
        }
    }
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    const QPointer<DialogWindow> alive(this);
    dialog_.HandleCommand(IDCANCEL);
    // The dialog may have decided to stay open.
    if (alive && isVisible())
        event->ignore();
    else
        event->accept();
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event) {
    // The keys were handled as they were pressed; some platforms send this event for the
    // Menu key as well.
    if (event->reason() != QContextMenuEvent::Keyboard && OpenSystemMenu(event->globalPos()))
        return;
    event->ignore();
}

bool DialogWindow::OpenSystemMenu(const QPoint& globalPosition) {
    if (!systemMenu_)
        return false;
    systemMenu_->Popup(globalPosition);
    return true;
}

} // namespace tk::qt
