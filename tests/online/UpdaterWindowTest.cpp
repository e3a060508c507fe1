// The updater window: list filters and counters, the update of chosen rows (download into the
// DAT folder, import, report), and a picture of the window with found DATs for a person to look
// at (only when PELAGOR_SCREENSHOT_DIR is set, under a real X server).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "app/DatSources.h"
#include "app/LangTexts.h"
#include "app/WorkFolders.h"
#include "library/DatImportFrontEnd.h"
#include "online/DatUpdate.h"
#include "online/UpdateCatalogue.h"
#include "online/Uupdater.h"
#include "scanner/DatArchiveAccess.h"
#include "tests/common/TestSupport.h"
#include "tests/library/MainWindowFixture.h"
#include "tests/online/LoopbackHttp.h"
#include "tests/online/UpdaterTestSupport.h"

using namespace pelagor::test;

namespace {

QByteArray XmlDat(const QString &name, const QString &version)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<datafile>\n<header>\n<name>%1</name>\n"
                          "<description>%1 DAT</description>\n<version>%2</version>\n</header>\n"
                          "<game name=\"g1\">\n<description>G1</description>\n"
                          "<rom name=\"a.bin\" size=\"4\" crc=\"12345678\"/>\n</game>\n</datafile>\n")
        .arg(name, version)
        .toUtf8();
}

class UpdaterWindowTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        StartMainWindow(QStringLiteral("updaterwin"));
        InstallDatArchiveAccess();
        UpdaterLimits() = TUpdaterLimits{};
        UpdaterLimits().stallSeconds = 1;
        Updaterdecision = 0;
        DatGroupSelection = DefaultDatGroupSelection();
        updater = new TFupdater(window);
        updater->show();
        QTest::qWait(20);
        // The window closes the work database when it opens; a search fills it again.
        AbsDatabase &work = DataModule1->DBUpdater;
        work.setDatabaseFileName(UpdaterDbFile());
        work.setDurability(AbsDatabase::Durability::Scratch);
        work.createDatabase();
        work.open();
        CreateUpdaterTable(work);
    }
    void TearDown() override
    {
        delete updater;
        QDir(DatFolder()).removeRecursively();
        MainWindowFixture::TearDown();
    }
    void AddRow(const QString &name, const QString &version, int type, int status, const QString &download,
                const QString &description = QString(), const QString &url = QString())
    {
        TUpdaterRow row;
        row.Name = name;
        row.Version = version;
        row.Type = type;
        row.Status = status;
        row.Downurl = download;
        row.Description = description;
        row.Url = url;
        StoreUpdaterRow(DataModule1->DBUpdater, row);
    }

    LoopbackHttp server;
    TFupdater *updater = nullptr;
};

TEST_F(UpdaterWindowTest, CountersFiltersAndPanels)
{
    for (int status : {0, 0, 1, 2, 2, 2})
        AddRow(QStringLiteral("row %1").arg(status), QStringLiteral("1"), status == 1 ? 5 : 4, status, QString());
    updater->LoadUpdaterList();
    EXPECT_EQ(updater->Panel18->text(), QStringLiteral("0003"));
    EXPECT_EQ(updater->Panel4->text(), QStringLiteral("0001"));
    EXPECT_EQ(updater->Panel5->text(), QStringLiteral("0002"));
    EXPECT_EQ(updater->listModel->rowCount(), 6);
    EXPECT_TRUE(updater->VirtualStringTree1->isVisible());

    // Group 5 with only the outdated filter down.
    updater->SpeedButton2->setChecked(false);
    updater->SpeedButton4->setChecked(false);
    updater->TntComboBox1->setCurrentIndex(updater->TntComboBox1->findData(6));
    updater->LoadUpdaterList();
    EXPECT_EQ(updater->LastListQuery().first(), QStringLiteral("SELECT * FROM Updater WHERE Type = 5 AND (Status = 1 )"));
    EXPECT_EQ(updater->listModel->rowCount(), 1);
    EXPECT_EQ(updater->Panel5->text(), QStringLiteral("0002")) << "counters cover the whole table";

    // No filter down: the message and the mirror buttons; a mirror presses its filter again.
    updater->SpeedButton3->click();
    EXPECT_EQ(updater->TntLabel1->text(), GetLangText(10));
    EXPECT_TRUE(updater->Panel6->isVisible());
    updater->SpeedButton6->click();
    EXPECT_TRUE(updater->SpeedButton3->isChecked());
    EXPECT_TRUE(updater->VirtualStringTree1->isVisible());

    // Groups 3, 12, 13 and 14 are never offered.
    const QList<int> values = updater->GroupFilterValues();
    for (int hidden : {3, 12, 13, 14})
        EXPECT_FALSE(values.contains(hidden + 1));
    EXPECT_TRUE(values.contains(12)) << "the OfflineList group";
}

TEST_F(UpdaterWindowTest, UpdateDownloadsImportsAndReportsFailures)
{
    server.Set("/alpha.zip", MakeZip({{QStringLiteral("alpha.xml"), XmlDat(QStringLiteral("Alpha"), QStringLiteral("1.0"))}}));
    server.Set("/beta.zip", HttpAnswer{404, "gone", HttpAnswer::Whole});
    server.Set("/gamma.zip", HttpAnswer{200, MakeZip({{QStringLiteral("g.xml"), XmlDat(QStringLiteral("Gamma"), QStringLiteral("2"))}}), HttpAnswer::CutShort});
    AddRow(QStringLiteral("Alpha"), QStringLiteral("1.0"), 4, 0, server.Url(QStringLiteral("/alpha.zip")));
    AddRow(QStringLiteral("Beta/Two"), QStringLiteral("3"), 4, 1, server.Url(QStringLiteral("/beta.zip")));
    AddRow(QStringLiteral("Gamma"), QStringLiteral("2"), 4, 0, server.Url(QStringLiteral("/gamma.zip")));
    // A DAT kept from an earlier update stays; the new download gets a numbered name.
    const QString group = DatFolder() + DatGroupNameByNumber(QStringLiteral("4")) + u'/';
    const QString kept = WriteFile(group + QStringLiteral("Alpha (1.0).zip"), "kept from before");
    updater->LoadUpdaterList();
    updater->VirtualStringTree1->selectAll();

    ScriptedMessages script;
    updater->Updatedat1Click(true);
    ASSERT_EQ(script.Shown().size(), 1);
    const QString report = script.Shown()[0].text;
    EXPECT_TRUE(report.contains(QStringLiteral("1 ") + GetLangText(50))) << report.toStdString();
    EXPECT_TRUE(report.contains(GetLangText(643) + QStringLiteral(" : ") + DatGroupNameByNumber(QStringLiteral("4")) +
                                QStringLiteral(" > Beta/Two")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("> Gamma"))) << report.toStdString();

    EXPECT_EQ(DataModule1->DBDatabase.queryValue(QStringLiteral("SELECT COUNT(*) FROM Profiles WHERE Name = 'Alpha'")).toInt(), 1);
    EXPECT_EQ(DataModule1->DBDatabase.queryValue(QStringLiteral("SELECT COUNT(*) FROM Profiles WHERE Name = 'Gamma'")).toInt(), 0);
    EXPECT_EQ(DataModule1->DBUpdater.queryValue(QStringLiteral("SELECT Status FROM Updater WHERE Name = 'Alpha'")).toInt(), 2);
    EXPECT_EQ(DataModule1->DBUpdater.queryValue(QStringLiteral("SELECT Status FROM Updater WHERE Name = 'Gamma'")).toInt(), 0);
    EXPECT_EQ(ReadFile(kept), "kept from before");
    EXPECT_TRUE(QFile::exists(group + QStringLiteral("Alpha (1.0)(1).zip")));
    const QStringList files = QDir(group).entryList(QDir::Files);
    EXPECT_EQ(files.size(), 2) << files.join(u',').toStdString() << ": failed downloads leave nothing";
    EXPECT_TRUE(updater->isEnabled());
    EXPECT_FALSE(updater->Image1->isVisible());

    // Removing downloaded DATs after the import, and the empty folders with them.
    QFile::remove(kept);
    QFile::remove(group + QStringLiteral("Alpha (1.0)(1).zip"));
    updater->TntComboBox2->setCurrentIndex(1);
    updater->LoadUpdaterList();
    updater->VirtualStringTree1->selectAll();
    server.Set("/beta.zip", MakeZip({{QStringLiteral("b.xml"), XmlDat(QStringLiteral("Beta/Two"), QStringLiteral("3"))}}));
    ScriptedMessages again;
    updater->Updatedat1Click(true);
    // (DatFolder() itself would create the folder again.)
    EXPECT_FALSE(QFileInfo(ProgramFolder() + QStringLiteral("DAT")).exists()) << "empty group folders and DAT folder are removed";
}

// A German user reads why each download failed in German: an HTTP status and an address that is
// no http(s) one.
TEST_F(UpdaterWindowTest, FailedDownloadsSayWhyInTheUsersLanguage)
{
    server.Set("/beta.zip", HttpAnswer{404, "gone", HttpAnswer::Whole});
    AddRow(QStringLiteral("Beta"), QStringLiteral("3"), 4, 0, server.Url(QStringLiteral("/beta.zip")));
    AddRow(QStringLiteral("Delta"), QStringLiteral("1"), 4, 0, QStringLiteral("ftp://127.0.0.1/delta.zip"));
    updater->LoadUpdaterList();
    updater->VirtualStringTree1->selectAll();
    const int saved = Lang;
    Lang = 2;
    ScriptedMessages script;
    updater->Updatedat1Click(true);
    Lang = saved;
    ASSERT_EQ(script.Shown().size(), 1);
    const QString report = script.Shown()[0].text;
    EXPECT_TRUE(report.contains(QStringLiteral("> Beta (HTTP-Status 404)"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("> Delta (Keine http(s)-Adresse: ftp://127.0.0.1/delta.zip)")))
        << report.toStdString();
}

// A selection of DAT rows and an OfflineList row: the OfflineList row's update check counts its
// own import from 0, and the DATs imported before it still count in the report and still bring
// the lists up to date.
TEST_F(UpdaterWindowTest, MixedSelectionCountsEveryImportedDat)
{
    server.Set("/alpha.zip", MakeZip({{QStringLiteral("alpha.xml"), XmlDat(QStringLiteral("Alpha"), QStringLiteral("1.0"))}}));
    server.Set("/beta.zip", MakeZip({{QStringLiteral("beta.xml"), XmlDat(QStringLiteral("Beta"), QStringLiteral("2.0"))}}));
    // The OfflineList profile is up to date: its check imports nothing.
    server.Set("/handheld.txt", "1.0\r\n");
    const qint64 offlineProfile = 907;
    DataModule1->DBDatabase.execSql(
        QStringLiteral("INSERT INTO Profiles (ID, Description, Name, Version, Author, Homeweb, Filemode, Added, Original, "
                       "Totalsets, Totalroms, Tree) VALUES (:id, 'Handheld', 'Handheld', '1.0', :a, :h, '1', "
                       "'2024-01-01T10:00:00.000', 'O', 0, 0, (SELECT MIN(ID) FROM Tree))"),
        {{QStringLiteral("id"), offlineProfile},
         {QStringLiteral("a"), server.Url(QStringLiteral("/handheld.txt"))},
         {QStringLiteral("h"), server.Url(QStringLiteral("/handheld.zip"))}});
    const QString images = NewTempDir(QStringLiteral("handheld-images"));
    DataModule1->DBDatabase.execSql(
        QStringLiteral("INSERT INTO Directories (Path, Profile, Type, Compression) VALUES (:p, :id, 'I', 0)"),
        {{QStringLiteral("p"), images}, {QStringLiteral("id"), offlineProfile}});
    AddRow(QStringLiteral("Alpha"), QStringLiteral("1.0"), 4, 0, server.Url(QStringLiteral("/alpha.zip")));
    AddRow(QStringLiteral("Beta"), QStringLiteral("2.0"), 4, 0, server.Url(QStringLiteral("/beta.zip")));
    AddRow(QStringLiteral("Handheld"), QStringLiteral("1.0"), OfflineListGroup, 0, QString(), QString(),
           QString::number(offlineProfile));
    updater->LoadUpdaterList();
    ASSERT_EQ(updater->Panel18->text(), QStringLiteral("0000"));
    updater->VirtualStringTree1->selectAll();
    int profileListRefreshed = 0;
    const auto savedHook = RefreshProfileListAfterImportHook;
    RefreshProfileListAfterImportHook = [&] { ++profileListRefreshed; };

    ScriptedMessages script;
    updater->Updatedat1Click(true);
    RefreshProfileListAfterImportHook = savedHook;
    ASSERT_EQ(server.Requests("/handheld.txt"), 1) << "the OfflineList row was checked last";
    QString report;
    for (const auto &shown : script.Shown())
        if (shown.text.contains(GetLangText(50)))
            report = shown.text;
    EXPECT_EQ(report, QStringLiteral("2 ") + GetLangText(50));
    EXPECT_EQ(profileListRefreshed, 1);
    EXPECT_EQ(updater->Panel18->text(), QStringLiteral("0002")) << "the list shows both DATs updated";
    EXPECT_EQ(DataModule1->DBDatabase.queryValue(QStringLiteral("SELECT COUNT(*) FROM Profiles WHERE Name IN ('Alpha', 'Beta')")).toInt(), 2);
}

// The sorted column is painted in the button colour and follows a header click; every group of
// the filter has its picture, and each row shows its group's picture before its status.
TEST_F(UpdaterWindowTest, SortedColumnGroupPicturesAndRowStates)
{
    AddRow(QStringLiteral("one"), QStringLiteral("1"), 0, 0, QString());
    AddRow(QStringLiteral("two"), QStringLiteral("1"), 1, 0, QString());
    updater->resize(900, 400);
    updater->LoadUpdaterList();
    QTreeView *list = updater->VirtualStringTree1;
    ASSERT_TRUE(list->isVisible());
    const QColor button = list->palette().color(QPalette::Active, QPalette::Button);
    ASSERT_NE(button, list->palette().color(QPalette::Active, QPalette::Base)) << "the style cannot tell the colours apart";
    // Below the rows, in the middle of a column's band.
    auto colourOf = [&](int column) { return pelagor::test::PaintedColumnColour(list, column); };
    struct Step
    {
        int click;  // -1: as the window opened
        int coloured, plain;
    };
    for (const Step &step : {Step{-1, 0, 1}, Step{1, 1, 0}, Step{1, 1, 2}, Step{2, 2, 1}}) {
        SCOPED_TRACE(step.click);
        if (step.click >= 0)
            emit list->header()->sectionClicked(step.click);
        EXPECT_EQ(colourOf(step.coloured), button);
        EXPECT_NE(colourOf(step.plain), button);
    }

    // The group filter: a picture for every item, one of its own for each group.
    QList<QImage> pictures;
    for (int i = 0; i < updater->TntComboBox1->count(); ++i) {
        const QIcon icon = updater->TntComboBox1->itemIcon(i);
        ASSERT_FALSE(icon.isNull()) << i;
        const QImage picture = icon.pixmap(16, 16).toImage();
        EXPECT_FALSE(pictures.contains(picture)) << "item " << i << " looks like another";
        pictures.append(picture);
    }

    // Rows of two groups with the same status differ in their group's picture only.
    const QImage first = updater->listModel->data(updater->listModel->index(0, 0), Qt::DecorationRole).value<QPixmap>().toImage();
    const QImage second = updater->listModel->data(updater->listModel->index(1, 0), Qt::DecorationRole).value<QPixmap>().toImage();
    ASSERT_FALSE(first.isNull());
    ASSERT_EQ(first.size(), second.size());
    EXPECT_NE(first.copy(0, 0, 14, 14), second.copy(0, 0, 14, 14));
    EXPECT_EQ(first.copy(16, 0, first.width() - 16, first.height()), second.copy(16, 0, second.width() - 16, second.height()));
}

TEST_F(UpdaterWindowTest, Screenshot)
{
    const QString shots = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    if (shots.isEmpty())
        GTEST_SKIP() << "PELAGOR_SCREENSHOT_DIR not set";
    const struct
    {
        const char *name, *version, *description;
        int type, status;
    } rows[] = {
        {"Atari - ST", "0.2020-01-01", "Atari ST - Games (TOSEC)", 0, 2},
        {"Commodore - Amiga", "2021-05-05", "Commodore Amiga - Games (TOSEC)", 0, 1},
        {"Nintendo - Game Boy", "20240101-120000", "Nintendo - Game Boy", 1, 1},
        {"Sega - Saturn", "20231212", "Sega - Saturn", 2, 0},
        {"a2600", "0.250", "Atari 2600 cartridges", 27, 0},
        {"Handheld (OfflineList)", "1.02", "", 11, 1},
    };
    for (const auto &r : rows)
        AddRow(QString::fromUtf8(r.name), QString::fromUtf8(r.version), r.type, r.status, QString(),
               QString::fromUtf8(r.description), QStringLiteral("http://dats.example/group"));
    updater->resize(1000, 480);
    updater->LoadUpdaterList();
    updater->raise();
    updater->activateWindow();
    QTest::qWait(800);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    ASSERT_TRUE(shot.save(shots + QStringLiteral("/updater.png")));
    // On the screen too the sorted column (the first) is in the button colour below the rows,
    // and the next one is not.
    QTreeView *list = updater->VirtualStringTree1;
    const QImage screen = shot.toImage();
    auto onScreen = [&](int column) {
        const int x = list->header()->sectionViewportPosition(column) + list->header()->sectionSize(column) / 2;
        const QPoint at = list->viewport()->mapToGlobal(QPoint(x, list->viewport()->height() - 4))
            - QGuiApplication::primaryScreen()->geometry().topLeft();
        return screen.pixelColor(at);
    };
    const QColor button = list->palette().color(QPalette::Active, QPalette::Button);
    EXPECT_EQ(onScreen(0), button);
    EXPECT_NE(onScreen(1), button);
}

} // namespace
