/*
 * Builds a dialog's Qt window from its template and runs it modally, handing button clicks and
 * system menu choices to the dialog. The constructor makes the window and its controls and
 * registers the window, so that dialogs owned by this one can find it. RunModal lets the dialog
 * initialise, places the window, disables the owner and blocks until the window is done. The
 * methods that take a control id search the list BuildControls fills, and an unknown id has no
 * effect.
 */
#include "toolkit/qt/QtDialogPeer.h"

#include "toolkit/Dialog.h"
#include "toolkit/qt/ControlFactory.h"
#include "toolkit/qt/DialogFont.h"
#include "toolkit/qt/OwnerWindowLock.h"
#include "toolkit/qt/PeerRegistry.h"
#include "toolkit/qt/PictureConversion.h"
#include "toolkit/qt/WindowPlacement.h"
#include "toolkit/qt/WindowText.h"

#include <QAbstractButton>
#include <QIcon>
#include <QWindow>

namespace tk::qt {

namespace {

// A fixed-size window: title and close box only, never a minimise or maximise button.
Qt::WindowFlags WindowFlagsFor(const DialogTemplate& dialogTemplate) {
    // An application window gets its own taskbar entry, an owned dialog does not.
    Qt::WindowFlags flags = (dialogTemplate.style & AppWindow) ? Qt::Window : Qt::Dialog;
    // CustomizeWindowHint switches off Qt's default decorations, so only the hints named here are
    // requested.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (dialogTemplate.style & HasSystemMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    return flags;
}

std::unique_ptr<DialogWindow> MakeWindow(CDialog& dialog, const DialogTemplate& dialogTemplate) {
    auto window = std::make_unique<DialogWindow>(dialog, WindowFlagsFor(dialogTemplate));
    window->setObjectName(QStringLiteral("dialog-%1").arg(dialogTemplate.id));
    window->setWindowTitle(ToQString(dialogTemplate.title));
    // The font must be set before the constructor measures it for the dialog units; the controls,
    // created later as children, inherit it.
    window->setFont(DialogFont(dialogTemplate.fontFace, dialogTemplate.fontPoints));
    return window;
}

} // namespace

QtDialogPeer::QtDialogPeer(PeerRegistry& registry, CDialog& dialog, const DialogTemplate& dialogTemplate,
                           QWidget* owner)
    : registry_(registry), dialog_(dialog), owner_(owner), window_(MakeWindow(dialog, dialogTemplate)),
      units_(BaseUnitsOf(window_->fontMetrics())), templateX_(dialogTemplate.x), templateY_(dialogTemplate.y) {
    // With base units of 7 x 14, a template 200 units wide becomes 200 * 7 / 4 = 350 pixels.
    window_->setFixedSize(units_.ToPixelsX(dialogTemplate.width), units_.ToPixelsY(dialogTemplate.height));
    if (dialogTemplate.style & HasSystemMenu) {
        systemMenu_ = std::make_unique<ContextSystemMenu>(
            window_.get(), [&dialog](unsigned commandId) { dialog.HandleSysCommand(commandId); });
        window_->SetSystemMenu(systemMenu_.get());
    }
    BuildControls(dialogTemplate);
    if (owner_ && owner_->windowHandle()) {
        // Kept above its owner by the window manager, without becoming a Qt child of it (a
        // child would be disabled along with its owner).
        window_->winId();
        // windowHandle() stays null until winId() has created the native window.
        window_->windowHandle()->setTransientParent(owner_->windowHandle());
    }
    registry_.Add(&dialog_, window_.get());
}

QtDialogPeer::~QtDialogPeer() {
    registry_.Remove(&dialog_);
    // Members are destroyed in reverse order, so the menu goes before the window; the window must
    // not keep a pointer to it.
    window_->SetSystemMenu(nullptr);
}

void QtDialogPeer::BuildControls(const DialogTemplate& dialogTemplate) {
    QWidget* previousTabStop = nullptr;
    for (std::size_t index = 0; index < dialogTemplate.controls.size(); ++index) {
        const ControlTemplate& control = dialogTemplate.controls[index];
        QWidget* widget = CreateControl(control, static_cast<int>(index), units_, window_.get());
        controls_.push_back({control.id, widget, IsTabStop(control), control.text});
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // The id is copied into the handler, which outlives this loop. The connection ends
            // with the window, which this peer owns.
            const int id = control.id;
            QObject::connect(button, &QAbstractButton::clicked, window_.get(),
                             [this, id] { dialog_.HandleCommand(id); });
        }
        // Tab moves through the controls in template order.
        if (widget->focusPolicy() & Qt::TabFocus) {
            if (previousTabStop)
                QWidget::setTabOrder(previousTabStop, widget);
            previousTabStop = widget;
        }
    }
}

QtDialogPeer::Control* QtDialogPeer::Find(int id) {
    // IDC_STATIC is shared by many controls, so it never matches; among duplicate ids the first in
    // template order is found.
    for (Control& control : controls_)
        if (control.id == id && id != IDC_STATIC)
            return &control;
    return nullptr;
}

const QtDialogPeer::Control* QtDialogPeer::Find(int id) const {
    return const_cast<QtDialogPeer*>(this)->Find(id);
}

void QtDialogPeer::SetItemText(int id, std::string_view text) {
    Control* control = Find(id);
    if (!control)
        return;
    // The 8-bit original is kept because the shown text has its line breaks changed: after setting
    // "a\r\nb", ItemText still returns "a\r\nb".
    control->text = std::string(text);
    ShowControlText(control->widget, text);
    // Handlers block the event loop while they work; their progress must show meanwhile.
    control->widget->repaint();
}

std::string QtDialogPeer::ItemText(int id) const {
    const Control* control = Find(id);
    return control ? control->text : std::string();
}

void QtDialogPeer::EnableItem(int id, bool enable) {
    if (Control* control = Find(id))
        control->widget->setEnabled(enable);
}

bool QtDialogPeer::IsItemEnabled(int id) const {
    // The control's own state, whether or not its window is disabled for an owned dialog.
    const Control* control = Find(id);
    return control && control->widget->isEnabledTo(window_.get());
}

void QtDialogPeer::SetIcon(int pictureId, IconSize size) {
    // The icon is rebuilt from the pixmaps of all sizes set so far, so setting one size keeps the
    // others. A missing picture stores a null pixmap, which takes that size out of the icon.
    icons_[size] = PixmapOfResource(pictureId);
    QIcon icon;
    for (const auto& [iconSize, pixmap] : icons_)
        if (!pixmap.isNull())
            icon.addPixmap(pixmap);
    window_->setWindowIcon(icon);
}

void QtDialogPeer::FocusFirstTabStop() {
    for (const Control& control : controls_) {
        if (control.tabStop && control.widget->isEnabledTo(window_.get())) {
            control.widget->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

int QtDialogPeer::RunModal() {
    // The handler may already call EndModal; with no event loop running yet, that only records the
    // result checked next.
    const bool setDefaultFocus = dialog_.HandleInitDialog();
    if (endedEarly_)
        return earlyResult_; // ended while initialising: never shown
    if (setDefaultFocus)
        FocusFirstTabStop();
    PlaceWindow(*window_, templateX_, templateY_, units_, owner_);
    // Lives until the return, so the owner is enabled and activated again only after exec() has
    // finished.
    const OwnerWindowLock ownerLock(owner_);
    running_ = true;
    const int result = window_->exec();
    running_ = false;
    return result;
}

void QtDialogPeer::EndModal(int result) {
    // done() makes exec() return this result, which works only while exec() runs. Before that, the
    // result is stored for RunModal to return.
    if (running_) {
        window_->done(result);
        return;
    }
    endedEarly_ = true;
    earlyResult_ = result;
}

} // namespace tk::qt
