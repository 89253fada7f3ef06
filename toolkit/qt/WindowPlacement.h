#pragma once

#include "toolkit/qt/DialogUnits.h"

class QWidget;

namespace tk::qt {

// Puts a dialog's window where its template says: at (x, y) dialog units from the screen's
// top-left corner, or, for (0, 0), centred over its owner's window (over the screen when it
// has none).
void PlaceWindow(QWidget& window, int x, int y, const DialogUnits& units, const QWidget* owner);

} // namespace tk::qt
