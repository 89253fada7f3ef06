#pragma once

#include "client/LauncherSettings.h"
#include "client/StatusLines.h"

#include <string>
#include <vector>

namespace testsupport {

// Every text the launcher can put on its status line, composed lines with their longest tails:
// an 11-character top score, the download page this build names, a three-digit refusal code.
// The window backends' fit tests show each of them on the real control.
inline std::vector<std::string> EveryStatusLine() {
    return {
        status::kSocketCreated,
        status::kLookingUpHost,
        status::kHostNotFound,
        status::kConnectFailed,
        status::kSocketFailed,
        status::kConnected,
        status::kReceiveTimedOut,
        status::kUnsafeRequest,
        status::kRequestTooLong,
        status::kSendFailed,
        std::string(status::kUploadRefused) + "503)",
        status::kConnectionReset,
        status::kUploadSaveFailed,
        status::kNoHighscore,
        status::kNewHighscore,
        std::string(status::kDownloaded) + "-2147483648",
        status::kNoData,
        std::string(status::kNewVersion) + BuiltInLauncherSettings().gameDownloadPage,
        status::kSaveFailed,
        status::kUnsentNotKept,
        status::kUploaded,
    };
}

} // namespace testsupport
