/*
 * Runs the popup menu commands of the profile list page, plus the commands that open or create a
 * database and import from a MAME executable. The list commands take copies of the selected rows
 * from SelectedProfileRows, so they keep working while the model is refreshed beneath them. Long
 * commands share one pattern: clear the shared error list, show the processing window, handle the
 * profiles one by one with a stop check, then hide the window and report. Folder choices go back
 * into the settings with a trailing "/". Most work outside this page is reached through MainHooks,
 * and much of the code also copes with having no main window.
 */
#include "library/ProfileCommands.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidgetItem>

#include "app/CommandRunner.h"
#include "app/ControlHelpers.h"
#include "app/EventPump.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/Uprocessing.h"
#include "app/WindowServices.h"
#include "app/WorkFolders.h"
#include "library/DatImportFrontEnd.h"
#include "library/FolderTreeView.h"
#include "library/ImportAnswers.h"
#include "library/MainDatabase.h"
#include "library/MameExecutable.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "library/ProfileMaintenance.h"
#include "library/Uproperties.h"
#include "library/Usoftselect.h"
#include "library/XmlDatExport.h"
#include "platform/db/AbsDatabase.h"

// When set, these three replace the matching dialog and receive its start location. An empty
// result means the user cancelled.
std::function<QString(const QString &, const QString &)> ChooseFolderHook;
// The flag is true when a new database is to be saved, false when an existing one is opened.
std::function<QString(bool, const QString &)> ChooseDatabaseFileHook;
std::function<QString(const QString &, const QString &)> ChooseMameExecutableHook;

namespace {

// Menus and labels read a single "&" as the mark of a shortcut key, so "Cops & Robbers" has to be
// passed as "Cops && Robbers" to show correctly.
QString Amp(const QString &text)
{
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString ActionLine(int textId)
{
    return GetLangText(61) + QStringLiteral(" : ") + GetLangText(textId);
}

// Four digits is a minimum width, not a limit: 7 gives "0007" and 12345 stays "12345". The result
// serves both as the suffix of a profile's tables and as the id of its tab.
QString PaddedId(qint64 id)
{
    return QStringLiteral("%1").arg(id, 4, 10, QLatin1Char('0'));
}

// Returns a reference to the list itself, so clearing it clears what the main window holds.
// Without a main window a static list stands in. The commands clear it at the start and again
// after reporting, so that lines of one command do not turn up in the next.
QStringList &Errors()
{
    static QStringList loose;
    return Fmain ? Fmain->ErrorList : loose;
}

void AddError(const QString &line)
{
    if (Fmain)
        Fmain->AddErrorLine(line);
    else
        Errors().append(line);
}

// Opens a window only when none is up, so it can be called once per item in a loop, as WriteDats
// does; later calls just rewrite the first line.
void ShowProcessingWindow(bool cancellable, int actionText)
{
    if (Fmain && !Fprocessing)
        Fmain->ShowProcessing(cancellable);
    SetProcessingLine(1, ActionLine(actionText));
}

void HideProcessingWindow()
{
    if (Fmain)
        Fmain->HideProcessing();
}

// Returns an empty string on cancel. BeforeDialog runs just ahead of the real dialog and is passed
// over when the hook answers.
QString ChooseFolder(const QString &caption, const QString &start)
{
    if (ChooseFolderHook)
        return ChooseFolderHook(caption, start);
    if (Fmain)
        Fmain->BeforeDialog();
    return QFileDialog::getExistingDirectory(Fmain, caption, start);
}

// The folder as a setting keeps it: with its trailing "/".
QString WithSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Null when there is no data module or its database is not connected. Callers check for null and
// leave without doing anything.
AbsDatabase *MainDb()
{
    return DataModule1 && DataModule1->DBDatabase.connected() ? &DataModule1->DBDatabase : nullptr;
}

// The object name is the key by which Enable finds the entry later. Renaming one here without
// changing UpdateProfilesPopupMenu leaves its enabled state unmanaged, with no error.
QAction *Item(QMenu *menu, const char *name, int text, const QString &icon = QString())
{
    QAction *a = menu->addAction(icon.isEmpty() ? QIcon() : QIcon::fromTheme(icon), GetLangText(text));
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

// The name goes on the submenu's action as well as on the menu, because Enable looks for a QAction
// and would not find the menu itself.
QMenu *SubMenu(QMenu *menu, const char *name, int text)
{
    QMenu *sub = menu->addMenu(GetLangText(text));
    sub->setObjectName(QString::fromLatin1(name));
    sub->menuAction()->setObjectName(QString::fromLatin1(name));
    return sub;
}

// The tree folder of a profile's path as the jump compares it: upper-cased with a trailing "\";
// the default folder is the empty path.
QString ComparablePath(const QString &path)
{
    // Both spellings of the default folder become the empty path. Otherwise "Arcade" and "arcade\"
    // both become "ARCADE\" and so compare equal.
    if (path.isEmpty() || path == QLatin1String("\\"))
        return {};
    return (path.endsWith(u'\\') ? path : path + u'\\').toUpper();
}

// Fills the menu once; the "built" property set at the end keeps UpdateProfilesPopupMenu from
// doing it again. The page is the context object of the connections, so they end when it is
// destroyed and the captured pointer is not used after that.
void BuildMenu(TProfileListPage *page)
{
    QMenu *m = page->PopupMenu2;
    m->clear();
    // clear() removes the entries but leaves the submenus alive as children of the menu. They are
    // deleted here so that a lookup by name cannot find an old one.
    qDeleteAll(m->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly));
    QObject::connect(Item(m, "adddats1", 1, QStringLiteral("document-open")), &QAction::triggered, page,
                     [page] { page->SpeedButton2Click(); });
    m->addSeparator();
    QObject::connect(Item(m, "Loadselectedprofiles1", 38), &QAction::triggered, page,
                     [page] { Loadselectedprofiles1Click(page); });
    // This entry and the next share one hook and differ only in its first argument.
    QObject::connect(Item(m, "Batchrunselectedprofiles1", 39), &QAction::triggered, page,
                     [] { CallHook(MainHooks.BatchScanProfiles, true, false); });
    QObject::connect(Item(m, "Rebuildall1", 164), &QAction::triggered, page,
                     [] { CallHook(MainHooks.BatchScanProfiles, false, false); });
    m->addSeparator();
    QObject::connect(Item(m, "friendfix1", 508), &QAction::triggered, page, [page] { CreateFixDats(page, false); });
    QObject::connect(Item(m, "createxmldat1", 589), &QAction::triggered, page, [page] { ExportXmlDats(page); });
    QObject::connect(Item(m, "Sendtogenerator1", 389), &QAction::triggered, page,
                     [] { CallHook(MainHooks.SendToBuilder, 0); });
    QObject::connect(Item(m, "Dirmaker1", 394), &QAction::triggered, page,
                     [] { CallHook(MainHooks.ShowDirectoriesMaker); });
    m->addSeparator();
    QMenu *options = SubMenu(m, "Options1", 137);
    struct Group
    {
        const char *name;
        int text;
        const char *field;
    };
    // Each row yields a submenu with an on and an off entry. The last column is the field name
    // handed to SetSelectedProfilesFlag, and the first is the prefix of the object names, as in
    // "Setsha11Activate".
    const Group groups[] = {{"Setmd51", 144, "MD5"}, {"Setsha11", 145, "SHA1"}, {"Settz1", 146, "TZ"}, {"Sett7z1", 366, "T7Z"}};
    for (const Group &g : groups) {
        QMenu *sub = SubMenu(options, g.name, g.text);
        const QString field = QString::fromLatin1(g.field);
        QAction *on = sub->addAction(GetLangText(560));
        on->setObjectName(QString::fromLatin1(g.name) + QStringLiteral("Activate"));
        QAction *off = sub->addAction(GetLangText(561));
        off->setObjectName(QString::fromLatin1(g.name) + QStringLiteral("Deactivate"));
        // Only the on entry is disabled; switching MD5 off for the selected profiles remains
        // possible.
        if (field == QLatin1String("MD5"))
            on->setEnabled(false); // MD5 is forced only by the scan window's own switch
        QObject::connect(on, &QAction::triggered, page, [page, field] { SetSelectedProfilesFlag(page, field, true); });
        QObject::connect(off, &QAction::triggered, page, [page, field] { SetSelectedProfilesFlag(page, field, false); });
    }
    QObject::connect(Item(options, "Backupfolder1", 139), &QAction::triggered, page, [page] { SetBackupFolder(page); });
    QObject::connect(Item(m, "Jumptoprofiledirectory1", 379), &QAction::triggered, page,
                     [page] { Jumptoprofiledirectory1Click(page); });
    QMenu *community = SubMenu(m, "Community1", 314);
    QObject::connect(Item(community, "Shareselected1", 510), &QAction::triggered, page,
                     [] { CallHook(MainHooks.ShareSelectedProfiles, true); });
    QObject::connect(Item(community, "Unshareselected1", 511), &QAction::triggered, page,
                     [] { CallHook(MainHooks.ShareSelectedProfiles, false); });
    QObject::connect(Item(community, "Sendmissingtorequestlist1", 522), &QAction::triggered, page,
                     [] { CallHook(MainHooks.SendMissingToRequests, 0); });
    m->addSeparator();
    QMenu *copy = SubMenu(m, "copytoclipboard4", 627);
    copy->menuAction()->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
    // Starts without text; UpdateProfilesPopupMenu fills it for the cell in question. The
    // clipboard gets the "cellText" property and not the caption, since the caption has its
    // ampersands doubled.
    QAction *cell = copy->addAction(QString());
    cell->setObjectName(QStringLiteral("copycell1"));
    QObject::connect(cell, &QAction::triggered, page,
                     [cell] { QApplication::clipboard()->setText(cell->property("cellText").toString()); });
    QObject::connect(Item(m, "Delete1", 33, QStringLiteral("edit-delete")), &QAction::triggered, page,
                     [page] { Delete1Click(page); });
    m->addSeparator();
    QAction *all = Item(m, "Selectall1", 40, QStringLiteral("edit-select-all"));
    QObject::connect(all, &QAction::triggered, page, [page] {
        page->VirtualStringTree2->selectAll();
        FlushMouseMessages();
        FlushKeyboardMessages();
    });
    // Toggles one block covering all rows and columns. The full width matters: selectedRows()
    // reports a row only when all its columns are selected. With 5 rows the block runs from row 0
    // to row 4; an empty list has no such corner, hence the early return.
    QObject::connect(Item(m, "Invertselection1", 41), &QAction::triggered, page, [page] {
        const int rows = page->Model->rowCount();
        if (rows == 0)
            return;
        QItemSelection everything(page->Model->index(0, 0),
                                  page->Model->index(rows - 1, TProfileListModel::ColumnCount - 1));
        page->VirtualStringTree2->selectionModel()->select(everything, QItemSelectionModel::Toggle);
        FlushMouseMessages();
        FlushKeyboardMessages();
    });
    m->addSeparator();
    QObject::connect(Item(m, "Properties1", 42, QStringLiteral("document-properties")), &QAction::triggered, page,
                     [page] { Properties1Click(page); });
    m->setProperty("built", true);
}

// A name that is not in the menu is silently passed over.
void Enable(QMenu *menu, const char *name, bool on)
{
    if (auto *a = menu->findChild<QAction *>(QString::fromLatin1(name)))
        a->setEnabled(on);
}

} // namespace

// Returns copies in list order, not in the order the rows were clicked. A null page gives an empty
// result, which CreateFixDats relies on.
std::vector<TProfileRow> SelectedProfileRows(TProfileListPage *page)
{
    std::vector<TProfileRow> out;
    if (!page)
        return out;
    QList<int> rows;
    for (const QModelIndex &i : page->VirtualStringTree2->selectionModel()->selectedRows())
        rows.append(i.row());
    // selectedRows() promises no particular order, so the row numbers are sorted before the rows
    // are fetched.
    std::sort(rows.begin(), rows.end());
    for (int row : rows)
        if (const TProfileRow *r = page->Model->Row(row))
            out.push_back(*r);
    return out;
}

// Builds the menu on first use, then sets its entries to suit the selection, the number of rows
// and the given cell text. Entries that act on profiles need at least one selected row, while
// selecting all and inverting need only a row in the list.
void UpdateProfilesPopupMenu(TProfileListPage *page, const QString &cellText)
{
    QMenu *m = page->PopupMenu2;
    if (!m->property("built").toBool())
        BuildMenu(page);
    const std::vector<TProfileRow> selected = SelectedProfileRows(page);
    const bool any = !selected.empty();
    for (const char *name : {"Jumptoprofiledirectory1", "Loadselectedprofiles1", "Batchrunselectedprofiles1", "Rebuildall1",
                             "friendfix1", "createxmldat1", "Community1", "Options1", "Delete1", "Properties1", "Dirmaker1"})
        Enable(m, name, any);
    const bool hasRows = page->Model->rowCount() > 0;
    Enable(m, "Selectall1", hasRows);
    Enable(m, "Invertselection1", hasRows);
    // These two entries work on exactly one profile. The jump is also pointless when the tree
    // already stands on the profile's folder: a row with path "Arcade\" under the node "Arcade"
    // disables it. Under the node for all profiles it stays available, because that node shows no
    // single folder.
    if (selected.size() == 1) {
        Enable(m, "Sendtogenerator1", true);
        QTreeWidgetItem *node = page->TreeView1->currentItem();
        const bool all = TFolderTreeView::KindOf(node) == TFolderTreeView::AllNode;
        Enable(m, "Jumptoprofiledirectory1",
               all || ComparablePath(selected.front().Path) != ComparablePath(TFolderTreeView::GetFolderPath(node)));
    } else {
        Enable(m, "Sendtogenerator1", false);
        Enable(m, "Jumptoprofiledirectory1", false);
    }
    // The caption gets the doubled ampersands and the property keeps the raw text for the
    // clipboard. An empty cell disables the entry.
    if (auto *cell = m->findChild<QAction *>(QStringLiteral("copycell1"))) {
        cell->setText(Amp(cellText));
        cell->setProperty("cellText", cellText);
        cell->setEnabled(!cellText.isEmpty());
    }
}

// Opens a tab for each selected profile whose tables exist. A profile that cannot be loaded adds
// an error line and the loop moves on; a stop request ends the loop but keeps the tabs already
// opened.
void Loadselectedprofiles1Click(TProfileListPage *page)
{
    const std::vector<TProfileRow> rows = SelectedProfileRows(page);
    AbsDatabase *db = MainDb();
    if (rows.empty() || !db)
        return;
    Errors().clear();
    if (Fmain)
        Fmain->SaveFocus();
    // Stopping is offered only from two profiles up, as it is checked between profiles and could
    // not interrupt a single one.
    ShowProcessingWindow(rows.size() >= 2, 65);
    int opened = 0;
    for (const TProfileRow &row : rows) {
        if (ProcessingStopRequested())
            break;
        PumpEvents();
        const QString id = PaddedId(row.Id);
        // A profile needs its Y and Z tables, and one marked "O" needs its O table too. For id 7
        // these are Y0007, Z0007 and, where marked, O0007.
        bool loadable = db->tableExists(QStringLiteral("Y") + id) && db->tableExists(QStringLiteral("Z") + id);
        if (loadable && row.Original == QLatin1String("O"))
            loadable = db->tableExists(QStringLiteral("O") + id);
        if (!loadable) {
            AddError(GetLangText(513) + QStringLiteral(" : ") + row.Description);
            continue;
        }
        SetProcessingLine(2, Amp(row.Description));
        if (!MainHooks.OpenProfileTab)
            continue;
        MainHooks.OpenProfileTab(id, row.Description);
        CallHook(MainHooks.ActivateProfileTab, id);
        CallHook(MainHooks.RefreshProfileTab, false, false, id, false, false);
        ++opened;
    }
    CallHook(MainHooks.ShowSetImages);
    if (!Errors().isEmpty())
        ShowErrorMessage(Errors().join(QLatin1Char('\n')));
    Errors().clear();
    // Index 1 is the page with the profile tabs. It is brought forward only if something was
    // opened; otherwise the user stays on the list and the saved focus is restored below.
    if (opened > 0 && Fmain)
        Fmain->PageControl1->setCurrentIndex(1);
    HideProcessingWindow();
    if (Fmain && opened == 0)
        Fmain->RestoreFocus();
    else if (Fmain) {
        // The page changed while the processing window held the input: nothing on it has the
        // focus yet, and the profile just opened is what the keys are for.
        try {
            // The tab's list is found by an object name made of this prefix and the id of the
            // current profile. An exception while setting the focus is swallowed, as the profiles
            // are open by then and the command has done its work.
            FocusControl(Fmain->findChild<QWidget *>(QStringLiteral("CLONE_VirtualStringTree1_") +
                                                     Fmain->GetCurrentProfileId()));
        } catch (...) {
        }
    }
}

// Deletes the selected profiles after a confirmation; any answer but yes leaves everything as it
// is. An error on one profile is collected and the others are still tried. The list is reloaded
// once, after the loop.
void Delete1Click(TProfileListPage *page)
{
    const std::vector<TProfileRow> rows = SelectedProfileRows(page);
    AbsDatabase *db = MainDb();
    if (rows.empty() || !db)
        return;
    if (AskQuestion(GetLangText(78)) != paYes)
        return;
    Errors().clear();
    if (Fmain)
        Fmain->SaveFocus();
    ShowProcessingWindow(rows.size() >= 2, 63);
    QString stamp;
    // The stamp is part of what identifies a profile's scan cache file. If it cannot be read it
    // stays empty: the profiles are still deleted, but their cache files are left alone.
    try {
        stamp = GetDatabaseStamp();
    } catch (const DbError &) {
    }
    for (const TProfileRow &row : rows) {
        if (ProcessingStopRequested())
            break;
        PumpEvents();
        SetProcessingLine(2, Amp(row.Description));
        const QString id = PaddedId(row.Id);
        // The tab is closed before the profile is deleted, so that no open tab is left showing
        // data that is being removed.
        CallHook(MainHooks.CloseProfileTab, id);
        try {
            // The cache file goes only after DeleteProfile has reported success; a profile that
            // could not be deleted keeps its cache.
            if (DeleteProfile(*db, row.Id) && !stamp.isEmpty())
                QFile::remove(ProfileScanCacheFile(CacheFolder(), stamp, row.Id));
        } catch (const DbError &e) {
            AddError(row.Description + QStringLiteral(" : ") + QString::fromStdString(e.what()));
        }
        CallHook(MainHooks.RefreshProfileTab, false, false, CallHook(MainHooks.GetCurrentProfileId), true, true);
    }
    HideProcessingWindow();
    page->RefreshProfileList(true);
    if (Fmain)
        Fmain->RefreshTabImages();
    if (!Errors().isEmpty())
        ShowErrorMessage(Errors().join(QLatin1Char('\n')));
    Errors().clear();
    if (Fmain)
        Fmain->RestoreFocus();
}

// Shows the current row's profile inside its own folder: finds the tree node, lets the list be
// rebuilt for it, then selects the profile again. If there is no current row or no matching node,
// nothing changes.
void Jumptoprofiledirectory1Click(TProfileListPage *page)
{
    const TProfileRow *row = page->Model->Row(page->VirtualStringTree2->currentIndex().row());
    if (!row)
        return;
    // Id and path are copied now because the row pointer belongs to the model, which is rebuilt
    // further down.
    const qint64 id = row->Id;
    const QString path = row->Path;
    TFolderTreeView *tree = page->TreeView1;
    QTreeWidgetItem *node = nullptr;
    // The default folder has no path to search by, so its node is recognised by its kind among the
    // top-level items.
    if (ComparablePath(path).isEmpty()) {
        for (int i = 0; i < tree->topLevelItemCount() && !node; ++i)
            if (TFolderTreeView::KindOf(tree->topLevelItem(i)) == TFolderTreeView::DefaultNode)
                node = tree->topLevelItem(i);
    } else {
        node = tree->FindFolderNode(path);
    }
    if (!node)
        return;
    // Setting the item that is already current would signal no change and so rebuild nothing; in
    // that case the list is refreshed directly.
    if (tree->currentItem() != node)
        tree->setCurrentItem(node); // rebuilds the list
    else
        page->RefreshProfileList(true);
    // Row numbers from before the rebuild no longer hold, so the profile is looked up by id. If
    // the rebuilt list does not contain it, the selection is left as it is.
    for (int i = 0; i < page->Model->rowCount(); ++i) {
        const TProfileRow *r = page->Model->Row(i);
        if (r && r->Id == id) {
            page->VirtualStringTree2->selectionModel()->clearSelection();
            SelectTreeNodeById(page->VirtualStringTree2, i);
            break;
        }
    }
}

void Properties1Click(TProfileListPage *page)
{
    if (SelectedProfileRows(page).empty())
        return;
    ShowPropertiesWindow(0);
}

// Writes one flag to every selected profile and reports how many accepted it. A database error
// skips that profile without a message of its own: with 5 selected and one failing, the count
// shown is 4.
void SetSelectedProfilesFlag(TProfileListPage *page, const QString &field, bool value)
{
    AbsDatabase *db = MainDb();
    if (!db)
        return;
    int count = 0;
    for (const TProfileRow &row : SelectedProfileRows(page)) {
        try {
            if (SetProfileFlag(*db, row.Id, field, value))
                ++count;
        } catch (const DbError &) {
        }
    }
    ShowInfoMessage(QString::number(count) + QLatin1Char(' ') + GetLangText(562));
}

// Stores one backup folder for all selected profiles. The rows are read before the dialog opens,
// and cancelling it changes nothing. The count works as in SetSelectedProfilesFlag.
void SetBackupFolder(TProfileListPage *page)
{
    AbsDatabase *db = MainDb();
    const std::vector<TProfileRow> rows = SelectedProfileRows(page);
    if (!db || rows.empty())
        return;
    const QString chosen = ChooseFolder(GetLangText(139) + QStringLiteral(" :"), DeepestExistingFolder(Defbackuppath));
    if (chosen.isEmpty())
        return;
    const QString folder = WithSlash(chosen);
    int count = 0;
    for (const TProfileRow &row : rows) {
        try {
            if (SetProfileBackupFolder(*db, row.Id, folder))
                ++count;
        } catch (const DbError &) {
        }
    }
    ShowInfoMessage(QString::number(count) + QLatin1Char(' ') + GetLangText(562));
}

namespace {

// One DAT to write. The id selects the profile, whose data WriteDats reads afresh from the
// database.
struct TDatJob
{
    qint64 Id = 0;
    QString Description;
    bool Complete = false; // a tab showing the complete status: skipped with a line
};

// Writes the DATs of the jobs into the folder (export or fixDAT), with the processing window,
// the error list and the closing count.
void WriteDats(const std::vector<TDatJob> &jobs, const QString &folder, bool fixDat, bool cancellable,
               bool skipComplete)
{
    AbsDatabase *db = MainDb();
    if (!db)
        return;
    Errors().clear();
    int written = 0;
    for (const TDatJob &job : jobs) {
        if (ProcessingStopRequested())
            break;
        TProfileDatInfo profile;
        // A profile that cannot be read is passed over without an error line, and it is missing
        // from the closing count.
        try {
            if (!profile.Read(*db, job.Id))
                continue;
        } catch (const DbError &) {
            continue;
        }
        // Applies to fixDATs only; a plain export also writes complete profiles. Completeness
        // comes either from the tab's state, carried in the job, or, when skipComplete is set,
        // from the profile's own data.
        if (fixDat && (job.Complete || (skipComplete && profile.IsComplete()))) {
            AddError(GetLangText(393) + QStringLiteral(" : ") + profile.Description);
            continue;
        }
        ShowProcessingWindow(cancellable, 327);
        SetProcessingLine(2, Amp(profile.Description));
        PumpEvents();
        // A profile described as "Arcade" gives "Arcade.xml" as an export and "fix_Arcade.xml" as
        // a fixDAT.
        const QString fileName = (fixDat ? QStringLiteral("fix_") : QString()) + profile.Description + QStringLiteral(".xml");
        // An empty result means that no name could be reserved. A reserved name has to be released
        // if writing fails, which the handler below does.
        const QString target = ReserveDatFileName(folder, fileName);
        try {
            // Thrown so that a missing name takes the same path as a failed write: one error line,
            // and on to the next job.
            if (target.isEmpty())
                throw FileError("no free file name");
            WriteProfileXmlDat(*db, profile, fixDat, fixDat ? FixDatHeader(profile) : ExportDatHeader(profile), target);
            ++written;
        } catch (const std::exception &) {
            // The error line names the reserved file, or the name that was wanted if none could be
            // reserved.
            ReleaseDatFileName(target);
            AddError(GetLangText(150) + QLatin1Char('\n') + (target.isEmpty() ? folder + fileName : target));
        }
    }
    XmlDatCancel();
    HideProcessingWindow();
    if (Fmain)
        Fmain->RestoreFocus();
    const QString summary = QString::number(written) + QLatin1Char(' ') + GetLangText(590);
    if (Errors().isEmpty()) {
        ShowInfoMessage(summary);
    } else {
        // Works on a copy, so the blank line and the summary do not enter the shared error list. A
        // run with errors ends in a warning listing them above the count; a run without ends in a
        // plain message.
        QStringList lines = Errors();
        lines << QString() << summary;
        ShowWarningMessage(lines.join(QLatin1Char('\n')));
    }
    Errors().clear();
}

} // namespace

// Exports the selected profiles as XML DATs into a folder the user picks. The folder is remembered
// for next time, and cancelling the dialog leaves the old one in place.
void ExportXmlDats(TProfileListPage *page)
{
    const std::vector<TProfileRow> rows = SelectedProfileRows(page);
    if (rows.empty())
        return;
    if (Fmain)
        Fmain->SaveFocus();
    const QString chosen = ChooseFolder(GetLangText(589) + QStringLiteral(" :"), DeepestExistingFolder(IniDirs.CreateXML));
    if (chosen.isEmpty()) {
        if (Fmain)
            Fmain->RestoreFocus();
        return;
    }
    IniDirs.CreateXML = WithSlash(chosen);
    std::vector<TDatJob> jobs;
    for (const TProfileRow &row : rows)
        jobs.push_back({row.Id, row.Description});
    WriteDats(jobs, IniDirs.CreateXML, false, page->Model->rowCount() != 1, false);
}

namespace {

// The hint of the tab toolbar's fixDAT button ("Fixdat"), which names the active tab's fixDAT.
QString FixDatButtonHint()
{
    // Reads the tooltip from the button itself, so the dialog caption matches what the user sees
    // there. The fixed text serves when the window or button is not found.
    if (Fmain) {
        if (auto *button = Fmain->findChild<QAbstractButton *>(QStringLiteral("SpeedButton40")))
            return button->toolTip();
    }
    return QStringLiteral("Fixdat");
}

} // namespace

// Collects the profiles according to the page in front: on page 0 the selected rows, on page 1 the
// current tab or all open tabs. Any other page does nothing. The page also decides how complete
// profiles are recognised: from the tab's image on page 1, from the profile data on page 0.
void CreateFixDats(TProfileListPage *page, bool allTabs)
{
    // Without a main window the list page is assumed.
    const int pageIndex = Fmain && Fmain->PageControl1 ? Fmain->PageControl1->currentIndex() : 0;
    std::vector<TDatJob> jobs;
    bool cancellable = false;
    QString caption = GetLangText(508);
    if (pageIndex == 0) {
        for (const TProfileRow &row : SelectedProfileRows(page))
            jobs.push_back({row.Id, row.Description});
        cancellable = page && page->Model->rowCount() != 1;
    } else if (pageIndex == 1) {
        // The current tab's id may be empty when no tab is open. The loop drops it, the job list
        // stays empty and the command ends before asking for a folder.
        const QStringList tabs = allTabs ? CallHook(MainHooks.OpenProfileTabIds)
                                         : QStringList{CallHook(MainHooks.GetCurrentProfileId)};
        caption = allTabs ? GetLangText(329) : FixDatButtonHint();
        for (const QString &id : tabs) {
            if (id.isEmpty())
                continue;
            // The skip line is written with the others, under the profile's description.
            bool complete = false;
            if (MainHooks.ProfileTabStateImage) {
                // Images 0 and 4 are the two that count as complete. Without the hook no tab is
                // treated as complete and its fixDAT is written.
                const int image = MainHooks.ProfileTabStateImage(id);
                complete = image == 0 || image == 4;
            }
            // Tab ids are zero-padded text; "0007" turns back into 7 here.
            jobs.push_back({id.toLongLong(), QString(), complete});
        }
        cancellable = allTabs && tabs.size() >= 2;
    } else {
        return;
    }
    if (jobs.empty())
        return;
    if (Fmain)
        Fmain->SaveFocus();
    const QString chosen = ChooseFolder(caption, DeepestExistingFolder(IniDirs.FFix));
    if (chosen.isEmpty()) {
        if (Fmain)
            Fmain->RestoreFocus();
        return;
    }
    IniDirs.FFix = WithSlash(chosen);
    // The last argument is true only for the list page, whose jobs carry no completeness of their
    // own.
    WriteDats(jobs, IniDirs.FFix, true, cancellable, pageIndex == 0);
}

namespace {

QString ChooseDatabaseFile(bool save, const QString &start)
{
    if (ChooseDatabaseFileHook)
        return ChooseDatabaseFileHook(save, start);
    if (Fmain)
        Fmain->BeforeDialog();
    const QString filter = GetLangText(114) + QStringLiteral(" (*.pgx)");
    return save ? QFileDialog::getSaveFileName(Fmain, GetLangText(3), start, filter)
                : QFileDialog::getOpenFileName(Fmain, GetLangText(2), start, filter);
}

// Common part of opening and creating a database. It is refused with a message while the community
// server is listening.
void DatabaseCommand(bool create)
{
    if (CallHook(MainHooks.CommunityServerListening)) {
        ShowInfoMessage(GetLangText(614));
        return;
    }
    // A reference, so the assignment below updates the setting itself. Opening and creating each
    // remember their own folder.
    QString &remembered = create ? IniDirs.Savedb : IniDirs.Opendb;
    QString file = ChooseDatabaseFile(create, DeepestExistingFolder(remembered));
    if (!file.isEmpty()) {
        // A typed name such as "games" becomes "games.pgx", while "games.db" is kept as entered.
        // This is done only when creating, since opening picks a file that already has its full
        // name.
        if (create && QFileInfo(file).suffix().isEmpty())
            file += QStringLiteral(".pgx");
        // The folder is remembered before the database is opened, whatever the outcome of opening
        // it.
        remembered = WithSlash(QFileInfo(file).absolutePath());
        // With no database left to show, the program cannot go on.
        if (OpenMainDatabase(file, create) == OpenDatabaseResult::EndProgram)
            QCoreApplication::exit(1);
    }
    FlushMouseMessages();
    FlushKeyboardMessages();
}

} // namespace

void OpenDatabaseClick()
{
    DatabaseCommand(false);
}

void NewDatabaseClick()
{
    DatabaseCommand(true);
}

namespace {

QString ChooseMameExecutable(const QString &title, const QString &start)
{
    if (ChooseMameExecutableHook)
        return ChooseMameExecutableHook(title, start);
    if (Fmain)
        Fmain->BeforeDialog();
    // Executables carry no extension here: every file is offered, the choice is checked after.
    const QString filter = GetLangText(108) + QStringLiteral(" (*)");
    return QFileDialog::getOpenFileName(Fmain, title, start, filter);
}

// Lets RunMameExecutable put its question about which list to take to the user, by passing it on
// to the dialog of the import answers.
class DialogListChooser : public TMameListChooser
{
public:
    int ChooseList(bool machineList) override { return AskMameListChoice(machineList); }
};

} // namespace

// Imports the DAT produced by a MAME executable the user picks. RunMameExecutable hands each work
// file to the callback, which imports it through AddDatFile; the global ImportedDatCount then
// tells whether anything arrived. A null page is allowed: title and refresh have fallbacks.
void MameExecutableClick(TProfileListPage *page)
{
    UpdateChoice = -1;
    if (Fmain)
        Fmain->SaveFocus();
    const QString title = page && page->SpeedButton27 ? page->SpeedButton27->toolTip() : GetLangText(106);
    const QString executable = ChooseMameExecutable(title, DeepestExistingFolder(IniDirs.Importexe));
    // Removes a work file left by an earlier run, so that it cannot be taken for the output of
    // this one. This happens even if the dialog was cancelled.
    QFile::remove(MameDatFile());
    ImportErrorLines().clear();
    ImportedDatCount = 0;
    if (executable.isEmpty()) {
        if (Fmain)
            Fmain->RestoreFocus();
        return;
    }
    const QFileInfo info(executable);
    IniDirs.Importexe = WithSlash(info.absolutePath());
    const QString notValid = GetLangText(115) + QLatin1Char(' ') + executable;
    // Only a program may be started: a data file chosen by mistake is refused before any run.
    if (!info.isFile() || !info.isExecutable()) {
        ShowErrorMessage(notValid);
        if (Fmain)
            Fmain->RestoreFocus();
        return;
    }

    ShowProcessingWindow(false, 71);
    SetProcessingLine(2, QStringLiteral("MAME.dat"));
    // Folder 0 is the target unless the hook names another.
    const int folder = ImportTargetFolderHook ? ImportTargetFolderHook() : 0;
    DialogListChooser chooser;
    TMameImportResult result;
    try {
        // The count runs on over the whole command, so success of one file is measured against its
        // value just before: going from 1 to 2 is a success, staying at 1 is not.
        result = RunMameExecutable(executable, &chooser, [folder](const QString &workFile) {
            const int before = ImportedDatCount;
            AddDatFile(workFile, folder);
            return ImportedDatCount > before;
        });
    } catch (...) {
        // The window is taken down before the exception travels on; otherwise it would stay up
        // with nothing left to close it.
        HideProcessingWindow();
        ImportedDatCount = 0;
        throw;
    }
    HideProcessingWindow();

    // A cancelled run ends without a message. In the other cases the number of imported DATs
    // decides between the import report and the error, not the outcome value.
    if (result.Outcome != TMameImportOutcome::Cancelled) {
        if (ImportedDatCount > 0) {
            if (page)
                page->RefreshProfileList(true);
            else if (RefreshProfileListAfterImportHook)
                RefreshProfileListAfterImportHook();
            ReportDatImport();
        } else {
            ShowErrorMessage(notValid);
        }
    }
    ImportedDatCount = 0;
    if (Fmain)
        Fmain->RestoreFocus();
}
