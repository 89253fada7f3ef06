/*
 * Starts Qt, shows the game window and runs the loop.
 */
#include "game/GameWindow.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    vornask::GameWindow window;
    window.show();
    return app.exec();
}
