/*
 * Looks up a dialog's window, giving null for an unregistered dialog.
 */
#include "toolkit/qt/PeerRegistry.h"

namespace tk::qt {

QWidget* PeerRegistry::WindowOf(const CDialog* dialog) const {
    const auto found = windows_.find(dialog);
    return found == windows_.end() ? nullptr : found->second;
}

} // namespace tk::qt
