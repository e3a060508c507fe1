#pragma once
// The main window's Profiles page: the folder tree at the left, the profile list at the right
// with its status filter buttons, counters, search box and Add DATs button. The list is a
// virtual QTreeView over TProfileListModel; RefreshProfileList rebuilds its work table.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTreeView>
#include <functional>

#include "library/ProfileListData.h"

class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class QWidget;
class TFolderTreeView;
class TProfileListModel;

// The profile list view (VirtualStringTree2): uniform rows, drag of rows to the folder tree,
// drop of files and folders to import.
class TProfileListView : public QTreeView
{
    Q_OBJECT
public:
    explicit TProfileListView(QWidget *parent = nullptr);

    // Incremental search over the descriptions, whatever column has the focus.
    void keyboardSearch(const QString &search) override;

    std::function<void(const QStringList &files, const QStringList &folders)> FilesDropped;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool viewportEvent(QEvent *event) override;

signals:
    void Resized();

private:
    QString typed;
    QElapsedTimer typedClock;
};

class TProfileListPage : public QObject
{
    Q_OBJECT
public:
    // Builds the page's controls into the sheet.
    explicit TProfileListPage(QWidget *sheet);
    ~TProfileListPage() override;

    // Rebuilds the list (with the processing window when progress is set). Does nothing while
    // the folder tree's Tag is 1.
    void RefreshProfileList(bool progress);
    // Empties the list.
    void ClearProfileList();
    // Column and direction of the sorted column (column 0 ascending when none is sorted).
    void SortColumn(int &column, bool &descending);
    void UpdateShowingPanel(qint64 total);
    void UpdateSelectedPanel();
    // The profile IDs of the selected rows, in list order.
    QList<qint64> SelectedProfileIds() const;
    // Rows moved to another folder by a drop: their work rows get the folder's path; the list
    // is repainted (repaintOnly) or rebuilt.
    void ProfilesMoved(const QList<qint64> &ids, const QString &folderPath, bool repaintOnly);
    // The search box's command: the next (or previous) row whose description holds the text.
    void FindInList(bool down);
    // The Add DATs button: the file-dialog import run.
    void SpeedButton2Click();
    // A drop of files and folders on the list.
    void DropImport(const QStringList &files, const QStringList &folders);
    void Translate();
    void FocusStartControls();
    // The filter buttons' state (tests and the nothing-selected panel's buttons).
    void SetFilter(int status, bool down);

    TFolderTreeView *TreeView1 = nullptr;
    TProfileListView *VirtualStringTree2 = nullptr;
    TProfileListModel *Model = nullptr;
    QToolButton *SpeedButton1 = nullptr, *SpeedButton3 = nullptr, *SpeedButton4 = nullptr, *SpeedButton5 = nullptr;
    QToolButton *SpeedButton2 = nullptr, *SpeedButton27 = nullptr, *SpeedButton35 = nullptr, *SpeedButton37 = nullptr;
    QToolButton *SpeedButton11 = nullptr, *SpeedButton13 = nullptr, *SpeedButton7 = nullptr;
    QLineEdit *Edit4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Panel9 = nullptr, *Panel10 = nullptr, *Panel11 = nullptr, *Panel12 = nullptr, *Panel13 = nullptr,
           *Panel17 = nullptr, *Panel66 = nullptr;
    QWidget *Panel32 = nullptr;
    QLabel *Panel32Label = nullptr;
    QMenu *PopupMenu2 = nullptr;

private:
    QToolButton *FilterButton(int status) const;
    void HeaderClicked(int column);
    void PlacePanel32();
    void ShowContextMenu(const QPoint &at);

    qint64 databaseTotal = 0;
    bool headerClickRunning = false;
    QString cellUnderMouse;
};

// Replaces the Add DATs file dialog (tests): the files chosen.
extern std::function<QStringList()> ChooseDatFilesHook;

// The page of the main window (created by the library's installer at the first translation).
TProfileListPage *ProfileListPage();
// Builds the page into the main window when it has none yet.
TProfileListPage *EnsureProfileListPage();
