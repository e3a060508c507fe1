// The scan window and the decision window over a real main database, with a stand-in run body.
#include <QAction>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/LangTexts.h"
#include "app/WorkFolders.h"
#include "app/LogEntries.h"
#include "app/Uprocessing.h"
#include "library/DatImport.h"
#include "platform/StopSignal.h"
#include "platform/SystemServices.h"
#include "platform/WorkerThread.h"
#include "scanner/RebuildPipeline.h"
#include "scanner/ScanCaches.h"
#include "scanner/ScanRunBody.h"
#include "scanner/Uask.h"
#include "scanner/Udirmaker.h"
#include "scanner/Uscan.h"
#include "tests/library/MainWindowFixture.h"
#include "tests/platform/ArchiveTestSupport.h"

#include <csignal>
#include <mutex>

using namespace pelagor::test;

namespace {

// The dat holds one set with one ROM. The name fills both %1 places, so "One" gives the header
// name One and the description "One set", the text the window and the log header are later checked
// against.
QByteArray SmallDat(const QString &name)
{
    return QStringLiteral(R"DAT(<?xml version="1.0"?>
<datafile>
	<header><name>%1</name><description>%1 set</description></header>
	<game name="game"><description>Game</description>
		<rom name="a.bin" size="4" crc="11111111"/></game>
</datafile>
)DAT")
        .arg(name)
        .toUtf8();
}

// The fixture imports three small dats, so a test starts with profiles 1, 2 and 3, and a test that
// imports another one finds it under id 4. Runs are steered through program-wide variables and
// hooks. SetUp gives some of them known values and TearDown clears the hooks, because a hook set
// by a test usually captures that test's locals by reference.
class ScanWindowTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        StartMainWindow(QStringLiteral("scanwindow"));
        // A fatal failure inside StartMainWindow only returns from that function, so it has to be
        // asked for here before the database is used.
        if (HasFatalFailure())
            return;
        NewDatChoice = 2;
        UpdateChoice = 1;
        Defbackuppath = dir + QStringLiteral("/backup/");
        // The order of the names matters: the tests take id 1 for One, 2 for Two and 3 for Three.
        for (const char *name : {"One", "Two", "Three"})
            ASSERT_EQ(ImportDatFile(DataModule1->DBDatabase,
                                    WriteFile(dir + QStringLiteral("/dats/%1.xml").arg(QLatin1String(name)),
                                              SmallDat(QLatin1String(name))),
                                    0),
                      diImported);
        // Empties the log queue, so that a test reading it sees the entries of its own run first
        // and nothing the imports may have queued.
        TakeQueuedLogEntries();
        ScanStopRequested = false;
        RebuildMode = false;
        power = UseDryRunPower();
    }
    void TearDown() override
    {
        // An empty set of hooks drops the lambdas of the finished test, whose captured locals no
        // longer exist at this point.
        ScanRunHooks = TScanRunHooks{};
        RebuildFileHook = nullptr;   // installed with the program's own run body
        PackScanCacheHook = nullptr;
        TFscan::ChooseFolderHook = nullptr;
        // The countdown is a static member, so the 0 or 1 second set by a test would carry over
        // into the next one.
        TFscan::AfterRunCountdownSeconds = 30;
        SetPowerBackend(nullptr);
        RebuildMode = false;
        MainWindowFixture::TearDown();
    }

    // Creates the folder with its parents and returns the path with a closing slash. Callers
    // append file names directly and compare stored paths with that slash.
    QString Folder(const QString &name)
    {
        const QString path = dir + QLatin1Char('/') + name + QLatin1Char('/');
        QDir().mkpath(path);
        return path;
    }
    // Writes one directory row of a profile, where profile and type together are the key. The
    // tests use type "0" for ROMs, "1" for samples, "2" for CHDs and "B" for backup. The code is
    // the compression code that the folder menu also stores, such as 39 for 7z or 0 for none.
    void SetRoot(qint64 id, const QString &type, const QString &path, int code = 0)
    {
        AbsTable &dirs = DataModule1->TDirectories;
        if (!dirs.active())
            dirs.open();
        // A successful locate leaves the table on the row found, and edit then changes that row.
        // Appending without this check would give the profile a second row of the same type.
        if (dirs.locate(QStringLiteral("Profile;Type"), QVariantList{id, type}))
            dirs.edit();
        else
            dirs.append();
        dirs.fieldByName(QStringLiteral("Profile")).setAsLargeInt(id);
        dirs.fieldByName(QStringLiteral("Type")).setAsString(type);
        dirs.fieldByName(QStringLiteral("Path")).setAsString(path);
        dirs.fieldByName(QStringLiteral("Compression")).setAsInteger(code);
        dirs.post();
    }
    // Reads a field as text straight from the profiles table, so a test sees what was stored and
    // not what the window shows.
    QString ProfileField(qint64 id, const QString &field)
    {
        AbsTable &t = DataModule1->Tprofiles;
        if (!t.active())
            t.open();
        // EXPECT and not ASSERT, because ASSERT needs a function that returns nothing. With an
        // unknown id the failure is recorded and the value returned means nothing.
        EXPECT_TRUE(t.locate(QStringLiteral("ID"), id));
        return t.fieldByName(field).asString();
    }
    void SetProfileField(qint64 id, const QString &field, const QString &value)
    {
        AbsTable &t = DataModule1->Tprofiles;
        if (!t.active())
            t.open();
        // A failure here leaves only this helper, before anything is edited; the calling test goes
        // on.
        ASSERT_TRUE(t.locate(QStringLiteral("ID"), id));
        t.edit();
        t.fieldByName(field).setAsString(value);
        t.post();
    }
    // Presses Start and waits until the run (if one started) has ended.
    void StartAndWait(TFscan &w)
    {
        w.BitBtn1->click();
        // When Start was refused there is no run to wait for and this returns. While a run is
        // going, its calls into the window must still be served during the wait: the 7z test makes
        // a blocking queued call from a writer, which would hang otherwise.
        w.BMDThread1->waitUntilDone();
    }

    // Set anew by SetUp. It records the power requests as words, so a test can check for
    // "hibernate" without the computer going down.
    DryRunPower *power = nullptr;
};

TEST_F(ScanWindowTest, StandInRunAsksReportsLogsAndIsStoppedWhileAQuestionWaits)
{
    SetRoot(1, QStringLiteral("0"), Folder(QStringLiteral("roms")));
    TFscan w;
    w.LoadProfile(QStringLiteral("1"));
    ASSERT_EQ(w.TreeView1->topLevelItemCount(), 1);
    EXPECT_EQ(w.Edit1->text(), QStringLiteral("One set"));
    EXPECT_EQ(ScanProfileId.get(), QStringLiteral("0001"));
    w.show();
    w.Fask->SetAfterRunButton(1); // skipped: the run is stopped
    // With no seconds to wait, an after-run action that was wrongly started would reach the power
    // service at once and show up in its request list.
    TFscan::AfterRunCountdownSeconds = 0;

    // These are written by the run and read by the test, which are on different threads. The start
    // value -9 differs from the expected answer, so a decision that was never made is noticed.
    std::atomic<int> decision{-9};
    std::atomic<bool> ended{false}, stopped{false};
    QString statusDuringRun;
    ScanRunHooks.Execute = [&] {
        // Position 4 of 10 is what the window has to show as "40,00 %" and as 4 on the first bar.
        ScanFileMax = 10;
        ScanFilePosition = 4;
        ScanOverallMax = 4;
        ScanOverallPosition = 1;
        // The full path goes in, but the panel is expected to show only the last part, "some
        // file.zip".
        ScanCurrentFile.set(QStringLiteral("/roms/some file.zip"));
        // The text is split at its "\n\r" separators: the first part, "a", must arrive as the
        // entry's detail and the last, "extra", as its extra field.
        AddLogEntry(lekDone, 1, QStringLiteral("fixed"), QStringLiteral("a\n\rb\n\rextra"));
        AddLogEntry(lekWarning, 2, QStringLiteral("warned"), QString());
        AddLogEntry(lekError, 3, QStringLiteral("failed"), QString());
        ShowActionStatus();
        // The label belongs to the window's thread, so the run reads it through SyncWithWindow and
        // does not touch it directly.
        SyncWithWindow([&] { statusDuringRun = w.Label5->text(); });
        decision = AskDecision(QStringLiteral("Fix this file?"), dkFixFiles);
        // Stop was already pressed during the question above, so a check in this loop asks for
        // confirmation and turns true with the scripted Yes. Without that Yes the test would never
        // end.
        while (!CheckStopRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stopped = true;
    };
    ScanRunHooks.Terminate = [&] { ended = true; };

    ScriptedMessages script(true);
    // Answers are used in the order they are pushed, so this order must match the order of the two
    // questions.
    script.PushAnswer(paYesToAll); // the decision
    script.PushAnswer(paYes);      // "Do you wish to stop process ?"
    QString fileShown, percentShown;
    int barShown = -1;
    bool stopEnabledDuringQuestion = false;
    script.onShown = [&](TFmessage *box) {
        // The callback runs for the confirmation box too. Without this test Stop would be pressed
        // a second time and the values noted here overwritten.
        if (box->BodyText().contains(QStringLiteral("Fix this file?"))) {
            fileShown = w.Panel2->text();
            percentShown = w.Label8->text();
            barShown = w.ProgressBar1->value();
            stopEnabledDuringQuestion = w.BitBtn2->isEnabled();
            w.BitBtn2Click(); // Stop while the question waits
        }
    };
    StartAndWait(w);

    EXPECT_TRUE(ended);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(decision.load(), paYesToAll);
    // A "to all" answer is also kept for its kind of decision, so that the same kind need not be
    // asked again.
    EXPECT_EQ(DecisionAnswers[dkFixFiles].load(), daYesToAll);
    EXPECT_EQ(fileShown, QStringLiteral("some file.zip"));
    EXPECT_EQ(percentShown, QStringLiteral("40,00 %"));
    EXPECT_EQ(barShown, 4);
    EXPECT_TRUE(stopEnabledDuringQuestion);
    EXPECT_EQ(statusDuringRun, GetLangText(61) + QStringLiteral(" : ") + GetLangText(149));
    ASSERT_EQ(script.Shown().size(), 2);
    // The decision offers answers for all files, the confirmation of the stop does not.
    EXPECT_TRUE(script.Shown()[0].toAll);
    EXPECT_EQ(script.Shown()[1].text, GetLangText(178));
    EXPECT_FALSE(script.Shown()[1].toAll);

    // Back to idle; the stopped run skips the after-run action.
    EXPECT_TRUE(w.BitBtn1->isEnabled());
    EXPECT_TRUE(w.BitBtn3->isEnabled());
    EXPECT_FALSE(w.BitBtn2->isEnabled());
    EXPECT_EQ(w.BitBtn2->text(), GetLangText(143));
    EXPECT_TRUE(w.Panel1->isEnabled());
    // The countdown was 0 and an action was chosen, so an empty list shows that the stop made the
    // run skip it.
    EXPECT_TRUE(power->requests.isEmpty());
    EXPECT_EQ(WorkerRunning.load(), 0);
    // The end of the run has to clear the shared path and take away the bridge to the window; a
    // leftover bridge would point to a window that is about to go.
    EXPECT_TRUE(ScanRomsPath.isEmpty());
    EXPECT_EQ(RunWindowBridge(), nullptr);

    const std::vector<TLogEntry> entries = TakeQueuedLogEntries();
    // At least four, since the run may log more at its end. The header comes first, then the three
    // entries in the order the body added them. ASSERT keeps the indexing below within bounds.
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries[0].kind, lekHeader);
    EXPECT_TRUE(entries[0].message.startsWith(GetLangText(175) + QStringLiteral(" - ")));
    EXPECT_EQ(entries[0].detail, QStringLiteral("One set"));
    EXPECT_EQ(entries[1].kind, lekDone);
    EXPECT_EQ(entries[1].detail, QStringLiteral("a"));
    EXPECT_EQ(entries[1].extra, QStringLiteral("extra"));
    EXPECT_EQ(entries[2].kind, lekWarning);
    EXPECT_EQ(entries[3].kind, lekError);
    w.hide();
}

// The window with the program's own run body: a real scan of a folder marks the ROM present,
// moves the stray file to the backup folder and leaves the profile's cache zip behind.
TEST_F(ScanWindowTest, RealRunMarksPresentBacksUpStrayFilesAndPacksTheCache)
{
    // The size and CRC are those of the four bytes "abcd" written to game/a.bin below, so the scan
    // can recognise the ROM by its content.
    const QByteArray dat = QByteArrayLiteral(R"DAT(<?xml version="1.0"?>
<datafile>
	<header><name>Real</name><description>Real set</description></header>
	<game name="game"><description>Game</description>
		<rom name="a.bin" size="4" crc="ed82cd11"/></game>
</datafile>
)DAT");
    ASSERT_EQ(ImportDatFile(DataModule1->DBDatabase, WriteFile(dir + QStringLiteral("/dats/Real.xml"), dat), 0),
              diImported);
    const QString roms = Folder(QStringLiteral("realroms"));
    WriteFile(roms + QStringLiteral("game/a.bin"), "abcd");
    WriteFile(roms + QStringLiteral("stray.txt"), "stray");
    SetRoot(4, QStringLiteral("0"), roms);
    // Starts without any cache, so the single file found after the run must have been made by it.
    QDir(CacheFolder()).removeRecursively();

    InstallScanRunBody();
    TFscan w;
    w.LoadProfile(QStringLiteral("4"));
    // Yes to all beforehand, because the script below holds no answers for questions about the
    // stray file.
    w.PopupMenu2->findChild<QAction *>(QStringLiteral("Decideyestoall1"))->trigger();
    w.show();
    ScriptedMessages script(true);
    StartAndWait(w);

    EXPECT_EQ(ProfileField(4, QStringLiteral("Haveroms")), QStringLiteral("1"));
    // The profile has no backup row of its own, so the file goes to the default backup folder set
    // in SetUp.
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/backup/stray.txt")));
    EXPECT_FALSE(QFileInfo::exists(roms + QStringLiteral("stray.txt")));
    EXPECT_TRUE(QFileInfo::exists(roms + QStringLiteral("game/a.bin")));
    // The cache file's name ends in the profile id, padded to eight digits: profile 4 gives
    // "-00000004".
    const QStringList caches = QDir(CacheFolder()).entryList(QStringList{QStringLiteral("*-00000004")}, QDir::Files);
    ASSERT_EQ(caches.size(), 1);
    QFile zip(CacheFolder() + caches.first());
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
    // These four bytes open a zip file that has at least one entry, so this rules out an empty
    // archive as well as another format.
    EXPECT_EQ(zip.read(4), QByteArray("PK\x03\x04", 4));
    // The unpacked cache must be gone once it has been packed.
    EXPECT_FALSE(QFileInfo::exists(CacheFolder() + QStringLiteral("cache")));
    EXPECT_TRUE(w.BitBtn1->isEnabled());
    w.hide();
}

// A confirmed stop of a rebuild into 7z archives: the set archives a writer has begun are
// finished and counted, no other one is written, the window says it is stopping meanwhile, and
// every source stays where it was. The writers are held at their first commit until the stop is
// confirmed, so that many sets wait in the queue at that moment, however fast the machine is.
TEST_F(ScanWindowTest, ConfirmedStopOfA7zRebuildWritesOnlyTheArchivesUnderWay)
{
    if (!Installed("7zz"))
        GTEST_SKIP() << "7zz is not installed";
    // With two ROMs in each set there are 400 source files. The stop is asked for at the 200th,
    // when at most 100 sets can be complete.
    constexpr int kSets = 200;
    QByteArray dat = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Stop</name><description>Stop set</description></header>\n";
    const QString source = Folder(QStringLiteral("stopsource"));
    // A fixed seed gives the same files, and so the same checksums, on each run of the test.
    QRandomGenerator random(76);
    QStringList sources;
    for (int set = 0; set < kSets; ++set) {
        // Padding to three digits gives s000 to s199, so that sorting by name keeps the sets in
        // number order.
        const QByteArray name = QByteArray("s") + QByteArray::number(set).rightJustified(3, '0');
        dat += "<game name=\"" + name + "\"><description>" + name + "</description>\n";
        for (int rom = 1; rom <= 2; ++rom) {
            QByteArray data(48 * 1024, Qt::Uninitialized);
            // The buffer of 49152 bytes is filled as 12288 numbers of four bytes; a size that is
            // not a multiple of four would leave the last bytes unset.
            random.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
            const QByteArray file = name + "_r" + QByteArray::number(rom) + ".bin";
            sources << WriteFile(source + QString::fromLatin1(file), data);
            // Converting the CRC to hex drops leading zeros, so it is padded back to the eight
            // digits a dat uses.
            dat += "<rom name=\"r" + QByteArray::number(rom) + ".bin\" size=\"" + QByteArray::number(data.size())
                   + "\" crc=\"" + QByteArray::number(Crc(data), 16).rightJustified(8, '0') + "\" sha1=\""
                   + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex() + "\"/>\n";
        }
        dat += "</game>\n";
    }
    dat += "</datafile>\n";
    ASSERT_EQ(ImportDatFile(DataModule1->DBDatabase, WriteFile(dir + QStringLiteral("/dats/Stop.xml"), dat), 0),
              diImported);
    const QString target = Folder(QStringLiteral("stoptarget"));
    SetRoot(4, QStringLiteral("0"), target, 39);
    RebuildMode = true;
    RebuildSources.set({source});

    // Must come before the hook is copied and wrapped below, as it installs the program's own
    // RebuildFileHook. Called later, it would replace the wrapper and the stop would never be
    // requested.
    InstallScanRunBody();
    // Half the files taken up by the run: the user asks to stop (Yes comes from the script).
    const TRebuildFileFn rebuildFile = RebuildFileHook;
    int filesTaken = 0;
    RebuildFileHook = [&](TScanRun &run, const QString &path, int kind, bool *complete) {
        // Equality makes the request happen once, at file 200 of 400. With "greater or equal" each
        // later file would ask for the stop again.
        if (++filesTaken == kSets)
            ScanStopRequested = true;
        return rebuildFile(run, path, kind, complete);
    };
    TFscan w;
    w.LoadProfile(QStringLiteral("4"));
    w.PopupMenu2->findChild<QAction *>(QStringLiteral("Decideyestoall1"))->trigger();
    w.show();
    ScriptedMessages script(true);
    script.PushAnswer(paYes); // "Do you wish to stop process ?"

    const QString stoppingStatus = GetLangText(61) + QStringLiteral(" : ") + GetLangText(txStoppingWrites);
    std::mutex lock;
    // A writer is counted as held if its commit came before the release, and as afterRelease if it
    // came later. The second count has to stay 0.
    std::atomic<int> held{0}, afterRelease{0};
    std::atomic<bool> released{false};
    QString statusShown, buttonShown;
    bool buttonEnabled = true;
    int overallMax = -1;
    // Writers call this at each commit, several at a time. The first to get the lock waits for the
    // stop to be confirmed and shown, while the others stand at the lock. Once it lets go, they
    // find released set and return.
    RebuildCommittedHook = [&](const QString &) {
        if (released) {
            ++afterRelease;
            return;
        }
        // Counted before taking the lock, so that writers waiting at the lock are included; the
        // loop below compares the second bar with this number.
        ++held;
        std::lock_guard<std::mutex> guard(lock);
        // Checked again, because the release may have come while this writer waited for the lock.
        if (released)
            return;
        // The writers go on once the window says it is stopping and its second bar counts the
        // commits under way, every one of them held here (a run that never says so is let go a
        // while after Yes, so that it can show what it writes then).
        QElapsedTimer sinceYes;
        // Ends when Yes was given and both the status and the bar have caught up: with four
        // writers held, ScanOverallMax must have become 4. Failing that, it ends a little over
        // three seconds after Yes, and the checks at the end of the test report what is wrong.
        while (!(StopAnswer == 1
                 && ((ScanStatusText.get() == stoppingStatus && ScanOverallMax == held)
                     || (sinceYes.isValid() && sinceYes.elapsed() > 3000)))) {
            // The clock starts when Yes is first seen, so the time before it does not use up the
            // three seconds.
            if (StopAnswer == 1 && !sinceYes.isValid())
                sinceYes.start();
            QThread::msleep(2);
        }
        // The shared status can change before the window has redrawn itself, so the button is
        // looked at up to 500 times, 10 ms apart, which is at least five seconds before giving up.
        for (int look = 0; look < 500 && buttonShown != GetLangText(txStopping); ++look) {
            // Runs on the window's thread and blocks this writer until it is done, so the strings
            // are complete when they are compared below. From the window's own thread this kind of
            // call would deadlock.
            QMetaObject::invokeMethod(
                &w,
                [&] {
                    statusShown = w.Label5->text();
                    buttonShown = w.BitBtn2->text();
                    buttonEnabled = w.BitBtn2->isEnabled();
                },
                Qt::BlockingQueuedConnection);
            if (buttonShown != GetLangText(txStopping))
                QThread::msleep(10);
        }
        // Read while the writers are still held; after the release the number could change.
        overallMax = ScanOverallMax;
        released = true;
    };
    StartAndWait(w);
    // The hook captures locals of this test by reference, so it is taken away as soon as the run
    // has ended.
    RebuildCommittedHook = nullptr;

    const int written = int(QDir(target).entryList({QStringLiteral("*.7z")}, QDir::Files).size());
    // Only the commits under way at Yes were written; no writer took up another batch.
    EXPECT_EQ(afterRelease.load(), 0);
    // One commit stands for one archive, so the files in the target must equal the commits that
    // were held.
    EXPECT_EQ(written, held.load());
    // Fewer than 100 archives shows that the stop cut the work short, rather than coming after the
    // sets recognised so far had been written.
    EXPECT_LT(written, kSets / 2);
    // What was written counts; the rest of the sets never began.
    EXPECT_EQ(ProfileField(4, QStringLiteral("Haveroms")), QString::number(2 * written));
    for (const QString &file : std::as_const(sources))
        EXPECT_TRUE(QFileInfo::exists(file)) << qPrintable(file);
    // The window said it was stopping: status line, the Stop button, the second bar following the
    // writes under way.
    EXPECT_EQ(statusShown, stoppingStatus);
    EXPECT_EQ(buttonShown, GetLangText(txStopping));
    EXPECT_FALSE(buttonEnabled);
    EXPECT_EQ(overallMax, held.load());
    // The sets recognised but never written are named by their number.
    int droppedLogged = 0;
    // The number of dropped sets depends on timing, so each message is compared with the text for
    // 1 to 200 until one fits; the first match is kept.
    for (const TLogEntry &entry : TakeQueuedLogEntries())
        for (int n = 1; n <= kSets && droppedLogged == 0; ++n)
            if (entry.message == GetLangText(txStopDroppedWrites).arg(n))
                droppedLogged = n;
    EXPECT_GT(droppedLogged, 0);
    // Done: the window is idle and closes.
    EXPECT_TRUE(w.BitBtn3->isEnabled());
    EXPECT_EQ(w.BitBtn2->text(), GetLangText(143));
    w.close();
    EXPECT_FALSE(w.isVisible());
    RebuildMode = false;
    RebuildSources.clear();
}

// SIGTERM reaches a run as a stop that needs no question: the run's next stop check ends it.
TEST_F(ScanWindowTest, StopSignalEndsTheRunWithoutAQuestion)
{
    SetRoot(1, QStringLiteral("0"), Folder(QStringLiteral("roms")));
    TFscan w;
    w.LoadProfile(QStringLiteral("1"));
    w.show();
    InstallStopSignals();
    std::atomic<bool> stopped{false};
    ScanRunHooks.Execute = [&] {
        ::raise(SIGTERM);
        // raise returns only after the handler has run on this thread, so this check already sees
        // the signal.
        stopped = CheckStopRequested();
    };
    ScriptedMessages script(true);
    StartAndWait(w);
    // The noted signal would count as a stop in later tests, and with the handlers left in place
    // Ctrl+C would no longer end the test program in the usual way.
    ForgetStopSignal();
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(script.Shown().empty());
    // The signal leaves the same value that a confirmed Yes does.
    EXPECT_EQ(StopAnswer.load(), 1);
}

// A No must withdraw the request completely: the check returns false, the request flag is down
// again so that the next check does not repeat the question, and the Stop button can be used once
// more.
TEST_F(ScanWindowTest, StopThenNoGoesOnWithStopEnabledAgain)
{
    SetRoot(1, QStringLiteral("0"), Folder(QStringLiteral("roms")));
    TFscan w;
    w.LoadProfile(QStringLiteral("1"));
    w.show();
    std::atomic<bool> pressed{false};
    std::vector<bool> results;
    ScanRunHooks.Execute = [&] {
        // The run's own thread may not press a button, so the press is handed to the window and is
        // complete before the check below.
        SyncWithWindow([&] { w.BitBtn2Click(); });
        results.push_back(CheckStopRequested()); // No
        results.push_back(ScanStopRequested.load());
        SyncWithWindow([&] { pressed = w.BitBtn2->isEnabled(); });
    };
    ScriptedMessages script;
    script.PushAnswer(paNo);
    StartAndWait(w);
    EXPECT_EQ(results, (std::vector<bool>{false, false}));
    EXPECT_TRUE(pressed); // Stop can be pressed again
}

// One decision window is answered for the whole batch, then the profiles run in the order given.
// The answers go to the program's defaults, not to the profiles.
TEST_F(ScanWindowTest, BatchRunsTwoProfilesInARow)
{
    SetRoot(1, QStringLiteral("0"), Folder(QStringLiteral("roms1")));
    SetRoot(2, QStringLiteral("0"), Folder(QStringLiteral("roms2")));
    std::vector<QString> ran;
    std::vector<QString> labels;
    ScanRunHooks.Start = [&] {
        if (Fscan)
            labels.push_back(Fscan->Panel4->text());
    };
    ScanRunHooks.Execute = [&] { ran.push_back(ScanProfileId.get()); };
    // Differs from the "1" chosen below, so the later check shows that the batch stored the choice
    // for this row.
    DefDecisions[0] = QStringLiteral("0");
    bool confirmed = false;
    // RunScanBatch returns only when the batch is over, so the click has to be queued before the
    // call. The timer fires in the event loop that runs while the decision window is open.
    QTimer::singleShot(0, [&] {
        // The batch's decision window: all yes to all, then Ok.
        ASSERT_NE(Fscan, nullptr);
        ASSERT_TRUE(Fscan->Fask->isVisible());
        Fscan->Fask->SetAllDecisions(1);
        Fscan->Fask->BitBtn1->click();
        confirmed = true;
    });
    RunScanBatch({QStringLiteral("1"), QStringLiteral("2")}, true, {});
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(ran, (std::vector<QString>{QStringLiteral("0001"), QStringLiteral("0002")}));
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0], GetLangText(166) + QStringLiteral(" 1 / 2"));
    EXPECT_EQ(labels[1], GetLangText(166) + QStringLiteral(" 2 / 2"));
    for (int row = 0; row < TFask::RowCount; ++row)
        EXPECT_EQ(DefDecisions[row], QStringLiteral("1")) << row;
    // The batch makes its own scan window and must clear the global pointer when it is done with
    // it.
    EXPECT_EQ(Fscan, nullptr);
    // A batch never writes the profiles' own decisions.
    EXPECT_NE(ProfileField(1, QStringLiteral("FIX0")), QStringLiteral("1"));
}

// With the program's own run body each scan of a batch closes its log with the batch step.
TEST_F(ScanWindowTest, BatchScansEndWithTheirBatchStep)
{
    SetRoot(1, QStringLiteral("0"), Folder(QStringLiteral("roms1")));
    SetRoot(2, QStringLiteral("0"), Folder(QStringLiteral("roms2")));
    InstallScanRunBody();
    QTimer::singleShot(0, [&] {
        ASSERT_NE(Fscan, nullptr);
        // Column 2 is "no to all", so the scans have nothing to ask.
        Fscan->Fask->SetAllDecisions(2);
        Fscan->Fask->BitBtn1->click();
    });
    RunScanBatch({QStringLiteral("1"), QStringLiteral("2")}, true, {});
    QStringList closing;
    // Taking the entries also empties the queue, so the later loop sees only the single run. Text
    // 176 picks out the closing headers; the opening ones start with text 175.
    for (const TLogEntry &e : TakeQueuedLogEntries())
        if (e.kind == lekHeader && e.message.startsWith(GetLangText(176)))
            closing.append(e.message);
    ASSERT_EQ(closing.size(), 2) << closing.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(closing[0].endsWith(QLatin1Char(' ') + GetLangText(166) + QStringLiteral(" 1 / 2"))) << closing[0].toStdString();
    EXPECT_TRUE(closing[1].endsWith(QLatin1Char(' ') + GetLangText(166) + QStringLiteral(" 2 / 2"))) << closing[1].toStdString();

    // Outside a batch the entry ends with the date.
    TFscan w;
    w.LoadProfile(QStringLiteral("1"));
    StartAndWait(w);
    closing.clear();
    for (const TLogEntry &e : TakeQueuedLogEntries())
        if (e.kind == lekHeader && e.message.startsWith(GetLangText(176)))
            closing.append(e.message);
    ASSERT_EQ(closing.size(), 1);
    EXPECT_FALSE(closing[0].contains(GetLangText(166))) << closing[0].toStdString();
}

// Profile 1 runs, profile 2 is refused and the batch waits there. Close then asks whether to stop
// the batch, and a No moves on to profile 3.
TEST_F(ScanWindowTest, RefusedStartInABatchWaitsThenCloseNoGoesOnWithTheNext)
{
    SetRoot(1, QStringLiteral("0"), Folder(QStringLiteral("roms1")));
    // Profile 2 has no ROMs folder: its Start is refused.
    SetRoot(3, QStringLiteral("0"), Folder(QStringLiteral("roms3")));
    std::vector<QString> ran;
    ScanRunHooks.Execute = [&] { ran.push_back(ScanProfileId.get()); };
    ScriptedMessages script;
    script.PushAnswer(paNo); // "Do you wish to stop batch run ?"
    QTimer::singleShot(0, [&] { Fscan->Fask->BitBtn1->click(); });
    // Once the refusal was shown, the user presses Close.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // True only while the batch stands at the refused profile: one message has been shown,
        // nothing is running and Close can be pressed. Pressing earlier would interrupt another
        // step.
        if (Fscan && Fscan->isVisible() && script.Shown().size() == 1 && Fscan->BitBtn3->isEnabled() && !Fscan->Running()) {
            // Stopped before the click, because the click opens a question and the timer could
            // otherwise fire again while that is open.
            poll.stop();
            Fscan->BitBtn3->click();
        }
    });
    poll.start();
    RunScanBatch({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}, true, {});
    // 0002 is missing since its body was never started, and 0003 shows that the refusal did not
    // end the batch.
    EXPECT_EQ(ran, (std::vector<QString>{QStringLiteral("0001"), QStringLiteral("0003")}));
    ASSERT_EQ(script.Shown().size(), 2);
    EXPECT_EQ(script.Shown()[0].kind, mkError);
    EXPECT_TRUE(script.Shown()[0].text.contains(GetLangText(157)));
    EXPECT_EQ(script.Shown()[1].text, GetLangText(167));
}

TEST_F(ScanWindowTest, StartRefusesOverlapsAndUnwritableContainers)
{
    const QString roms = Folder(QStringLiteral("roms"));
    struct Case
    {
        const char *what;
        QString backup;
        int code;
        QString expected; // part of the refusal; empty: accepted
        QString chds = QString();
    };
    // Makes the CHDs folder count for this profile, which the last case relies on.
    SetProfileField(1, QStringLiteral("Haschds"), QStringLiteral("1"));
    // Only a backup folder inside the ROMs folder is refused here. "roms2" begins with the same
    // letters as "roms" but lies beside it, and a CHDs folder may lie inside the ROMs folder.
    const Case cases[] = {
        {"backup inside the root", roms + QStringLiteral("backup/"), 0, GetLangText(305)},
        {"rar root is scanned", Folder(QStringLiteral("bk1")), 25, QString()},
        {"sibling with a longer name", dir + QStringLiteral("/roms2/"), 0, QString()},
        {"CHDs root inside the ROMs root", Folder(QStringLiteral("bk2")), 0, QString(), Folder(QStringLiteral("roms/chd"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The three rows are overwritten for each case, so nothing of the case before remains. A
        // case without a CHDs folder uses the ROMs folder for both, which is accepted too.
        SetRoot(1, QStringLiteral("0"), roms, c.code);
        SetRoot(1, QStringLiteral("2"), c.chds.isEmpty() ? roms : c.chds);
        SetRoot(1, QStringLiteral("B"), c.backup);
        TFscan w;
        w.LoadProfile(QStringLiteral("1"));
        bool ran = false;
        // Set anew in each round, as the variable it captures lives only for that round.
        ScanRunHooks.Execute = [&] { ran = true; };
        ScriptedMessages script;
        StartAndWait(w);
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(ran);
            EXPECT_TRUE(script.Shown().isEmpty());
        } else {
            EXPECT_FALSE(ran);
            ASSERT_EQ(script.Shown().size(), 1);
            EXPECT_EQ(script.Shown()[0].kind, mkError);
            EXPECT_TRUE(script.Shown()[0].text.contains(c.expected)) << script.Shown()[0].text.toStdString();
            EXPECT_TRUE(w.BitBtn1->isEnabled());
            EXPECT_TRUE(ScanRomsPath.isEmpty());
        }
    }
}

// The profile has no ROMs folder either, yet the message is the one about sets: that check comes
// before the check of the folders.
TEST_F(ScanWindowTest, ProfileWithoutSetsIsRefusedFirst)
{
    SetProfileField(1, QStringLiteral("Totalsets"), QStringLiteral("0"));
    TFscan w;
    w.LoadProfile(QStringLiteral("1"));
    ScriptedMessages script;
    StartAndWait(w);
    ASSERT_EQ(script.Shown().size(), 1);
    EXPECT_EQ(script.Shown()[0].text, GetLangText(328));
}

TEST_F(ScanWindowTest, DecisionsAreStoredAndReloadedPerProfile)
{
    {
        // This window is gone before the next one is made, so the second has to get its choices
        // from the database.
        TFscan w;
        w.LoadProfile(QStringLiteral("1"));
        w.LoadDecisionOptions();
        EXPECT_EQ(w.DecisionGlyph(), 0);
        // Columns 0, 1 and 2 repeat down the rows: row 4, for example, gets column 1. The glyph
        // for such a mixture is 3.
        for (int row = 0; row < TFask::RowCount; ++row)
            w.Fask->SetRowColumn(row, row % 3);
        w.SaveDecisionOptions();
        EXPECT_EQ(w.DecisionGlyph(), 0); // the picture follows only UpdateDecisionGlyph
        w.UpdateDecisionGlyph();
        EXPECT_EQ(w.DecisionGlyph(), 3);
    }
    for (int row = 0; row < TFask::RowCount; ++row)
        EXPECT_EQ(ProfileField(1, TFask::RowField(row)), QString::number(row % 3)) << row;
    EXPECT_EQ(ProfileField(2, QStringLiteral("FIX1")), QString()) << "another profile is untouched";

    // A stored value that is not a column number must load as column 0, "ask", and saving then
    // puts a proper "0" in its place.
    SetProfileField(1, QStringLiteral("FIX3"), QStringLiteral("x"));
    TFscan w;
    w.LoadProfile(QStringLiteral("1"));
    w.LoadDecisionOptions();
    for (int row = 0; row < TFask::RowCount; ++row)
        EXPECT_EQ(w.Fask->RowColumn(row), row == 3 ? 0 : row % 3) << row;
    w.SaveDecisionOptions();
    EXPECT_EQ(ProfileField(1, QStringLiteral("FIX3")), QStringLiteral("0"));

    // The run's answers by kind: yes to all 2, no to all 255, ask 0.
    w.Fask->SetRowColumn(0, 1);
    w.Fask->SetRowColumn(6, 2);
    EXPECT_EQ(w.Fask->RowRunAnswer(0), daYesToAll);
    EXPECT_EQ(w.Fask->RowRunAnswer(6), daNoToAll);
    EXPECT_EQ(TFask::RowKinds[0], dkFixFiles);
    EXPECT_EQ(TFask::RowKinds[6], dkCheckChd);

    // The menu: all yes, then one row back to ask.
    w.PopupMenu2->findChild<QAction *>(QStringLiteral("Decideyestoall1"))->trigger();
    // The glyph is 1 when all rows say yes, 2 when all say no, and 0 when they all ask.
    EXPECT_EQ(w.DecisionGlyph(), 1);
    // No save is called here: the menu action itself writes the choice to the profile.
    for (int row = 0; row < TFask::RowCount; ++row)
        EXPECT_EQ(ProfileField(1, TFask::RowField(row)), QStringLiteral("1"));
    w.PopupMenu2->findChild<QAction *>(QStringLiteral("Decidenotoall1"))->trigger();
    EXPECT_EQ(w.DecisionGlyph(), 2);

    // A click on the checked box of a row keeps it checked; another box of the row takes over.
    w.Fask->Boxes[2][2]->click();
    // The "no to all" action before had already checked column 2, so the click fell on a checked
    // box. It must not leave the row without an answer.
    EXPECT_TRUE(w.Fask->Boxes[2][2]->isChecked());
    w.Fask->Boxes[2][0]->click();
    EXPECT_EQ(w.Fask->RowColumn(2), 0);
    EXPECT_FALSE(w.Fask->Boxes[2][2]->isChecked());
}

TEST_F(ScanWindowTest, BatchDecisionWindowStartsFromTheDefaults)
{
    // Seven rows and, as the eighth value, the choice of the combo box. "x" and "abc" are not
    // numbers: the row falls back to column 0, and the eighth default is itself rewritten to "0".
    const char *defaults[] = {"1", "2", "0", "x", "1", "2", "1", "abc"};
    for (int i = 0; i < 8; ++i)
        DefDecisions[i] = QString::fromLatin1(defaults[i]);
    RebuildMode = true;
    TFscan w;
    // Set before show, so that the window fills its rows from the batch defaults; no profile is
    // loaded in this test.
    w.Fask->SetTag(1);
    w.Fask->show();
    EXPECT_TRUE(w.Fask->ComboBox1->isVisibleTo(w.Fask));
    const int expected[] = {1, 2, 0, 0, 1, 2, 1};
    for (int row = 0; row < TFask::RowCount; ++row)
        EXPECT_EQ(w.Fask->RowColumn(row), expected[row]) << row;
    EXPECT_EQ(DefDecisions[7], QStringLiteral("0"));
    EXPECT_EQ(w.Fask->ComboBox1->currentIndex(), 0);
    EXPECT_EQ(w.Fask->ComboBox1->itemText(1), GetLangText(554));
    EXPECT_FALSE(w.Fask->Confirmed());
    // Leaves the window by its second button, which must not count as a confirmation the way Ok
    // does.
    w.Fask->BitBtn2->click();
    EXPECT_FALSE(w.Fask->Confirmed());
}

TEST_F(ScanWindowTest, FolderCompressionBackupAndHeaderControls)
{
    const QString roms = Folder(QStringLiteral("roms"));
    TFscan w;
    w.LoadProfile(QStringLiteral("1"));
    ASSERT_EQ(w.TreeView1->topLevelItemCount(), 1);
    QTreeWidgetItem *node = w.TreeView1->topLevelItem(0);
    w.SelectFirstDirectory();

    // Compression on a node without a row: a row with the code and no path.
    w.PopupMenu1->findChild<QAction *>(QStringLiteral("N93"))->trigger();
    AbsTable &dirs = DataModule1->TDirectories;
    // The window works on the same table object and may have moved it to another row, so the row
    // is located again before each group of reads.
    ASSERT_TRUE(dirs.locate(QStringLiteral("Profile;Type"), QVariantList{qint64(1), QStringLiteral("0")}));
    EXPECT_EQ(dirs.fieldByName(QStringLiteral("Compression")).asInteger(), 39);
    EXPECT_EQ(dirs.fieldByName(QStringLiteral("Path")).asString(), QString());
    // The tree item carries the compression code as well, and it has to agree with the stored row.
    EXPECT_EQ(node->data(0, Qt::UserRole + 2).toInt(), 39);
    // A rar collection is scanned as a rar root; the menu says that no new RAR archive can be
    // made here.
    QAction *rarLevel = w.PopupMenu1->findChild<QAction *>(QStringLiteral("N52"));
    const QMenu *rarMenu = w.PopupMenu1->findChild<QMenu *>(QStringLiteral("RarMenu"));
    ASSERT_NE(rarMenu, nullptr);
    EXPECT_EQ(rarMenu->title(), QStringLiteral("Rar"));
    EXPECT_TRUE(rarMenu->menuAction()->isEnabled());
    EXPECT_TRUE(rarLevel->isEnabled());
    EXPECT_TRUE(rarMenu->menuAction()->toolTip().contains(QStringLiteral("RAR"))) << rarMenu->menuAction()->toolTip().toStdString();
    EXPECT_TRUE(w.PopupMenu1->toolTipsVisible());
    rarLevel->trigger();
    ASSERT_TRUE(dirs.locate(QStringLiteral("Profile;Type"), QVariantList{qint64(1), QStringLiteral("0")}));
    EXPECT_EQ(dirs.fieldByName(QStringLiteral("Compression")).asInteger(), 25);
    EXPECT_EQ(node->data(0, Qt::UserRole + 2).toInt(), 25);
    // Back to 39, so that the next steps can show that choosing and removing a folder leave the
    // code alone.
    w.PopupMenu1->findChild<QAction *>(QStringLiteral("N93"))->trigger();

    // Stands in for the folder dialog. It returns the path without its closing slash, and the
    // window must add the slash before showing and storing it.
    TFscan::ChooseFolderHook = [&](const QString &prompt, const QString &) {
        EXPECT_EQ(prompt, GetLangText(160) + QStringLiteral(" :"));
        return roms.chopped(1);
    };
    w.SpeedButton2Click();
    EXPECT_EQ(node->text(0), roms);
    ASSERT_TRUE(dirs.locate(QStringLiteral("Profile;Type"), QVariantList{qint64(1), QStringLiteral("0")}));
    EXPECT_EQ(dirs.fieldByName(QStringLiteral("Path")).asString(), roms);
    EXPECT_EQ(dirs.fieldByName(QStringLiteral("Compression")).asInteger(), 39);

    // Removing keeps the code; "No compression" stores 0.
    w.SpeedButton6Click();
    ASSERT_TRUE(dirs.locate(QStringLiteral("Profile;Type"), QVariantList{qint64(1), QStringLiteral("0")}));
    EXPECT_EQ(dirs.fieldByName(QStringLiteral("Path")).asString(), QString());
    EXPECT_EQ(dirs.fieldByName(QStringLiteral("Compression")).asInteger(), 39);
    w.PopupMenu1->findChild<QAction *>(QStringLiteral("Folder1"))->trigger();
    ASSERT_TRUE(dirs.locate(QStringLiteral("Profile;Type"), QVariantList{qint64(1), QStringLiteral("0")}));
    EXPECT_EQ(dirs.fieldByName(QStringLiteral("Compression")).asInteger(), 0);
    EXPECT_EQ(node->data(0, Qt::UserRole + 2).toInt(), 0);

    // Backup: chosen, then back to the default (the profile's row goes).
    const QString backup = Folder(QStringLiteral("mybackup"));
    TFscan::ChooseFolderHook = [&](const QString &, const QString &) { return backup; };
    w.SpeedButton1Click();
    EXPECT_EQ(w.Edit2->text(), backup);
    ASSERT_TRUE(dirs.locate(QStringLiteral("Profile;Type"), QVariantList{qint64(1), QStringLiteral("B")}));
    EXPECT_EQ(dirs.fieldByName(QStringLiteral("Path")).asString(), backup);
    w.SpeedButton7Click();
    EXPECT_EQ(w.Edit2->text(), Defbackuppath);
    // The whole row goes, unlike the ROMs row above, which stays with an empty path because it
    // also holds the compression code.
    EXPECT_FALSE(dirs.locate(QStringLiteral("Profile;Type"), QVariantList{qint64(1), QStringLiteral("B")}));

    // Header file: a No keeps the previous choice, a Yes stores it; the same choice asks nothing.
    w.ComboBox1->addItem(QStringLiteral("nes.xml"));
    {
        ScriptedMessages script;
        script.PushAnswer(paNo);
        // Setting the index from code asks nothing; the handler is called by hand afterwards, as
        // if the user had chosen.
        w.ComboBox1->setCurrentIndex(1);
        w.ComboBox1Change(1);
        EXPECT_EQ(w.ComboBox1->currentIndex(), 0);
        script.PushAnswer(paYes);
        w.ComboBox1->setCurrentIndex(1);
        w.ComboBox1Change(1);
        EXPECT_EQ(ProfileField(1, QStringLiteral("Header")), QStringLiteral("nes.xml"));
        w.ComboBox1Change(1);
        // Three calls but two questions: the last call named the header file already stored.
        EXPECT_EQ(script.Shown().size(), 2);
    }

    // Options go to the profile when the window closes.
    w.CheckBox1->setChecked(true);
    w.CheckBox4->setChecked(true);
    w.SaveScanOptions();
    AbsTable &profiles = DataModule1->Tprofiles;
    ASSERT_TRUE(profiles.locate(QStringLiteral("ID"), qint64(1)));
    // The two boxes set above are stored as MD5 and T7Z, while SHA1, which was not touched, stays
    // off.
    EXPECT_TRUE(profiles.fieldByName(QStringLiteral("MD5")).asBoolean());
    EXPECT_FALSE(profiles.fieldByName(QStringLiteral("SHA1")).asBoolean());
    EXPECT_TRUE(profiles.fieldByName(QStringLiteral("T7Z")).asBoolean());
}

// RunTerminateAction is called three times: cancelled during the countdown, skipped because of a
// stop, and carried through. The request list is empty after the first two, so its single entry at
// the end belongs to the third.
TEST_F(ScanWindowTest, AfterRunCountdownIsCancelledByStopOrCallsThePowerService)
{
    TFscan w;
    w.PopupMenu3->findChild<QAction *>(QStringLiteral("Sleeponterminte1"))->trigger();
    EXPECT_EQ(w.AfterRunAction, 1);
    // One second is long enough for the timers at 150 and 300 ms to fire during the countdown, and
    // keeps the test short.
    TFscan::AfterRunCountdownSeconds = 1;
    ScanStopRequested = false;

    // Stop in the processing window cancels.
    QTimer::singleShot(150, [] {
        ASSERT_NE(Fprocessing, nullptr);
        Fprocessing->SpeedButton1->click();
    });
    // Does not return before the countdown is over or cancelled, which is why the click was queued
    // first.
    w.RunTerminateAction();
    EXPECT_TRUE(power->requests.isEmpty());

    // A stopped run skips the action at once.
    ScanStopRequested = true;
    w.RunTerminateAction();
    EXPECT_TRUE(power->requests.isEmpty());

    // Otherwise the countdown ends and the computer hibernates.
    ScanStopRequested = false;
    QString line;
    QTimer::singleShot(300, [&] {
        // Without this check a countdown that ended early would crash the test; like this the line
        // stays empty and the comparison fails.
        if (Fprocessing)
            line = Fprocessing->Panel2->text();
    });
    w.RunTerminateAction();
    EXPECT_EQ(line, GetLangText(632));
    EXPECT_EQ(power->requests, QStringList{QStringLiteral("hibernate")});
}

// Screenshots for a person to look at: only with PELAGOR_SCREENSHOT_DIR set, on a real display.
TEST_F(ScanWindowTest, Screenshots)
{
    const QString out = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    if (out.isEmpty() || QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "no screenshot folder or no display";
    SetRoot(1, QStringLiteral("0"), Folder(QStringLiteral("roms")), 19);
    SetRoot(1, QStringLiteral("1"), Folder(QStringLiteral("samples")), 35);
    SetRoot(1, QStringLiteral("2"), Folder(QStringLiteral("chds")), 0);
    SetProfileField(1, QStringLiteral("Hasroms"), QStringLiteral("1"));
    SetProfileField(1, QStringLiteral("Hassamples"), QStringLiteral("1"));
    SetProfileField(1, QStringLiteral("Haschds"), QStringLiteral("1"));
    auto shoot = [&](QWidget *window, const QString &name) {
        window->show();
        window->raise();
        window->activateWindow();
        // Twenty rounds of 50 ms give the desktop about a second to place and draw the window
        // before the picture is taken.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(50);
        }
        // Window 0 means the whole screen, so the picture includes the frame and whatever else is
        // visible there.
        QGuiApplication::primaryScreen()->grabWindow(0).save(out + QLatin1Char('/') + name);
        // Hidden again so that it does not cover the window of the next picture.
        window->hide();
    };
    TFscan w;
    w.LoadProfile(QStringLiteral("1"));
    w.SelectFirstDirectory();
    w.Fask->SetRowColumn(1, 1);
    w.UpdateDecisionGlyph();
    shoot(&w, QStringLiteral("scan.png"));
    RebuildMode = true;
    shoot(w.Fask, QStringLiteral("decisions.png"));
    TFdirmaker maker;
    shoot(&maker, QStringLiteral("dirmaker.png"));
}

} // namespace
