#pragma once

#include "res/LauncherResources.h"
#include "support/TempFolder.h"
#include "toolkit/Resources.h"
#include "toolkit/memory/MemoryToolkit.h"

#include <gtest/gtest.h>

// The launcher's window logic on the in-memory toolkit, in a fresh working folder.
class LauncherFixture : public ::testing::Test {
protected:
    LauncherFixture() {
        tk::SetToolkit(&toolkit);
        tk::SetResourceProvider(&resources);
    }
    ~LauncherFixture() override {
        tk::SetToolkit(nullptr);
        tk::SetResourceProvider(nullptr);
    }

    testsupport::TempWorkingFolder folder;
    tk::MemoryToolkit toolkit;
    res::LauncherResources resources;
};
