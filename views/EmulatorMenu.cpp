/*
 * Keeps a submenu of the active profile's emulators inside the set menu and runs one of them on
 * the set shown in the ROM list. The actions are created once and reused: each rebuild hides the
 * emulator slots, reads the rows again and stores the ID of each usable row in its action's "tag"
 * property. A click passes that ID to the launch, which reads the emulator afresh, collects
 * problems in Fmain->ErrorList and starts the program only when that list is empty and the user
 * agrees.
 */
#include "views/EmulatorMenu.h"

#include <QAction>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QTreeView>

#include "app/CommandRunner.h"
#include "app/LangTexts.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "library/ScriptedDialogs.h"
#include "platform/db/AbsDatabase.h"
#include "views/EmulatorCommand.h"
#include "views/ProfileTab.h"
#include "views/ProfileTabModels.h"
#include "views/ScannerPage.h"
#include "views/TabMenus.h"
#include "views/Uemulators.h"

namespace {

TProfileTab *ActiveTab()
{
    TScannerPage *page = ScannerPage();
    return page ? page->Tab(page->GetCurrentProfileId()) : nullptr;
}

// Gives null while the data module is missing or its database is closed, so callers test the
// pointer before a query.
AbsDatabase *MainDb()
{
    return DataModule1 && DataModule1->DBDatabase.connected() ? &DataModule1->DBDatabase : nullptr;
}

// Looks only at the menu's own actions, not inside submenus, so callers pass the emulator submenu
// itself. They use the result unchecked, so a name looked up must be one that CreateEntries adds.
QAction *Find(QMenu *menu, const QString &name)
{
    for (QAction *a : menu->actions())
        if (a->objectName() == name)
            return a;
    return nullptr;
}

// The executable's icon on the button face colour, 16 x 16.
QIcon MenuIcon(const QString &path)
{
    const QIcon icon = QFileIconProvider().icon(QFileInfo(path));
    QPixmap pix(16, 16);
    pix.fill(QColor(240, 240, 240));
    QPainter p(&pix);
    icon.paint(&p, QRect(0, 0, 16, 16));
    return QIcon(pix);
}

// The submenu "Run emulator" goes at the top of the set menu and holds Emu0, N12, Emu1..Emu9,
// N11 and Configureemu1.
QMenu *CreateEntries(QMenu *menu)
{
    // Taken before anything is inserted, so that the submenu and then the separator both land
    // above the old first entry. In an empty menu this is null, and Qt then appends them.
    QAction *first = menu->actions().value(0);
    auto *sub = new QMenu(menu);
    sub->setObjectName(QStringLiteral("Setemulator1"));
    sub->menuAction()->setObjectName(QStringLiteral("Setemulator1"));
    sub->setIcon(QIcon::fromTheme(QStringLiteral("media-playback-start")));
    menu->insertMenu(first, sub);
    menu->insertSeparator(first);
    auto add = [&](const QString &name) {
        auto *a = new QAction(sub);
        a->setObjectName(name);
        sub->addAction(a);
        return a;
    };
    for (int k = 0; k < MaxEmulatorsPerProfile; ++k) {
        QAction *a = add(QStringLiteral("Emu%1").arg(k));
        a->setVisible(false);
        // The ID is read when the action fires, not when it is connected: the one connection made
        // here serves whichever emulator a later rebuild puts in this slot.
        QObject::connect(a, &QAction::triggered, a, [a] { LaunchEmulator(a->property("tag").toLongLong()); });
        if (k == 0)
            add(QStringLiteral("N12"))->setSeparator(true);
    }
    add(QStringLiteral("N11"))->setSeparator(true);
    QAction *configure = add(QStringLiteral("Configureemu1"));
    configure->setIcon(QIcon::fromTheme(QStringLiteral("applications-games")));
    QObject::connect(configure, &QAction::triggered, configure, [] { ShowEmulatorsWindow(); });
    return sub;
}

} // namespace

void BuildEmulatorMenu(QMenu *menu)
{
    if (!menu)
        return;
    auto *sub = menu->findChild<QMenu *>(QStringLiteral("Setemulator1"), Qt::FindDirectChildrenOnly);
    if (!sub)
        sub = CreateEntries(menu);
    sub->setTitle(GetLangText(287));
    menu = sub;
    Find(menu, QStringLiteral("Configureemu1"))->setText(GetLangText(277));
    for (int k = 0; k < MaxEmulatorsPerProfile; ++k)
        Find(menu, QStringLiteral("Emu%1").arg(k))->setVisible(false);
    TProfileTab *tab = ActiveTab();
    AbsDatabase *db = MainDb();
    QList<TEmulatorRow> rows;
    // With no sets in the list, or when the query fails, rows stays empty and the submenu shows
    // just the configure entry.
    if (tab && db && tab->SetModel->rowCount() > 0) {
        try {
            rows = MenuEmulators(*db, tab->ProfileId());
        } catch (const DbError &) {
        }
    }
    int visible = 0;
    for (int k = 0; k < rows.size() && k < MaxEmulatorsPerProfile; ++k) {
        // A skipped row leaves its slot hidden and later rows keep theirs: with three emulators
        // and the second one's file gone, Emu0 and Emu2 show and visible ends at 2.
        if (!QFileInfo(rows[k].Path).isFile())
            continue;
        QAction *a = Find(menu, QStringLiteral("Emu%1").arg(k));
        a->setIcon(MenuIcon(rows[k].Path));
        // Qt takes a single "&" in an action's text as the shortcut mark, so "A & B" has to be
        // stored as "A && B" to be shown as written.
        a->setText(QString(rows[k].Description).replace(QLatin1Char('&'), QStringLiteral("&&")));
        a->setProperty("tag", rows[k].Id);
        a->setVisible(true);
        ++visible;
    }
    // With Emu0 alone shown, N12 already parts it from the configure entry; N11 is needed once
    // more emulators follow.
    Find(menu, QStringLiteral("N12"))->setVisible(visible > 0);
    Find(menu, QStringLiteral("N11"))->setVisible(visible > 1);
}

void LaunchEmulator(qint64 emulatorId)
{
    if (!Fmain)
        return;
    Fmain->ErrorList.clear();
    TProfileTab *tab = ActiveTab();
    AbsDatabase *db = MainDb();
    TEmulatorRow emulator;
    if (!tab || !db)
        return;
    QString romsFolder, description, setName;
    try {
        if (!LoadEmulator(*db, emulatorId, emulator))
            return;
        // The stored mask is checked again: a row written by another version of the program, or
        // by hand, whose first word is no program would run that word (a ROM's file) as one.
        if (!MaskNamesProgram(emulator.Param))
            Fmain->AddErrorLine(GetLangText(txMaskNeedsProgram));
        // The profile's ROMs folder with the lowest ID counts. A missing folder is noted and the
        // steps go on, so one message can show several problems together.
        const QVariant folder = db->queryValue(QStringLiteral("SELECT Path FROM Directories WHERE Profile = :p AND Type = '0' ORDER BY ID LIMIT 1"),
                                               {{QStringLiteral("p"), tab->ProfileId()}});
        if (folder.isValid() && !folder.toString().isEmpty() && QFileInfo(folder.toString()).isDir())
            romsFolder = RomsFolderForMask(folder.toString());
        else
            Fmain->AddErrorLine(GetLangText(157));
        AbsQuery q;
        q.setDatabase(&tab->Database());
        q.setSql(QStringLiteral("SELECT Description, Gamename FROM TM WHERE ID = :id"));
        q.setParam(QStringLiteral("id"), tab->RomSetTag());
        q.open();
        if (!q.eof()) {
            description = q.fields(0).asString();
            setName = q.fields(1).asString();
        }
    } catch (const DbError &e) {
        Fmain->AddErrorLine(QString::fromUtf8(e.what()));
    }
    TEmulatorLaunch launch;
    QString error;
    // DOS mode has no meaning here: Linux paths have no short forms.
    if (Fmain->ErrorList.isEmpty() && !BuildEmulatorLaunch(emulator.Param, emulator.Path, romsFolder, description, setName, launch, &error))
        Fmain->AddErrorLine(error);
    if (!Fmain->ErrorList.isEmpty()) {
        ShowErrorMessage(Fmain->ErrorList.join(QLatin1Char('\n')));
        Fmain->ErrorList.clear();
        return;
    }
    if (AskQuestion(GetLangText(321) + QStringLiteral("\n\n") + EmulatorCommandLine(launch)) != paYes)
        return;
    // ToolLines is set for this one call and emptied right after it, so the folder does not reach
    // a later command.
    ToolLines = QStringList{launch.WorkingFolder};
    const CommandResult result = RunHiddenCommand(launch.Program, launch.Arguments, true, false, true);
    ToolLines.clear();
    if (!result.started)
        ShowErrorMessage(launch.Program + QStringLiteral(" : ") + result.error);
}

void ShowEmulatorsWindow()
{
    TProfileTab *tab = ActiveTab();
    if (!tab)
        return;
    QString description;
    if (AbsDatabase *db = MainDb()) {
        try {
            description = db->queryValue(QStringLiteral("SELECT Description FROM Profiles WHERE ID = :id"),
                                         {{QStringLiteral("id"), tab->ProfileId()}})
                              .toString();
        } catch (const DbError &) {
        }
    }
    {
        TFemulators window(tab->ProfileId(), description, Fmain);
        ExecLibraryDialog(&window);
    }
    // A null result does no harm when the tab has no such menu: BuildEmulatorMenu returns at once.
    QMenu *menu = tab->VirtualStringTree1->findChild<QMenu *>(QStringLiteral("CLONE_PopupMenu4_") + tab->TabId());
    BuildEmulatorMenu(menu);
}
