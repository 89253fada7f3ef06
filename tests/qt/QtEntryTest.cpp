// The launcher's entry into Qt: the application object gets no option from the command line.
#include "toolkit/qt/QtEntry.h"
#include "toolkit/Toolkit.h"

#include <QApplication>
#include <QStringList>
#include <QStyle>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What Qt made of the command line while the entry's body ran.
struct SeenByQt {
    QStringList arguments;
    QString platform;
    QString style;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    bool toolkitInstalled = false;
};

SeenByQt RunEntry(std::vector<std::string> commandLine, int& status) {
    std::vector<char*> argv;
    for (std::string& argument : commandLine)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The environment, not the command line, chooses the platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SeenByQt seen;
    status = tk::RunWithQtToolkit(static_cast<int>(commandLine.size()), argv.data(), [&] {
        seen.arguments = QCoreApplication::arguments();
        seen.platform = QGuiApplication::platformName();
        seen.style = QApplication::style()->name();
        seen.direction = QGuiApplication::layoutDirection();
        seen.toolkitInstalled = tk::CurrentToolkit() != nullptr;
        return 42;
    });
    return seen;
}

TEST(QtEntryTest, ToolkitOptionsOnTheCommandLineDoNothing) {
    // Given to Qt, "-platform bogus" would end the program: there is no such platform.
    int status = 0;
    const SeenByQt seen =
        RunEntry({"/opt/game/launcher", "-platform", "bogus", "-style", "windows", "-reverse"}, status);
    EXPECT_EQ(seen.arguments, QStringList{QStringLiteral("/opt/game/launcher")});
    EXPECT_EQ(seen.platform, QStringLiteral("offscreen"));
    EXPECT_NE(seen.style, QStringLiteral("windows"));
    EXPECT_EQ(seen.direction, Qt::LeftToRight);
    EXPECT_TRUE(seen.toolkitInstalled);
    EXPECT_EQ(status, 42);
    EXPECT_EQ(tk::CurrentToolkit(), nullptr);
}

TEST(QtEntryTest, AnEmptyCommandLineStillNamesTheProgram) {
    int status = 0;
    for (const std::vector<std::string>& commandLine : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
        const SeenByQt seen = RunEntry(commandLine, status);
        EXPECT_EQ(seen.arguments, QStringList{QStringLiteral("launcher")}) << commandLine.size();
        EXPECT_EQ(status, 42);
    }
}

} // namespace
