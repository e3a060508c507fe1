/*
 * Runs the offline list update of one profile on a worker thread and shows its progress in a
 * dialog. The window and the worker share the TOfflineListRun object: ThreadStart copies the
 * options into it, RunOfflineListUpdate works from it and reports through callbacks, ThreadUpdate
 * displays its counters and ThreadTerminate puts the controls back. SetProfile has to come before
 * a run, which is started by the button or, in automatic mode, by a timer once the window is
 * shown. While a run lasts, the window refuses to close.
 */
#include "online/Uofflineupdate.h"

#include <QtNumeric>
#include <algorithm>
#include <climits>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/EventPump.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/PathHelpers.h"
#include "app/TextHelpers.h"
#include "app/UData.h"
#include "app/Ulog.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/WindowServices.h"
#include "library/DatImportFrontEnd.h"
#include "library/ImportAnswers.h"
#include "library/MainDatabase.h"
#include "online/Uupdater.h"
#include "scanner/Uscan.h"
#include "views/ScannerPage.h"
#include "views/SetImages.h"
#include "platform/WorkerThread.h"
#include "platform/db/AbsQuery.h"

TFofflineupdate *Fofflineupdate = nullptr;

namespace {

QString PercentText(qint64 position, qint64 maximum)
{
    // A maximum of 0 means that no size is known yet, so NaN is passed on instead of dividing by
    // zero. A position of 50 out of 200 gives 25.
    const double percent = maximum > 0 ? double(position) * 100.0 / double(maximum) : qQNaN();
    return UserPercentText(percent);
}

// Fits 64-bit byte counts into the int range of a progress bar: 3000000000 becomes 2147483647 and
// a negative count becomes 0.
int Clamp(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, INT_MAX));
}

} // namespace

void CloseLogWindowQuietly()
{
    if (Flog)
        Flog->close();
}

TFofflineupdate::TFofflineupdate(QWidget *owner) : QDialog(owner), run(std::make_unique<TOfflineListRun>())
{
    setObjectName(QStringLiteral("Fofflineupdate"));
    BuildControls();
    TFmain::PrepareForm(this);
    BMDThread1 = new WorkerThread(QStringLiteral("BMDThread1"), this);
    BMDThread1->setRefreshInterval(50);
    BMDThread1->onStart = [this] { ThreadStart(); };
    BMDThread1->onExecute = [this] { ThreadExecute(); };
    BMDThread1->onUpdate = [this] { ThreadUpdate(); };
    BMDThread1->onTerminate = [this] { ThreadTerminate(); };
    BMDThread1->setUpdateEnabled(true);
    // The global pointer and the active flag let other code find this window; the destructor takes
    // both back.
    Fofflineupdate = this;
    OfflineUpdaterActive = true;
}

TFofflineupdate::~TFofflineupdate()
{
    if (BMDThread1) {
        // The worker's callbacks use this window and run, so the thread is asked to stop and
        // waited for before either goes away.
        run->stop = true;
        BMDThread1->waitUntilDone();
    }
    OfflineUpdaterActive = false;
    OfflineUpdaterProfileId = 0;
    // The check leaves the pointer alone if it has since been set to another window.
    if (Fofflineupdate == this)
        Fofflineupdate = nullptr;
}

void TFofflineupdate::BuildControls()
{
    auto *layout = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    layout->addWidget(Label1);

    auto *body = new QHBoxLayout;
    auto *grid = new QGridLayout;
    auto label = [this](const char *name) {
        auto *l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    Label7 = label("Label7");
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setReadOnly(true);
    grid->addWidget(Label7, 0, 0);
    grid->addWidget(Edit2, 0, 1, 1, 2);
    Label11 = label("Label11");
    grid->addWidget(Label11, 1, 0);
    // Besides being an option, the enabled state of this box tells Running whether a run is under
    // way.
    CheckBox1 = new QCheckBox(this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setChecked(true);
    CheckBox2 = new QCheckBox(this);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    CheckBox2->setChecked(true);
    grid->addWidget(CheckBox1, 1, 1, 1, 2);
    grid->addWidget(CheckBox2, 2, 1, 1, 2);
    Label2 = label("Label2");
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setReadOnly(true);
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("..."));
    grid->addWidget(Label2, 3, 0);
    grid->addWidget(Edit1, 3, 1);
    grid->addWidget(SpeedButton1, 3, 2);
    Label6 = label("Label6");
    Panel2 = label("Panel2");
    Panel2->setFrameShape(QFrame::Panel);
    Panel2->setFrameShadow(QFrame::Sunken);
    grid->addWidget(Label6, 4, 0);
    grid->addWidget(Panel2, 4, 1, 1, 2);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    TntLabel1 = label("TntLabel1");
    grid->addWidget(ProgressBar1, 5, 1);
    grid->addWidget(TntLabel1, 5, 2);
    Label3 = label("Label3");
    ProgressBar2 = new QProgressBar(this);
    ProgressBar2->setObjectName(QStringLiteral("ProgressBar2"));
    ProgressBar2->setTextVisible(false);
    TntLabel2 = label("TntLabel2");
    grid->addWidget(Label3, 6, 0);
    grid->addWidget(ProgressBar2, 6, 1);
    grid->addWidget(TntLabel2, 6, 2);
    Label4 = label("Label4");
    grid->addWidget(Label4, 7, 0, 1, 3);
    body->addLayout(grid, 1);

    auto *previewColumn = new QVBoxLayout;
    CheckBox3 = new QCheckBox(this);
    CheckBox3->setObjectName(QStringLiteral("CheckBox3"));
    CheckBox3->setChecked(true);
    Image321 = new QLabel(this);
    Image321->setObjectName(QStringLiteral("Image321"));
    Image321->setFixedSize(200, 150);
    Image321->setAlignment(Qt::AlignCenter);
    Image321->setFrameShape(QFrame::StyledPanel);
    previewColumn->addWidget(CheckBox3);
    previewColumn->addWidget(Image321);
    previewColumn->addStretch(1);
    body->addLayout(previewColumn);
    layout->addLayout(body);

    auto *buttons = new QHBoxLayout;
    SpeedButton3 = new QToolButton(this);
    SpeedButton3->setObjectName(QStringLiteral("SpeedButton3"));
    SpeedButton3->setCheckable(true);
    buttons->addWidget(SpeedButton3);
    buttons->addStretch(1);
    BitBtn1 = new QPushButton(this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2 = new QPushButton(this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    // Stop has nothing to act on until ThreadStart enables it.
    BitBtn2->setEnabled(false);
    BitBtn3 = new QPushButton(this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn3);
    layout->addLayout(buttons);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // The short single shot lets showEvent return and the event loop take over before an automatic
    // run begins.
    Timer1->setInterval(10);
    Timer1->setSingleShot(true);

    // The signal clicked reports user actions but not setChecked, so setting the boxes from code
    // does not re-evaluate the start button.
    connect(CheckBox1, &QCheckBox::clicked, this, &TFofflineupdate::CheckBoxClick);
    connect(CheckBox2, &QCheckBox::clicked, this, &TFofflineupdate::CheckBoxClick);
    connect(SpeedButton1, &QToolButton::clicked, this, &TFofflineupdate::SpeedButton1Click);
    connect(SpeedButton3, &QToolButton::clicked, this, [](bool down) { ShowRunLogWindow(down); });
    connect(BitBtn1, &QPushButton::clicked, this, &TFofflineupdate::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TFofflineupdate::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &QDialog::close);
    // An automatic run takes the same path as the button, including the folder check.
    connect(Timer1, &QTimer::timeout, this, &TFofflineupdate::BitBtn1Click);
    resize(640, 330);
}

void TFofflineupdate::ApplyTexts()
{
    setWindowTitle(GetLangText(240));
    Label1->setText(GetLangText(242));
    Label7->setText(GetLangText(138));
    Label11->setText(GetLangText(137));
    CheckBox1->setText(GetLangText(248));
    CheckBox2->setText(GetLangText(249));
    Label2->setText(GetLangText(239) + QStringLiteral(" :"));
    SpeedButton1->setToolTip(GetLangText(163));
    Label6->setText(GetLangText(140));
    Label3->setText(GetLangText(141));
    CheckBox3->setText(GetLangText(243));
    SpeedButton3->setText(GetLangText(177));
    BitBtn1->setText(GetLangText(142));
    BitBtn2->setText(GetLangText(143));
    BitBtn3->setText(GetLangText(217));
    SetAction(GetLangText(147));
}

void TFofflineupdate::SetProfile(const QString &id)
{
    // The profile ID is kept in two forms: the text is compared with the IDs of the open tabs, and
    // the number is bound in the SQL statements.
    profileId = PadZeros(id, 4);
    OfflineUpdaterProfileId = profileId.toLongLong();
    run->profileId = OfflineUpdaterProfileId;
    // The IDs are already set at this point; without a connection just the description and folder
    // fields stay unfilled.
    if (!DataModule1 || !DataModule1->DBDatabase.connected())
        return;
    AbsDatabase &db = DataModule1->DBDatabase;
    try {
        Edit2->setText(db.queryValue(QStringLiteral("SELECT Description FROM Profiles WHERE ID = :id"),
                                     {{QStringLiteral("id"), run->profileId}})
                           .toString());
        const QVariant folder =
            db.queryValue(QStringLiteral("SELECT Path FROM Directories WHERE Profile = :id AND Type = 'I'"),
                          {{QStringLiteral("id"), run->profileId}});
        // An invalid value means that the profile has no row for an images folder, and Edit1 then
        // keeps what it has.
        if (folder.isValid())
            Edit1->setText(folder.toString());
    } catch (const std::exception &) {
    }
}

void TFofflineupdate::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
    ApplyTexts();
    // The log comes back as the last window that owned it left it.
    const bool showLog = Flog && Flog->Tag() == 1;
    if (showLog)
        ShowRunLogWindow(true);
    // Setting the button from code does not emit clicked, so the log window is not switched a
    // second time.
    SpeedButton3->setChecked(showLog);
    QPixmap placeholder(Image321->size());
    placeholder.fill(Qt::white);
    {
        // The inner block ends the painter before the pixmap is handed to the label; a pixmap
        // should not be copied while it is still being painted on.
        QPainter painter(&placeholder);
        painter.setPen(Qt::gray);
        painter.drawText(placeholder.rect(), Qt::AlignCenter, GetLangText(252));
    }
    Image321->setPixmap(placeholder);
    // Timer1Tag is read here, so it must be set before the window is shown.
    if (Timer1Tag == 1)
        Timer1->start();
}

// Derives the state from CheckBox1, which ThreadStart disables and ThreadTerminate enables.
// Disabling that box for another reason would block closing, because closeEvent and done both ask
// here.
bool TFofflineupdate::Running() const
{
    return !CheckBox1->isEnabled();
}

void TFofflineupdate::closeEvent(QCloseEvent *event)
{
    if (Running()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape is handled here so that it acts like the close button, which is disabled during a run.
// The key is consumed in either case and does not reach QDialog's own handling.
void TFofflineupdate::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        if (BitBtn3->isEnabled())
            close();
        return;
    }
    QDialog::keyPressEvent(event);
}

// QDialog::closeEvent ends up here through reject, so the clean-up is placed here and covers
// closing by the title bar, by the button and by Escape.
void TFofflineupdate::done(int result)
{
    if (Running())
        return;
    HideRunLogWindow();
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
    QDialog::done(result);
}

void TFofflineupdate::CheckBoxClick()
{
    // With neither updates nor images chosen a run would have nothing to do.
    BitBtn1->setEnabled(CheckBox1->isChecked() || CheckBox2->isChecked());
}

void TFofflineupdate::SpeedButton1Click()
{
    const QString caption = GetLangText(239) + QStringLiteral(" :");
    // An installed hook takes the place of the system's folder dialog.
    QString chosen = ChooseImagesFolderHook ? ChooseImagesFolderHook(caption, Edit1->text())
                                            : QFileDialog::getExistingDirectory(this, caption, Edit1->text());
    // An empty result means that the choice was cancelled, and the stored folder stays as it is.
    if (chosen.isEmpty() || !DataModule1 || !DataModule1->DBDatabase.connected())
        return;
    chosen = IncludeTrailingSlash(chosen); // as the profile tab stores it
    AbsDatabase &db = DataModule1->DBDatabase;
    const QVariantMap values{{QStringLiteral("id"), run->profileId}, {QStringLiteral("p"), chosen}};
    try {
        // Looks for an existing row first, so that choosing a folder again updates the profile's
        // row instead of adding another.
        if (db.queryValue(QStringLiteral("SELECT Profile FROM Directories WHERE Profile = :id AND Type = 'I'"), values)
                .isValid())
            db.execSql(QStringLiteral("UPDATE Directories SET Path = :p WHERE Profile = :id AND Type = 'I'"), values);
        else
            db.execSql(QStringLiteral("INSERT INTO Directories (Path, Profile, Type, Compression) VALUES (:p, :id, 'I', 0)"),
                       values);
        // Set after the database has accepted the folder; on an error the field goes on showing
        // the previous one.
        Edit1->setText(chosen);
    } catch (const std::exception &error) {
        ShowErrorMessage(QString::fromUtf8(error.what()));
        return;
    }
    // The open tab of this profile shows its pictures from the new folder at once.
    TScannerPage *page = ScannerPage();
    TSetImages *images = SetImages();
    // The scanner page is changed just when this profile is the current one there and its folder
    // really differs, which avoids a needless reload of pictures.
    if (page && images && page->GetCurrentProfileId() == profileId && images->Edit3->text() != chosen) {
        images->Edit3->setText(chosen);
        CurrentImagesFolder = chosen;
        images->ShowSetImages();
    }
}

// Entry point for both the button and Timer1. It checks the folder and starts the worker; the
// options themselves are collected in ThreadStart.
void TFofflineupdate::BitBtn1Click()
{
    Timer1->stop();
    // The folder matters just for images, so a run that checks updates alone starts without one.
    if (CheckBox2->isChecked() && (Edit1->text().isEmpty() || !QFileInfo(Edit1->text()).isDir())) {
        ShowErrorMessage(GetLangText(251));
        // An automatic run has to close the window itself here, as ThreadTerminate, which normally
        // does it, is not reached without a started thread.
        if (Timer1Tag == 1)
            close();
        return;
    }
    BMDThread1->start();
}

// Merely requests the stop. The button stays disabled with its changed text until ThreadTerminate
// restores it, so a second click is not possible in between.
void TFofflineupdate::BitBtn2Click()
{
    BitBtn2->setText(GetLangText(339));
    BitBtn2->setEnabled(false);
    run->stop = true;
}

void TFofflineupdate::SetAction(const QString &text)
{
    Label4->setText(GetLangText(61) + QStringLiteral(" : ") + text);
}

// Prepares window and run object for a new run. The options are copied from the controls into run,
// so the worker does not have to read widgets and a later change to CheckBox3, which stays
// enabled, does not alter run->preview.
void TFofflineupdate::ThreadStart()
{
    // Counterpart of the decrement in ThreadTerminate, as SetBusy(true) is of SetBusy(false)
    // there.
    ++WorkerRunning;
    if (Fmain)
        Fmain->SetBusy(true);
    run->setCurrentImageName(QString());
    Panel2->clear();
    TntLabel1->setText(PercentText(0, 0));
    TntLabel2->setText(PercentText(0, 0));
    if (Flog && Flog->SpeedButton2)
        Flog->SpeedButton2->setEnabled(false);
    // From here on Running returns true, because CheckBox1 is among these controls.
    for (QWidget *control : {static_cast<QWidget *>(BitBtn1), static_cast<QWidget *>(BitBtn3),
                             static_cast<QWidget *>(CheckBox1), static_cast<QWidget *>(CheckBox2),
                             static_cast<QWidget *>(SpeedButton1)})
        control->setEnabled(false);
    BitBtn2->setEnabled(true);
    NewDatChoice = 0;
    QString folder = Edit1->text();
    // Guarantees a closing slash so that file names can be appended directly: "D:/pics" becomes
    // "D:/pics/", while an empty folder stays empty.
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    run->imagesFolder = folder;
    run->checkUpdates = CheckBox1->isChecked();
    run->checkImages = CheckBox2->isChecked();
    run->preview = CheckBox3->isChecked();
    run->automatic = Timer1Tag == 1;
    run->errors.clear();
    try {
        run->databaseStamp = GetDatabaseStamp();
    } catch (const std::exception &) {
        // A stamp that cannot be read does not prevent the run; this fixed text stands in for it.
        run->databaseStamp = QStringLiteral("00000000");
    }
    // Clears a stop request left by an earlier run, since the same run object is used again.
    run->stop = false;
}

// Body of the worker. Callbacks that touch widgets, tabs or the updater list are wrapped in
// synchronize, because Qt widgets may be used from the GUI thread alone; a callback added here
// needs the same wrapping.
void TFofflineupdate::ThreadExecute()
{
    if (!DataModule1)
        return;
    WorkerThread *thread = BMDThread1;
    run->showAction = [this, thread](const QString &text) { thread->synchronize([this, text] { SetAction(text); }); };
    run->resetSetProgress = [this, thread](int sets) {
        thread->synchronize([this, sets] {
            ProgressBar2->setMinimum(0);
            // Set indexes start at 0, so ten sets give a range of 0 to 9 and the last set fills
            // the bar. The lower bound of 0 covers an empty list, which would otherwise give -1.
            ProgressBar2->setMaximum(std::max(0, sets - 1));
            ProgressBar2->setValue(0);
        });
    };
    run->showPreview = [this, thread](const QString &png) {
        bool shown = false;
        // The lambda writes to a local variable that is returned right afterwards, so this relies
        // on synchronize coming back after the call has been carried out.
        thread->synchronize([&] { shown = ShowPreview(png); });
        return shown;
    };
    run->importDat = [this, thread](const QString &file) { thread->synchronize([&] { ImportDownloadedDat(file); }); };
    run->markUpdaterRow = [this, thread](const QString &version) {
        thread->synchronize([&] { MarkUpdaterRow(version); });
    };
    run->refreshProfileTree = [thread] {
        thread->synchronize([] {
            if (RefreshProfileListAfterImportHook)
                RefreshProfileListAfterImportHook();
        });
    };
    RunOfflineListUpdate(DataModule1->DBDatabase, *run);
}

bool TFofflineupdate::ShowPreview(const QString &png)
{
    QPixmap picture;
    // A file that does not load as PNG leaves the previous picture in place and reports false to
    // the run.
    if (!picture.load(png, "PNG"))
        return false;
    // Fits the picture into the 200 x 150 label without distortion: 800 x 400 is shown as 200 x
    // 100.
    Image321->setPixmap(picture.scaled(Image321->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Paints at once instead of waiting for the event loop to get to it.
    Image321->repaint();
    return true;
}

void TFofflineupdate::ImportDownloadedDat(const QString &file)
{
    // The profile's open tab is made the current one so that the refresh below reaches it.
    const QStringList tabs = CallHook(MainHooks.OpenProfileTabIds);
    const QString previous = CallHook(MainHooks.GetCurrentProfileId);
    // True when the profile has an open tab that is not the current one. If it has no open tab,
    // nothing is switched and the refresh below goes to whichever tab is current.
    const bool switched = tabs.contains(profileId) && previous != profileId;
    if (switched)
        CallHook(MainHooks.ActivateProfileTab, profileId);
    AddDatFile(file);
    // Asked again after the import instead of reusing the earlier answer, because the tab may have
    // been switched above.
    const QString current = CallHook(MainHooks.GetCurrentProfileId);
    if (!current.isEmpty())
        CallHook(MainHooks.RefreshProfileTab, true, true, current, false, true);
    // Returns the user to the tab that was active before; the import thus leaves the choice of tab
    // unchanged.
    if (switched && !previous.isEmpty())
        CallHook(MainHooks.ActivateProfileTab, previous);
}

// Records the new version for this profile in the updater table. A missing database or table, or a
// failing statement, is passed over silently, so the list update itself carries on.
void TFofflineupdate::MarkUpdaterRow(const QString &version)
{
    if (!DataModule1)
        return;
    AbsDatabase &db = DataModule1->DBUpdater;
    try {
        if (!db.connected() || !db.tableExists(QStringLiteral("Updater")))
            return;
        // For these rows the Url column holds the profile's number as text, without padding, which
        // is why the number is converted here instead of using profileId.
        db.execSql(QStringLiteral("UPDATE Updater SET Status = 2, Version = :v WHERE Url = :u"),
                   {{QStringLiteral("v"), version}, {QStringLiteral("u"), QString::number(run->profileId)}});
        // The visible list is reloaded for a manual run; an automatic one leaves that out.
        if (!run->automatic && Fupdater)
            Fupdater->LoadUpdaterList();
    } catch (const std::exception &) {
    }
}

void TFofflineupdate::ThreadUpdate()
{
    Panel2->setText(run->currentImageName());
    // Both counters are read once into locals, so the bar and the percentage beside it are worked
    // out from the same values even if the worker moves on.
    const qint64 maximum = run->downloadMaximum;
    const qint64 position = run->downloadPosition;
    // With a maximum of 0 the range becomes 0 to 0, which QProgressBar shows as a busy indicator
    // until a size is known.
    ProgressBar1->setMaximum(Clamp(maximum));
    // QProgressBar ignores values outside its range, so a position beyond the maximum is cut to it
    // and the bar still fills.
    ProgressBar1->setValue(Clamp(std::min(position, maximum)));
    TntLabel1->setText(PercentText(position, maximum));
    ProgressBar2->setValue(run->setIndex);
    // Uses the bar's zero-based maximum: with ten sets, index 9 out of 9 gives 100 percent.
    TntLabel2->setText(PercentText(run->setIndex, ProgressBar2->maximum()));
}

// Undoes what ThreadStart did to the window, also after a stopped run.
void TFofflineupdate::ThreadTerminate()
{
    // The test keeps the shared counter from dropping below zero.
    if (WorkerRunning > 0)
        --WorkerRunning;
    TntLabel1->setText(PercentText(0, 0));
    TntLabel2->setText(PercentText(0, 0));
    BitBtn2->setText(GetLangText(143));
    run->setCurrentImageName(QString());
    Panel2->clear();
    ProgressBar1->setValue(0);
    ProgressBar2->setValue(0);
    CallHook(MainHooks.ShowSetImages);
    for (QWidget *control : {static_cast<QWidget *>(BitBtn1), static_cast<QWidget *>(BitBtn3),
                             static_cast<QWidget *>(CheckBox1), static_cast<QWidget *>(CheckBox2),
                             static_cast<QWidget *>(SpeedButton1)})
        control->setEnabled(true);
    BitBtn2->setEnabled(false);
    SetAction(GetLangText(147));
    if (Flog && Flog->SpeedButton2)
        Flog->SpeedButton2->setEnabled(true);
    if (Fmain)
        Fmain->SetBusy(false);
    // Must come after CheckBox1 has been enabled again, since closeEvent refuses to close while
    // Running returns true.
    if (Timer1Tag == 1)
        close();
}

// Shows the updater modally for one profile. Profile and Timer1Tag are set before the window
// appears, as showEvent may start the timer for an automatic run.
void ShowOfflineListUpdater(const QString &id, bool automatic)
{
    auto *window = new TFofflineupdate(Fmain);
    window->SetProfile(id);
    window->Timer1Tag = automatic ? 1 : 0;
    ShowFormOverOwner(window, true);
    // Closing merely hides the dialog, so it is deleted here; its destructor then resets the
    // global pointer and the active flag.
    delete window;
}
