#pragma once

#include <QDialog>

namespace tk {
class CDialog;
}

namespace tk::qt {

class ContextSystemMenu;

// The Qt window of one dialog. Whatever would close it (Esc, the close box, reject()) and
// every button goes to the dialog as a command, so the dialog's command table decides; only
// the dialog's EndDialog ends the window.
class DialogWindow final : public QDialog {
public:
    DialogWindow(CDialog& dialog, Qt::WindowFlags flags);

    // The menu the right mouse button, Shift+F10 and the Menu key open; none when null.
    void SetSystemMenu(ContextSystemMenu* menu) { systemMenu_ = menu; }

    void accept() override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void PressDefaultButton();
    bool OpenSystemMenu(const QPoint& globalPosition);

    CDialog& dialog_;
    ContextSystemMenu* systemMenu_ = nullptr;
};

} // namespace tk::qt
