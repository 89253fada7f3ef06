#pragma once

#include "client/ButtonState.h"

namespace tk {
class CDialog;
}

// Enables the button of the new state first, then disables the other, so that the keyboard
// focus always has an enabled button to move to.
void ApplyButtonState(tk::CDialog& dialog, client::ButtonState state);
