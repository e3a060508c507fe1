#pragma once
// The scan window: the modal window from which one profile, or a batch of profiles, is scanned
// or rebuilt. It loads the profile's folders and options, checks the folders at Start, runs the
// scanner's run body on its worker and shows the run's progress, questions and stop request
// through the shared run state (scanner/ScanRunState.h), drives batch runs and carries out the
// action chosen for after a run.
#include <QDialog>
#include <QIcon>
#include <QString>
#include <functional>

#include "scanner/ScanRunState.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TFask;
class WorkerThread;

class TFscan : public QDialog, public TRunWindowBridge
{
    Q_OBJECT
public:
    explicit TFscan(QWidget *parent = nullptr);
    ~TFscan() override;

    // ---- Life cycle ----
    void LoadProfile(const QString &id);
    void SetRunningState(bool running);
    void SelectFirstDirectory();
    // The folder buttons act on the selected folder row: greyed while none is selected or a run
    // goes on.
    void UpdateFolderButtons();
    void RunTerminateAction();
    bool Running() const;

    // ---- Decisions ----
    void LoadDecisionOptions();
    void SaveDecisionOptions();
    void UpdateDecisionGlyph();
    // Which of the four decision pictures the button shows (0 ask, 1 yes, 2 no, 3 custom).
    int DecisionGlyph() const { return decisionGlyph; }

    // ---- Folder and option controls ----
    void DrawCompressionIcons();
    void CompressionMenuClick(QAction *item);
    void SaveScanOptions();
    void SpeedButton1Click(); // backup folder
    void SpeedButton2Click(); // root folder
    void SpeedButton6Click(); // remove root folder
    void SpeedButton7Click(); // default backup folder
    void ComboBox1Change(int index);
    void SpeedButton3Click(); // log toggle

    // ---- Buttons and timer ----
    void BitBtn1Click(); // Start
    void BitBtn2Click(); // Stop
    void BitBtn3Click(); // Close
    void Timer1Timer();  // batch step

    // ---- The bridge (TRunWindowBridge) ----
    void Synchronize(const std::function<void()> &fn) override;
    void ApplyActionStatus() override;
    void DisableStopButton() override;

    // ---- Window state ----
    int Tag() const { return batchMark; } // 1: batch
    void SetTag(int tag) { batchMark = tag; }
    int BatchPosition = 0;
    int AfterRunAction = 0;
    bool RunStarted = false;
    int ConfirmedHeaderIndex = 0;
    // Seconds of the visible countdown before hibernating or powering off.
    static int AfterRunCountdownSeconds;

    // ---- Controls (designer names) ----
    QWidget *Panel1 = nullptr; // header panel
    QLabel *Label1 = nullptr;  // heading
    QLabel *Image1 = nullptr;  // heading picture
    QLineEdit *Edit1 = nullptr; // profile description
    QLabel *Image2 = nullptr;   // format icon
    QLabel *GroupLabel1 = nullptr, *GroupLabel2 = nullptr, *GroupLabel3 = nullptr; // tree, options, profile headings
    QTreeWidget *TreeView1 = nullptr;
    QToolButton *SpeedButton2 = nullptr, *SpeedButton6 = nullptr, *SpeedButton4 = nullptr;
    QCheckBox *CheckBox1 = nullptr, *CheckBox2 = nullptr, *CheckBox3 = nullptr, *CheckBox4 = nullptr;
    QComboBox *ComboBox1 = nullptr; // header file
    QToolButton *SpeedButton5 = nullptr;    // decisions
    QToolButton *TntSpeedButton1 = nullptr; // after-run action
    QLabel *Label3 = nullptr;               // backup label
    QLineEdit *Edit2 = nullptr;             // backup folder
    QToolButton *SpeedButton1 = nullptr, *SpeedButton7 = nullptr;
    QLabel *Panel2 = nullptr; // current file
    QLabel *Label6 = nullptr, *Label7 = nullptr; // bar headings
    QProgressBar *ProgressBar1 = nullptr, *ProgressBar2 = nullptr;
    QLabel *Label8 = nullptr, *Label9 = nullptr; // percentage labels
    QLabel *Label5 = nullptr; // status line
    QLabel *Panel3 = nullptr; // split mode
    QLabel *Panel4 = nullptr; // batch
    QToolButton *SpeedButton3 = nullptr; // log
    QPushButton *BitBtn1 = nullptr, *BitBtn2 = nullptr, *BitBtn3 = nullptr;
    QMenu *PopupMenu1 = nullptr; // compression
    QMenu *PopupMenu2 = nullptr; // decisions
    QMenu *PopupMenu3 = nullptr; // after-run action
    QTimer *Timer1 = nullptr;
    WorkerThread *BMDThread1 = nullptr;
    TFask *Fask = nullptr;

    // ---- Test seams ----
    // Replaces the folder dialog: (prompt, start folder) -> the chosen folder or "".
    static std::function<QString(const QString &prompt, const QString &start)> ChooseFolderHook;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void reject() override;

private:
    void BuildControls();
    void BuildMenus();
    void Translate();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();

    void BMDThread1Start();
    void BMDThread1Execute();
    void BMDThread1Update();
    void BMDThread1Terminate();

    bool StartChecks();
    QTreeWidgetItem *SelectedNode() const;
    void WriteDirectoryRow(int type, const std::function<void()> &set, int codeForNewRow);
    void ShowPercent(QLabel *label, int position, int maximum);
    QString ChooseFolder(const QString &prompt, const QString &start);
    bool ConfirmAfterRunAction(int action);

    int batchMark = 0;
    int decisionGlyph = 0;
    bool closedOnce = false;
};

extern TFscan *Fscan;

// Shared by the windows that run a worker (scan window, directories maker): their log button
// shows or closes the log window; their folder chooser keeps the shown log window out of the way.
void ShowRunLogWindow(bool show);
// On closing a run window: hides a shown log window and remembers in its tag that it was shown.
void HideRunLogWindow();
QString ChooseRunFolder(QWidget *parent, const QString &prompt, const QString &start);

// ---- Openers ----
// The Scan button of a profile tab: a scan of that profile.
void OpenScanWindow(const QString &profileId);
// A batch of profiles: the decision window first (in batch mode), then the scan window runs
// them one after another. sources: the rebuild's source folders (empty for a scan);
// droppedFiles: the files of a drop that started the rebuild.
void RunScanBatch(const QStringList &profileIds, bool scanOnly, const QStringList &sources,
                  const QStringList &droppedFiles = QStringList());

// Marks whether a window that owns a running worker may be closed; its close event refuses
// meanwhile. The title bar's close button is left as it is: changing a shown window's flags
// hides it, which would end a modal window's loop in the middle of the run.
void SetCloseAllowed(QWidget *window, bool allowed);
