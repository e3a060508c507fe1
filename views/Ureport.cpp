/*
 * Asks for a report's format, rows and columns and writes it to a file, either for the profile
 * list (kind 0) or for the current tab (kind 1). The two Show functions refuse an empty list, then
 * run the window modally and delete it. On first showing, FormShow names the column items after
 * the list's own headings and hides those that do not apply. Saving gathers the choices into a
 * TReportSettings, asks for a file name, and passes a row source for the kind to WriteReportFile,
 * after which the saved file can be opened.
 */
#include "views/Ureport.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/WindowServices.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "views/ReportRowSources.h"
#include "views/ReportWriter.h"

TFreport *Freport = nullptr;
// Fills the context for the current tab and returns whether there is one. It may be unset, so
// callers test it before calling.
std::function<bool(TReportTabContext &)> CurrentTabReportContext;
// Replaces the save dialog: (folder, filter, suffix) -> the chosen file or "".
std::function<QString(const QString &, const QString &, const QString &)> ChooseReportFileHook;

namespace {

// Object names of the menu items, in column order: an item's position here is its index in
// setItems and in the report settings.
const char *const SetItemNames[] = {"C11", "C21", "C31", "C41", "C51", "C61", "C71", "C81", "C91", "C10"};
const char *const RomItemNames[] = {"C111", "C121", "C131", "C141", "C151"};
// Indexed by the number Format() returns, so the order must follow the rf constants: text, RTF,
// XHTML, CSV.
const char *const Extensions[] = {".txt", ".doc", ".html", ".csv"};

QRadioButton *Radio(QWidget *parent, const char *name)
{
    auto *b = new QRadioButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// The item starts without a text; FormShow supplies it once the language and the columns are
// known.
QAction *Item(QMenu *menu, const char *name, bool checkable)
{
    QAction *a = menu->addAction(QString());
    a->setObjectName(QString::fromLatin1(name));
    a->setCheckable(checkable);
    return a;
}

// Returns the chosen path, or an empty string if the user cancels. The hook, when set, answers in
// place of the dialog.
QString ChooseFile(QWidget *parent, const QString &folder, const QString &filter, const QString &suffix)
{
    if (ChooseReportFileHook)
        return ChooseReportFileHook(folder, filter, suffix);
    QFileDialog dialog(parent, GetLangText(202), folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // ".html" becomes "html", which the dialog appends to a name typed without a suffix.
    dialog.setDefaultSuffix(suffix.mid(1));
    // The overwrite question is our own (it goes through the program's message box).
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// Opens a saved report with the desktop's application for its type.
void OpenReport(const QString &path, const QString &executable, bool xhtml)
{
    // An XHTML report goes to the main window's URL hook when that is set. Other reports start the
    // found executable, and the desktop's own handler is the last resort if there is none or it
    // fails to start.
    if (xhtml && MainHooks.OpenUrl) {
        MainHooks.OpenUrl(path, true, false);
        return;
    }
    if (!executable.isEmpty() && QProcess::startDetached(executable, {path}))
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace

TFreport::TFreport(int reportKind, QWidget *owner) : QDialog(owner), kind(reportKind)
{
    setObjectName(QStringLiteral("Freport"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *layout = new QVBoxLayout(this);
    Label1 = NewHeadingLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    layout->addWidget(Label1);

    auto *grid = new QGridLayout;
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label3 = new QLabel(this);
    Label3->setObjectName(QStringLiteral("Label3"));
    QFont bold = Label2->font();
    bold.setBold(true);
    Label2->setFont(bold);
    Label3->setFont(bold);
    // Radio buttons exclude one another within the same parent. The formats and the row choices
    // therefore get a widget each, so that picking a format does not clear the choice of rows.
    auto *formats = new QWidget(this);
    auto *formatBox = new QVBoxLayout(formats);
    formatBox->setContentsMargins(12, 0, 0, 0);
    RadioButton1 = Radio(formats, "RadioButton1");
    Radiobutton6 = Radio(formats, "Radiobutton6");
    RadioButton2 = Radio(formats, "RadioButton2");
    RadioButton3 = Radio(formats, "RadioButton3");
    for (QRadioButton *b : {RadioButton1, Radiobutton6, RadioButton2, RadioButton3})
        formatBox->addWidget(b);
    RadioButton1->setChecked(true);
    auto *rows = new QWidget(this);
    auto *rowsBox = new QVBoxLayout(rows);
    rowsBox->setContentsMargins(12, 0, 0, 0);
    RadioButton5 = Radio(rows, "RadioButton5");
    RadioButton4 = Radio(rows, "RadioButton4");
    rowsBox->addWidget(RadioButton5);
    rowsBox->addWidget(RadioButton4);
    rowsBox->addStretch();
    RadioButton5->setChecked(true);
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setIcon(QIcon::fromTheme(QStringLiteral("view-list-details")));
    SpeedButton1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    rowsBox->addWidget(SpeedButton1);
    grid->addWidget(Label2, 0, 0);
    grid->addWidget(formats, 1, 0);
    grid->addWidget(Label3, 0, 1);
    grid->addWidget(rows, 1, 1);
    layout->addLayout(grid);

    TntPopupMenu1 = new QMenu(this);
    TntPopupMenu1->setObjectName(QStringLiteral("TntPopupMenu1"));
    // The items are appended in table order, because FormShow and BitBtn1Click address them by
    // index.
    for (const char *name : SetItemNames)
        setItems << Item(TntPopupMenu1, name, true);
    N1 = TntPopupMenu1->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    for (const char *name : RomItemNames)
        romItems << Item(TntPopupMenu1, name, true);
    TntPopupMenu1->addSeparator()->setObjectName(QStringLiteral("N2"));
    Savecolumntitles1 = Item(TntPopupMenu1, "Savecolumntitles1", true);
    Savecolumntitles1->setChecked(true);
    TntPopupMenu1->addSeparator()->setObjectName(QStringLiteral("N3"));
    Selectall1 = Item(TntPopupMenu1, "Selectall1", false);
    Selectall1->setIcon(QIcon::fromTheme(QStringLiteral("edit-select-all")));
    Unselectall1 = Item(TntPopupMenu1, "Unselectall1", false);
    Unselectall1->setIcon(QIcon::fromTheme(QStringLiteral("edit-clear")));
    connect(Selectall1, &QAction::triggered, this, [this] { CheckAllColumns(true); });
    connect(Unselectall1, &QAction::triggered, this, [this] { CheckAllColumns(false); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { TntPopupMenu1->popup(QCursor::pos()); });

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    BitBtn1 = new QPushButton(QIcon::fromTheme(QStringLiteral("document-save")), QString(), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2 = new QPushButton(QIcon::fromTheme(QStringLiteral("window-close")), QString(), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    layout->addLayout(buttons);
    connect(BitBtn1, &QPushButton::clicked, this, &TFreport::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    TFmain::PrepareForm(this);
    Freport = this;
}

TFreport::~TFreport()
{
    // The pointer is cleared only if it still refers to this window, not to one built later.
    if (Freport == this)
        Freport = nullptr;
}

void TFreport::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
    // FormShow checks the first four columns, so a second run would bring back boxes the user had
    // cleared.
    if (!shownOnce) {
        shownOnce = true;
        FormShow();
    }
}

void TFreport::done(int result)
{
    // Balances the registration made in showEvent, whichever way the dialog ends.
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
    QDialog::done(result);
}

void TFreport::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Sets the texts and adapts the column menu to the kind of report. The choice of selected rows is
// enabled only when the list has a selection.
void TFreport::FormShow()
{
    setWindowTitle(GetLangText(118));
    Label1->setText(GetLangText(197));
    Label2->setText(GetLangText(210));
    Label3->setText(GetLangText(211));
    RadioButton1->setText(GetLangText(207) + QStringLiteral(" (*.txt)"));
    Radiobutton6->setText(GetLangText(591) + QStringLiteral(" (*.csv)"));
    RadioButton2->setText(GetLangText(208) + QStringLiteral(" (*.doc)"));
    RadioButton3->setText(GetLangText(209) + QStringLiteral(" (*.html)"));
    RadioButton5->setText(GetLangText(213));
    RadioButton4->setText(GetLangText(214));
    SpeedButton1->setText(GetLangText(543));
    BitBtn1->setText(GetLangText(202));
    BitBtn2->setText(GetLangText(217));
    BitBtn2->setFocus();

    if (kind == 0) {
        TProfileListPage *page = ProfileListPage();
        bool anySelected = false;
        if (page && page->VirtualStringTree2) {
            anySelected = !page->SelectedProfileIds().isEmpty();
            // The ten items take the headings of the profile list's columns 0 to 9, so an item's
            // number is also the column's number.
            for (int i = 0; i < 10; ++i)
                setItems[i]->setText(page->Model ? page->Model->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString()
                                                 : QString());
        }
        RadioButton4->setEnabled(anySelected);
        N1->setVisible(false);
        // The profile list has no rom columns. Their items are hidden and stay unchecked, since
        // CheckAllColumns passes over hidden ones.
        for (QAction *a : romItems)
            a->setVisible(false);
    } else {
        // The context is kept in the window, as saving needs its selection, titles and database
        // again.
        haveTab = CurrentTabReportContext && CurrentTabReportContext(tab);
        RadioButton4->setEnabled(haveTab && !tab.selected.isEmpty());
        for (int i = 0; i < 5; ++i)
            setItems[i]->setText(tab.setColumns.value(i));
        // A tab has either a short set of columns or a wide one. With five titles, items 5 to 8
        // are hidden; with six or more they are shown, and value(i) gives an empty text where a
        // title is absent. The tenth item is not used for tabs.
        const bool wide = tab.setColumns.size() >= 6;
        for (int i = 5; i < 9; ++i) {
            setItems[i]->setVisible(wide);
            setItems[i]->setText(tab.setColumns.value(i));
        }
        setItems[9]->setVisible(false);
        for (int i = 0; i < 5; ++i)
            romItems[i]->setText(tab.romColumns.value(i));
    }
    // The first four set columns are checked at the start, so a report can be saved without
    // opening the menu.
    for (int i = 0; i < 4; ++i)
        setItems[i]->setChecked(true);
    Savecolumntitles1->setText(GetLangText(509));
    Selectall1->setText(GetLangText(371));
    Unselectall1->setText(GetLangText(372));
}

// Separators and the two commands are not checkable and so are skipped. Savecolumntitles1 is
// checkable and visible, so it changes along with the columns.
void TFreport::CheckAllColumns(bool checked)
{
    for (QAction *a : TntPopupMenu1->actions())
        if (a->isCheckable() && a->isVisible())
            a->setChecked(checked);
}

// Plain text is the fallback when none of the other three buttons is checked.
int TFreport::Format() const
{
    if (RadioButton2->isChecked())
        return rfRtf;
    if (RadioButton3->isChecked())
        return rfXhtml;
    if (Radiobutton6->isChecked())
        return rfCsv;
    return rfText;
}

// Checks the choice of columns, collects the settings, asks for the file and writes it. Each
// refusal or cancelled question before the write leaves the window open with its choices intact.
void TFreport::BitBtn1Click()
{
    bool anySet = false, anyRom = false;
    for (QAction *a : setItems)
        anySet = anySet || a->isChecked();
    for (QAction *a : romItems)
        anyRom = anyRom || a->isChecked();
    if (!anySet && !anyRom) {
        ShowErrorMessage(GetLangText(311));
        return;
    }
    const int format = Format();
    // Set rows and rom rows have different columns, and a CSV report takes just one of the two
    // kinds.
    if (anySet && anyRom && format == rfCsv) {
        ShowErrorMessage(GetLangText(592));
        return;
    }
    TReportSettings s;
    s.kind = kind;
    s.format = format;
    // If FormShow got no context, a tab may have become available since, so it is asked for once
    // more.
    if (kind == 1 && !haveTab)
        haveTab = CurrentTabReportContext && CurrentTabReportContext(tab);
    if (anyRom) {
        // Declining the question about roms stops the whole save instead of dropping the rom
        // columns.
        if (AskQuestion(GetLangText(544)) != paYes)
            return;
        s.showAvailable = tab.showAvailable;
        s.showMissing = tab.showMissing;
        // With neither available nor missing roms shown there is nothing to list; clearing anyRom
        // makes the loop below switch off the five rom columns.
        if (!s.showAvailable && !s.showMissing)
            anyRom = false;
    }
    // Titles are copied for unchecked columns too, so that a title's index stays equal to its
    // column's.
    for (int i = 0; i < 10; ++i) {
        s.setItems[i] = setItems[i]->isChecked();
        s.setTitles << setItems[i]->text();
    }
    for (int i = 0; i < 5; ++i) {
        s.romItems[i] = anyRom && romItems[i]->isChecked();
        s.romTitles << romItems[i]->text();
    }
    s.titles = Savecolumntitles1->isChecked();
    s.selectedOnly = RadioButton4->isChecked();
    s.offlineList = kind == 1 && tab.offlineList;
    s.showAsBytes = Showasbytes;
    s.reportTitle = GetLangText(206);
    s.programTitle = AppTitle + QLatin1Char(' ') + AppVersionText;
    s.homeUrl = Homepage;

    const QRadioButton *chosen = format == rfRtf ? RadioButton2 : format == rfXhtml ? RadioButton3
                                 : format == rfCsv ? Radiobutton6 : RadioButton1;
    const QString ext = QString::fromLatin1(Extensions[format]);
    const QString filter = chosen->text(); // "Plain text format (*.txt)" is a filter by itself
    if (Fmain)
        Fmain->BeforeDialog();
    // The dialog opens in the last export folder or, if that is gone, in the nearest folder above
    // it that still exists.
    const QString name = ChooseFile(this, DeepestExistingFolder(IniDirs.Export), filter, ext);
    if (name.isEmpty())
        return;
    if (QFileInfo::exists(name) && AskQuestion(GetLangText(216) + QStringLiteral("\n") + name) != paYes)
        return;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The folder is remembered with a trailing slash: saving /data/out/list.txt stores /data/out/.
    // This happens before the write, so it holds even if the write fails.
    IniDirs.Export = QFileInfo(name).absolutePath() + QLatin1Char('/');
    // Stays false if no source can be opened, for example with no connected database, so those
    // cases end in the same error message as a failed write.
    bool ok = false;
    QString error;
    try {
        if (kind == 0) {
            if (TProfileListPage *page = ProfileListPage(); page && s.selectedOnly) {
                // Selected nodes by their list position (CONT - 1).
                const QModelIndexList cells = page->VirtualStringTree2->selectionModel()->selectedIndexes();
                // The selection is listed by cell, so a row with several selected columns comes up
                // several times; inserting into a set keeps its number once.
                for (const QModelIndex &index : cells)
                    s.selected.insert(index.row());
            }
            if (DataModule1 && DataModule1->DBProfilesview.connected()) {
                TProfileListReportSource source(DataModule1->DBProfilesview);
                ok = WriteReportFile(name, s, source, &error);
            }
        } else if (haveTab && tab.db) {
            // For a tab, the selected rows come from the context, not from a view.
            s.selected = tab.selected;
            TTabReportSource source(*tab.db, tab.offlineList, s.showAsBytes);
            ok = WriteReportFile(name, s, source, &error);
        }
    } catch (const std::exception &) {
        ok = false;
    }
    QApplication::restoreOverrideCursor();
    if (!ok) {
        ShowErrorMessage(GetLangText(150) + QStringLiteral("\n") + name);
    } else {
        // The offer to open the report is made only when an application for its type is found.
        const QString executable = FindExecutableFor(name);
        if (!executable.isEmpty() && AskQuestion(GetLangText(215) + QStringLiteral("\n") + name) == paYes)
            OpenReport(name, executable, format == rfXhtml);
    }
    FlushMouseMessages();
    FlushKeyboardMessages();
}

// Shows a warning instead of the window when the profile list is missing or has no rows.
void ShowProfileListReport()
{
    TProfileListPage *page = ProfileListPage();
    if (!page || !page->Model || page->Model->rowCount() == 0) {
        ShowWarningMessage(GetLangText(212));
        return;
    }
    auto *window = new TFreport(0, Fmain);
    ShowFormOverOwner(window, true);
    // The modal call has returned by now, so the window can be deleted; its destructor clears
    // Freport.
    delete window;
}

void ShowTabReport()
{
    // This context serves just to check that the tab has rows; the window fetches its own in
    // FormShow.
    TReportTabContext context;
    if (!CurrentTabReportContext || !CurrentTabReportContext(context) || context.rows == 0) {
        ShowWarningMessage(GetLangText(212));
        return;
    }
    auto *window = new TFreport(1, Fmain);
    ShowFormOverOwner(window, true);
    delete window;
}
