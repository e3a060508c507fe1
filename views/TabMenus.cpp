/*
 * Extends the context menus of a tab's set and ROM lists and runs the folder menu behind a toolbar
 * button. AttachToTab adds the items once, and the popup handlers then refresh captions and
 * enabled states each time a menu is about to show. What they find is left in shared globals (the
 * three set paths and Fakeedit) and in "folder" properties, which the triggered actions read
 * later. Items are looked up by object name, so those names must match between the code that
 * creates them and the code that updates them. Extraction, requests and the emulator menu are
 * reached through MainHooks.
 */
#include "views/TabMenus.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QCursor>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>

#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/PathHelpers.h"
#include "app/ProfileFolders.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "platform/DesktopServices.h"
#include "platform/SystemServices.h"
#include "platform/db/AbsQuery.h"
#include "views/ProfileTab.h"
#include "views/ProfileTabModels.h"
#include "views/ExtractSetsAction.h"
#include "views/ScannerPage.h"
#include "views/SetPaths.h"

// Rewritten by each UpdatePathMenus call and read when a "Goto1" entry is clicked; empty means no
// path could be computed for that type.
QString RomSetPath, SampleSetPath, ChdSetPath;
// The cell text caught by OfferCopy as the menu opens. It is kept because the mouse has moved on
// to the menu by the time the copy entry is clicked.
QString Fakeedit;
QString WebSearchAddress = QStringLiteral("https://www.google.com/search?q=");

namespace {

// A QPointer resets itself when the object is destroyed along with its page, so TabMenus() then
// returns null and not a dangling pointer.
QPointer<TTabMenus> TheMenus;

// Menus take a single "&" as a shortcut mark, so paths and cell texts need it doubled: "R&D"
// becomes "R&&D" and is shown as "R&D".
QString Amp(const QString &text)
{
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A null before appends the item at the end. The menu becomes the parent, which is what lets Find
// reach the item by its name.
QAction *Item(QMenu *menu, const char *name, const QString &caption, QAction *before = nullptr)
{
    auto *a = new QAction(caption, menu);
    a->setObjectName(QString::fromLatin1(name));
    menu->insertAction(before, a);
    return a;
}

// The name goes on the submenu and on its menu action. Find searches for actions only, so it
// returns the menu action, and disabling that greys out the whole submenu.
QMenu *SubMenu(QMenu *menu, const char *name, int text, QAction *before, const QString &icon = QString())
{
    auto *sub = new QMenu(GetLangText(text), menu);
    sub->setObjectName(QString::fromLatin1(name));
    sub->menuAction()->setObjectName(QString::fromLatin1(name));
    if (!icon.isEmpty())
        sub->menuAction()->setIcon(QIcon::fromTheme(icon));
    menu->insertMenu(before, sub);
    return sub;
}

// findChild searches recursively, so an entry inside a submenu is found from the top menu as well.
// A null menu gives null, which callers must expect.
QAction *Find(QMenu *menu, const char *name)
{
    return menu ? menu->findChild<QAction *>(QString::fromLatin1(name)) : nullptr;
}

void SetState(QAction *a, bool visible, bool enabled)
{
    if (!a)
        return;
    a->setVisible(visible);
    a->setEnabled(enabled);
}

bool Exists(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool IsFolder(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// The menu is found below its list view under a name holding the tab id, such as
// "CLONE_PopupMenu4_12" for the set list of tab 12. The result is null when the view has no such
// menu.
QMenu *TabMenu(TProfileTab *tab, bool setList)
{
    QTreeView *view = setList ? tab->VirtualStringTree1 : tab->VirtualStringTree3;
    return view->findChild<QMenu *>(QStringLiteral("CLONE_%1_%2").arg(setList ? QStringLiteral("PopupMenu4") : QStringLiteral("PopupMenu9"), tab->TabId()));
}

// The text of the list cell under the mouse when the menu was asked for.
QString CellTextUnderMenu(QMenu *menu, QTreeView *view)
{
    const QVariant at = menu->property("popupAt");
    // Without a position recorded on the menu, the cell under the mouse is used.
    if (!at.isValid())
        return TFmain::GetCellTextUnderMouse(view);
    const QModelIndex index = view->indexAt(at.toPoint());
    return index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
}

// Stores the cell text and shows it as the caption of the copy entry. An empty cell disables the
// submenu, so that copying cannot replace the clipboard with nothing.
void OfferCopy(QMenu *menu, QTreeView *view, const char *subName, const char *itemName)
{
    Fakeedit = CellTextUnderMenu(menu, view);
    QAction *sub = Find(menu, subName);
    QAction *item = Find(menu, itemName);
    if (sub)
        sub->setEnabled(!Fakeedit.isEmpty());
    if (item)
        item->setText(Amp(Fakeedit));
}

void CopyFakeedit()
{
    // One text for every target: Qt offers it as Unicode and as 8-bit text.
    QApplication::clipboard()->setText(Fakeedit);
}

// The status image is read from a dynamic property of the tab control named after the tab id. A
// result of -1 means it is unknown; the popup handlers exclude only 0 and 4, so an unknown status
// does not block requests.
int TabStatusImage(const QString &tabId)
{
    TScannerPage *page = ScannerPage();
    const QVariant v = page ? page->PageControl2->property(("imageIndex_" + tabId).toLatin1().constData()) : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

bool AnyProfileFolderExists(qint64 profileId)
{
    try {
        return IsFolder(ProfileRomsFolder(profileId)) || IsFolder(ProfileSamplesFolder(profileId)) ||
               IsFolder(ProfileChdsFolder(profileId));
    } catch (const DbError &) {
        return false;
    }
}

// exists tells a stored row with an empty path from no row at all; UpdatePathMenus treats the two
// cases differently.
struct TDirRow
{
    bool exists = false;
    QString path;
    int compression = 0;
};

// Takes the row with the lowest ID if a type has several. Without a connection, or when the query
// cannot be opened, the result is the default row with exists false.
TDirRow DirectoryRow(qint64 profileId, const QString &type)
{
    TDirRow r;
    if (!DataModule1 || !DataModule1->DBDatabase.connected())
        return r;
    try {
        AbsQuery q;
        q.setDatabase(&DataModule1->DBDatabase);
        q.setSql(QStringLiteral("SELECT Path, Compression FROM Directories WHERE Profile = :p AND Type = :t ORDER BY ID LIMIT 1"));
        q.setParam(QStringLiteral("p"), profileId);
        q.setParam(QStringLiteral("t"), type);
        q.open();
        if (!q.eof()) {
            r.exists = true;
            r.path = q.fields(0).asString();
            r.compression = q.fields(1).asInteger();
        }
    } catch (const DbError &) {
    }
    return r;
}

bool TabHasType(TProfileTab *tab, const QString &type)
{
    try {
        // Selecting the constant 1 makes the value valid whenever a row matches, whatever its
        // columns hold.
        return tab->Database().queryValue(QStringLiteral("SELECT 1 FROM TD WHERE Type = :t LIMIT 1"), {{QStringLiteral("t"), type}}).isValid();
    } catch (const DbError &) {
        return false;
    }
}

} // namespace

// ---- Desktop actions --------------------------------------------------------------------------

QString WebSearchUrl(const QString &text)
{
    // Encodes the UTF-8 bytes one by one: letters, digits, "-", "." and "_" stay, a space becomes
    // "+", and the rest become "%" and two hex digits. So "é" turns into "%C3%A9", and "&" into
    // "%26", which keeps it from ending the query parameter.
    QString encoded;
    for (const char c : text.toUtf8()) {
        // Where char is signed, bytes from 0x80 up would be negative and print as long hex numbers
        // without this cast.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '-' || b == '.' || b == '_')
            encoded += QLatin1Char(char(b));
        else if (b == ' ')
            encoded += QLatin1Char('+');
        else
            encoded += QStringLiteral("%%1").arg(uint(b), 2, 16, QLatin1Char('0')).toUpper();
    }
    return WebSearchAddress + encoded + QStringLiteral("&ie=utf-8&oe=utf-8");
}

void SearchWeb(const QString &text, bool newTab, bool force)
{
    const QString url = WebSearchUrl(text);
    // An installed hook takes over completely; newTab and force have no effect on the shell call.
    if (MainHooks.OpenUrl)
        MainHooks.OpenUrl(url, newTab, force);
    else
        OpenWithShell(url);
}

bool SelectInExplorer(const QString &path)
{
    return ShowInFileManager(ShortPathName(path));
}

// ---- The menus --------------------------------------------------------------------------------

TTabMenus *TabMenus()
{
    return TheMenus;
}

TTabMenus::TTabMenus(TScannerPage *scannerPage) : QObject(scannerPage), page(scannerPage)
{
    setObjectName(QStringLiteral("TabMenus"));
    TheMenus = this;
    SpeedButton65 = new QToolButton(page->Panel41);
    SpeedButton65->setObjectName(QStringLiteral("SpeedButton65"));
    SpeedButton65->setIcon(QIcon::fromTheme(QStringLiteral("folder")));
    SpeedButton65->setIconSize(QSize(22, 22));
    SpeedButton65->setAutoRaise(true);
    // Inserts the button before the last item of the layout, which therefore stays last.
    if (auto *buttons = qobject_cast<QBoxLayout *>(page->Panel41->layout()))
        buttons->insertWidget(buttons->count() - 1, SpeedButton65);
    PopupMenu11 = new QMenu(page->Panel41);
    PopupMenu11->setObjectName(QStringLiteral("PopupMenu11"));
    for (const char *name : {"Romspath1", "Samplespath1", "Chdspath1"}) {
        QAction *a = Item(PopupMenu11, name, QString());
        a->setIcon(QIcon::fromTheme(QStringLiteral("folder")));
    }
    PopupMenu11->addSeparator();
    QAction *backup = Item(PopupMenu11, "backuppath1", QString());
    backup->setIcon(QIcon::fromTheme(QStringLiteral("folder")));
    // Each entry opens the folder its caption names, unless it vanished meanwhile.
    for (QAction *a : PopupMenu11->actions())
        connect(a, &QAction::triggered, this, [a] {
            const QString folder = a->property("folder").toString();
            if (IsFolder(folder))
                OpenWithShell(folder);
        });
    connect(SpeedButton65, &QToolButton::clicked, this, &TTabMenus::SpeedButton65Click);
    // The entries are recomputed at each opening, since the active tab, its set and the folders on
    // disk may have changed. Without a tab the set id is 0 and the entries are hidden or disabled.
    connect(PopupMenu11, &QMenu::aboutToShow, this, [this] {
        TProfileTab *tab = ActiveTab();
        UpdatePathMenus(tab ? tab->RomSetTag() : 0);
    });
    Translate();
}

void TTabMenus::Translate()
{
    SpeedButton65->setToolTip(GetLangText(120));
    const int before[3] = {160, 161, 162};
    const char *const names[3] = {"Romspath1", "Samplespath1", "Chdspath1"};
    // Only captions that are still empty are filled. Once UpdatePathMenus has written a folder
    // path into an entry, a language change must not overwrite it.
    for (int i = 0; i < 3; ++i)
        if (QAction *a = Find(PopupMenu11, names[i]); a && a->text().isEmpty())
            a->setText(GetLangText(before[i]));
}

TProfileTab *TTabMenus::ActiveTab() const
{
    // Looked up anew at each call and null when the page has no tab for the current profile, so
    // callers check it before use.
    return page->Tab(page->GetCurrentProfileId());
}

void TTabMenus::SpeedButton65Click()
{
    PopupMenu11->popup(QCursor::pos());
}

// Call this once per tab, after its two menus exist: a second call would add every item again, and
// with either menu absent nothing is added. New entries go in front of the action that was first
// in the set menu, so they appear above the existing ones in the order of the calls here.
void TTabMenus::AttachToTab(TProfileTab *tab)
{
    QMenu *sets = TabMenu(tab, true);
    QMenu *roms = TabMenu(tab, false);
    if (!sets || !roms)
        return;
    QAction *firstSet = sets->actions().value(0);
    QMenu *go = SubMenu(sets, "Goto1", 482, firstSet, QStringLiteral("system-file-manager"));
    for (const char *name : {"ROM1", "SAMPLE1", "CHD1"})
        Item(go, name, QString());
    // The three handlers read the global when clicked, so they use the path from the latest popup
    // and not the one at connection time.
    connect(Find(go, "ROM1"), &QAction::triggered, this, [] { SelectInExplorer(RomSetPath); });
    connect(Find(go, "SAMPLE1"), &QAction::triggered, this, [] { SelectInExplorer(SampleSetPath); });
    connect(Find(go, "CHD1"), &QAction::triggered, this, [] { SelectInExplorer(ChdSetPath); });
    // One row per submenu: its object names, its caption's text number, whether it belongs to the
    // set list, and whether it copies. Both entries of a row call the same hook and differ in the
    // last argument, false for a chosen folder item and true for the desktop item.
    struct Extraction
    {
        const char *menu, *folderItem, *desktopItem;
        int text;
        bool setList, copy;
    };
    const Extraction extractions[] = {{"Extractto1", "Directory1", "Desktop1", 483, true, false},
                                      {"Copyto1", "Directory3", "Desktop3", 624, true, true},
                                      {"Extractto2", "Directory2", "Desktop2", 483, false, false}};
    for (const Extraction &e : extractions) {
        QMenu *target = e.setList ? sets : roms;
        QMenu *sub = SubMenu(target, e.menu, e.text, e.setList ? firstSet : roms->actions().value(0),
                             QStringLiteral("document-save-as"));
        // The row is captured by value because the table is gone when this function returns, long
        // before a click.
        connect(Item(sub, e.folderItem, GetLangText(101)), &QAction::triggered, this,
                [e] { CallHook(MainHooks.ExtractSets, e.setList, e.copy, false); });
        connect(Item(sub, e.desktopItem, GetLangText(485)), &QAction::triggered, this,
                [e] { CallHook(MainHooks.ExtractSets, e.setList, e.copy, true); });
        if (e.setList && !e.copy) {
            // One choice for every tab, kept in the settings file: each tab's item shows it.
            sub->addSeparator();
            QAction *perSet = Item(sub, "Makedirectoriesbycompressedfile1", GetLangText(484));
            perSet->setCheckable(true);
            perSet->setChecked(Extractdir);
            connect(perSet, &QAction::toggled, this, [](bool on) { Extractdir = on; });
            // Another tab's item may have changed the shared setting, so the check mark is
            // refreshed on opening. If that fires toggled, the handler merely writes the same
            // value back.
            connect(sub, &QMenu::aboutToShow, perSet, [perSet] { perSet->setChecked(Extractdir); });
        }
    }
    sets->insertSeparator(firstSet);
    QMenu *searchSet = SubMenu(sets, "Smartsearchingoogle1", 463, firstSet, QStringLiteral("edit-find"));
    connect(Item(searchSet, "Description1", GetLangText(11)), &QAction::triggered, this, [this] { SearchSet(false); });
    connect(Item(searchSet, "Filename1", GetLangText(101)), &QAction::triggered, this, [this] { SearchSet(true); });
    QMenu *copySet = SubMenu(sets, "copytoclipboard2", 627, firstSet, QStringLiteral("edit-copy"));
    connect(Item(copySet, "copy3", QString()), &QAction::triggered, this, &CopyFakeedit);
    connect(Item(sets, "Sendtorequests1", GetLangText(522), firstSet), &QAction::triggered, this,
            [] { CallHook(MainHooks.SendMissingToRequests, 1); });
    sets->insertSeparator(firstSet);

    // Taken after the loop above, so this is now the "Extractto2" entry. The search, copy and
    // request entries therefore land above it, with the separator between them.
    QAction *firstRom = roms->actions().value(0);
    QMenu *searchRom = SubMenu(roms, "SmartsearchinGoogle2", 463, firstRom, QStringLiteral("edit-find"));
    const char *const romSearches[4] = {"Filename2", "CRC321", "MD51", "SHA11"};
    const int romTexts[4] = {151, 153, 154, 155};
    for (int i = 0; i < 4; ++i)
        connect(Item(searchRom, romSearches[i], GetLangText(romTexts[i])), &QAction::triggered, this, [this, i] { SearchRom(i); });
    QMenu *copyRom = SubMenu(roms, "Copytoclipboard1", 627, firstRom, QStringLiteral("edit-copy"));
    connect(Item(copyRom, "copy6", QString()), &QAction::triggered, this, &CopyFakeedit);
    connect(Item(roms, "Sendmissingtorequest1", GetLangText(522), firstRom), &QAction::triggered, this,
            [] { CallHook(MainHooks.SendMissingToRequests, 2); });
    roms->insertSeparator(firstRom);

    connect(sets, &QMenu::aboutToShow, this, [this, tab] { PopupMenu4Popup(tab); });
    connect(roms, &QMenu::aboutToShow, this, [this, tab] { PopupMenu9Popup(tab); });
}

// Returns "*" when there is no path: no tab, an empty set list, an unknown set, a set without
// entries of this type, or a database error. For folder "/roms/", Gamename "abc" and code 12 the
// result is "/roms/abc.zip".
QString TTabMenus::GetSetPath(const QString &folder, int type, bool useDefaults, qint64 setId, int rowCompression)
{
    TProfileTab *tab = ActiveTab();
    if (!tab || tab->SetModel->rowCount() == 0)
        return QStringLiteral("*");
    try {
        AbsDatabase &db = tab->Database();
        const QVariant name = db.queryValue(QStringLiteral("SELECT Gamename FROM TM WHERE ID = :id"), {{QStringLiteral("id"), setId}});
        const bool hasRow = db.queryValue(QStringLiteral("SELECT 1 FROM TD WHERE Setname = :id AND Type = :t LIMIT 1"),
                                          {{QStringLiteral("id"), setId}, {QStringLiteral("t"), QString::number(type)}})
                                .isValid();
        if (!name.isValid() || !hasRow)
            return QStringLiteral("*");
        int code = rowCompression;
        // Used when the type has no directory row of its own. The row code would then be 0 and
        // always point to a plain folder, so the default code for the type is taken.
        if (useDefaults)
            code = type == 0 ? Defromscomp : type == 1 ? Defsamplescomp : type == 2 ? Defchdscomp : 0;
        return SetPathInFolder(folder, name.toString(), code);
    } catch (const DbError &) {
        return QStringLiteral("*");
    }
}

// Refreshes the folder menu and the go-to entries of the active tab for one set. Everything is
// hidden and cleared first, so an early return or a type that is absent leaves no path from an
// earlier set behind.
void TTabMenus::UpdatePathMenus(qint64 setId)
{
    TProfileTab *tab = ActiveTab();
    QMenu *sets = tab ? TabMenu(tab, true) : nullptr;
    const char *const folderItems[3] = {"Romspath1", "Samplespath1", "Chdspath1"};
    const char *const gotoItems[3] = {"ROM1", "SAMPLE1", "CHD1"};
    for (int i = 0; i < 3; ++i) {
        SetState(Find(PopupMenu11, folderItems[i]), false, false);
        SetState(Find(sets, gotoItems[i]), false, false);
    }
    QAction *backup = Find(PopupMenu11, "backuppath1");
    backup->setEnabled(false);
    RomSetPath.clear();
    SampleSetPath.clear();
    ChdSetPath.clear();
    if (!tab)
        return;
    const qint64 profile = tab->ProfileId();
    QString backupFolder;
    try {
        backupFolder = ProfileFolder(profile);
    } catch (const DbError &) {
    }
    backup->setText(Amp(backupFolder));
    backup->setProperty("folder", backupFolder);
    backup->setEnabled(IsFolder(backupFolder));

    // This text is both the caption for "no folder" and the marker the comparisons below test for,
    // so it must be the same string throughout the call.
    const QString none = GetLangText(347);
    QString folders[3] = {none, none, none};
    QString *const setPaths[3] = {&RomSetPath, &SampleSetPath, &ChdSetPath};
    // The types must run upwards: samples (1) and CHDs (2) may borrow folders[0], which is settled
    // in the first pass. If the tab has no type 0 entries, it stays at the marker and nothing is
    // borrowed.
    for (int type = 0; type < 3; ++type) {
        if (!TabHasType(tab, QString::number(type)))
            continue;
        QAction *folderItem = Find(PopupMenu11, folderItems[type]);
        QAction *gotoItem = Find(sets, gotoItems[type]);
        SetState(folderItem, true, false);
        const TDirRow row = DirectoryRow(profile, QString::number(type));
        bool found = false;
        QString &folder = folders[type];
        if (row.exists) {
            folder = row.path;
            // Samples and CHDs without a folder of their own live in the ROMs folder.
            if (type > 0 && folder.isEmpty() && folders[0] != none)
                folder = folders[0];
            // A row with an empty path still counts as found, so its own compression code is used
            // in the borrowed ROMs folder: code 20 with "/roms/" leads to "/roms/<set>.rar".
            found = true;
        }
        // A stored folder that is not on disk keeps its caption but stays disabled.
        if (found && IsFolder(folder)) {
            folder = IncludeTrailingSlash(folder);
            folderItem->setEnabled(true);
        }
        folderItem->setText(Amp(folder));
        folderItem->setProperty("folder", folder);
        bool fallback = false;
        // With no row at all, the go-to entry falls back to the ROMs folder and the default
        // compression. The folder entry was captioned just before, so it still says that the type
        // has no folder.
        if (type > 0 && folder == none && folders[0] != none) {
            folder = folders[0];
            fallback = true;
        }
        SetState(gotoItem, true, false);
        if (gotoItem)
            gotoItem->setText(Amp(folder));
        if (found || fallback) {
            const QString path = GetSetPath(folder, type, type > 0 && !found, setId, row.compression);
            // The path is recorded even if nothing exists there; only the entry's enabled state
            // depends on the disk.
            if (path != QLatin1String("*")) {
                *setPaths[type] = path;
                if (gotoItem) {
                    gotoItem->setText(Amp(path));
                    gotoItem->setEnabled(Exists(path));
                }
            }
        }
    }
}

// Runs each time the set menu is about to show. UpdatePathMenus works on the active tab while the
// rest uses the given one, so the menu's tab has to be the active one for the paths to fit the
// set.
void TTabMenus::PopupMenu4Popup(TProfileTab *tab)
{
    QMenu *menu = TabMenu(tab, true);
    if (Fmain)
        Fmain->FreeHintWindow();
    CallHook(MainHooks.BuildEmulatorMenu, menu);
    if (QAction *a = Find(menu, "Smartsearchingoogle1"))
        a->setEnabled(tab->SetModel->rowCount() > 0);
    UpdatePathMenus(tab->RomSetTag());
    QAction *extract = Find(menu, "Extractto1");
    QAction *copy = Find(menu, "Copyto1");
    QAction *requests = Find(menu, "Sendtorequests1");
    // These start disabled and are enabled again only with a selected row. Extracting and copying
    // also need at least one existing profile folder, and requests a status image other than 0 and
    // 4.
    for (QAction *a : {extract, copy, requests})
        if (a)
            a->setEnabled(false);
    if (!tab->VirtualStringTree1->selectionModel()->selectedRows().isEmpty()) {
        const int image = TabStatusImage(tab->TabId());
        if (requests)
            requests->setEnabled(image != 0 && image != 4);
        const bool folders = AnyProfileFolderExists(tab->ProfileId());
        if (extract)
            extract->setEnabled(folders);
        if (copy)
            copy->setEnabled(folders);
    }
    OfferCopy(menu, tab->VirtualStringTree1, "copytoclipboard2", "copy3");
}

// Prepares the ROM menu like the set menu, and also limits the hash searches to the hashes the
// current ROM has.
void TTabMenus::PopupMenu9Popup(TProfileTab *tab)
{
    QMenu *menu = TabMenu(tab, false);
    if (Fmain)
        Fmain->FreeHintWindow();
    QAction *md5 = Find(menu, "MD51"), *sha1 = Find(menu, "SHA11"), *crc = Find(menu, "CRC321");
    // An earlier popup may have disabled these for another ROM, so they are enabled again before
    // the checks. If the query finds no row or fails, they stay that way.
    for (QAction *a : {md5, sha1, crc})
        if (a)
            a->setEnabled(true);
    if (QAction *a = Find(menu, "SmartsearchinGoogle2"))
        a->setEnabled(tab->RomModel->rowCount() > 0);
    UpdatePathMenus(tab->RomSetTag());
    QAction *extract = Find(menu, "Extractto2");
    QAction *requests = Find(menu, "Sendmissingtorequest1");
    for (QAction *a : {extract, requests})
        if (a)
            a->setEnabled(false);
    if (!tab->VirtualStringTree3->selectionModel()->selectedRows().isEmpty()) {
        const int image = TabStatusImage(tab->TabId());
        // A Panel19 text of "0000" blocks requests too, in addition to the status image.
        if (requests)
            requests->setEnabled(image != 0 && image != 4 && tab->Panel19->text() != QLatin1String("0000"));
        if (extract)
            extract->setEnabled(AnyProfileFolderExists(tab->ProfileId()));
    }
    try {
        AbsQuery q;
        q.setDatabase(&tab->Database());
        q.setSql(QStringLiteral("SELECT CRC, MD5, SHA1 FROM TD WHERE Romname = :n AND Setname = :s LIMIT 1"));
        // The ROM is identified by the name shown in Edit2 together with the set id, because the
        // same ROM name can occur in several sets.
        q.setParam(QStringLiteral("n"), tab->Edit2->text());
        q.setParam(QStringLiteral("s"), tab->RomSetTag());
        q.open();
        if (!q.eof()) {
            if (crc && q.fields(0).asString().isEmpty())
                crc->setEnabled(false);
            if (md5 && q.fields(1).asString().isEmpty())
                md5->setEnabled(false);
            if (sha1 && q.fields(2).asString().isEmpty())
                sha1->setEnabled(false);
        }
    } catch (const DbError &) {
    }
    // For an OfflineList tab both are switched off whatever the query returned; the CRC entry
    // still follows its column.
    if (tab->SetModel->OfflineList()) {
        if (md5)
            md5->setEnabled(false);
        if (sha1)
            sha1->setEnabled(false);
    }
    OfferCopy(menu, tab->VirtualStringTree3, "Copytoclipboard1", "copy6");
}

// Searches for the set's Gamename or Description in quotes, followed by the tab's tooltip as an
// unquoted term to narrow the results. A database error ends it without a search.
void TTabMenus::SearchSet(bool byFolderName)
{
    TProfileTab *tab = ActiveTab();
    if (!tab)
        return;
    QString value;
    try {
        value = tab->Database()
                    .queryValue(byFolderName ? QStringLiteral("SELECT Gamename FROM TM WHERE ID = :id")
                                             : QStringLiteral("SELECT Description FROM TM WHERE ID = :id"),
                                {{QStringLiteral("id"), tab->RomSetTag()}})
                    .toString();
    } catch (const DbError &) {
        return;
    }
    const int at = page->PageControl2->currentIndex();
    const QString profile = at >= 0 ? page->PageControl2->tabToolTip(at) : QString();
    SearchWeb(QLatin1Char('"') + value + QStringLiteral("\" ") + profile, true, false);
}

// what is 0 for the file name or 1 to 3 for CRC, MD5 and SHA1, in the order of the entries in
// AttachToTab; it indexes the column table, so other values must not be passed.
void TTabMenus::SearchRom(int what)
{
    TProfileTab *tab = ActiveTab();
    if (!tab)
        return;
    const QString romName = tab->Edit2->text();
    if (what == 0) {
        const int at = page->PageControl2->currentIndex();
        const QString profile = at >= 0 ? page->PageControl2->tabToolTip(at) : QString();
        // Only the part after the last backslash is searched: "sub\a.bin" gives "a.bin", and a
        // name without one is used whole.
        SearchWeb(QLatin1Char('"') + romName.section(QLatin1Char('\\'), -1) + QStringLiteral("\" ") + profile, true, false);
        return;
    }
    static const char *const fields[4] = {"", "CRC", "MD5", "SHA1"};
    QString value;
    try {
        // A column name cannot be bound as a parameter, so it is put into the SQL text from the
        // fixed table; the ROM name and set id are bound.
        value = tab->Database()
                    .queryValue(QStringLiteral("SELECT %1 FROM TD WHERE Romname = :n AND Setname = :s LIMIT 1").arg(QLatin1String(fields[what])),
                                {{QStringLiteral("n"), romName}, {QStringLiteral("s"), tab->RomSetTag()}})
                    .toString();
    } catch (const DbError &) {
        return;
    }
    // A hash identifies the ROM by itself, so the tooltip is left out here.
    SearchWeb(QLatin1Char('"') + value + QLatin1Char('"'), true, false);
}
