#pragma once
// The updater window: searches the update catalogue (on its worker), shows the result by DAT
// group and update status, opens a group's web page and updates the chosen profiles (download
// into the DAT folder, then the DAT import; OfflineList rows go to the OfflineList updater).
#include <QAbstractTableModel>
#include <QPixmap>
#include <QDialog>
#include <memory>
#include <vector>

#include "online/UpdateCatalogue.h"
#include "online/UpdaterSearch.h"

class QComboBox;
class QFrame;
class QLabel;
class QAction;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class QTreeView;
class QWidget;
class WorkerThread;

// The rows of the list, as the last list query gave them.
// The picture of a DAT group (value: group number + 1; 0 every group), size pixels square:
// a tile in the group's own colour with the first letter of its name.
QPixmap DatGroupPixmap(int value, const QString &name, int size);

class TUpdaterListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void SetRows(std::vector<TUpdaterRow> rows);
    const std::vector<TUpdaterRow> &Rows() const { return rows; }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Sort state of each column: 0 unsorted, 1 ascending, 2 descending.
    int columnTag[4] = {1, 0, 0, 0};

private:
    std::vector<TUpdaterRow> rows;
};

class TFupdater : public QDialog
{
    Q_OBJECT
public:
    explicit TFupdater(QWidget *owner = nullptr);
    ~TFupdater() override;

    void LoadUpdaterList();
    void UpdatePanels();
    void ApplyLanguage();
    // Updates the selected rows; noPrompt: "Update profiles without prompts".
    void Updatedat1Click(bool noPrompt);
    // Starts the search (the Find button).
    void SpeedButton1Click();
    // The SQL text of the last list query (Qupdater's).
    QStringList LastListQuery() const { return listQuery; }
    // The search state of the last or running search.
    TUpdaterSearch &Search() { return *search; }
    WorkerThread *Thread() const { return BMDThread1; }
    // The group filter's item values (0 all, group + 1).
    QList<int> GroupFilterValues() const;

    QFrame *Panel1 = nullptr;
    QLabel *Label1 = nullptr, *Label2 = nullptr;
    QComboBox *TntComboBox1 = nullptr;
    QToolButton *SpeedButton2 = nullptr, *SpeedButton3 = nullptr, *SpeedButton4 = nullptr;
    QLabel *Panel18 = nullptr, *Panel4 = nullptr, *Panel5 = nullptr;
    QPushButton *TntSpeedButton1 = nullptr, *SpeedButton1 = nullptr;
    QFrame *Panel3 = nullptr;
    QLabel *TntLabel1 = nullptr, *TntLabel2 = nullptr;
    QProgressBar *ProgressBar2 = nullptr;
    QFrame *Panel6 = nullptr;
    QToolButton *SpeedButton5 = nullptr, *SpeedButton6 = nullptr, *SpeedButton7 = nullptr;
    QTreeView *VirtualStringTree1 = nullptr;
    TUpdaterListModel *listModel = nullptr;
    QComboBox *TntComboBox2 = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QLabel *Image1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *Updatedat1 = nullptr, *Updatedatnoprompt1 = nullptr, *Openwithintegratednavigator1 = nullptr,
            *Openwithdefaultnavigator1 = nullptr, *Selectall1 = nullptr, *Invertselection1 = nullptr;
    // 1 when the last update was started without prompts.
    int PopupMenu1Tag = 0;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void done(int result) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void BuildControls();
    void FormShow();
    void StatusFilterClicked();
    void HeaderClick(int column);
    void DoubleClick();
    void PopupMenu1Popup();
    void OpenFocusedAddress(bool integrated);
    const TUpdaterRow *FocusedRow() const;
    QList<qint64> SelectedKeys() const;
    void ThreadStart();
    void ThreadExecute();
    void ThreadUpdate();
    void ThreadTerminate();
    bool SearchRunning() const;
    void PlaceMessagePanel();

    WorkerThread *BMDThread1 = nullptr;
    std::unique_ptr<TUpdaterSearch> search;
    QStringList listQuery;
    bool shownOnce = false;
};

extern TFupdater *Fupdater;

// The main window's updater page: the window, modal.
void ShowUpdaterWindow();
