#pragma once

namespace tk {
class CDialog;
}

// Which of Download and Upload can be pressed; Play and Quit always can.
enum class ButtonState {
    DownloadReady, // Download enabled, Upload disabled
    UploadPending, // Upload enabled, Download disabled
};

// Enables the button of the new state first, then disables the other.
void ApplyButtonState(tk::CDialog& dialog, ButtonState state);
