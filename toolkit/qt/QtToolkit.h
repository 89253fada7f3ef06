#pragma once

#include "toolkit/Toolkit.h"

#include <memory>

namespace tk::qt {

class PeerRegistry;

// The window toolkit on Qt Widgets. A QApplication must exist for the toolkit's whole life.
class QtToolkit final : public Toolkit {
public:
    QtToolkit();
    ~QtToolkit() override;
    QtToolkit(const QtToolkit&) = delete;
    QtToolkit& operator=(const QtToolkit&) = delete;

    std::unique_ptr<DialogPeer> CreateDialogPeer(CDialog& dialog, const DialogTemplate& dialogTemplate,
                                                 CDialog* owner) override;
    void ShowMessageBox(std::string_view title, std::string_view text) override;

private:
    std::unique_ptr<PeerRegistry> peers_;
};

} // namespace tk::qt
