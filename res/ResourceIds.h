#pragma once

// Ids of the launcher's resources: dialog templates (IDD_), controls (IDC_), strings (IDS_),
// icons (IDI_), bitmaps (IDB_) and system-menu commands (IDM_).
namespace res {

inline constexpr int IDD_ABOUT = 100;
inline constexpr int IDS_ABOUT_MENU = 101;
inline constexpr int IDD_LAUNCHER = 102;
inline constexpr int IDS_SOCKETS_FAILED = 103;
inline constexpr int IDS_ALREADY_RUNNING = 104;
inline constexpr int IDI_LAUNCHER = 128;
inline constexpr int IDB_LOGO = 140;

inline constexpr int IDC_DOWNLOAD = 1000;
inline constexpr int IDC_STATUS = 1001;
inline constexpr int IDC_UPLOAD = 1002;
inline constexpr int IDC_MOTD = 1004;

inline constexpr unsigned IDM_ABOUT = 0x0010;

} // namespace res
