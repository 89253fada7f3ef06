#pragma once

#include <QPointer>
#include <QWidget>

namespace tk::qt {

// While an owned dialog runs, its owner's window is disabled, as the window system does it;
// afterwards it is enabled again, made active and its focused control gets the focus back.
class OwnerWindowLock {
public:
    explicit OwnerWindowLock(QWidget* owner);
    ~OwnerWindowLock();
    OwnerWindowLock(const OwnerWindowLock&) = delete;
    OwnerWindowLock& operator=(const OwnerWindowLock&) = delete;

private:
    QPointer<QWidget> owner_;
    QPointer<QWidget> focus_;
};

} // namespace tk::qt
