/*
 * Gives Qt dialog tests a toolkit, launcher resources, a launcher dialog that logs what it
 * receives, and a lookup of child widgets by object name. The fixture installs the toolkit and the
 * resource provider globally, so dialogs have to be built and finished with while the fixture is
 * alive. Messages reach the recording dialog through its command table, and a test reads the
 * logged ids back from its public members.
 */
#pragma once

#include "res/LauncherResources.h"
#include "toolkit/Dialog.h"
#include "toolkit/qt/QtToolkit.h"

#include <QApplication>
#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace qttest {

inline const QString kLauncherTitle = QStringLiteral("VARIZIRURODAZA 1.1");
inline const QString kAboutTitle = QStringLiteral("About VariziRurodaza");

// A stand-in for the launcher window on its real template: it records what reaches it.
// Play never ends it; Cancel ends it unless told to stay open.
class RecordingLauncher : public tk::CDialog {
public:
    RecordingLauncher() : tk::CDialog(res::IDD_LAUNCHER) {}

    std::vector<int> commands;
    std::vector<unsigned> sysCommands;
    bool endOnCancel = true;
    bool disableUpload = false;

    void OnPlay() { commands.push_back(tk::IDOK); }
    void OnQuit() {
        commands.push_back(tk::IDCANCEL);
        if (endOnCancel)
            EndDialog(tk::IDCANCEL);
    }
    void OnSysCommand(unsigned id) {
        sysCommands.push_back(id);
        if (id == res::IDM_ABOUT) {
            // DoModal returns when the about box is closed, so aboutResult is set after that,
            // while the id was already logged before the box opened.
            tk::CDialog about(res::IDD_ABOUT, this);
            aboutResult = about.DoModal();
            return;
        }
        DefaultSysCommand(id);
    }
    int aboutResult = 0;

protected:
    bool OnInitDialog() override {
        tk::CDialog::OnInitDialog();
        if (disableUpload)
            EnableDlgItem(res::IDC_UPLOAD, false);
        if (tk::SystemMenu* menu = GetSystemMenu()) {
            menu->AppendSeparator();
            menu->AppendItem(res::IDM_ABOUT, tk::LoadString(res::IDS_ABOUT_MENU));
        }
        SetIcon(res::IDI_LAUNCHER, tk::IconSize::Big);
        SetIcon(res::IDI_LAUNCHER, tk::IconSize::Small);
        return true;
    }

    const tk::CommandTable* GetCommandTable() const override {
        // Built on the first call and shared by all instances, which works because the entries are
        // pointers to members and not bound to one object.
        static const auto table = tk::MessageMap<RecordingLauncher>()
                                      .OnSysCommand(&RecordingLauncher::OnSysCommand)
                                      .OnCommand(tk::IDOK, &RecordingLauncher::OnPlay)
                                      .OnCommand(tk::IDCANCEL, &RecordingLauncher::OnQuit);
        return &table;
    }
};

// The Qt toolkit and the launcher's resources, installed for one test.
class QtToolkitTest : public ::testing::Test {
protected:
    QtToolkitTest() {
        tk::SetToolkit(&toolkit);
        tk::SetResourceProvider(&resources);
    }
    ~QtToolkitTest() override {
        // The members are destroyed after this body, so the global pointers are cleared before
        // they could dangle.
        tk::SetToolkit(nullptr);
        tk::SetResourceProvider(nullptr);
    }

    tk::qt::QtToolkit toolkit;
    res::LauncherResources resources;
};

// EXPECT_NE lets the test go on, so a missing widget comes back as null and the caller has to
// check before using it.
template <class Widget> Widget* Control(QWidget& window, const QString& name) {
    auto* widget = window.findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
}

inline QString ControlName(int id) {
    return QStringLiteral("control-%1").arg(id);
}

} // namespace qttest
