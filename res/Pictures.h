#pragma once

#include "toolkit/Resources.h"

namespace res {

// The launcher's pictures are drawn by the program itself: no image files to ship.
tk::Picture DrawLauncherIcon(int size = 32); // size x size, 32 in the resources
tk::Picture DrawLogo();                      // 100 x 76

} // namespace res
