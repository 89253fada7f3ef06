#pragma once

// Which of Download and Upload can be pressed; Play and Quit always can. The launcher keeps it
// across restarts: a highscore not yet uploaded must not be overwritten by a Download.
namespace client {

enum class ButtonState {
    DownloadReady, // Download enabled, Upload disabled
    UploadPending, // Upload enabled, Download disabled
    // The service keeps refusing the upload: Upload stays, and Download (which first keeps the
    // local list in a file of its own) offers a way on.
    UploadRefused,
};

} // namespace client
