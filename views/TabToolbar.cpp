/*
 * Builds the tool buttons for the active profile tab in page->Panel5 and switches the set filter
 * of offline lists on and off. Several buttons just hand over to a command, a window or a main
 * hook, while the filter button opens PopupMenu12. The filter state lives in the tab: Filtered and
 * FilterValues decide which menu entries are enabled, and Filtered picks the funnel drawn on the
 * button. ApplySetFilter changes the tab's table, reloads the set and ROM lists to match and
 * finally has the button redrawn.
 */
#include "views/TabToolbar.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QTreeView>

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/Umain.h"
#include "library/ProfileCommands.h"
#include "library/ProfileListPage.h"
#include "library/ScriptedDialogs.h"
#include "library/Uproperties.h"
#include "views/OfflineFilters.h"
#include "views/ProfileTab.h"
#include "views/ProfileTabModels.h"
#include "views/EmulatorMenu.h"
#include "views/ScannerPage.h"
#include "views/Uscene.h"
#include "views/Uofflinefilters.h"

namespace {

// Becomes null by itself when the toolbar is deleted with its parent page, and TabToolbar() then
// returns null.
QPointer<TTabToolbar> TheToolbar;

// An empty icon name is passed for the two buttons whose look the constructor sets itself: the
// funnel of SpeedButton67 and the letter of TntSpeedButton1.
QToolButton *ToolButton(QWidget *parent, const char *name, const QString &icon)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(QIcon::fromTheme(icon));
    b->setIconSize(QSize(22, 22));
    b->setAutoRaise(true);
    return b;
}

// The filter button's two pictures: a plain funnel, and a filled one while a filter is on.
QIcon FunnelIcon(bool filtered)
{
    // The size matches the icon size set in ToolButton. Qt leaves a new pixmap's content
    // undefined, so the transparent fill must come before the painting.
    QPixmap pix(22, 22);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    const QPolygonF funnel({QPointF(2.5, 3.5), QPointF(19.5, 3.5), QPointF(12.5, 11.5), QPointF(12.5, 19.5),
                            QPointF(9.5, 17.5), QPointF(9.5, 11.5)});
    p.setPen(QPen(filtered ? QColor(160, 70, 0) : QColor(90, 90, 90), 1.2));
    p.setBrush(filtered ? QColor(255, 150, 30) : QColor(235, 235, 235));
    p.drawPolygon(funnel);
    return QIcon(pix);
}

} // namespace

TTabToolbar *TabToolbar()
{
    return TheToolbar;
}

TTabToolbar::TTabToolbar(TScannerPage *scannerPage) : QObject(scannerPage), page(scannerPage)
{
    setObjectName(QStringLiteral("TabToolbar"));
    TheToolbar = this;
    SpeedButton34 = ToolButton(page->Panel5, "SpeedButton34", QStringLiteral("system-software-update"));
    SpeedButton67 = ToolButton(page->Panel5, "SpeedButton67", QString());
    SpeedButton67->setIcon(FunnelIcon(false));
    SpeedButton40 = ToolButton(page->Panel5, "SpeedButton40", QStringLiteral("document-save"));
    SpeedButton41 = ToolButton(page->Panel5, "SpeedButton41", QStringLiteral("document-save-as"));
    SpeedButton46 = ToolButton(page->Panel5, "SpeedButton46", QStringLiteral("document-properties"));
    SpeedButton39 = ToolButton(page->Panel5, "SpeedButton39", QStringLiteral("applications-games"));
    SpeedButton51 = ToolButton(page->Panel5, "SpeedButton51", QStringLiteral("go-next"));
    TntSpeedButton1 = ToolButton(page->Panel5, "TntSpeedButton1", QString());
    TntSpeedButton1->setText(QStringLiteral("S"));
    TntSpeedButton1->setVisible(false);
    if (auto *tools = qobject_cast<QBoxLayout *>(page->Panel5->layout())) {
        // The buttons follow SpeedButton29 in the order of the list: with it at index 3,
        // SpeedButton40 goes to 4 and TntSpeedButton1, the eighth, to 11. If it is not in the
        // layout, indexOf gives -1 and they start at the front.
        int at = tools->indexOf(page->SpeedButton29) + 1;
        for (QToolButton *b : {SpeedButton40, SpeedButton41, SpeedButton46, SpeedButton39, SpeedButton51, SpeedButton34,
                               SpeedButton67, TntSpeedButton1})
            tools->insertWidget(at++, b);
    }
    PopupMenu12 = new QMenu(page->Panel5);
    PopupMenu12->setObjectName(QStringLiteral("PopupMenu12"));
    // The three entries are created without text; Translate, called at the end, supplies it.
    Setfilters1 = PopupMenu12->addAction(QString());
    Setfilters1->setObjectName(QStringLiteral("Setfilters1"));
    Applyfilters1 = PopupMenu12->addAction(QString());
    Applyfilters1->setObjectName(QStringLiteral("Applyfilters1"));
    Removefilters1 = PopupMenu12->addAction(QString());
    Removefilters1->setObjectName(QStringLiteral("Removefilters1"));

    // The id is read at the click, since one toolbar serves whichever profile is current at that
    // time.
    connect(SpeedButton34, &QToolButton::clicked, this, [this] {
        const QString id = page->GetCurrentProfileId();
        if (!id.isEmpty())
            CallHook(MainHooks.ShowOfflineListUpdater, id);
    });
    connect(SpeedButton40, &QToolButton::clicked, this, [] { CreateFixDats(ProfileListPage(), false); });
    connect(SpeedButton41, &QToolButton::clicked, this, [] { CreateFixDats(ProfileListPage(), true); });
    connect(SpeedButton46, &QToolButton::clicked, this, [] { ShowPropertiesWindow(1); });
    connect(SpeedButton39, &QToolButton::clicked, this, [] { ShowEmulatorsWindow(); });
    connect(SpeedButton51, &QToolButton::clicked, this, [] { CallHook(MainHooks.SendToBuilder, 0); });
    connect(TntSpeedButton1, &QToolButton::clicked, this, [] { ShowSceneCopyWindow(); });
    connect(SpeedButton67, &QToolButton::clicked, this, &TTabToolbar::SpeedButton67Click);
    connect(PopupMenu12, &QMenu::aboutToShow, this, &TTabToolbar::PopupMenu12Popup);
    connect(Setfilters1, &QAction::triggered, this, &TTabToolbar::Setfilters1Click);
    connect(Applyfilters1, &QAction::triggered, this, [this] { ApplySetFilter(true); });
    connect(Removefilters1, &QAction::triggered, this, [this] { ApplySetFilter(false); });
    // The buttons start disabled and stay so until SetEnabled and FillToolbar are called for a
    // tab.
    SetEnabled(false);
    Translate();
}

void TTabToolbar::Translate()
{
    SpeedButton34->setToolTip(GetLangText(240));
    SpeedButton40->setToolTip(QStringLiteral("Fixdat"));
    SpeedButton41->setToolTip(GetLangText(329));
    SpeedButton46->setToolTip(GetLangText(42));
    SpeedButton39->setToolTip(GetLangText(277));
    SpeedButton51->setToolTip(GetLangText(389));
    SpeedButton67->setToolTip(GetLangText(536));
    Setfilters1->setText(GetLangText(465));
    Applyfilters1->setText(GetLangText(537));
    Removefilters1->setText(GetLangText(538));
}

// Switching on leaves SpeedButton34 and SpeedButton67 alone, because they depend on the kind of
// profile and FillToolbar decides them; switching off includes them.
void TTabToolbar::SetEnabled(bool on)
{
    for (QToolButton *b : {SpeedButton40, SpeedButton41, SpeedButton46, SpeedButton39, SpeedButton51, TntSpeedButton1})
        b->setEnabled(on);
    if (!on) {
        SpeedButton34->setEnabled(false);
        SpeedButton67->setEnabled(false);
    }
}

// A null tab disables both buttons. The funnel does not come from the tab passed in:
// UpdateFilterGlyph looks up the page's current profile, so that should already be the one being
// shown.
void TTabToolbar::FillToolbar(TProfileTab *tab, bool offlineProfile)
{
    SpeedButton34->setEnabled(tab && offlineProfile);
    SpeedButton67->setEnabled(tab && offlineProfile);
    if (!offlineProfile)
        SpeedButton67->setIcon(FunnelIcon(false));
    else
        UpdateFilterGlyph();
}

void TTabToolbar::UpdateFilterGlyph()
{
    TProfileTab *tab = page->Tab(page->GetCurrentProfileId());
    SpeedButton67->setIcon(FunnelIcon(tab && tab->Filtered));
    // Keeps the state as a property too, since it cannot be read back from the picture.
    SpeedButton67->setProperty("filtered", tab && tab->Filtered);
}

void TTabToolbar::SpeedButton67Click()
{
    PopupMenu12->popup(QCursor::pos());
}

// At most one of Applyfilters1 and Removefilters1 is enabled: removing while the tab is filtered,
// applying when it is not but has stored filter values. Without a tab both stay off.
void TTabToolbar::PopupMenu12Popup()
{
    TProfileTab *tab = page->Tab(page->GetCurrentProfileId());
    Applyfilters1->setEnabled(false);
    Removefilters1->setEnabled(false);
    if (!tab)
        return;
    if (tab->Filtered)
        Removefilters1->setEnabled(true);
    else
        Applyfilters1->setEnabled(!tab->FilterValues.isEmpty());
}

void TTabToolbar::Setfilters1Click()
{
    // The window lives on the stack and is gone when this handler returns, so ExecLibraryDialog
    // has to run it to its end.
    TFofflinefilters window(Fmain);
    ExecLibraryDialog(&window);
}

// Applies (on) or removes the filter in the active tab's table, then rebuilds what the tab shows.
// Does nothing unless the tab's set model is an offline list.
void TTabToolbar::ApplySetFilter(bool on)
{
    TProfileTab *tab = page->Tab(page->GetCurrentProfileId());
    if (!tab || !tab->SetModel->OfflineList())
        return;
    // Qt stacks override cursors, so this one needs its restore at the end, just as the two frozen
    // lists need their updates back. A new early return below would have to undo both.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    tab->VirtualStringTree1->setUpdatesEnabled(false);
    tab->VirtualStringTree3->setUpdatesEnabled(false);
    tab->ClearLists();
    tab->SetRomSetTag(0);
    AbsDatabase &db = tab->Database();
    qint64 rows = 0;
    try {
        // An existing filter is removed first in either case, so new values are applied to the
        // unfiltered table and not on top of the old ones.
        rows = RemoveOfflineFilterFromTable(db);
        tab->Filtered = false;
        if (on) {
            const QStringList values = OfflineFilterValues();
            rows = ApplyOfflineFilterToTable(db, values);
            tab->Filtered = true;
            // Stored after the filter has been applied without error; a failure keeps the tab's
            // former values. Removing the filter keeps them as well, so PopupMenu12Popup can offer
            // to apply again.
            tab->FilterValues = values;
        }
    } catch (const DbError &) {
        // A filter that cannot be switched on stays off.
        try {
            // If this fails too, rows keeps its earlier value: the count from the first removal
            // when applying had failed, or 0 when that removal itself had failed.
            rows = RemoveOfflineFilterFromTable(db);
        } catch (const DbError &) {
        }
        tab->Filtered = false;
    }
    // The model needs the new row count before the first row is asked for below.
    tab->SetModel->Reset(int(rows));
    tab->UpdateSetsShowingPanel();
    tab->VirtualStringTree1->setUpdatesEnabled(true);
    tab->VirtualStringTree3->setUpdatesEnabled(true);
    page->Edit5->clear();
    if (rows > 0) {
        SelectTreeNode(tab->SetModel->index(0, 0), tab->VirtualStringTree1);
        // The tag was set to 0 above. If selecting the first row has left it at 0, the ROMs are
        // loaded directly; if it has changed, a second load is spared.
        if (tab->RomSetTag() == 0)
            tab->ShowSetRoms(0);
    } else {
        // With no sets there is no row to select, so the ROM side and both counters are emptied by
        // hand.
        tab->ClearRomsShowingPanel();
        tab->Panel18->setText(Counter4(0));
        tab->Panel19->setText(Counter4(0));
        CallHook(MainHooks.ShowSetImages);
    }
    tab->UpdateSetsSelectedPanel();
    tab->UpdateRomsSelectedPanel();
    // Comes after Filtered has its final value, so the funnel is also right when the filter could
    // not be applied.
    UpdateFilterGlyph();
    QApplication::restoreOverrideCursor();
}
