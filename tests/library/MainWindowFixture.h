#pragma once
// A main window as the program has it after start-up: the data module, the library's hooks and
// readers, and a fresh main database in its own folder. The profiles-page tests build on it.
#include <gtest/gtest.h>

#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "library/ImportAnswers.h"
#include "library/LibraryHooks.h"
#include "library/LineDatReaders.h"
#include "library/MainDatabase.h"
#include "platform/KeepAwake.h"
#include "tests/common/TestSupport.h"

class MainWindowFixture : public ::testing::Test
{
protected:
    // Subclasses call this first in their SetUp and return when it failed.
    void StartMainWindow(const QString &folderHint)
    {
        Homepage.clear(); // no version check
        UseDryRunKeepAwake();
        ShutdownMark = false;
        InstallDataModuleHooks();
        InstallLibraryHooks();
        InstallLineDatReaders();
        CreateDataModule();
        window = new TFmain;
        dir = pelagor::test::NewTempDir(folderHint);
        ScriptedMessages quiet;
        ASSERT_EQ(OpenMainDatabase(dir + QStringLiteral("/main.pgx"), true), OpenDatabaseResult::Created);
    }
    void TearDown() override
    {
        DataModule1->CloseAllDatabases();
        delete window;
        MainHooks = TMainHooks{};
        SetImportAnswerer(nullptr);
    }

    TFmain *window = nullptr;
    QString dir;
};
