#include "toolkit/qt/QtEntry.h"

#include "toolkit/qt/QtToolkit.h"

#include <QApplication>

#include <string>

namespace tk {

int RunWithQtToolkit(int argc, char** argv, const std::function<int()>& body) {
    // The launcher takes no options, so Qt gets the program's name alone: "-platform" and the
    // like on the command line do nothing, while QT_QPA_PLATFORM still chooses the platform.
    // QApplication keeps references to the count and the list for its whole life.
    std::string name = argc > 0 && argv[0] && argv[0][0] ? argv[0] : "launcher";
    char* arguments[] = {name.data(), nullptr};
    int count = 1;
    QApplication application(count, arguments);
    qt::QtToolkit toolkit;
    SetToolkit(&toolkit);
    const int status = body();
    SetToolkit(nullptr);
    return status;
}

} // namespace tk
