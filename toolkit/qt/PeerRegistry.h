#pragma once

#include <map>

class QWidget;

namespace tk {
class CDialog;
}

namespace tk::qt {

// The window of every dialog that has one, so an owned dialog finds its owner's window.
class PeerRegistry {
public:
    void Add(const CDialog* dialog, QWidget* window) { windows_[dialog] = window; }
    void Remove(const CDialog* dialog) { windows_.erase(dialog); }
    QWidget* WindowOf(const CDialog* dialog) const;

private:
    std::map<const CDialog*, QWidget*> windows_;
};

} // namespace tk::qt
