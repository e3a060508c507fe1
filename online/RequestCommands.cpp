// The main window's request and sharing commands: missing ROMs to the request list, profiles
// shared or not, and the request list's load.
#include "online/RequestCommands.h"

#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/TextHelpers.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/Uprocessing.h"
#include "app/WorkFolders.h"
#include "library/ProfileListData.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "online/CommunityClient.h"
#include "online/RequestSources.h"
#include "online/Userver.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"
#include "views/ProfileTab.h"
#include "views/ProfileTabFill.h"
#include "views/ScannerPage.h"

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTabWidget>
#include <QTreeView>

namespace {

// Qt returns the selected rows in no promised order; sorting brings them into the order of the
// list.
QList<int> SelectedRows(QAbstractItemView *view)
{
    QList<int> rows;
    if (!view || !view->selectionModel())
        return rows;
    for (const QModelIndex &index : view->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Null when the data module is absent or its database is not connected, so callers must test the
// result before use.
AbsDatabase *MainDb()
{
    return DataModule1 && DataModule1->DBDatabase.connected() ? &DataModule1->DBDatabase : nullptr;
}

// The counters stay texts because SetTabIcon tells an empty Haveroms from a number.
struct ProfileFacts
{
    bool found = false;
    QString haveroms, totalroms;
    bool shared = false;
};

// A missing profile comes back with found false and the other fields at their defaults; database
// errors are thrown to the caller.
ProfileFacts ReadFacts(AbsDatabase &db, qint64 id)
{
    ProfileFacts facts;
    AbsQuery q;
    q.setDatabase(&db);
    q.setSql(QStringLiteral("SELECT Haveroms, Totalroms, Shared FROM Profiles WHERE ID = :id"));
    q.setParam(QStringLiteral("id"), id);
    q.open();
    if (q.eof())
        return facts;
    facts.found = true;
    facts.haveroms = q.fieldByName(QStringLiteral("Haveroms")).asString();
    facts.totalroms = q.fieldByName(QStringLiteral("Totalroms")).asString();
    facts.shared = q.fieldByName(QStringLiteral("Shared")).asBoolean();
    return facts;
}

// Reads the profile afresh from the database, so call it after the new flag has been written.
// Without an open tab for the profile there is nothing to do.
void SetTabIcon(AbsDatabase &db, qint64 id)
{
    TScannerPage *page = ScannerPage();
    // The page finds its tabs by the padded text of the ID, so the number has to be brought into
    // that form first.
    const QString tabId = PadZeros(QString::number(id), 4);
    TProfileTab *tab = page ? page->Tab(tabId) : nullptr;
    if (!tab)
        return;
    const ProfileFacts facts = ReadFacts(db, id);
    const int image = TabStatusIcon(!facts.haveroms.isEmpty(), facts.haveroms, facts.totalroms, facts.shared);
    const int index = page->PageControl2->indexOf(tab->TabSheet7);
    if (index >= 0)
        page->PageControl2->setTabIcon(index, ProfileStateIcon(image));
    // The image number is also stored on the tab control, under a property name that holds the tab
    // ID.
    page->PageControl2->setProperty(("imageIndex_" + tabId).toLatin1().constData(), image);
}

// ShareCurrentProfile reads both numbers back out of this caption, so the blank before the first
// number, the " / " and the total as last word must stay as they are.
void WriteSharedCounter(qint64 listed, qint64 total)
{
    if (TProfileListPage *page = ProfileListPage())
        page->Panel66->setText(GetLangText(512) + QLatin1Char(' ') + QString::number(listed) + QStringLiteral(" / ")
                               + QString::number(total));
}

// Writes the flag to the main database and, if it is connected, to the view database as well, so
// that both agree. If the first write throws, the second is not tried.
void SetShared(AbsDatabase &main, qint64 id, bool shared)
{
    main.execSql(QStringLiteral("UPDATE Profiles SET Shared = :s WHERE ID = :id"),
                 {{QStringLiteral("s"), shared}, {QStringLiteral("id"), id}});
    if (DataModule1 && DataModule1->DBProfilesview.connected())
        DataModule1->DBProfilesview.execSql(QStringLiteral("UPDATE Profiles SET Shared = :s WHERE ID = :id"),
                                            {{QStringLiteral("s"), shared}, {QStringLiteral("id"), id}});
}

} // namespace

// Mode 0 takes the profiles selected in the list and mode 3 the current one, both whole. Modes 1
// and 2 take the selected rows of the current tab's first and third tree, sets and ROMs. Any other
// mode, or a missing page or tab, gives an empty list. A null progressName also switches off the
// progress line.
QList<RequestRow> CollectMissingRoms(int mode, QString *progressName)
{
    QList<RequestRow> rows;
    AbsDatabase *main = MainDb();
    if (!main)
        return rows;
    QList<qint64> profiles;
    if (mode == 0) {
        if (TProfileListPage *page = ProfileListPage())
            profiles = page->SelectedProfileIds();
    } else if (mode == 3) {
        const QString id = CallHook(MainHooks.GetCurrentProfileId);
        if (!id.isEmpty())
            profiles << id.toLongLong();
    }
    if (mode == 0 || mode == 3) {
        for (qint64 id : profiles) {
            ProfileBasics basics;
            if (ReadProfileBasics(*main, id, basics) && progressName) {
                *progressName = basics.name;
                // A doubled ampersand is how Qt writes a plain one in texts where a single one
                // marks a shortcut key.
                SetProcessingLine(2, QString(basics.name).replace(QLatin1Char('&'), QStringLiteral("&&")));
                // Lets the window repaint between profiles. Other events run here too, but the IDs
                // were gathered beforehand, so a changed selection does not disturb the loop.
                QCoreApplication::processEvents();
            }
            rows += MissingRomsOfProfile(*main, id);
        }
        return rows;
    }
    // From here on the work is on the open tab: its own database supplies the ROMs, and the main
    // database only the basics of the profile.
    const QString id = CallHook(MainHooks.GetCurrentProfileId);
    TScannerPage *page = ScannerPage();
    TProfileTab *tab = page && !id.isEmpty() ? page->Tab(id) : nullptr;
    ProfileBasics basics;
    if (!tab || !ReadProfileBasics(*main, id.toLongLong(), basics))
        return rows;
    if (mode == 1)
        rows = MissingRomsOfTabSets(tab->Database(), basics, SelectedRows(tab->VirtualStringTree1));
    else if (mode == 2)
        rows = MissingRomsOfTabRoms(tab->Database(), basics, tab->RomSetTag(), SelectedRows(tab->VirtualStringTree3));
    return rows;
}

// Fmain's ErrorList serves as the report: skipped entries and errors are gathered in it, the count
// is added last, and the whole is shown in one message.
void SendMissingToRequests(int mode)
{
    if (!Fmain || !Fserver)
        return;
    Fmain->ErrorList.clear();
    Fmain->ShowProcessing(true);
    SetProcessingLine(1, GetLangText(61) + QStringLiteral(" : ") + GetLangText(525));
    AbsDatabase &db = *Fserver->RequestsDb();
    int added = 0;
    QString movedAside;
    if (EnsureRequestDatabase(db, RequestsListFile(), &movedAside)) {
        try {
            QString name;
            // The name is not used afterwards; passing its address is what turns on the progress
            // lines while the ROMs are collected.
            const AddResult result = AddRequests(db, CollectMissingRoms(mode, &name));
            added = result.added;
            for (const QString &skipped : result.skipped)
                Fmain->AddErrorLine(GetLangText(524) + QStringLiteral(" : ") + skipped);
        } catch (const std::exception &e) {
            // An error while collecting or adding becomes a line of the report, so the processing
            // display is still closed below.
            Fmain->AddErrorLine(QString::fromUtf8(e.what()));
        }
    }
    // The visible list is reloaded only if it gained something.
    if (added > 0) {
        Fserver->LoadRequestList();
        Fserver->SenderCursor->requestsTag = 1;
    }
    Fmain->HideProcessing();
    // Must be read before the count line is added, or the list would never be empty and each run
    // would end in a warning.
    const bool errors = !Fmain->ErrorList.isEmpty();
    Fmain->AddErrorLine(QString::number(added) + QLatin1Char(' ') + GetLangText(523));
    if (errors)
        ShowWarningMessage(Fmain->ErrorList.join(QLatin1Char('\n')));
    else
        ShowInfoMessage(Fmain->ErrorList.join(QLatin1Char('\n')));
    // Leaves no count line behind for the next user of the list.
    Fmain->ErrorList.clear();
}

// Goes through the whole list, not just the selection, because the same pass counts the shared
// profiles for the caption.
void ShareSelectedProfiles(bool shared)
{
    AbsDatabase *main = MainDb();
    TProfileListPage *page = ProfileListPage();
    if (!main || !page || !page->VirtualStringTree2->selectionModel())
        return;
    bool changed = false;
    qint64 listedShared = 0;
    QItemSelectionModel *selection = page->VirtualStringTree2->selectionModel();
    try {
        for (int row = 0; row < page->Model->rowCount(); ++row) {
            const TProfileRow *r = page->Model->Row(row);
            if (!r)
                continue;
            // Flag and ID are copied here because r is not to be used once Invalidate has been
            // called on the model.
            bool now = r->Shared;
            const qint64 id = r->Id;
            // Rows already in the wanted state are passed over, which saves the writes and the
            // icon update.
            if (selection->isRowSelected(row, QModelIndex()) && r->Shared != shared) {
                SetShared(*main, id, shared);
                page->Model->Invalidate();
                SetTabIcon(*main, id);
                now = shared;
                changed = true;
            }
            listedShared += now ? 1 : 0;
        }
        if (changed) {
            // Counted in the database, since the list may show only some of the profiles.
            const qint64 total = main->queryValue(QStringLiteral("SELECT count(*) FROM Profiles WHERE Shared")).toLongLong();
            WriteSharedCounter(listedShared, total);
        }
    } catch (...) {
    }
    // Runs after an error too, so that rows changed before it are redrawn.
    page->VirtualStringTree2->viewport()->update();
}

// Unlike ShareSelectedProfiles, takes the old counters from the caption and moves them by one
// instead of counting again.
void ShareCurrentProfile(bool shared)
{
    AbsDatabase *main = MainDb();
    const QString tabId = CallHook(MainHooks.GetCurrentProfileId);
    if (!main || tabId.isEmpty())
        return;
    const qint64 id = tabId.toLongLong();
    try {
        const ProfileFacts facts = ReadFacts(*main, id);
        // Also keeps the counters right: a second call with the same value must not move them
        // again.
        if (!facts.found || facts.shared == shared)
            return;
        // The counters as the panel shows them: "Shared <listed> / <total>".
        qint64 listed = 0, total = 0;
        TProfileListPage *page = ProfileListPage();
        if (page) {
            const QString caption = page->Panel66->text();
            // "Shared 12 / 340" gives 340 as its last word, and the part before " / " ends in 12.
            // Text that is no number counts as 0.
            const QStringList words = caption.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            total = words.isEmpty() ? 0 : words.last().toLongLong();
            const QString before = caption.section(QStringLiteral(" / "), 0, 0);
            listed = before.section(QLatin1Char(' '), -1).toLongLong();
        }
        const int step = shared ? 1 : -1;
        SetShared(*main, id, shared);
        total += step;
        // The first number covers listed profiles only. Sharing one turns 12 / 340 into 13 / 341
        // if it is in the list, and into 12 / 341 if it is not.
        bool inList = false;
        if (page)
            for (int row = 0; row < page->Model->rowCount() && !inList; ++row)
                if (const TProfileRow *r = page->Model->Row(row))
                    inList = r->Id == id;
        if (inList) {
            listed += step;
            page->Model->Invalidate();
            page->VirtualStringTree2->viewport()->update();
        }
        WriteSharedCounter(listed, total);
    } catch (...) {
        // Skips the refresh of the tab when the change did not go through.
        return;
    }
    CallHook(MainHooks.RefreshProfileTab, false, false, tabId, false, true);
}

// Has to run before the hooks are called. The first one tests Fserver at each call, so it may be
// installed before that window exists.
void InstallRequestHooks()
{
    MainHooks.LoadRequestList = [] {
        if (Fserver)
            Fserver->LoadRequestList();
    };
    MainHooks.SendMissingToRequests = SendMissingToRequests;
    MainHooks.ShareSelectedProfiles = ShareSelectedProfiles;
    MainHooks.ShareCurrentProfile = ShareCurrentProfile;
}
