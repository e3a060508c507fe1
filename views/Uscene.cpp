/*
 * Runs a copy of loose files into a profile's ROMs folder from a modal window and shows its
 * progress as a log. The first show writes an introduction from the database; Start then checks
 * the folders, hands the work to TSceneCopy and waits for it on the window's own thread. That run
 * reaches back through three callbacks: one logs, one reads stopTag, one pumps events so that a
 * click on Stop can set that flag. If anything was copied, the profile's statistics are stored
 * before its tab is refreshed, so the lists are redrawn after the new totals are in place.
 */
#include "views/Uscene.h"

#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/EventPump.h"
#include "app/PathHelpers.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/WorkFolders.h"
#include "library/HaveStatistics.h"
#include "library/MainDatabase.h"
#include "library/ScriptedDialogs.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"
#include "views/SceneCopy.h"
#include "views/ScannerPage.h"

std::function<QString(const QString &caption, const QString &start)> ChooseSceneFolderHook;

namespace {

// Null while the data module does not exist or its database is not connected, so callers must test
// the result before a query.
AbsDatabase *MainDb()
{
    return DataModule1 && DataModule1->DBDatabase.connected() ? &DataModule1->DBDatabase : nullptr;
}

// Pads the profile number with zeros to at least four digits, the form in which tab ids are passed
// to the page: 12 becomes "0012", while 12345 stays as it is.
QString TabIdOf(qint64 profile)
{
    return QStringLiteral("%1").arg(profile, 4, 10, QLatin1Char('0'));
}

} // namespace

TFscene::TFscene(qint64 profile, QWidget *owner) : QDialog(owner), profileId(profile)
{
    setObjectName(QStringLiteral("Fscene"));
    setWindowTitle(QStringLiteral("Scene copy"));
    setWindowFlag(Qt::Tool, true);
    auto *layout = new QVBoxLayout(this);
    TntLabel1 = new QLabel(QStringLiteral("This is only for private purposes, use it under own responsability"), this);
    TntLabel1->setObjectName(QStringLiteral("TntLabel1"));
    QFont bold = TntLabel1->font();
    bold.setBold(true);
    TntLabel1->setFont(bold);
    layout->addWidget(TntLabel1);
    TntLabel2 = new QLabel(QStringLiteral("Source folder (exploration will be recursive) :"), this);
    TntLabel2->setObjectName(QStringLiteral("TntLabel2"));
    layout->addWidget(TntLabel2);
    auto *row = new QHBoxLayout;
    TntEdit1 = new QLineEdit(this);
    TntEdit1->setObjectName(QStringLiteral("TntEdit1"));
    TntEdit1->setReadOnly(true);
    TntSpeedButton1 = new QToolButton(this);
    TntSpeedButton1->setObjectName(QStringLiteral("TntSpeedButton1"));
    TntSpeedButton1->setText(QStringLiteral("..."));
    TntBitBtn1 = new QPushButton(QStringLiteral("Start"), this);
    TntBitBtn1->setObjectName(QStringLiteral("TntBitBtn1"));
    TntBitBtn2 = new QPushButton(QStringLiteral("Stop"), this);
    TntBitBtn2->setObjectName(QStringLiteral("TntBitBtn2"));
    // Stop is enabled just for the duration of a copy run; TntBitBtn1Click switches it.
    TntBitBtn2->setEnabled(false);
    row->addWidget(TntEdit1, 1);
    row->addWidget(TntSpeedButton1);
    row->addWidget(TntBitBtn1);
    row->addWidget(TntBitBtn2);
    layout->addLayout(row);
    RxRichEdit1 = new QPlainTextEdit(this);
    RxRichEdit1->setObjectName(QStringLiteral("RxRichEdit1"));
    RxRichEdit1->setReadOnly(true);
    RxRichEdit1->setFrameShape(QFrame::NoFrame);
    RxRichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(RxRichEdit1, 1);
    connect(TntSpeedButton1, &QToolButton::clicked, this, &TFscene::TntSpeedButton1Click);
    connect(TntBitBtn1, &QPushButton::clicked, this, &TFscene::TntBitBtn1Click);
    connect(TntBitBtn2, &QPushButton::clicked, this, &TFscene::TntBitBtn2Click);
    TFmain::PrepareForm(this);
    resize(640, 420);
}

// Pairs with the registration in showEvent. Fmain is tested because this dialog can be built and
// destroyed without a main window.
TFscene::~TFscene()
{
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
}

void TFscene::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
    // Show events can come more than once for the same window, for instance after it was
    // minimised; the property keeps the introduction from being logged again.
    if (!property("shownOnce").toBool()) {
        setProperty("shownOnce", true);
        FormShow();
    }
}

bool TFscene::RomsFolder(QString &path) const
{
    AbsDatabase *db = MainDb();
    if (!db)
        return false;
    try {
        // With several rows of Type '0' the lowest ID wins. No row gives an invalid value and so
        // false; on false, path keeps what the caller put in it. A valid but empty value still
        // counts as found.
        const QVariant v = db->queryValue(QStringLiteral("SELECT Path FROM Directories WHERE Profile = :p AND Type = '0' ORDER BY ID LIMIT 1"),
                                          {{QStringLiteral("p"), profileId}});
        if (!v.isValid())
            return false;
        path = v.toString();
        return true;
    } catch (const DbError &) {
        return false;
    }
}

// A failed or empty lookup does not stop the introduction: description or roms then stays empty
// and the text shows an empty pair of quotes in its place.
void TFscene::FormShow()
{
    QString description;
    if (AbsDatabase *db = MainDb()) {
        try {
            description = db->queryValue(QStringLiteral("SELECT Description FROM Profiles WHERE ID = :id"),
                                         {{QStringLiteral("id"), profileId}})
                              .toString();
        } catch (const DbError &) {
        }
    }
    QString roms;
    RomsFolder(roms);
    const QChar q = QLatin1Char('"');
    AddLog(QStringLiteral("When you press start all the files found in origin and correspond to the names found in this profile ") + q +
           description + q + QStringLiteral(" will be copied in the path ") + q + roms + q);
}

void TFscene::AddLog(const QString &text)
{
    RxRichEdit1->appendPlainText(text);
    RxRichEdit1->appendPlainText(QString());
    // appendPlainText follows the text only if the view was already at the bottom; this brings the
    // newest line into view even after the user has scrolled up.
    RxRichEdit1->verticalScrollBar()->setValue(RxRichEdit1->verticalScrollBar()->maximum());
}

void TFscene::TntSpeedButton1Click()
{
    const QString start = TntEdit1->text();
    const QString chosen = ChooseSceneFolderHook ? ChooseSceneFolderHook(QStringLiteral("Source folder"), start)
                                                 : QFileDialog::getExistingDirectory(this, QStringLiteral("Source folder"), start);
    // An empty string means the choice was cancelled, and the earlier folder stays. The edit is
    // read-only, so the user can change the source only through this button.
    if (!chosen.isEmpty())
        TntEdit1->setText(chosen);
}

// Only leaves a request: the run ends when it next asks StopRequested, not at the click itself.
// The disabled button shows that the request was taken.
void TFscene::TntBitBtn2Click()
{
    stopTag = 1;
    TntBitBtn2->setEnabled(false);
}

void TFscene::TntBitBtn1Click()
{
    // Clears a stop left from an earlier run, which would otherwise cancel this one at its first
    // check.
    stopTag = 0;
    QString roms;
    const bool defined = RomsFolder(roms);
    const QString refusal = TSceneCopy::CheckFolders(TntEdit1->text(), defined, roms);
    AbsDatabase *db = MainDb();
    // Leaves before any button has been switched, so nothing has to be restored here.
    if (!refusal.isEmpty() || !db) {
        ShowErrorMessage(refusal);
        return;
    }
    // Must come before the run: events are pumped while it works, and a click on Start would
    // otherwise begin a second run inside the first.
    TntBitBtn1->setEnabled(false);
    TntSpeedButton1->setEnabled(false);
    TntBitBtn2->setEnabled(true);
    TSceneCopy run(*db, profileId, TntEdit1->text(), roms);
    run.Log = [this](const QString &line) { AddLog(line); };
    run.StopRequested = [this] { return stopTag == 1; };
    run.PumpEvents = [] { PumpEvents(); };
    run.Run(WorkFile(QStringLiteral("files.pgt")));
    // The remaining steps no longer look at stopTag, so a stop request has no use from here on.
    TntBitBtn2->setEnabled(false);
    // Depends on the copied files and not on how the run ended: one cancelled after three files
    // still needs new totals.
    if (run.Copied > 0) {
        AddLog(QStringLiteral("Updating lists ..."));
        PumpEvents();
        try {
            const QString filemode = db->queryValue(QStringLiteral("SELECT Filemode FROM Profiles WHERE ID = :id"),
                                                    {{QStringLiteral("id"), profileId}})
                                         .toString();
            // The result is split at its slashes into owned sets, total sets, owned ROMs and total
            // ROMs. "3/10/40/120" stores Havesets 3, Totalsets 10, Haveroms 40 and Totalroms 120;
            // a missing part becomes 0 through value().
            const QStringList f = ComputeHaveStatistics(*db, ProfileTableName(u'Y', profileId), ProfileTableName(u'Z', profileId),
                                                        filemode.toInt())
                                      .split(QLatin1Char('/'));
            db->execSql(QStringLiteral("UPDATE Profiles SET Havesets = :hs, Haveroms = :hr, Totalsets = :ts, "
                                       "Totalroms = :tr, Lastscan = :ls WHERE ID = :id"),
                        {{QStringLiteral("hs"), f.value(0).toLongLong()},
                         {QStringLiteral("hr"), f.value(2).toLongLong()},
                         {QStringLiteral("ts"), f.value(1).toLongLong()},
                         {QStringLiteral("tr"), f.value(3).toLongLong()},
                         {QStringLiteral("ls"), QDateTime::currentDateTime()},
                         {QStringLiteral("id"), profileId}});
        } catch (const DbError &e) {
            // A database error is logged and goes no further, so the tab refresh, the closing
            // message and the re-enabling of the buttons still follow.
            AddLog(QStringLiteral("[ERROR] ") + QString::fromUtf8(e.what()));
        }
        if (Fmain)
            Fmain->RefreshProfileTab(true, true, TabIdOf(profileId), false, false);
    }
    QString end = run.Stopped ? QStringLiteral("Process cancelled by user") : QStringLiteral("Process finished");
    if (run.Copied > 0)
        end += QStringLiteral(". Is highly recommended to scan profile to check if new files are the correct");
    AddLog(end);
    TntBitBtn1->setEnabled(true);
    TntSpeedButton1->setEnabled(true);
}

void ShowSceneCopyWindow()
{
    TScannerPage *page = ScannerPage();
    const QString id = page ? page->GetCurrentProfileId() : QString();
    if (id.isEmpty())
        return;
    // The number drops the padding, "0012" becoming 12, and TabIdOf puts it back for the refresh.
    // The window lives on the stack, so its destructor unregisters it as soon as the modal call
    // returns.
    TFscene window(id.toLongLong(), Fmain);
    ExecLibraryDialog(&window);
}
