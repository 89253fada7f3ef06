#pragma once

#include <QFont>

#include <string_view>

namespace tk::qt {

// The family a Windows dialog font face is shown with on this system.
QString DialogFontFamily(std::string_view face);

// The dialog font of a template: its face (mapped as above) at its point size; a mapped
// Windows face is drawn at a fixed pixel size chosen so that the template's layout fits it.
QFont DialogFont(std::string_view face, int points);

} // namespace tk::qt
