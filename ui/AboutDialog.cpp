/*
 * Ties the About box to its dialog template by resource id.
 */
#include "ui/AboutDialog.h"

#include "res/ResourceIds.h"

CAboutDialog::CAboutDialog() : tk::CDialog(res::IDD_ABOUT) {}
