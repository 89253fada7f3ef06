/*
 * Drives modal windows from inside their own event loops, where the calling test is blocked.
 * RunModal sets up a WhenShown and then enters DoModal; the timer polls until the titled window is
 * the active modal one and hands it to the script. Scripts may nest, each with its own watcher.
 * All of it needs a running QApplication.
 */
#include "ModalDriver.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace qttest {

namespace {
// 2000 turns of 5 ms come to about 10 seconds before the watcher gives up.
constexpr int kMaxTurns = 2000; // of 5 ms each
} // namespace

WhenShown::WhenShown(QString title, WindowScript script) : title_(std::move(title)), script_(std::move(script)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
}

void WhenShown::Poll() {
    QDialog* window = FindWindow(title_);
    if (window && QApplication::activeModalWidget() == window) {
        // Stopped before the script runs, because a script may run event loops of its own, through
        // Settle or a nested dialog, and another tick there would start it a second time.
        timer_.stop();
        ran_ = true;
        script_(*window);
        if (window->isVisible()) {
            ADD_FAILURE() << "the script left \"" << title_.toStdString() << "\" open";
            window->done(kLeftOpen);
        }
        return;
    }
    if (++turns_ >= kMaxTurns) {
        timer_.stop();
        ADD_FAILURE() << "window \"" << title_.toStdString() << "\" was never shown";
    }
}

int RunModal(tk::CDialog& dialog, const QString& title, const WindowScript& script) {
    const WhenShown watcher(title, script);
    const int result = dialog.DoModal();
    // Without a run, DoModal's result says nothing about the script, so kNeverShown replaces it.
    return watcher.Ran() ? result : kNeverShown;
}

QDialog* FindWindow(const QString& title) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible() && dialog->windowTitle() == title)
            return dialog;
    }
    return nullptr;
}

void Settle(QWidget& window) {
    if (!QTest::qWaitForWindowExposed(&window))
        ADD_FAILURE() << "window not exposed";
    if (!QTest::qWaitForWindowActive(&window))
        ADD_FAILURE() << "window not active";
}

} // namespace qttest
