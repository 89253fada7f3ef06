#include "toolkit/qt/OwnerWindowLock.h"

namespace tk::qt {

OwnerWindowLock::OwnerWindowLock(QWidget* owner) : owner_(owner) {
    if (!owner_)
        return;
    // Disabling the window takes the focus from its control, so remember it first.
    focus_ = owner_->focusWidget();
    owner_->setEnabled(false);
}

OwnerWindowLock::~OwnerWindowLock() {
    if (!owner_)
        return;
    owner_->setEnabled(true);
    owner_->activateWindow();
    if (focus_ && focus_->isEnabled())
        focus_->setFocus(Qt::ActiveWindowFocusReason);
}

} // namespace tk::qt
