#pragma once

#include "toolkit/Dialog.h"

#include <QDialog>
#include <QString>
#include <QTimer>

#include <functional>

namespace qttest {

// Results a script gives a dialog it had to end itself.
inline constexpr int kNeverShown = -100;
inline constexpr int kLeftOpen = -101;

using WindowScript = std::function<void(QDialog& window)>;

// Runs `script` once a modal window titled `title` is shown and in front, from inside its
// modal loop. The script must end the window; one it leaves open fails the test and is ended
// with kLeftOpen, so nothing hangs. Watching stops with a test failure after a bounded number
// of event-loop turns, or when this object goes away.
class WhenShown {
public:
    WhenShown(QString title, WindowScript script);
    bool Ran() const { return ran_; }

private:
    void Poll();

    QString title_;
    WindowScript script_;
    QTimer timer_;
    int turns_ = 0;
    bool ran_ = false;
};

// Runs `dialog` modally with `script` acting on its window, and returns DoModal's result.
int RunModal(tk::CDialog& dialog, const QString& title, const WindowScript& script);

// The visible top-level window titled `title`; null when there is none.
QDialog* FindWindow(const QString& title);

// Lets pending events (showing, activation) run.
void Settle(QWidget& window);

} // namespace qttest
