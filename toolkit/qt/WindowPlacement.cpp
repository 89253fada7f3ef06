#include "toolkit/qt/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace tk::qt {

namespace {

QRect ScreenArea(const QWidget* owner) {
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The window's frame as far as it is known before the window is shown: many window managers
// tell it only once the window is mapped, and then the owner's frame stands in for it.
QMargins FrameMargins(QWidget& window, const QWidget* owner) {
    window.winId();
    const QMargins own = window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
    if (!own.isNull() || !owner)
        return own;
    const QRect frame = owner->frameGeometry();
    const QRect client = owner->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

// move() places the frame, so the frame is what is centred.
void CentreOver(QWidget& window, const QRect& area, const QMargins& frame) {
    const QSize frameSize = window.size().grownBy(frame);
    window.move(area.topLeft() +
                QPoint((area.width() - frameSize.width()) / 2, (area.height() - frameSize.height()) / 2));
}

} // namespace

void PlaceWindow(QWidget& window, int x, int y, const DialogUnits& units, const QWidget* owner) {
    if (x != 0 || y != 0) {
        QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
        const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
        window.move(origin + QPoint(units.ToPixelsX(x), units.ToPixelsY(y)));
        return;
    }
    const QMargins frame = FrameMargins(window, owner);
    CentreOver(window, owner ? owner->frameGeometry() : ScreenArea(nullptr), frame);
}

} // namespace tk::qt
