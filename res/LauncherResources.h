#pragma once

#include "res/ResourceIds.h"
#include "toolkit/Resources.h"

namespace res {

// The launcher's dialogs, strings and pictures, found by id.
class LauncherResources : public tk::ResourceProvider {
public:
    const tk::DialogTemplate* FindDialog(int id) const override;
    std::optional<std::string> FindString(int id) const override;
    const tk::Picture* FindPicture(int id) const override;
};

const tk::DialogTemplate& LauncherDialogTemplate();
const tk::DialogTemplate& AboutDialogTemplate();

} // namespace res
