#pragma once
// One loaded profile on the Scanner page: its tab page and content panel with the set list over
// the ROM list, their show buttons and counters, and the tab's work database. Every control is
// named "CLONE_" + its designer name + "_" + tab id, so that it is found again by name.
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "platform/db/AbsDatabase.h"

class QLabel;
class QLineEdit;
class QSplitter;
class QToolButton;
class QTreeView;
class TRomListModel;
class TSetListModel;

class TProfileTab : public QObject
{
    Q_OBJECT
public:
    // Builds the page (not yet on a tab strip) and creates the work database.
    TProfileTab(const QString &tabId, bool offlineMarker, QObject *parent = nullptr);
    // Frees the controls, closes the work database and deletes its file.
    ~TProfileTab() override;

    QString TabId() const { return tabId; }
    qint64 ProfileId() const { return tabId.toLongLong(); }
    AbsDatabase &Database() { return *db; }
    bool HasOfflineMarker() const { return offlineMarker; }

    // The set (ID) whose ROMs the ROM list shows; 0 = none yet. Mirrored in Edit2's "tag".
    qint64 RomSetTag() const { return romSetTag; }
    void SetRomSetTag(qint64 id);

    // Shows the ROMs of the set list's row (the set description, the ROM list by the ROM show
    // buttons, the available / missing counters and the ROM showing-count panel).
    void ShowSetRoms(int setRow);
    // Empties both lists and both edits.
    void ClearLists();
    void UpdateSetsSelectedPanel();
    void UpdateRomsSelectedPanel();
    void UpdateSetsShowingPanel();
    void UpdateRomsShowingPanel(qint64 total);
    // "Showing 0000 / 0000" whatever the ROM list holds.
    void ClearRomsShowingPanel();
    // Column captions of both lists and the counters' texts from the language texts.
    void TranslateColumns();
    // Every text of the tab: the show buttons' hints, the list menus' items, the columns and
    // the counters (at creation and after a change of the interface language).
    void Translate();

    // Widgets (the tab's copies of the template controls).
    QWidget *TabSheet7 = nullptr;
    QWidget *Panel23 = nullptr;
    QWidget *Panel24 = nullptr, *Panel26 = nullptr, *Panel27 = nullptr;
    QLineEdit *Edit1 = nullptr, *Edit2 = nullptr;
    QTreeView *VirtualStringTree1 = nullptr, *VirtualStringTree3 = nullptr;
    QToolButton *SpeedButton14 = nullptr, *SpeedButton15 = nullptr, *SpeedButton16 = nullptr;
    QToolButton *SpeedButton8 = nullptr, *SpeedButton9 = nullptr;
    QLabel *Panel28 = nullptr, *Panel29 = nullptr, *Panel30 = nullptr, *Panel37 = nullptr, *Panel39 = nullptr;
    QLabel *Panel18 = nullptr, *Panel19 = nullptr, *Panel38 = nullptr, *Panel40 = nullptr;
    QSplitter *Splitter2 = nullptr;
    QWidget *Panel31 = nullptr, *Panel34 = nullptr, *Panel15 = nullptr;
    TSetListModel *SetModel = nullptr;
    TRomListModel *RomModel = nullptr;

    // OfflineList filter of this tab: whether TM is filtered (the passing sets numbered 1..k), and
    // the six values last applied here (description, location, language, publisher, save type,
    // source; " " = off; empty list = none applied yet). A reload applies them again.
    bool Filtered = false;
    QStringList FilterValues;

signals:
    void SetHeaderClicked(int column);
    void RomHeaderClicked(int column);
    void SetShowButtonClicked();
    void RomShowButtonClicked();

private:
    QString Named(const char *name) const;
    void SetSelectionChanged();

    QString tabId;
    bool offlineMarker = false;
    std::unique_ptr<AbsDatabase> db;
    qint64 romSetTag = 0;
    qint64 romsShown = 0, romsTotal = 0; // what the ROM showing-count panel says
    void PaintRomsShowingPanel();
    QPointer<QWidget> page; // the tab page, unless the strip's owner freed it first
};

// A counter as the tab shows it: four digits below a thousand ("0012"), the user's grouping above
// ("30.000" for a German user).
QString Counter4(qint64 n);
