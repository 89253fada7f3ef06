/*
 * Translates the client's button state into which of the upload and download buttons can be
 * pressed.
 */
#include "ui/ButtonState.h"

#include "res/ResourceIds.h"
#include "toolkit/Dialog.h"

void ApplyButtonState(tk::CDialog& dialog, client::ButtonState state) {
    using client::ButtonState;
    switch (state) {
    case ButtonState::UploadPending:
        dialog.EnableDlgItem(res::IDC_UPLOAD, true);
        dialog.EnableDlgItem(res::IDC_DOWNLOAD, false);
        break;
    // Neither button is disabled here, so the order of the two calls does not matter for the
    // focus.
    case ButtonState::UploadRefused:
        dialog.EnableDlgItem(res::IDC_UPLOAD, true);
        dialog.EnableDlgItem(res::IDC_DOWNLOAD, true);
        break;
    case ButtonState::DownloadReady:
        dialog.EnableDlgItem(res::IDC_DOWNLOAD, true);
        dialog.EnableDlgItem(res::IDC_UPLOAD, false);
        break;
    }
}
