/*
 * Runs a modal window that passes a list of profiles to a worker, which assigns them folders below
 * one base folder. Start checks the form, copies it into a plain options struct and starts the
 * worker, so the run itself never reads the widgets. The worker reaches the screen through
 * callbacks that synchronize with the window, and its questions are answered from the periodic
 * update. Start and terminate handlers bracket the run: one resets the shared run flags and locks
 * the controls, the other undoes this. The opener fills the profile list between construction and
 * showing, and form choices are kept in global settings when the window closes.
 */
#include "scanner/Udirmaker.h"
#include "scanner/Uscan.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/Ulog.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/WindowServices.h"
#include "library/ProfileCommands.h"
#include "library/ProfileListPage.h"
#include "platform/WorkerThread.h"

TFdirmaker *Fdirmaker = nullptr;
// While this is empty, ChooseFolder opens the real dialog; once set, it answers both the base
// folder request and the worker's folder requests.
std::function<QString(const QString &, const QString &)> TFdirmaker::ChooseFolderHook;

namespace {

QString WithSlash(const QString &path)
{
    // An empty path stays empty, because adding the slash would turn "no folder" into the root
    // folder "/". "/roms" becomes "/roms/", and "/roms/" is returned unchanged.
    if (path.isEmpty())
        return path;
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString NowText()
{
    return UserDateTimeText(QDateTime::currentDateTime());
}

} // namespace

TFdirmaker::TFdirmaker(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Fdirmaker"));
    setModal(true);
    // The controls have to exist first: the progress label, the stored settings and Translate
    // below all use their pointers.
    BuildControls();
    BMDThread1 = new WorkerThread(QStringLiteral("BMDThread1"), this);
    BMDThread1->setRefreshInterval(100);
    BMDThread1->setUpdateEnabled(true);
    // The start, update and terminate handlers touch widgets directly, while the execute handler
    // reaches them only through synchronize. Keep that split when adding code to any of them.
    BMDThread1->onStart = [this] { BMDThread1Start(); };
    BMDThread1->onExecute = [this] { BMDThread1Execute(); };
    BMDThread1->onUpdate = [this] { BMDThread1Update(); };
    BMDThread1->onTerminate = [this] { BMDThread1Terminate(); };
    TFmain::AttachProgressLabel(Label5, ProgressBar1);
    TFmain::PrepareForm(this);
    Edit1->setText(IniDirs.Foldcreator);
    CheckBox1->setChecked(Opt1);
    CheckBox2->setChecked(Opt2);
    CheckBox3->setChecked(Opt3);
    CheckBox4->setChecked(Recdir);
    (Foldname ? RadioButton2 : RadioButton1)->setChecked(true);
    Translate();
}

TFdirmaker::~TFdirmaker()
{
    // A worker blocked on a question would never finish, and the wait below would then never
    // return, so the question is released with answer 0 first.
    ReleasePendingQuestion(0);
    if (BMDThread1)
        BMDThread1->waitUntilDone();
    // The bridge and the global pointer are cleared only if they still refer to this window, so a
    // window that has replaced it keeps its registration.
    if (RunWindowBridge() == this)
        SetRunWindowBridge(nullptr);
    if (Fdirmaker == this)
        Fdirmaker = nullptr;
}

void TFdirmaker::BuildControls()
{
    auto *layout = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    layout->addWidget(Label1);

    auto *baseRow = new QHBoxLayout;
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setReadOnly(true);
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("…"));
    baseRow->addWidget(Label2);
    baseRow->addWidget(Edit1, 1);
    baseRow->addWidget(SpeedButton1);
    layout->addLayout(baseRow);

    GroupLabel1 = new QLabel(this);
    GroupLabel1->setObjectName(QStringLiteral("GroupLabel1"));
    GroupLabel1->setFont(bold);
    layout->addWidget(GroupLabel1);
    GroupLabel2 = new QLabel(this);
    GroupLabel2->setObjectName(QStringLiteral("GroupLabel2"));
    layout->addWidget(GroupLabel2);
    CheckBox1 = new QCheckBox(this);
    CheckBox2 = new QCheckBox(this);
    CheckBox3 = new QCheckBox(this);
    CheckBox4 = new QCheckBox(this);
    int n = 1;
    for (QCheckBox *box : {CheckBox1, CheckBox2, CheckBox3, CheckBox4}) {
        box->setObjectName(QStringLiteral("CheckBox%1").arg(n++));
        layout->addWidget(box);
    }
    auto *nameRow = new QHBoxLayout;
    Label3 = new QLabel(this);
    Label3->setObjectName(QStringLiteral("Label3"));
    RadioButton1 = new QRadioButton(this);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton2 = new QRadioButton(this);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    nameRow->addWidget(Label3);
    nameRow->addWidget(RadioButton1);
    nameRow->addWidget(RadioButton2);
    nameRow->addStretch();
    layout->addLayout(nameRow);

    GroupLabel3 = new QLabel(this);
    GroupLabel3->setObjectName(QStringLiteral("GroupLabel3"));
    GroupLabel3->setFont(bold);
    layout->addWidget(GroupLabel3);
    Label4 = new QLabel(this);
    Label4->setObjectName(QStringLiteral("Label4"));
    layout->addWidget(Label4);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    layout->addWidget(ProgressBar1);
    // The percentage label is a child of the bar and not part of the layout, so it lies over the
    // bar, whose own text is switched off above.
    Label5 = new QLabel(ProgressBar1);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setAlignment(Qt::AlignCenter);
    Label6 = new QLabel(this);
    Label6->setObjectName(QStringLiteral("Label6"));
    layout->addWidget(Label6);

    auto *buttons = new QHBoxLayout;
    SpeedButton2 = new QToolButton(this);
    SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
    SpeedButton2->setCheckable(true);
    BitBtn3 = new QPushButton(this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    BitBtn2 = new QPushButton(this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    // Stop starts disabled because no run exists yet; SetIdle swaps it with Start and Close from
    // then on.
    BitBtn2->setEnabled(false);
    BitBtn1 = new QPushButton(this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // one of them unasked.
    for (QPushButton *b : {BitBtn1, BitBtn2, BitBtn3})
        b->setAutoDefault(false);
    buttons->addWidget(SpeedButton2);
    buttons->addStretch();
    buttons->addWidget(BitBtn3);
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn1);
    layout->addLayout(buttons);

    connect(BitBtn3, &QPushButton::clicked, this, &TFdirmaker::BitBtn3Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TFdirmaker::BitBtn2Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TFdirmaker::BitBtn1Click);
    connect(SpeedButton1, &QToolButton::clicked, this, &TFdirmaker::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TFdirmaker::SpeedButton2Click);
    resize(520, 420);
}

void TFdirmaker::Translate()
{
    setWindowTitle(GetLangText(394));
    Label1->setText(GetLangText(395));
    Label2->setText(GetLangText(396) + QStringLiteral(" :"));
    GroupLabel1->setText(GetLangText(137));
    GroupLabel2->setText(GetLangText(398));
    GroupLabel3->setText(GetLangText(140));
    CheckBox1->setText(GetLangText(400));
    CheckBox2->setText(GetLangText(401));
    CheckBox3->setText(GetLangText(402));
    CheckBox4->setText(GetLangText(397));
    Label3->setText(GetLangText(399));
    RadioButton1->setText(GetLangText(11));
    RadioButton2->setText(GetLangText(22));
    Label6->setText(GetLangText(61) + QStringLiteral(" : ") + GetLangText(147));
    SpeedButton2->setText(GetLangText(177));
    SpeedButton1->setToolTip(GetLangText(163));
    BitBtn3->setText(GetLangText(142));
    BitBtn2->setText(GetLangText(143));
    BitBtn1->setText(GetLangText(217));
    // The total is read from Profiles at this moment. In the constructor the list is still empty,
    // so the real count appears only when showEvent translates again.
    Label4->setText(QStringLiteral("0 / %1").arg(Profiles.size()));
    Label5->setText(UserPercentText(0.0));
}

void TFdirmaker::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, for instance when a minimized window is
    // restored. They must not register the window again or reset its captions and counters.
    if (!event->spontaneous()) {
        if (Fmain)
            Fmain->RegisterFormShown(this, true);
        Translate();
        // Tag 1 was left by HideRunLogWindow when the log was visible as the previous run window
        // closed, so the log reopens and the toggle button is set to match.
        if (Flog && Flog->Tag() == 1) {
            ShowFormOverOwner(Flog, false);
            SpeedButton2->setChecked(true);
        }
    }
    QDialog::showEvent(event);
}

bool TFdirmaker::Running() const
{
    return BMDThread1 && BMDThread1->running();
}

// Switches between idle and running. Other methods read the result back: FormCloseQuery and reject
// take an enabled BitBtn1 to mean that the window may close.
void TFdirmaker::SetIdle(bool idle)
{
    BitBtn1->setEnabled(idle);
    BitBtn3->setEnabled(idle);
    BitBtn2->setEnabled(!idle);
    for (QWidget *w : std::initializer_list<QWidget *>{SpeedButton1, CheckBox1, CheckBox2, CheckBox3, CheckBox4,
                                                       RadioButton1, RadioButton2})
        w->setEnabled(idle);
    if (!idle)
        BitBtn2->setFocus();
}

void TFdirmaker::BitBtn3Click()
{
    // Both checks run before anything is reported, so the user sees all problems in one message. A
    // run needs at least one of the first three options and an existing base folder; the recursive
    // option alone is not enough.
    QStringList lines;
    if (!CheckBox1->isChecked() && !CheckBox2->isChecked() && !CheckBox3->isChecked())
        lines.append(GetLangText(410));
    if (Edit1->text().isEmpty() || !QFileInfo(Edit1->text()).isDir())
        lines.append(GetLangText(403));
    if (!lines.isEmpty()) {
        ShowErrorMessage(lines.join(QStringLiteral("\n\r")));
        return;
    }
    // The worker uses this copy and not the controls. The base always ends with a slash here, so
    // folder names can be appended to it.
    runOptions.base = WithSlash(Edit1->text());
    runOptions.undefined = CheckBox1->isChecked();
    runOptions.missing = CheckBox2->isChecked();
    runOptions.existing = CheckBox3->isChecked();
    runOptions.nameFromName = RadioButton2->isChecked();
    runOptions.recursive = CheckBox4->isChecked();
    // The bridge is set before the worker starts, so that it is already in place for the worker's
    // first question.
    SetRunWindowBridge(this);
    BMDThread1->start();
}

void TFdirmaker::BitBtn2Click()
{
    // Only raises a flag, which the run polls through its stopRequested callback; the window stays
    // locked until the worker has ended. The button is disabled so that the request is made once,
    // and BMDThread1Terminate restores its caption.
    ScanStopRequested = true;
    BitBtn2->setText(GetLangText(339));
    BitBtn2->setEnabled(false);
}

void TFdirmaker::BitBtn1Click()
{
    close();
}

void TFdirmaker::SpeedButton2Click()
{
    ShowRunLogWindow(SpeedButton2->isChecked());
}

QString TFdirmaker::ChooseFolder(const QString &prompt, const QString &start)
{
    if (ChooseFolderHook)
        return ChooseFolderHook(prompt, start);
    return ChooseRunFolder(this, prompt, start);
}

void TFdirmaker::SpeedButton1Click()
{
    const QString chosen = ChooseFolder(Label2->text(), DeepestExistingFolder(Edit1->text()));
    // An empty result means the dialog was cancelled; the field and the stored setting then keep
    // their former folder.
    if (chosen.isEmpty())
        return;
    Edit1->setText(WithSlash(chosen));
    // The base folder is stored as soon as it is chosen, unlike the check boxes, which FormClose
    // stores.
    IniDirs.Foldcreator = Edit1->text();
}

void TFdirmaker::Synchronize(const std::function<void()> &fn)
{
    BMDThread1->synchronize(fn);
}

void TFdirmaker::BMDThread1Start()
{
    WorkerRunning = 1;
    ScanFilePosition = 0;
    stoppedRun = false;
    // A QProgressBar whose minimum and maximum are both 0 shows a busy animation, so an empty
    // profile list still gets a maximum of 1.
    ProgressBar1->setMaximum(std::max<int>(1, int(Profiles.size())));
    ProgressBar1->setValue(0);
    if (Fmain)
        Fmain->SetBusy(true);
    Label5->setText(UserPercentText(0.0));
    SetCloseAllowed(this, false);
    Label6->setText(GetLangText(61) + QStringLiteral(" : ") + GetLangText(418));
    if (Flog && Flog->SpeedButton2)
        Flog->SpeedButton2->setEnabled(false);
    // The shared answer and stop flag may still hold values from an earlier run. A stop flag left
    // set would end the new run at its first check.
    SharedAnswer = 0;
    ScanStopRequested = false;
    AddLogEntry(lekHeader, -1, GetLangText(404) + QStringLiteral(" - ") + NowText(), QString());
    SetIdle(false);
}

// Runs on the worker. It wraps everything the folder maker needs from the window in callbacks,
// then keeps the result, which tells BMDThread1Terminate whether the run was stopped.
void TFdirmaker::BMDThread1Execute()
{
    TDirMakerCalls calls;
    calls.ask = [](const QString &question, int) { return AskWorkerQuestion(question, true); };
    calls.chooseFolder = [this](const TDirMakerProfile &profile) {
        QString chosen;
        // The dialog must run in the window's thread. The lambda writes to a local variable by
        // reference, which works because synchronize returns only after the lambda has finished.
        BMDThread1->synchronize([&] {
            const QString base = runOptions.base;
            // The dialog opens in the base folder, or on the desktop if the base has disappeared
            // since the run was started.
            const QString start = QFileInfo(base).isDir() ? base : DesktopFolder();
            chosen = ChooseFolder(profile.description, start);
            ScanCurrentFile.set(chosen.isEmpty() ? QString() : WithSlash(chosen));
        });
        return chosen;
    };
    calls.sync = [this](const std::function<void()> &fn) { BMDThread1->synchronize(fn); };
    calls.stopRequested = [] { return ScanStopRequested.load(); };
    calls.progress = [this](int taken, int position) {
        // The positions are stored before the synchronized call because UpdateProgress reads the
        // file position from the shared variable, not from an argument.
        ScanFilePosition = taken;
        ScanOverallPosition = position;
        BMDThread1->synchronize([this] { UpdateProgress(); });
    };
    stoppedRun = RunDirectoriesMaker(runOptions, Profiles, calls);
}

void TFdirmaker::UpdateProgress()
{
    const int taken = ScanFilePosition;
    const int total = int(Profiles.size());
    Label4->setText(QStringLiteral("%1 / %2").arg(taken).arg(total));
    // The value is kept within the bar's range. With 3 of 8 profiles taken the bar stands at 3 and
    // the label gets 37.5; an empty list gives 0 instead of a division by zero.
    ProgressBar1->setValue(std::clamp(taken, 0, ProgressBar1->maximum()));
    const double percent = total == 0 ? 0.0 : double(taken) * 100.0 / double(total);
    Label5->setText(UserPercentText(percent));
}

void TFdirmaker::BMDThread1Update()
{
    // Serving a question can open a dialog that runs its own event loop. With updates off
    // meanwhile, the refresh cannot enter here again and serve the same question twice.
    BMDThread1->setUpdateEnabled(false);
    ServePendingQuestion();
    BMDThread1->setUpdateEnabled(true);
}

void TFdirmaker::BMDThread1Terminate()
{
    ReleasePendingQuestion(0);
    WorkerRunning = 0;
    ProgressBar1->setValue(0);
    ScanFilePosition = 0;
    Label5->setText(UserPercentText(0.0));
    // Idle state comes back before closing is allowed, since FormCloseQuery tests the Close button
    // that this call enables.
    SetIdle(true);
    BitBtn2->setText(GetLangText(143));
    AddLogEntry(lekHeader, -1, GetLangText(stoppedRun ? 416 : 405) + QStringLiteral(" - ") + NowText(), QString());
    Label6->setText(GetLangText(61) + QStringLiteral(" : ") + GetLangText(147));
    SetCloseAllowed(this, true);
    if (Flog && Flog->SpeedButton2)
        Flog->SpeedButton2->setEnabled(true);
    if (RunWindowBridge() == this)
        SetRunWindowBridge(nullptr);
    if (Fmain)
        Fmain->SetBusy(false);
}

bool TFdirmaker::FormCloseQuery()
{
    // The button covers the locked phase between the start and terminate handlers, and Running
    // covers the worker itself. The log is hidden only once closing is certain.
    if (!BitBtn1->isEnabled() || Running())
        return false;
    HideRunLogWindow();
    return true;
}

void TFdirmaker::FormClose()
{
    // A second close event must not unregister the window or store the options again.
    if (closedOnce)
        return;
    closedOnce = true;
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
    Opt1 = CheckBox1->isChecked();
    Opt2 = CheckBox2->isChecked();
    Opt3 = CheckBox3->isChecked();
    Foldname = RadioButton2->isChecked();
    Recdir = CheckBox4->isChecked();
}

void TFdirmaker::closeEvent(QCloseEvent *event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
    // Ends the modal loop directly. QDialog's own close handler works through reject(), which this
    // class turns back into close().
    QDialog::done(QDialog::Rejected);
}

void TFdirmaker::reject()
{
    // Esc ends here: only an idle window closes, through its close event.
    if (BitBtn1->isEnabled())
        close();
}

void ShowDirectoriesMaker()
{
    auto *window = new TFdirmaker(Fmain);
    Fdirmaker = window;
    int position = 0;
    TProfileListPage *page = ProfileListPage();
    if (page) {
        for (const TProfileRow &row : SelectedProfileRows(page)) {
            TDirMakerProfile profile;
            profile.id = row.Id;
            // Rows without a positive Cont are numbered by a counter of their own, which advances
            // only for them: Cont values 0, 5, 0 give positions 1, 5, 2.
            profile.position = int(row.Cont > 0 ? row.Cont : ++position);
            profile.description = row.Description;
            profile.name = row.Name;
            window->Profiles.append(profile);
        }
    }
    // Showing it modally holds execution here until the window closes, so the delete below is the
    // end of its life; the destructor then resets Fdirmaker.
    ShowFormOverOwner(window, true);
    delete window;
}
