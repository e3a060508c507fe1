#pragma once
// The main window's Scanner page: the tab strip of loaded profiles (PageControl2), the toolbar,
// the set search, the right-hand bar with the open-tab counter, the two nothing-selected panels
// and the no-tab panel; and the operations on profile tabs: open, fill, refresh, close, the
// active tab's id and the shared list search.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>

#include "views/ProfileTabFill.h"

class QAbstractItemView;
class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QToolButton;
class QTreeView;
class QWidget;
class AbsDatabase;
class TProfileTab;

// What the list handlers, the search and the tab actions work on: the tab the last fill
// pointed them at. Both lists are empty pointers while no tab is open.
struct TCurrentTab
{
    QPointer<QTreeView> SetList, RomList;
    QPointer<QLineEdit> SetEdit, RomEdit;
    QPointer<QLabel> HaveCounter, MissingCounter, RomShowingPanel, SetSelectedPanel, RomSelectedPanel;
    AbsDatabase *Database = nullptr; // holds TM and TD
    QString TabId;
    bool OfflineList = false;
    bool ShowHave = true, ShowMissing = true;
};
extern TCurrentTab CurrentTab;

// The scanner's entries; empty until the scan window and the batch runs exist.
extern std::function<void(const QString &tabId)> ScanProfileTabHook;
extern std::function<void(bool scanOnly, bool activeTabOnly)> BatchScanProfilesHook;

class TScannerPage : public QObject
{
    Q_OBJECT
public:
    explicit TScannerPage(QWidget *sheet);
    ~TScannerPage() override;

    void OpenProfileTab(const QString &id, const QString &description);
    void FillProfileTables(bool reloadSets, bool reloadRoms, const QString &id);
    void RefreshProfileTab(bool reloadSets, bool reloadRoms, const QString &id, bool showProgress, bool keepFocus);
    void CloseProfileTab(const QString &id);
    void CloseActiveProfileTab();
    void CloseProfileTabsByStatus(int status);
    void CloseAllProfileTabs();
    QString GetCurrentProfileId() const;
    void PageControl2Change();
    // The set search (ComboBox1's column, Edit5's text).
    void FindInSets(bool forward);
    void SpeedButton6Click();
    void Translate();
    void TranslateListColumns();

    TProfileTab *Tab(const QString &id) const { return tabs.value(id); }
    int TabCount() const;
    // A resized list keeps its nothing-selected panel in the middle.
    bool eventFilter(QObject *watched, QEvent *event) override;

    QWidget *Panel5 = nullptr; // toolbar
    QToolButton *SpeedButton6 = nullptr, *SpeedButton28 = nullptr, *SpeedButton30 = nullptr, *SpeedButton31 = nullptr;
    QToolButton *SpeedButton29 = nullptr; // report of the current tab
    QComboBox *ComboBox1 = nullptr;
    QLineEdit *Edit5 = nullptr;
    QToolButton *SpeedButton36 = nullptr, *SpeedButton38 = nullptr;
    QTabWidget *PageControl2 = nullptr;
    QWidget *Panel16 = nullptr, *Panel41 = nullptr;
    QLabel *Panel55 = nullptr;
    QWidget *Panel36 = nullptr;
    QLabel *Label4 = nullptr;
    QToolButton *SpeedButton17 = nullptr;
    QWidget *Panel25 = nullptr, *Panel35 = nullptr;
    QLabel *Panel25Label = nullptr, *Panel35Label = nullptr;

private:
    void ShowNoTabState();
    void PointCurrentTab(TProfileTab *tab);
    void PlaceNothingSelectedPanel(QWidget *panel, QTreeView *over);
    void HideNothingSelectedPanels();
    void ReloadTables(TProfileTab *tab, bool reloadSets, bool reloadRoms, int splitMode);
    void SetHeaderClick(TProfileTab *tab, int column);
    void RomHeaderClick(TProfileTab *tab, int column);
    void SetToolbarEnabled(bool on);
    void RefillSearchColumns(bool offlineList);

    QWidget *sheet = nullptr;
    QHash<QString, TProfileTab *> tabs;
    bool headerClickRunning = false;
    bool filling = false;
};

// The page of the main window (built by the views' installer at the first translation).
TScannerPage *ScannerPage();
TScannerPage *EnsureScannerPage();

// The shared list search: the next (or previous) row after the focused one whose shown text in
// the search column holds the edit's text, case ignored; tells the user when there is none.
void FindInList(QAbstractItemView *list, bool forward, QLineEdit *box, const QString &field);

// The sort clause of a tab list from its column tags (column 0 ascending when none is set).
QString SetListOrderOf(QTreeView *setList, bool offlineList);
QString RomListOrderOf(QTreeView *romList);
