#pragma once
// The main window's builder page: its toolbar (hash from folder, fill options, selection rules,
// clear, XML DAT), the find bar, the two-level builder list with its check boxes and popup
// menu, the source and counter panels, and the operations that drive them: the fills, the
// check rules, the counters, the search and the export.
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTreeView>
#include <functional>

#include "views/BuilderChecks.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class QWidget;
class TBuilderListModel;

// The list view: a drop target for one folder (local files only).
class TBuilderListView : public QTreeView
{
    Q_OBJECT
public:
    explicit TBuilderListView(QWidget *parent = nullptr);
    // Local paths dropped on the list.
    std::function<void(const QStringList &paths)> Dropped;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

class TBuilderPage : public QObject
{
    Q_OBJECT
public:
    explicit TBuilderPage(QWidget *sheet);
    ~TBuilderPage() override;

    // ---- The fills ----
    // fromFolder: the first entry of RebuildSources; else the active tab's profile, or the
    // profile list's focused row on the Profiles page.
    void SendToBuilder(bool fromFolder);
    // The worker's body for "CONSTRUCTOR" and "CONSTRUCTORPROFILE" (runs on the worker).
    static void FillBuilderList(const QString &command);

    // ---- Counters and panels ----
    void UpdateBuilderCounters();
    void ShowBuilderCounters(const TBuilderCounters &counters);
    void UpdateBuilderSelectedPanel();
    void UpdateSourcePanel();
    const TBuilderCounters &Counters() const { return counters; }

    // ---- Checks ----
    void ToggleRowCheck(qint64 cont);
    void CheckSelectedBuilderRows(bool value);
    void UncheckAllBuilderRows();
    void InvertBuilderChecks();
    void ApplySelectionRule(const TSelectionRule &rule);
    void RepaintList();

    // ---- Toolbar, search, menu ----
    void SpeedButton45Click(); // hash from folder
    void SpeedButton50Click(); // clear, after asking
    void SpeedButton63Click(); // selection rules window
    void SpeedButton44Click(); // XML DAT
    void FindInBuilder(bool forward);
    void ClearBuilderList();   // without asking (closing)
    // A drop on the list (through the shared drop handling).
    void ListDropped(const QStringList &paths);
    // The builder's side of a drop: exactly one folder and no file is hashed, after asking.
    void HashDroppedFolders(const QStringList &folders, int fileCount);
    void PopupMenu5Popup(const QPoint &at);
    void Translate();

    QString BuilderSource;      // the hashed folder or the sent profile's description
    bool BuilderSourceIsFolder = false;
    QStringList RebuildSources; // folders to hash (the first one is)

    QWidget *Panel66 = nullptr; // toolbar
    QToolButton *SpeedButton45 = nullptr, *SpeedButton42 = nullptr, *SpeedButton43 = nullptr,
                *SpeedButton49 = nullptr, *SpeedButton63 = nullptr, *SpeedButton50 = nullptr,
                *SpeedButton44 = nullptr, *SpeedButton48 = nullptr, *SpeedButton47 = nullptr;
    QLabel *Label7 = nullptr;
    QComboBox *ComboBox2 = nullptr;
    QLineEdit *Edit6 = nullptr;
    TBuilderListView *VirtualStringTree4 = nullptr;
    TBuilderListModel *Model = nullptr;
    QLabel *Panel65 = nullptr, *Panel64 = nullptr, *Panel62 = nullptr, *Panel63 = nullptr;
    QMenu *PopupMenu5 = nullptr;
    QAction *Checkselected1 = nullptr, *Uncheckselected1 = nullptr, *Expandall2 = nullptr, *Collapseall2 = nullptr,
            *Selectall3 = nullptr, *Invertselection3 = nullptr, *copy4 = nullptr;
    QMenu *copytoclipboard3 = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildControls(QWidget *sheet);
    void ReloadList();
    void EndCheckOperation();

    QPointer<QWidget> sheet;
    TBuilderCounters counters;
    QString copyText;
};

// The page (built by the builder's installer at the main window's first translation).
TBuilderPage *BuilderPage();
TBuilderPage *EnsureBuilderPage();

// ---- Test seams ----
// Replaces the folder picker: (caption, start folder) -> the chosen folder or "".
extern std::function<QString(const QString &caption, const QString &start)> ChooseBuilderFolderHook;
// Replaces the save dialog: (title, start folder) -> the chosen file or "".
extern std::function<QString(const QString &title, const QString &start)> ChooseBuilderDatFileHook;
// The save dialog of the XML DAT button: XML DAT files, ".xml" added to a name typed without an
// extension, no overwrite question of its own.
class QFileDialog;
void SetUpBuilderDatDialog(QFileDialog &dialog);
