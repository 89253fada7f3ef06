#include "ui/ButtonState.h"

#include "res/ResourceIds.h"
#include "toolkit/Dialog.h"

void ApplyButtonState(tk::CDialog& dialog, ButtonState state) {
    if (state == ButtonState::UploadPending) {
        dialog.EnableDlgItem(res::IDC_UPLOAD, true);
        dialog.EnableDlgItem(res::IDC_DOWNLOAD, false);
    } else {
        dialog.EnableDlgItem(res::IDC_DOWNLOAD, true);
        dialog.EnableDlgItem(res::IDC_UPLOAD, false);
    }
}
