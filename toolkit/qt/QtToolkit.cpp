/*
 * Creates Qt dialog peers and shows warning boxes. The peers share one registry, through which a
 * new dialog gets its owner's window.
 */
#include "toolkit/qt/QtToolkit.h"

#include "toolkit/qt/PeerRegistry.h"
#include "toolkit/qt/QtDialogPeer.h"
#include "toolkit/qt/WindowText.h"

#include <QApplication>
#include <QMessageBox>

namespace tk::qt {

QtToolkit::QtToolkit() : peers_(std::make_unique<PeerRegistry>()) {
    Q_ASSERT(QApplication::instance() != nullptr);
}

// Defaulted here because unique_ptr needs the complete PeerRegistry type to delete it.
QtToolkit::~QtToolkit() = default;

std::unique_ptr<DialogPeer> QtToolkit::CreateDialogPeer(CDialog& dialog, const DialogTemplate& dialogTemplate,
                                                        CDialog* owner) {
    // An owner without a registered window counts as no owner.
    QWidget* ownerWindow = owner ? peers_->WindowOf(owner) : nullptr;
    return std::make_unique<QtDialogPeer>(*peers_, dialog, dialogTemplate, ownerWindow);
}

void QtToolkit::ShowMessageBox(std::string_view title, std::string_view text) {
    // Owned by the window in front, so it is centred over it and stays above it.
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner)
        owner = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Warning, ToQString(title), ToQString(text), QMessageBox::Ok, owner);
    box.setObjectName(QStringLiteral("message-box"));
    // Stops Qt from guessing that markup-like text is rich text.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

} // namespace tk::qt
