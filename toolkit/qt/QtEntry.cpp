#include "toolkit/qt/QtEntry.h"

#include "toolkit/qt/QtToolkit.h"

#include <QApplication>

namespace tk {

int RunWithQtToolkit(int argc, char** argv, const std::function<int()>& body) {
    // QApplication keeps a reference to the count for its whole life.
    int count = argc;
    QApplication application(count, argv);
    qt::QtToolkit toolkit;
    SetToolkit(&toolkit);
    const int status = body();
    SetToolkit(nullptr);
    return status;
}

} // namespace tk
