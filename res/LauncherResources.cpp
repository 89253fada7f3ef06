/*
 * Looks up the launcher's dialogs, strings and pictures by id. Dialogs and pictures are returned
 * as pointers to static objects, which the caller must not free; an unknown id gives nullptr or an
 * empty optional.
 */
#include "res/LauncherResources.h"

#include "res/Pictures.h"

namespace res {

const tk::DialogTemplate* LauncherResources::FindDialog(int id) const {
    if (id == IDD_LAUNCHER)
        return &LauncherDialogTemplate();
    if (id == IDD_ABOUT)
        return &AboutDialogTemplate();
    return nullptr;
}

std::optional<std::string> LauncherResources::FindString(int id) const {
    switch (id) {
    case IDS_ABOUT_MENU:
        return "&About VariziRurodaza...";
    case IDS_SOCKETS_FAILED:
        return "Windows sockets initialization failed.";
    case IDS_ALREADY_RUNNING:
        return "VariziRurodaza is already running in this folder.";
    default:
        return std::nullopt;
    }
}

const tk::Picture* LauncherResources::FindPicture(int id) const {
    // Both pictures are drawn on the first call, whichever id it asks for.
    static const tk::Picture icon = DrawLauncherIcon();
    static const tk::Picture logo = DrawLogo();
    if (id == IDI_LAUNCHER)
        return &icon;
    if (id == IDB_LOGO)
        return &logo;
    return nullptr;
}

} // namespace res
