#pragma once

#include "toolkit/Dialog.h"

// The About box: template only, no behaviour of its own.
class CAboutDialog : public tk::CDialog {
public:
    CAboutDialog();
};
