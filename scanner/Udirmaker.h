#pragma once
// The directories maker window: gives every profile selected in the profile list a ROMs folder
// under one base folder (scanner/DirectoriesMaker.h does the work on the window's worker).
#include <QDialog>
#include <QList>
#include <functional>

#include "scanner/DirectoriesMaker.h"
#include "scanner/ScanRunState.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;
class WorkerThread;

class TFdirmaker : public QDialog, public TRunWindowBridge
{
    Q_OBJECT
public:
    explicit TFdirmaker(QWidget *parent = nullptr);
    ~TFdirmaker() override;

    // The profiles the run goes through (the selected rows of the profile list, in list order).
    QList<TDirMakerProfile> Profiles;

    void BitBtn3Click(); // Start
    void BitBtn2Click(); // Stop
    void BitBtn1Click(); // Close
    void SpeedButton1Click(); // base folder
    void SpeedButton2Click(); // log toggle
    bool Running() const;

    void Synchronize(const std::function<void()> &fn) override;

    QLabel *Label1 = nullptr; // heading
    QLabel *Label2 = nullptr; // base label
    QLineEdit *Edit1 = nullptr; // base folder
    QToolButton *SpeedButton1 = nullptr;
    QLabel *GroupLabel1 = nullptr, *GroupLabel2 = nullptr, *GroupLabel3 = nullptr; // options, rules, progress
    QCheckBox *CheckBox1 = nullptr, *CheckBox2 = nullptr, *CheckBox3 = nullptr; // Opt1..Opt3
    QCheckBox *CheckBox4 = nullptr; // Recdir
    QLabel *Label3 = nullptr;       // "Get folder name from"
    QRadioButton *RadioButton1 = nullptr, *RadioButton2 = nullptr; // Description, Name
    QLabel *Label4 = nullptr;       // counter
    QProgressBar *ProgressBar1 = nullptr;
    QLabel *Label5 = nullptr;       // percentage
    QLabel *Label6 = nullptr;       // status
    QToolButton *SpeedButton2 = nullptr; // log
    QPushButton *BitBtn1 = nullptr, *BitBtn2 = nullptr, *BitBtn3 = nullptr;
    WorkerThread *BMDThread1 = nullptr;

    // Test seam: replaces the folder dialogs, (prompt, start) -> the chosen folder or "".
    static std::function<QString(const QString &prompt, const QString &start)> ChooseFolderHook;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void BuildControls();
    void Translate();
    void SetIdle(bool idle);
    bool FormCloseQuery();
    void FormClose();
    void BMDThread1Start();
    void BMDThread1Execute();
    void BMDThread1Update();
    void BMDThread1Terminate();
    void UpdateProgress();
    QString ChooseFolder(const QString &prompt, const QString &start);

    TDirMakerOptions runOptions;
    bool stoppedRun = false;
    bool closedOnce = false;
};

extern TFdirmaker *Fdirmaker;

// The profile menu's entry: the window over the selected profiles, modal.
void ShowDirectoriesMaker();
