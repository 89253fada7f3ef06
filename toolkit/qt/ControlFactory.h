#pragma once

#include "toolkit/DialogTemplate.h"
#include "toolkit/qt/DialogUnits.h"

#include <QString>

#include <string_view>

class QWidget;

namespace tk::qt {

// The name tests and tools find a control by: "control-<id>", or "control-static-<index in
// the template>" for controls without an id of their own.
QString ControlObjectName(const ControlTemplate& control, int index);

// The widget of one template control, child of `parent`, at the template's place and size.
QWidget* CreateControl(const ControlTemplate& control, int index, const DialogUnits& units, QWidget* parent);

// Replaces the text a button or static text shows.
void ShowControlText(QWidget* control, std::string_view text);

// Whether the control's style puts it in the Tab order.
bool IsTabStop(const ControlTemplate& control);

} // namespace tk::qt
