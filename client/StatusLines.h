#pragma once

// The texts the launcher shows on its status line, exactly as players know them.
namespace status {

inline constexpr const char* kSocketCreated = "<-- SOCKET CREATED -->";
inline constexpr const char* kLookingUpHost = "<--- looking up HOSTID --->";
inline constexpr const char* kHostNotFound = "**ERROR** Could Not Locate Host";
inline constexpr const char* kConnectFailed = "**ERROR** Could Not Connect To Server";
inline constexpr const char* kSocketFailed = "couldn't create socket";
inline constexpr const char* kConnected = "<-- CONNECTED TO SERVER -->";
inline constexpr const char* kReceiveTimedOut = "**ERROR** Server Did Not Answer In Time";
inline constexpr const char* kUnsafeRequest = "**ERROR** Server Path Refused";
inline constexpr const char* kRequestTooLong = "**ERROR** Server Path Too Long";
// Short: a longer wording filled the status line to within a few pixels in Windows' font.
inline constexpr const char* kSendFailed = "**ERROR** Highscores Not Sent - try UPLOAD again";
// Followed by the HTTP status code and ")": a refusal must not read as a success.
inline constexpr const char* kUploadRefused = "**ERROR** Upload Refused By Server (";
// A reply the server broke off: whatever part of a list arrived is not a list.
inline constexpr const char* kConnectionReset = "**ERROR** Connection Reset By Server";
// The list built on a fresh key must be in "data" before it is sent, or a retry could not repeat it.
inline constexpr const char* kUploadSaveFailed = "**ERROR** Could Not Save Highscores To data";

inline constexpr const char* kNoHighscore = "VORNASK has quit - no new highscore detected";
inline constexpr const char* kNewHighscore = "new HIGHSCORE detected - UPLOAD your scores!!";

inline constexpr const char* kDownloaded = ">highscores sucessfully downloaded\r\n>Top Score:";
inline constexpr const char* kNoData = ">*DOWNLOAD FAILED* NO DATA FOUND ON SERVER..";
inline constexpr const char* kNewVersion = ">*DOWNLOAD FAILED* new game version available !!\r\n>download at: ";
inline constexpr const char* kSaveFailed = ">*DOWNLOAD FAILED* could not save highscores to data";
// A refused upload's list is kept aside ("data.unsent") before a Download replaces "data".
inline constexpr const char* kUnsentNotKept = ">*DOWNLOAD FAILED* could not keep data.unsent";
inline constexpr const char* kUploaded = ">highscores sucessfully uploaded";

} // namespace status
