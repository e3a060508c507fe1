#pragma once
// The profile tab toolbar's entries into other windows (OfflineList updater, fixDATs,
// properties) and the OfflineList filter button with its menu (PopupMenu12), and the switching of
// the active tab's OfflineList filter.
#include <QObject>

class QAction;
class QMenu;
class QToolButton;
class TProfileTab;
class TScannerPage;

class TTabToolbar : public QObject
{
    Q_OBJECT
public:
    explicit TTabToolbar(TScannerPage *page);

    // Switches the active tab's OfflineList filter on (with the values last applied in the filter
    // window) or off, and shows the tab's lists again from the first set.
    void ApplySetFilter(bool on);
    // The filter button's picture tells whether the active tab is filtered.
    void UpdateFilterGlyph();
    // The fill's part: the OfflineList buttons by the profile's kind (all off without a tab).
    void FillToolbar(TProfileTab *tab, bool offlineProfile);
    void SetEnabled(bool on);
    void PopupMenu12Popup();
    void SpeedButton67Click();
    void Setfilters1Click();
    void Translate();

    QToolButton *SpeedButton34 = nullptr, *SpeedButton40 = nullptr, *SpeedButton41 = nullptr, *SpeedButton46 = nullptr,
                *SpeedButton67 = nullptr;
    // Configure emulators; the scene copy button ("S") is hidden.
    QToolButton *SpeedButton39 = nullptr, *TntSpeedButton1 = nullptr;
    // Send to builder: the active tab's profile fills the builder list.
    QToolButton *SpeedButton51 = nullptr;
    QMenu *PopupMenu12 = nullptr;
    QAction *Setfilters1 = nullptr, *Applyfilters1 = nullptr, *Removefilters1 = nullptr;

private:
    TScannerPage *page;
};

TTabToolbar *TabToolbar();
