// Pictures of the Profiles page for a person to look at: the new-DAT and update-profile dialogs
// of an import, the summary, the list with its folders, a status filter and a profile moved to a
// new folder. Runs only when PELAGOR_SCREENSHOT_DIR names a folder, under a real X server
// (xvfb-run with QT_QPA_PLATFORM=xcb); skipped otherwise. PELAGOR_SCREENSHOT_LANG picks the
// interface language (0 English .. 13 Tagalog).
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/VersionCheck.h"
#include "library/DatImportFrontEnd.h"
#include "library/FolderTreeView.h"
#include "library/ImportAnswers.h"
#include "library/LibraryHooks.h"
#include "library/LineDatReaders.h"
#include "library/MainDatabase.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "library/ScriptedDialogs.h"
#include "platform/KeepAwake.h"
#include "tests/common/TestSupport.h"

using namespace pelagor::test;

namespace {

QString ShotDir()
{
    return qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
}

// The whole screen, as "import -window root" takes it.
void Shoot(const QString &name)
{
    QTest::qWait(400);
    const QString path = ShotDir() + QLatin1Char('/') + name;
    if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}) != 0)
        QGuiApplication::primaryScreen()->grabWindow(0).save(path);
}

QByteArray Dat(const QString &name, const QString &description, int games)
{
    QString text = QStringLiteral("clrmamepro (\n\tname \"%1\"\n\tdescription \"%2\"\n\tversion 2024\n\tauthor \"Collector\"\n)\n")
                       .arg(name, description);
    for (int g = 0; g < games; ++g)
        text += QStringLiteral("game (\n\tname g%1\n\tdescription \"Game %1\"\n\trom ( name g%1.bin size 4 crc %2 )\n)\n")
                    .arg(g)
                    .arg(0x10000000 + g, 8, 16);
    return text.toUtf8();
}

} // namespace

TEST(ProfilesScreenshots, ImportFilterAndMove)
{
    if (ShotDir().isEmpty())
        GTEST_SKIP() << "PELAGOR_SCREENSHOT_DIR not set";
    Homepage = QStringLiteral("http://127.0.0.1:9/");
    UseDryRunKeepAwake();
    if (QIcon::fromTheme(QStringLiteral("folder-open")).isNull())
        QIcon::setThemeName(QStringLiteral("Adwaita")); // as the program does outside a desktop
    const QString lang = qEnvironmentVariable("PELAGOR_SCREENSHOT_LANG");
    if (!lang.isEmpty()) // the main window reads the language from the settings file at start
        WriteFile(SettingsFilePath(), QStringLiteral("[MISC]\r\nLang=%1\r\n").arg(lang.toInt()).toUtf8());
    InstallDataModuleHooks();
    InstallLibraryHooks();
    InstallLineDatReaders();
    CreateDataModule();
    TFmain window;
    window.resize(1200, 700);
    {
        ScriptedMessages quiet; // the first show opens (and creates) the default database
        window.show();
        QTest::qWait(800);
    }
    const QString dir = NewTempDir(QStringLiteral("shots"));
    {
        ScriptedMessages quiet;
        OpenMainDatabase(dir + QStringLiteral("/library.pgx"), true);
    }
    TProfileListPage *page = ProfileListPage();
    ASSERT_NE(page, nullptr);

    // A profile imported earlier, so that one DAT of the folder updates it.
    const QString old = WriteFile(dir + QStringLiteral("/old/nes.dat"), Dat(QStringLiteral("Nintendo - NES"), QStringLiteral("Nintendo - NES (2023)"), 3));
    {
        ScriptedDialogs yes;
        yes.PushClick(QStringLiteral("BitBtn2"));
        ScriptedMessages quiet;
        RunDatImport({old}, {}, false);
    }

    QStringList files;
    const char *names[][2] = {{"Nintendo - NES", "Nintendo - NES (2024)"},
                              {"Sega - Mega Drive", "Sega - Mega Drive - Genesis"},
                              {"Atari - 2600", "Atari - 2600 (No-Intro)"},
                              {"Arcade_100%", "Arcade 100% [folder names may hold _ and %]"}};
    for (int i = 0; i < 4; ++i)
        files << WriteFile(dir + QStringLiteral("/dats/%1.dat").arg(i), Dat(QString::fromLatin1(names[i][0]), QString::fromLatin1(names[i][1]), 5 + i));
    ChooseDatFilesHook = [files] { return files; };
    {
        ScriptedDialogs dialogs;
        dialogs.Push([](QDialog *) { Shoot(QStringLiteral("profiles-1-newdat.png")); });
        dialogs.PushClick(QStringLiteral("BitBtn1")); // yes to all
        dialogs.Push([](QDialog *) { Shoot(QStringLiteral("profiles-2-updatedat.png")); });
        dialogs.PushClick(QStringLiteral("BitBtn1")); // update the existing profile
        ScriptedMessages messages(true);
        messages.onShown = [](TFmessage *) { Shoot(QStringLiteral("profiles-3-summary.png")); };
        page->SpeedButton2Click();
    }
    ChooseDatFilesHook = nullptr;
    Shoot(QStringLiteral("profiles-4-list.png"));

    // Some scan results, then only the incomplete ones.
    AbsDatabase &db = DataModule1->DBDatabase;
    db.execSql(QStringLiteral("UPDATE Profiles SET Haveroms = Totalroms, Havesets = Totalsets WHERE Name LIKE 'Sega%'"));
    db.execSql(QStringLiteral("UPDATE Profiles SET Haveroms = 2, Havesets = 1, Lastscan = '2024-05-01T12:00:00.000' WHERE Name LIKE 'Atari%' OR Name LIKE 'Nintendo%'"));
    for (int status : {psComplete, psEmpty, psNeverScanned})
        page->SetFilter(status, false);
    Shoot(QStringLiteral("profiles-5-filter-incomplete.png"));
    for (int status : {psComplete, psEmpty, psNeverScanned})
        page->SetFilter(status, true);

    // A new folder, and the Sega profile moved into it.
    TFolderTreeView *tree = page->TreeView1;
    {
        ScriptedDialogs dialogs;
        dialogs.Push([](QDialog *d) {
            d->findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral("Consoles_16%"));
            Shoot(QStringLiteral("profiles-6-newfolder.png"));
            ClickDialogButton(d, QStringLiteral("BitBtn1"));
        });
        tree->setCurrentItem(tree->topLevelItem(0));
        tree->AddFolderClick();
    }
    QTreeWidgetItem *node = tree->FindFolderNode(QStringLiteral("Consoles_16%\\"));
    ASSERT_NE(node, nullptr);
    qint64 sega = 0;
    for (int i = 0; i < page->Model->rowCount(); ++i)
        if (page->Model->Row(i)->Name.startsWith(QLatin1String("Sega")))
            sega = page->Model->Row(i)->Id;
    {
        ScriptedMessages yes;
        yes.PushAnswer(paYes);
        tree->DropProfiles({sega}, node);
    }
    Shoot(QStringLiteral("profiles-7-moved-all.png"));
    tree->setCurrentItem(node);
    Shoot(QStringLiteral("profiles-8-new-folder-selected.png"));
    EXPECT_EQ(page->Model->rowCount(), 1);
    DataModule1->CloseAllDatabases();
    MainHooks = TMainHooks{};
}
