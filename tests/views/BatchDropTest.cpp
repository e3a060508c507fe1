// Batch scans from the profile list and drops on a profile tab's lists: the batch reaches what
// single scans reach, a drop hands the run exactly what was dropped (copies, without asking for
// a folder), and drops of anything but local files, on the wrong page or over another window
// start nothing.
#include <QAbstractItemView>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/WindowServices.h"
#include "library/DatImport.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "platform/SystemServices.h"
#include "platform/WorkerThread.h"
#include "scanner/ScanRunBody.h"
#include "scanner/ScanRunState.h"
#include "scanner/Uask.h"
#include "scanner/Uscan.h"
#include "tests/platform/ArchiveTestSupport.h"
#include "tests/views/ProfileTabFixture.h"
#include "views/BatchLaunch.h"
#include "views/ListDrops.h"

using namespace pelagor::test;

namespace {

// Three games; every ROM's data names its profile, so the profiles share no CRC.
QByteArray GameDat(const QString &name)
{
    // Each ROM's data is its file name, a dash and the profile name, so size and CRC come from the
    // same bytes: r1.bin of Alpha is "r1.bin-Alpha", 12 bytes. The CRC is padded to eight hex
    // digits, since a leading zero would otherwise be lost.
    auto rom = [&](const char *file) {
        const QByteArray data = QByteArray(file) + '-' + name.toUtf8();
        return QStringLiteral("<rom name=\"%1\" size=\"%2\" crc=\"%3\"/>")
            .arg(QLatin1String(file))
            .arg(data.size())
            .arg(QString::number(Crc(data), 16).rightJustified(8, u'0'));
    };
    // One arg call with five values fills all places in a single pass, so a percent sign inside a
    // value cannot be taken for a place. The ROMs are spread 1, 2 and 1 over the games, which
    // gives g2 a half-complete state.
    return QStringLiteral(R"DAT(<?xml version="1.0"?>
<datafile>
	<header><name>%1</name><description>%1 set</description></header>
	<game name="g1"><description>G1</description>%2</game>
	<game name="g2"><description>G2</description>%3%4</game>
	<game name="g3"><description>G3</description>%5</game>
</datafile>
)DAT")
        .arg(name, rom("r1.bin"), rom("r2.bin"), rom("r3.bin"), rom("r4.bin"))
        .toUtf8();
}

// Must build the same bytes as the lambda in GameDat; if the two drift apart, no file written by a
// test matches its DAT any more.
QByteArray RomData(const char *file, const QString &profile)
{
    return QByteArray(file) + '-' + profile.toUtf8();
}

// Files below root, relative, sorted.
QStringList Tree(const QString &root)
{
    // Hidden files are listed too, so a leftover temporary file shows up in a comparison.
    // QDirIterator promises no order, hence the sort; empty folders do not appear.
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The caller owns the result. Drag and drop events keep only a plain pointer to it, so it has to
// outlive their handling.
QMimeData *UrlsMime(const QList<QUrl> &urls)
{
    auto *mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

// The run is steered through global hooks and variables. SetUp gives them known values and
// TearDown takes them back, so nothing set by one test reaches the next.
class BatchDropTest : public ProfileTabFixture
{
protected:
    void SetUp() override
    {
        ProfileTabFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the rest would go on with a fixture that is half set up.
        if (HasFatalFailure())
            return;
        NewDatChoice = 2;
        UpdateChoice = 1;
        // Files that a run moves away land below the test's own folder, where they cannot mix with
        // a user's backups.
        Defbackuppath = dir + QStringLiteral("/backup/");
        power = UseDryRunPower();
        ScanStopRequested = false;
        RebuildMode = false;
        // Stands in for the folder dialog: it counts the call and returns an empty path, as if no
        // folder had been chosen. The tests read the count to tell whether a run asked for its
        // folder.
        BatchFolderHook = [this](const QString &, const QString &) {
            ++folderDialogs;
            return QString();
        };
    }
    void TearDown() override
    {
        // The hooks hold references to local variables of the test that has just ended, so they
        // are dropped before the base class takes the rest down.
        ScanRunHooks = TScanRunHooks{};
        BatchFolderHook = nullptr;
        SetPowerBackend(nullptr);
        RebuildMode = false;
        ProfileTabFixture::TearDown();
    }

    // The new profile is found as the one with the highest ID. A failed import is reported but
    // does not end the test, because an assertion that returns cannot be used in a function with a
    // result.
    qint64 Import(const QString &name)
    {
        EXPECT_EQ(ImportDatFile(Db(), WriteFile(dir + QStringLiteral("/dats/%1.xml").arg(name), GameDat(name)), 0),
                  diImported);
        return Db().queryValue(QStringLiteral("SELECT MAX(ID) FROM Profiles")).toLongLong();
    }
    void SetRoot(qint64 id, const QString &path)
    {
        // The row for this profile and type is changed if it exists and added if not. The batch
        // test calls this twice for each profile, and the second path has to replace the first
        // rather than stand beside it.
        AbsTable &dirs = DataModule1->TDirectories;
        if (!dirs.active())
            dirs.open();
        if (dirs.locate(QStringLiteral("Profile;Type"), QVariantList{id, QStringLiteral("0")}))
            dirs.edit();
        else
            dirs.append();
        dirs.fieldByName(QStringLiteral("Profile")).setAsLargeInt(id);
        dirs.fieldByName(QStringLiteral("Type")).setAsString(QStringLiteral("0"));
        dirs.fieldByName(QStringLiteral("Path")).setAsString(path);
        dirs.fieldByName(QStringLiteral("Compression")).setAsInteger(0);
        dirs.post();
    }
    // A ROMs folder of a profile: r1 right, r2 under a wrong-case name, r3 with wrong data, r4
    // missing, and a stray file.
    QString MakeCollection(const QString &folder, const QString &profile)
    {
        // The root ends with a slash because the file names are simply appended to it.
        const QString root = dir + QLatin1Char('/') + folder + QLatin1Char('/') + profile + QLatin1Char('/');
        WriteFile(root + QStringLiteral("g1/r1.bin"), RomData("r1.bin", profile));
        WriteFile(root + QStringLiteral("g2/R2.BIN"), RomData("r2.bin", profile));
        WriteFile(root + QStringLiteral("g2/r3.bin"), "wrong data");
        WriteFile(root + QStringLiteral("stray.txt"), "stray");
        return root;
    }
    // "ID:Have" of every ROM row, and the profile's counters.
    QStringList HaveResults(qint64 id)
    {
        // Each line is a ROM's name, a colon and 1 or 0, as in "r1.bin:1", in ID order. Splitting
        // at commas works because no ROM name of GameDat has one. An empty table would give one
        // empty line.
        const QString z = ProfileTableName(u'Z', id);
        QStringList out = Db().queryValue(QStringLiteral("SELECT group_concat(line, ',') FROM (SELECT Romname || ':' || "
                                                         "CASE WHEN Have <> 0 THEN '1' ELSE '0' END AS line "
                                                         "FROM %1 ORDER BY ID)")
                                              .arg(z))
                              .toString()
                              .split(QLatin1Char(','));
        // The profile's stored counters are added as a last line, such as "sets 1 roms 2", so a
        // comparison also catches counters that no longer fit the rows.
        out << Db().queryValue(QStringLiteral("SELECT 'sets ' || Havesets || ' roms ' || Haveroms FROM Profiles "
                                              "WHERE ID = :id"),
                               {{QStringLiteral("id"), id}})
                   .toString();
        return out;
    }
    // The scripted decisions: yes to all, but no to all for deleting unneeded files.
    static void ScriptDecisions(TFask *ask)
    {
        // The order matters: the general answer goes in first, then the rows about unneeded files
        // are set to the other column. The other way round, the exception would be overwritten.
        ask->SetAllDecisions(1);
        for (int row = 0; row < TFask::RowCount; ++row)
            if (TFask::RowKinds[size_t(row)] == dkDeleteUnneeded)
                ask->SetRowColumn(row, 2);
    }
    // Confirms the batch's decision window as soon as it is shown.
    void ConfirmBatchDecisions(QTimer &poll)
    {
        // The launch does not return before the decision window is answered, so the answer has to
        // come from a timer that is already running. The caller owns the timer and must keep it
        // alive until the launch is over.
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&poll] {
            if (Fscan && Fscan->Fask && Fscan->Fask->isVisible()) {
                // Stopped before the click, so that events handled while the button does its work
                // cannot press it a second time. One timer therefore confirms one window, and a
                // further launch needs a new one.
                poll.stop();
                ScriptDecisions(Fscan->Fask);
                Fscan->Fask->BitBtn1->click();
            }
        });
        poll.start();
    }
    QTreeView *TabList(const char *name, const QString &tabId)
    {
        // A tab's list is found by the list's name and the tab's number, for example
        // CLONE_VirtualStringTree1_0001. The tab must have been opened first, as findChild gives
        // null otherwise and Drop uses the pointer unchecked.
        return window->findChild<QTreeView *>(QStringLiteral("CLONE_%1_%2").arg(QLatin1String(name), tabId));
    }
    // A drag over the list and its drop, as the window system delivers them; whether the drag
    // was accepted.
    static bool Drop(QAbstractItemView *view, const QList<QUrl> &urls)
    {
        // Lives until the function returns, so the data is still there when the deferred handling
        // runs in the event passes below.
        std::unique_ptr<QMimeData> mime(UrlsMime(urls));
        const QPoint at(20, 20);
        // Item views get their drag events through the viewport, not the view itself. The drop is
        // sent even if the drag was refused, so a refused case also proves that the drop on its
        // own starts nothing.
        QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &enter);
        const bool accepted = enter.isAccepted();
        QDropEvent drop(QPointF(at), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &drop);
        // The drop is handled once it has returned to its source.
        QCoreApplication::processEvents();
        // A second pass gives a turn to work that the first one queued.
        QCoreApplication::processEvents();
        return accepted;
    }

    DryRunPower *power = nullptr;
    int folderDialogs = 0;
};

TEST_F(BatchDropTest, BatchOfThreeProfilesReachesWhatThreeSingleScansReach)
{
    const QStringList names{QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")};
    QList<qint64> ids;
    for (const QString &name : names)
        ids << Import(name);
    // Puts the real scan work in place, so the results come from the files on disk. Tests that
    // only look at how a run is started set the Execute hook instead.
    InstallScanRunBody();

    // One scan per profile, each in its own scan window.
    QMap<qint64, QStringList> single;
    // Each pass has its own window and its own root below "single", so no scan profits from what
    // an earlier one repaired.
    for (int i = 0; i < 3; ++i) {
        SetRoot(ids[i], MakeCollection(QStringLiteral("single"), names[i]));
        TFscan w;
        w.LoadProfile(QString::number(ids[i]));
        ScriptDecisions(w.Fask);
        w.SaveDecisionOptions(); // a single scan's window shows the profile's own decisions
        w.show();
        ScriptedMessages script(true);
        w.BitBtn1->click();
        // The click only starts the worker. Reading the results before it has finished would catch
        // the database in the middle of the run.
        w.BMDThread1->waitUntilDone();
        w.hide();
        single[ids[i]] = HaveResults(ids[i]);
    }
    // The same collections once more, as one batch from the profile list.
    for (int i = 0; i < 3; ++i)
        SetRoot(ids[i], MakeCollection(QStringLiteral("batch"), names[i]));
    TProfileListPage *list = ProfileListPage();
    ASSERT_NE(list, nullptr);
    // The profiles were imported straight into the database, so the list has to be read again
    // before its rows can be selected.
    list->RefreshProfileList(false);
    ASSERT_EQ(list->Model->rowCount(), 3);
    list->VirtualStringTree2->selectAll();
    window->PageControl1->setCurrentIndex(0);
    std::vector<QString> captions;
    // The caption is taken while a run starts, because the batch's window is gone once the batch
    // returns. The list of captions thus gives the number of runs and their order too.
    ScanRunHooks.Start = [&] { captions.push_back(Fscan->Panel4->text()); };
    QTimer poll;
    // Has to be running before the batch is launched, since that call comes back only after the
    // last profile.
    ConfirmBatchDecisions(poll);
    {
        ScriptedMessages script(true);
        BatchScanProfiles(true, false);
    }
    EXPECT_EQ(Fscan, nullptr);
    EXPECT_EQ(captions, (std::vector<QString>{GetLangText(166) + QStringLiteral(" 1 / 3"),
                                              GetLangText(166) + QStringLiteral(" 2 / 3"),
                                              GetLangText(166) + QStringLiteral(" 3 / 3")}));
    // r1.bin is right and R2.BIN only needs its name fixed, which makes 2 ROMs. Of the sets only
    // g1 is complete: g2 still lacks r3.bin and g3 lacks r4.bin, hence "sets 1".
    for (int i = 0; i < 3; ++i) {
        // The expected outcome, so that two runs that both did nothing cannot agree.
        EXPECT_EQ(single[ids[i]], (QStringList{QStringLiteral("r1.bin:1"), QStringLiteral("r2.bin:1"),
                                               QStringLiteral("r3.bin:0"), QStringLiteral("r4.bin:0"),
                                               QStringLiteral("sets 1 roms 2")}))
            << names[i].toStdString();
        EXPECT_EQ(HaveResults(ids[i]), single[ids[i]]) << names[i].toStdString();
        // The same fixes on disk: the case fixed; the stray file and the wrong data gone to the
        // backup folder.
        const QStringList tree = Tree(dir + QStringLiteral("/batch/") + names[i]);
        // Both trees are relative to their own root, so equal lists mean equal outcomes although
        // the folders differ.
        EXPECT_EQ(tree, Tree(dir + QStringLiteral("/single/") + names[i]));
        EXPECT_EQ(tree, (QStringList{QStringLiteral("g1/r1.bin"), QStringLiteral("g2/r2.bin")}));
    }
    EXPECT_EQ(folderDialogs, 0);
}

TEST_F(BatchDropTest, DropOnEitherListHandsTheRunCopiesOfTheDroppedItemsWithoutAskingAFolder)
{
    const qint64 id = Import(QStringLiteral("Alpha"));
    SetRoot(id, dir + QStringLiteral("/roms/"));
    QDir().mkpath(dir + QStringLiteral("/roms"));
    const QString tabId = PadZeros(QString::number(id), 4);
    ASSERT_NE(Open(id, QStringLiteral("Alpha set")), nullptr);

    const QString folderA = dir + QStringLiteral("/drop/a");
    const QString folderB = dir + QStringLiteral("/drop/b");
    const QString loose = WriteFile(dir + QStringLiteral("/drop/loose.bin"), "loose");
    const QString inA = WriteFile(folderA + QStringLiteral("/inside.bin"), "inside");
    QDir().mkpath(folderB + QStringLiteral("/nested"));
    // Five items that overlap on purpose: inside.bin lies in folder a and nested lies in folder b.
    // What should remain is the two folders and loose.bin.
    const QList<QUrl> urls{QUrl::fromLocalFile(folderA), QUrl::fromLocalFile(loose), QUrl::fromLocalFile(inA),
                           QUrl::fromLocalFile(folderB), QUrl::fromLocalFile(folderB + QStringLiteral("/nested"))};

    // The second pass also shows that nothing is left over from the first drop.
    for (const char *list : {"VirtualStringTree1", "VirtualStringTree3"}) {
        SCOPED_TRACE(list);
        TScanRunParams seen;
        bool sawDrop = false;
        int runs = 0;
        // Takes the place of the real run. The parameters are read here because the drop's state
        // is cleared again by the time Drop returns.
        ScanRunHooks.Execute = [&] {
            ++runs;
            seen = ScanRunParamsFromState();
            sawDrop = TabDropInProgress();
            // The window may change its lists now: the run keeps its copies.
            RebuildSources.clear();
            RebuildDroppedFiles.clear();
        };
        QTimer poll;
        ConfirmBatchDecisions(poll);
        // Page 1 holds the profile tabs; a drop is acted on only while this page is shown.
        window->PageControl1->setCurrentIndex(1);
        ScriptedMessages script(true);
        // Answers the question with text 286, which the drop asks before anything else happens.
        script.PushAnswer(paYes);
        ASSERT_TRUE(Drop(TabList(list, tabId), urls));
        ASSERT_GE(script.Shown().size(), 1);
        EXPECT_EQ(script.Shown()[0].text, GetLangText(286));
        EXPECT_EQ(runs, 1);
        EXPECT_TRUE(seen.RebuildMode);
        EXPECT_TRUE(sawDrop);
        EXPECT_EQ(seen.ProfileId, id);
        // Folders with a trailing "/", each once; the file inside a dropped folder is left to
        // that folder's listing.
        EXPECT_EQ(seen.RebuildSources, (QStringList{folderA + QLatin1Char('/'), folderB + QLatin1Char('/')}));
        EXPECT_EQ(seen.DroppedFiles, QStringList{loose});
        EXPECT_EQ(folderDialogs, 0);
        // The drop must be over together with its run, or the next rebuild would take the old
        // files for its own.
        EXPECT_FALSE(CurrentListDrop().Active);
        EXPECT_TRUE(RebuildSources.isEmpty());
        EXPECT_TRUE(RebuildDroppedFiles.isEmpty());
    }

    // A rebuild started by the button afterwards asks for its folder.
    ScanRunHooks.Execute = [] { ADD_FAILURE() << "no run without a folder"; };
    // The hook returns an empty folder, so the launch has to stop there. The count going from 0 to
    // 1 shows that the exemption from asking ended with the drop.
    BatchScanProfiles(false, true);
    EXPECT_EQ(folderDialogs, 1);
}

TEST_F(BatchDropTest, DropOnATabRebuildsTheDroppedFilesIntoIt)
{
    const qint64 id = Import(QStringLiteral("Alpha"));
    const QString roms = dir + QStringLiteral("/roms/");
    QDir().mkpath(roms);
    SetRoot(id, roms);
    const QString tabId = PadZeros(QString::number(id), 4);
    ASSERT_NE(Open(id, QStringLiteral("Alpha set")), nullptr);
    InstallScanRunBody();

    // r1 as a loose dropped file, r2 deep inside a dropped folder; r4 lies beside them but was
    // not dropped.
    const QString loose = WriteFile(dir + QStringLiteral("/incoming/found.dat"), RomData("r1.bin", QStringLiteral("Alpha")));
    // Neither found.dat nor x.bin bears a name from the DAT, so both can be recognised only by
    // their contents.
    const QString deep = WriteFile(dir + QStringLiteral("/incoming/pack/sub/x.bin"), RomData("r2.bin", QStringLiteral("Alpha")));
    const QString junk = WriteFile(dir + QStringLiteral("/incoming/pack/readme.txt"), "not a rom");
    // Holds valid data for r4.bin. It would be placed as well if the run searched the whole
    // incoming folder instead of the dropped items.
    const QString beside = WriteFile(dir + QStringLiteral("/incoming/other.bin"), RomData("r4.bin", QStringLiteral("Alpha")));

    window->PageControl1->setCurrentIndex(1);
    QTimer poll;
    ConfirmBatchDecisions(poll);
    ScriptedMessages script(true);
    script.PushAnswer(paYes);
    ASSERT_TRUE(Drop(TabList("VirtualStringTree1", tabId),
                     {QUrl::fromLocalFile(loose), QUrl::fromLocalFile(dir + QStringLiteral("/incoming/pack"))}));
    EXPECT_EQ(folderDialogs, 0);
    EXPECT_EQ(ReadFile(roms + QStringLiteral("g1/r1.bin")), RomData("r1.bin", QStringLiteral("Alpha")));
    EXPECT_EQ(ReadFile(roms + QStringLiteral("g2/r2.bin")), RomData("r2.bin", QStringLiteral("Alpha")));
    EXPECT_FALSE(QFileInfo::exists(roms + QStringLiteral("g3/r4.bin"))) << "only what was dropped";
    EXPECT_EQ(HaveResults(id), (QStringList{QStringLiteral("r1.bin:1"), QStringLiteral("r2.bin:1"), QStringLiteral("r3.bin:0"),
                                            QStringLiteral("r4.bin:0"), QStringLiteral("sets 1 roms 2")}));
    // Deleting used sources was answered no to all: every dropped file is still there.
    for (const QString &source : {loose, deep, junk, beside})
        EXPECT_TRUE(QFileInfo::exists(source)) << source.toStdString();
    // The tab shows the new state.
    TProfileTab *tab = Page()->Tab(tabId);
    ASSERT_NE(tab, nullptr);
    // The line carries the set's description with its present and total ROMs. Finding "G1 1/1"
    // once means the open tab was brought up to date without being opened again.
    EXPECT_EQ(SetLines(tab).filter(QStringLiteral("G1 1/1")).size(), 1) << SetLines(tab).join('|').toStdString();
}

TEST_F(BatchDropTest, DropsThatAreNotLocalFilesOrComeAtTheWrongTimeStartNothing)
{
    const qint64 id = Import(QStringLiteral("Alpha"));
    SetRoot(id, dir + QStringLiteral("/roms/"));
    const QString tabId = PadZeros(QString::number(id), 4);
    ASSERT_NE(Open(id, QStringLiteral("Alpha set")), nullptr);
    const QString file = WriteFile(dir + QStringLiteral("/drop/file.bin"), "data");
    int runs = 0;
    ScanRunHooks.Execute = [&] { ++runs; };
    QWidget settingsWindow; // a program window without an owner: a top-level window
    settingsWindow.setObjectName(QStringLiteral("Fsettings"));

    struct Case
    {
        const char *what;
        QList<QUrl> urls;
        int page;
        bool otherWindow;
        // Acceptance of the drag depends on the addresses alone. A wrong page or another open
        // window still accepts it, and the drop then has no effect.
        bool dragAccepted;
    };
    // One address that is not local spoils the whole drop: the second case has a valid file beside
    // it and is refused all the same.
    const QList<Case> cases{
        {"web address", {QUrl(QStringLiteral("https://example.invalid/rom.zip"))}, 1, false, false},
        {"local file with a web address", {QUrl::fromLocalFile(file), QUrl(QStringLiteral("ftp://host/x.bin"))}, 1,
         false, false},
        {"remote file address", {QUrl(QStringLiteral("smb://server/share/x.bin"))}, 1, false, false},
        {"profiles page shown", {QUrl::fromLocalFile(file)}, 0, false, true},
        {"builder page shown", {QUrl::fromLocalFile(file)}, 2, false, true},
        {"another window open", {QUrl::fromLocalFile(file)}, 1, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        window->PageControl1->setCurrentIndex(c.page);
        // An invalid QVariant removes a dynamic property. Without this step the mark of one case
        // would carry over to the next.
        settingsWindow.setProperty("pelagorForm", QVariant());
        if (c.otherWindow)
            MarkAsForm(&settingsWindow);
        ScriptedMessages script(true);
        EXPECT_EQ(Drop(TabList("VirtualStringTree1", tabId), c.urls), c.dragAccepted);
        // Not even the question may appear: these drops end before the user is asked anything.
        EXPECT_TRUE(script.Shown().isEmpty());
        EXPECT_EQ(runs, 0);
        EXPECT_FALSE(CurrentListDrop().Active);
    }
    settingsWindow.setProperty("pelagorForm", QVariant());
    // A mime with text only.
    QMimeData text;
    // A path given as plain text is not a dropped file; only the addresses in the mime data count.
    text.setText(QStringLiteral("/etc/passwd"));
    EXPECT_TRUE(LocalDropPaths(&text).isEmpty());
    EXPECT_EQ(folderDialogs, 0);
}

TEST_F(BatchDropTest, Screenshot)
{
    const QString out = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    if (out.isEmpty() || QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "no screenshot folder or no display";
    QList<qint64> ids;
    for (const QString &name : {QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")}) {
        ids << Import(name);
        SetRoot(ids.last(), MakeCollection(QStringLiteral("shot"), name));
        Open(ids.last(), name + QStringLiteral(" set"));
    }
    window->FirstShowMarker = 1; // the test's database stays open
    window->show();
    window->PageControl1->setCurrentIndex(1);
    // Written by the grab timer in the window's thread and read by the run in its own, hence
    // atomic.
    std::atomic<bool> shot{false};
    ScanRunHooks.Execute = [&] {
        // A run half-way: the window paints these on its update timer.
        ScanCurrentFile.set(dir + QStringLiteral("/shot/Beta/g2/r3.bin"));
        ScanFilePosition = 3;
        ScanFileMax = 4;
        ScanOverallMax = 200;
        ScanOverallPosition = 120;
        AddLogEntry(lekDone, -1, QStringLiteral("g1\\r1.bin"), QStringLiteral("ok"));
        // Keeps the run alive until the picture is taken, but for no longer than 200 times 50 ms,
        // about 10 seconds. If no picture comes, the test fails instead of hanging.
        for (int i = 0; i < 200 && !shot; ++i)
            QThread::msleep(50);
    };
    QTimer poll;
    ConfirmBatchDecisions(poll);
    QTimer grab;
    grab.setInterval(100);
    int ticks = 0;
    ScriptedMessages script(true);
    QObject::connect(&grab, &QTimer::timeout, [&] {
        if (!Fscan || !Fscan->Running() || shot)
            return;
        // Ticks count only while a run is on, so the fifteenth falls about 1.5 seconds into it, at
        // 100 ms a tick.
        if (++ticks < 15) // let the window paint its progress a few times
            return;
        QGuiApplication::primaryScreen()->grabWindow(0).save(out + QStringLiteral("/batch-run.png"));
        shot = true;
    });
    grab.start();
    BatchScanProfiles(true, false);
    EXPECT_TRUE(shot);
}

TEST(DroppedPaths, BuilderCountsEverythingTabsListEachFileOnce)
{
    const QString dir = NewTempDir();
    const QString a = dir + QStringLiteral("/a");
    const QString file = WriteFile(a + QStringLiteral("/f.bin"), "f");
    QDir().mkpath(a + QStringLiteral("/sub"));
    const QString other = WriteFile(dir + QStringLiteral("/other.bin"), "o");
    // Folder a comes twice, with and without its slash, and other.bin comes twice; sub and f.bin
    // lie inside a. Listing each file once leaves a and other.bin.
    const QStringList dropped{a, a + QStringLiteral("/sub"), file, other, a + QStringLiteral("/"), other};
    QStringList files, folders;
    SplitDroppedPaths(dropped, files, folders, true);
    EXPECT_EQ(folders, QStringList{a + QLatin1Char('/')});
    EXPECT_EQ(files, QStringList{other});
    // The same two lists are passed again, still holding one entry each. Counts of 3 and 3, not 4
    // and 4, show that the call empties them first.
    SplitDroppedPaths(dropped, files, folders, false);
    EXPECT_EQ(folders.size(), 3);
    EXPECT_EQ(files.size(), 3);
}

} // namespace
