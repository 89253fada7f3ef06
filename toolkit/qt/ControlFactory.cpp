/*
 * Turns one control template into a Qt widget. CreateControl has a builder chosen by the control's
 * kind make the widget, then gives it its parent, its name and a fixed place and size in pixels.
 * Texts pass through ToQString both here and when ShowControlText replaces them later, so line
 * breaks look the same in either case.
 */
#include "toolkit/qt/ControlFactory.h"

#include "toolkit/qt/PictureConversion.h"
#include "toolkit/qt/WindowText.h"

#include <QLabel>
#include <QPushButton>

namespace tk::qt {

namespace {

QWidget* CreateButton(const ControlTemplate& control) {
    auto* button = new QPushButton(ToQString(control.text));
    // As in a dialog: a focused button is the one Enter presses, else the default one.
    button->setAutoDefault(true);
    button->setDefault(control.kind == ControlKind::DefPushButton);
    // Without the TabStop style a click can still focus the button, but Tab passes it over. The
    // dialog peer reads this policy back when it chains the Tab order.
    button->setFocusPolicy(IsTabStop(control) ? Qt::StrongFocus : Qt::ClickFocus);
    return button;
}

void ApplyFrame(QLabel* label, unsigned style) {
    // ClientEdge wins when both edge styles are set; with neither, the label keeps no frame.
    if (style & ClientEdge) {
        label->setFrameStyle(QFrame::WinPanel | QFrame::Sunken); // two-pixel sunken edge
    } else if (style & Sunken) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setLineWidth(1);
    }
}

QWidget* CreateStaticText(const ControlTemplate& control) {
    auto* label = new QLabel;
    // Plain text: '&' and markup-like text are shown as they are.
    label->setTextFormat(Qt::PlainText);
    label->setText(ToQString(control.text));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap((control.style & WordWrap) != 0);
    label->setIndent(0);
    label->setMargin(0);
    label->setFocusPolicy(Qt::NoFocus);
    ApplyFrame(label, control.style);
    return label;
}

QWidget* CreatePicture(const ControlTemplate& control) {
    auto* label = new QLabel;
    label->setFocusPolicy(Qt::NoFocus);
    const QPixmap pixmap = PixmapOfResource(control.pictureId);
    // A missing picture leaves an empty label, so the control still exists and takes the
    // template's size.
    if (!pixmap.isNull())
        label->setPixmap(pixmap);
    return label;
}

QWidget* CreateWidget(const ControlTemplate& control) {
    switch (control.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
        return CreateButton(control);
    case ControlKind::StaticBitmap:
    case ControlKind::StaticIcon:
        return CreatePicture(control);
    // Any kind not listed above also ends up as static text.
    case ControlKind::StaticText:
        break;
    }
    return CreateStaticText(control);
}

// Pictures take their own size, everything else the template's; no control ever resizes.
QRect ControlGeometry(const ControlTemplate& control, const DialogUnits& units, const QWidget* widget) {
    QRect rect = units.ToPixels(control.x, control.y, control.width, control.height);
    const auto* label = qobject_cast<const QLabel*>(widget);
    const bool isPicture = control.kind == ControlKind::StaticBitmap || control.kind == ControlKind::StaticIcon;
    if (isPicture && label && !label->pixmap().isNull())
        rect.setSize(label->pixmap().size());
    return rect;
}

} // namespace

bool IsTabStop(const ControlTemplate& control) {
    return (control.style & TabStop) != 0;
}

QString ControlObjectName(const ControlTemplate& control, int index) {
    // Controls with IDC_STATIC share that id, so the index tells them apart: the third control of
    // a template, at index 2, becomes "control-static-2".
    if (control.id == IDC_STATIC)
        return QStringLiteral("control-static-%1").arg(index);
    return QStringLiteral("control-%1").arg(control.id);
}

QWidget* CreateControl(const ControlTemplate& control, int index, const DialogUnits& units, QWidget* parent) {
    QWidget* widget = CreateWidget(control);
    widget->setParent(parent);
    widget->setObjectName(ControlObjectName(control, index));
    // The geometry depends on the pixmap the label already holds, so the widget has to be built
    // first.
    const QRect rect = ControlGeometry(control, units, widget);
    widget->move(rect.topLeft());
    widget->setFixedSize(rect.size());
    return widget;
}

void ShowControlText(QWidget* control, std::string_view text) {
    // A label drops its pixmap when it is given text; widgets that are neither label nor button
    // stay unchanged.
    if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(ToQString(text));
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(ToQString(text));
}

} // namespace tk::qt
