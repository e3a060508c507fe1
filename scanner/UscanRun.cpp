// The scan window's run: the start checks, the worker's events, the batch step and the action
// after a run.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "app/CommandRunner.h"
#include "app/ControlHelpers.h"
#include "app/Guarded.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/PathHelpers.h"
#include "platform/FileMoves.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/UData.h"
#include "app/Ulog.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/Uprocessing.h"
#include "app/WorkFolders.h"
#include "library/MainDatabase.h"
#include "library/ProfileListPage.h"
#include "platform/SystemServices.h"
#include "platform/WorkerThread.h"
#include "scanner/ScanFolderChecks.h"
#include "scanner/Uask.h"
#include "scanner/Uscan.h"

namespace {

// Drives one scan or rebuild run from its window. BitBtn1Click clears the shared paths, lets
// StartChecks fill them and starts the worker, whose events then prepare the run, do its work
// through hooks, show its progress and tidy up. In a batch (batchMark is 1) the end of a run
// starts Timer1, whose handler loads the next profile and calls BitBtn1Click again; otherwise the
// controls are unlocked and the chosen action follows. Window and worker share the Scan values and
// StopAnswer, so these are set before the start or in the start event.
QString WithSlash(const QString &path)
{
    if (path.isEmpty())
        return path;
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

bool IsFolder(const QString &path)
{
    return FolderExistsW(path); // by the bytes of its name
}

// Returns the shared value itself, so set() on the result changes what the run reads. Any type
// other than samples and CHDs means the ROMs root.
TSharedText &RootPath(int type)
{
    switch (type) {
    case rtSamples:
        return ScanSamplesPath;
    case rtChds:
        return ScanChdsPath;
    default:
        return ScanRomsPath;
    }
}

void ClearRunPaths()
{
    // StartChecks sets a root only when a directory is stored for it, so a path left from an
    // earlier run would be taken for this profile's.
    ScanRomsPath.clear();
    ScanSamplesPath.clear();
    ScanChdsPath.clear();
    ScanBackupPath.clear();
}

void AddLogLine(int kind, int icon, const QString &message, const QString &detail)
{
    AddLogEntry(kind, icon, message, detail);
}

QString NowText()
{
    return UserDateTimeText(QDateTime::currentDateTime());
}

} // namespace

bool TFscan::Running() const
{
    return BMDThread1 && BMDThread1->running();
}

void TFscan::SetRunningState(bool running)
{
    const bool idle = !running;
    // The loop also enables the three folder buttons that need a selected node; the closing
    // UpdateFolderButtons call corrects that and must stay after it.
    for (QWidget *w : std::initializer_list<QWidget *>{Panel1, CheckBox1, CheckBox2, CheckBox3, CheckBox4, SpeedButton1,
                                                       SpeedButton7, SpeedButton2, SpeedButton6, SpeedButton4,
                                                       SpeedButton5, ComboBox1, BitBtn1, BitBtn3})
        w->setEnabled(idle);
    BitBtn2->setEnabled(running);
    if (running)
        BitBtn2->setFocus();
    UpdateFolderButtons();
}

void TFscan::UpdateFolderButtons()
{
    // The start button's enabled state serves as the idle flag here, so it has to be set before
    // this is called.
    const bool canAct = BitBtn1->isEnabled() && SelectedNode() != nullptr;
    for (QToolButton *button : {SpeedButton2, SpeedButton6, SpeedButton4})
        button->setEnabled(canAct);
}

void TFscan::SelectFirstDirectory()
{
    if (TreeView1->topLevelItemCount() > 0)
        TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
}

// ---- Start ----

void TFscan::BitBtn1Click()
{
    QuestionText.clear();
    ClearRunPaths();
    // Both flags start as true and are only ever lowered: this one below for a rebuild without a
    // scan, AllRootsPlain in StartChecks.
    ScanAfterRebuild = true;
    AllRootsPlain = true;

    AbsTable &profiles = DataModule1->Tprofiles;
    if (!profiles.active())
        profiles.open();
    const qint64 id = ScanProfileId.get().toLongLong();
    // An unknown profile or one without sets is refused before any path is looked up.
    if (!profiles.locate(QStringLiteral("ID"), id) || profiles.fieldByName(QStringLiteral("Totalsets")).asLargeInt() == 0) {
        ShowErrorMessage(GetLangText(328));
        SetRunningState(false);
        return;
    }
    if (!StartChecks()) {
        ShowErrorMessage(QuestionText.get().join(QStringLiteral("\n\r")));
        QuestionText.clear();
        if (Flog && Flog->SpeedButton2)
            Flog->SpeedButton2->setEnabled(true);
        ClearRunPaths();
        SetRunningState(false);
        return;
    }
    // Reset only after the checks pass. In a batch, Timer1Timer has already read the previous
    // run's stop request by now.
    ScanStopRequested = false;
    // The run's closing entry names the batch step it belongs to.
    ScanBatchCaption.set(batchMark == 1 ? Panel4->text() : QString());
    if (RebuildMode && Fask->ComboBox1->currentIndex() == 1)
        ScanAfterRebuild = false;
    // Registered before the start, so the worker finds the window from its first step; the
    // terminate event takes it back.
    SetRunWindowBridge(this);
    BMDThread1->start();
}

// Collects the refusals in QuestionText instead of stopping at the first, so that the user sees
// them together. True means that none was added and the run may start.
bool TFscan::StartChecks()
{
    ForceMd5 = CheckBox1->isChecked();
    ForceSha1 = CheckBox2->isChecked();
    TorrentZipAfterRun = CheckBox3->isChecked();
    Torrent7zAfterRun = CheckBox4->isChecked();
    const int defaults[3] = {Defromscomp, Defsamplescomp, Defchdscomp};
    for (int t = 0; t < 3; ++t) {
        // The tens digit is the kind and the units digit the level: 27 gives kind 2, level 7. A 5
        // becomes "05", so kind 0, and its level is dropped to 0.
        const QString digits = PadZeros(QString::number(defaults[t]), 2);
        int kind = digits.left(1).toInt();
        int level = digits.mid(1, 1).toInt();
        if (kind == 0)
            level = 0;
        RootCompression[t].kind = kind;
        RootCompression[t].level = level;
    }

    AbsTable &dirs = DataModule1->TDirectories;
    if (!dirs.active())
        dirs.open();
    const qint64 id = ScanProfileId.get().toLongLong();
    QStringList containerPaths = {QString(), QString(), QString()};
    QList<int> containerCodes = {0, 0, 0};
    for (int i = 0; i < TreeView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem *node = TreeView1->topLevelItem(i);
        const int type = node->data(0, Qt::UserRole).toInt();
        const int code = node->data(0, Qt::UserRole + 1).toInt();
        // Tested before the directory lookup, so a root without a stored directory also counts
        // here.
        if (code >= 10)
            AllRootsPlain = false;
        // Such a root keeps the default compression and an empty path.
        if (!dirs.locate(QStringLiteral("Profile;Type"), QVariantList{id, QString::number(type)}))
            continue;
        const QString path = dirs.fieldByName(QStringLiteral("Path")).asString();
        RootPath(type).set(path);
        RootCompression[type].kind = CompressionKindOf(code);
        // Only codes from 10 up carry a level, in their last digit: 24 sets level 4, while 3
        // leaves the default's level in place.
        if (code >= 10)
            RootCompression[type].level = code % 10;
        // The node's label in brackets stands in for an empty path in this list only; the shared
        // path stays empty.
        containerPaths[type] = path.isEmpty() ? QStringLiteral("(%1)").arg(node->text(0)) : path;
        containerCodes[type] = code;
    }
    // Samples and CHDs without a folder of their own share the ROMs folder. This has to follow the
    // loop, which may meet the roots in any order, and come before the folder checks.
    if (ScanSamplesPath.isEmpty())
        ScanSamplesPath.set(ScanRomsPath.get());
    if (ScanChdsPath.isEmpty())
        ScanChdsPath.set(ScanRomsPath.get());
    ScanBackupPath.set(WithSlash(Edit2->text()));

    for (int i = 0; i < TreeView1->topLevelItemCount(); ++i) {
        const int type = TreeView1->topLevelItem(i)->data(0, Qt::UserRole).toInt();
        // The message number follows the root type: type 0 gives text 157, type 2 gives 159.
        if (!IsFolder(RootPath(type).get()))
            QuestionText.append(GetLangText(157 + type));
    }
    const QString backup = ScanBackupPath.get();
    // Created first and tested afterwards, so a backup folder that could not be made is reported
    // by the next check.
    if (!backup.isEmpty())
        MakeFolderPath(backup);
    if (!IsFolder(backup))
        QuestionText.append(GetLangText(168));

    // A root whose archives cannot even be read here is refused; rar roots are scanned, and a
    // file whose ROMs cannot be written back into them stays where it is.
    for (const QString &line : UnwritableContainerRoots(containerPaths, containerCodes, !Extract7zTool().isEmpty()))
        QuestionText.append(line);

    // Overlaps are looked for only when nothing has been refused so far, so the comparison works
    // on roots that exist.
    if (QuestionText.isEmpty()) {
        TScanFolders folders;
        folders.roms = ScanRomsPath.get();
        folders.samples = ScanSamplesPath.get();
        folders.chds = ScanChdsPath.get();
        folders.backup = backup;
        if (RebuildMode)
            folders.rebuildSources = RebuildSources.get();
        folders.extractFolder = ExtractFolder();
        folders.programFolder = ProgramFolder();
        folders.workFolder = WorkFolder();
        folders.cacheFolder = CacheFolder();
        folders.mainDatabaseFile = DataModule1->DBDatabase.databaseFileName();
        for (const QString &line : ScanFolderOverlaps(folders))
            QuestionText.append(line);
        if (RebuildMode)
            for (const QString &line : DroppedFileRefusals(RebuildDroppedFiles.get(), folders))
                QuestionText.append(line);
    }
    return QuestionText.isEmpty();
}

// ---- Buttons ----

void TFscan::BitBtn2Click()
{
    // Only a request: the button stays off until the run ends or, in BMDThread1Update, a question
    // is answered with 0.
    ScanStopRequested = true;
    BitBtn2->setText(GetLangText(339));
    BitBtn2->setEnabled(false);
}

void TFscan::BitBtn3Click()
{
    ScanStopRequested = true;
    // In a batch the timer's handler decides: it asks before closing while profiles remain.
    if (batchMark == 1) {
        Timer1->start();
        return;
    }
    close();
}

// ---- The worker's events ----

void TFscan::BMDThread1Start()
{
    WorkerRunning = 1;
    TFmain::ResetProgressLabel(Label8);
    TFmain::ResetProgressLabel(Label9);
    if (batchMark != 1 && Fmain)
        Fmain->SetBusy(true);
    DupePhase = false;
    RebuildPassDone = false;
    RunStarted = true;
    // Stays off until the terminate event, so the window outlives its worker.
    SetCloseAllowed(this, false);
    if (Flog && Flog->SpeedButton2)
        Flog->SpeedButton2->setEnabled(false);

    const QString batch = Panel4->text();
    const QString description = Edit1->text();
    if (RebuildMode) {
        AddLogLine(lekHeader, -1, GetLangText(194) + QStringLiteral(" - ") + NowText() + QLatin1Char(' ') + batch,
                   description);
        if (!ScanAfterRebuild)
            AddLogLine(lekWarning, 6, GetLangText(554), QString());
    } else {
        AddLogLine(lekHeader, -1, GetLangText(175) + QStringLiteral(" - ") + NowText() + QLatin1Char(' ') + batch,
                   description);
    }
    // One warning is enough, however many roots are on such a drive.
    for (const QString &root : {ScanRomsPath.get(), ScanSamplesPath.get(), ScanChdsPath.get()})
        if (IsFolder(root) && !IsNtfsOrExfatDrive(root)) {
            AddLogLine(lekWarning, 10, GetLangText(503), QString());
            break;
        }
    for (int t = 0; t < 3; ++t) {
        TSharedText &root = RootPath(t);
        // Rewritten in place as absolute paths ending in a slash; an empty root stays empty.
        if (!root.isEmpty())
            root.set(WithSlash(AbsolutePath(root.get())));
    }

    BitBtn3->setEnabled(false);
    SetRunningState(true);
    ScanCurrentFile.clear();
    ScanOverallPosition = 0;
    // 255 means no answer yet; the update event looks for 1, a confirmed stop.
    StopAnswer = 255;
    for (int row = 0; row < TFask::RowCount; ++row)
        DecisionAnswers[TFask::RowKinds[size_t(row)]] = std::uint8_t(Fask->RowRunAnswer(row));
    // Without CHDs their check is always answered no. A profile with CHDs but no ROMs gets yes
    // instead, whatever the row says, and is then treated as having ROMs. With neither, the no
    // stands.
    if (!ProfileHasChds)
        DecisionAnswers[dkCheckChd] = daNoToAll;
    if (!ProfileHasRoms) {
        ProfileHasRoms = true;
        if (ProfileHasChds)
            DecisionAnswers[dkCheckChd] = daYesToAll;
    }
    QuestionText.clear();
    DataModule1->DBHeaders.close();
    // Called last, so the hook finds paths, counters and answers ready.
    if (ScanRunHooks.Start)
        ScanRunHooks.Start();
}

void TFscan::BMDThread1Execute()
{
    if (ScanRunHooks.Execute)
        ScanRunHooks.Execute();
}

void TFscan::ShowPercent(QLabel *label, int position, int maximum)
{
    // A total of 0 shows 0 percent instead of dividing by it; 50 of 200 gives 25. Working in
    // double keeps the product from overflowing an int.
    const double percent = maximum == 0 ? 0.0 : double(position) * 100.0 / double(maximum);
    label->setText(UserPercentText(percent));
}

void TFscan::BMDThread1Update()
{
    // Held off until the end of this handler, which may stop at a question on the way.
    BMDThread1->setUpdateEnabled(false);
    QString name = ScanCurrentFile.get();
    // Keeps what follows the last slash or colon: "/roms/a.zip:b.bin" shows "b.bin". With neither,
    // cut is -1 and the whole name stays.
    const int cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char(':')));
    name = name.mid(cut + 1);
    Panel2->setText(name);
    // Read once into locals, so the bar and the percentage show the same numbers even if the
    // worker moves on.
    const int fileMax = ScanFileMax;
    const int filePosition = ScanFilePosition;
    // A maximum of 0 would turn the Qt bar into a busy indicator, and a value outside the range
    // would be ignored, hence the lower bound of 1 and the clamp.
    ProgressBar1->setMaximum(std::max(fileMax, 1));
    ProgressBar1->setValue(std::clamp(filePosition, 0, std::max(fileMax, 1)));
    ShowPercent(Label8, filePosition, fileMax);
    const int overallMax = ScanOverallMax;
    const int overallPosition = ScanOverallPosition;
    ProgressBar2->setMaximum(std::max(overallMax, 1));
    ProgressBar2->setValue(std::clamp(overallPosition, 0, std::max(overallMax, 1)));
    ShowPercent(Label9, overallPosition, overallMax);
    int answer = 0;
    // An answer of 0 lets the run continue, so Stop becomes usable again.
    if (ServePendingQuestion(&answer) && answer == 0 && BMDThread1->running()) {
        BitBtn2->setEnabled(true);
        BitBtn2->setText(GetLangText(143));
    }
    // A confirmed stop still ends the writes under way: the button says so until the run ends.
    if (StopAnswer == 1 && BMDThread1->running()) {
        BitBtn2->setEnabled(false);
        BitBtn2->setText(GetLangText(txStopping));
    }
    BMDThread1->setUpdateEnabled(true);
}

void TFscan::BMDThread1Terminate()
{
    // Runs before ClearRunPaths, so the hook can still read the run's folders.
    if (ScanRunHooks.Terminate)
        ScanRunHooks.Terminate();
    // A question still open is released with 0, so nothing keeps waiting for it.
    ReleasePendingQuestion(0);
    ScanFilePosition = 0;
    Label8->setText(UserPercentText(0.0));
    Label9->setText(UserPercentText(0.0));
    ClearRunPaths();
    WorkerRunning = 0;
    if (!KeepRebuildSources) {
        RebuildSources.clear();
        RebuildDroppedFiles.clear();
    }
    if (batchMark != 1)
        if (TProfileListPage *page = ProfileListPage())
            page->RefreshProfileList(false);
    // Refreshes the scanned profile, then the one now current, which may be another.
    CallHook(MainHooks.RefreshProfileTab, true, true, ScanProfileId.get(), false, false);
    CallHook(MainHooks.RefreshProfileTab, false, false, CallHook(MainHooks.GetCurrentProfileId), false, false);
    if (Flog && Flog->SpeedButton2)
        Flog->SpeedButton2->setEnabled(true);
    DataModule1->DBHeaders.close();
    BitBtn2->setText(GetLangText(143));
    SetCloseAllowed(this, true);
    Label5->setText(GetLangText(61) + QStringLiteral(" : ") + GetLangText(147));
    Panel1->setEnabled(true);
    // Only this window's own registration is removed.
    if (RunWindowBridge() == this)
        SetRunWindowBridge(nullptr);
    if (batchMark == 1) {
        // The worker counts as running until this event returns: the next Start waits for the
        // batch timer.
        Timer1->start();
    } else {
        if (Fmain)
            Fmain->SetBusy(false);
        SetRunningState(false);
        RunTerminateAction();
    }
    DupePhase = false;
}

// ---- The bridge ----

void TFscan::Synchronize(const std::function<void()> &fn)
{
    BMDThread1->synchronize(fn);
}

void TFscan::ApplyActionStatus()
{
    // The call carries no text, so ScanStatusText must be set before it.
    Label5->setText(ScanStatusText.get());
}

void TFscan::DisableStopButton()
{
    BitBtn2->setEnabled(false);
}

// ---- Batch ----

void TFscan::Timer1Timer()
{
    // Makes the timer fire once per start; otherwise it could fire again while a question is open
    // or the next run is going.
    Timer1->stop();
    const QStringList ids = BatchProfileIds.get();
    auto closeWindow = [this] {
        if (FormCloseQuery()) {
            FormClose();
            QDialog::done(QDialog::Accepted);
        }
    };
    // BatchPosition counts the profiles already started: with three ids it is 3 after the last
    // run, and the action after the run comes before closing.
    if (BatchPosition >= ids.size()) {
        RunTerminateAction();
        closeWindow();
        return;
    }
    // Any answer but yes goes on with the next profile, and BitBtn1Click then clears the request.
    if (ScanStopRequested && AskQuestion(GetLangText(167)) == paYes) {
        closeWindow();
        return;
    }
    // The first run uses the profile already in the window. Later ones close the old profile's
    // tables before loading; position 1 of 5 is shown as "2 / 5".
    if (BatchPosition > 0) {
        DataModule1->Tscansets.close();
        DataModule1->Tscanroms.close();
        DataModule1->Tinvertedcrc.close();
        DataModule1->DBHeaders.close();
        LoadProfile(ids[BatchPosition]);
        SelectFirstDirectory();
        Panel4->setText(GetLangText(166) + QStringLiteral(" %1 / %2").arg(BatchPosition + 1).arg(ids.size()));
    }
    // Raised before the start, so the timer after this run finds the next profile.
    ++BatchPosition;
    BitBtn1Click();
}

// ---- After the run ----

bool TFscan::ConfirmAfterRunAction(int action)
{
    // Stays null when the main window shows the progress; only a window made here is finished and
    // deleted at the end.
    TFprocessing *own = nullptr;
    if (Fmain) {
        Fmain->ShowProcessing(true);
    } else {
        own = new TFprocessing(nullptr);
        Fprocessing = own;
        own->SetCancellable(true);
        own->show();
    }
    SetProcessingLine(1, GetLangText(action == 1 ? 632 : 633));
    SetProcessingLine(2, QString());
    // The wait ends by the countdown (go ahead) or by the window's Stop (cancel).
    QElapsedTimer clock;
    clock.start();
    const qint64 total = qint64(AfterRunCountdownSeconds) * 1000;
    bool confirmed = false;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(50);
    // No remaining time equals -1, so the first tick always writes the number.
    qint64 shown = -1;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        // Tested before the countdown, so a Stop pressed in the last moment still cancels.
        if (ProcessingStopRequested()) {
            loop.quit();
            return;
        }
        const qint64 left = total - clock.elapsed();
        if (left <= 0) {
            confirmed = true;
            loop.quit();
            return;
        }
        // Rounds up to whole seconds: 4001 ms shows 5, 4000 shows 4 and the last millisecond shows
        // 1.
        const qint64 seconds = (left + 999) / 1000;
        if (seconds != shown) {
            shown = seconds;
            SetProcessingLine(2, QString::number(seconds));
        }
    });
    tick.start();
    // Keeps the windows responsive while waiting; the tick handler uses this method's locals,
    // which live until the loop has ended.
    loop.exec();
    tick.stop();
    if (Fmain) {
        Fmain->HideProcessing();
    } else {
        own->Finish();
        Fprocessing = nullptr;
        delete own;
    }
    return confirmed;
}

void TFscan::RunTerminateAction()
{
    // A stopped run never leads to hibernation or shutdown.
    if (ScanStopRequested || AfterRunAction == 0)
        return;
    // Copied because events are handled during the countdown, and the setting could change
    // meanwhile.
    const int action = AfterRunAction;
    // Blocks input to this window while the countdown's event loop runs.
    setEnabled(false);
    const bool confirmed = ConfirmAfterRunAction(action);
    setEnabled(true);
    if (!confirmed)
        return;
    if (action == 1) {
        HibernateComputer();
        return;
    }
    if (action == 2) {
        Guarded([] { CallHook(MainHooks.CloseCommunityWindow); });
        if (Fmain && Fmain->TrayIconVisible())
            Fmain->RestoreApplication();
        // Settings are saved before the shutdown is requested, since the session may end at any
        // moment after that.
        Guarded([] {
            if (Fmain)
                Fmain->SaveSettings();
        });
        // The program quits only when the request succeeded; otherwise it stays open.
        if (ExitWindowsWithPrivilege())
            QCoreApplication::exit(0);
    }
}
