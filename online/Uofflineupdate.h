#pragma once
// The OfflineList updater window: refreshes one OfflineList profile (update check, image check)
// on its worker, with progress, a preview of the last downloaded picture and the log window.
#include <QDialog>
#include <memory>

#include "online/OfflineListUpdate.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class WorkerThread;

class TFofflineupdate : public QDialog
{
    Q_OBJECT
public:
    explicit TFofflineupdate(QWidget *owner = nullptr);
    ~TFofflineupdate() override;

    // The profile to work on (4-digit ID text).
    void SetProfile(const QString &id);
    // Automatic mode: starts by itself when shown and closes when done.
    int Timer1Tag = 0;
    // Start (checks the images folder first).
    void BitBtn1Click();
    TOfflineListRun &Run() { return *run; }
    WorkerThread *Thread() const { return BMDThread1; }

    QLabel *Label1 = nullptr, *Label7 = nullptr, *Label11 = nullptr, *Label2 = nullptr, *Label6 = nullptr,
           *Label3 = nullptr, *Label4 = nullptr;
    QLineEdit *Edit2 = nullptr, *Edit1 = nullptr;
    QCheckBox *CheckBox1 = nullptr, *CheckBox2 = nullptr, *CheckBox3 = nullptr;
    QToolButton *SpeedButton1 = nullptr, *SpeedButton3 = nullptr;
    QLabel *Panel2 = nullptr;
    QProgressBar *ProgressBar1 = nullptr, *ProgressBar2 = nullptr;
    QLabel *TntLabel1 = nullptr, *TntLabel2 = nullptr;
    QLabel *Image321 = nullptr;
    QPushButton *BitBtn1 = nullptr, *BitBtn2 = nullptr, *BitBtn3 = nullptr;
    QTimer *Timer1 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void done(int result) override;

private:
    void BuildControls();
    void ApplyTexts();
    void CheckBoxClick();
    void SpeedButton1Click();
    void BitBtn2Click();
    void ThreadStart();
    void ThreadExecute();
    void ThreadUpdate();
    void ThreadTerminate();
    void SetAction(const QString &text);
    bool ShowPreview(const QString &png);
    void ImportDownloadedDat(const QString &file);
    void MarkUpdaterRow(const QString &version);
    bool Running() const;

    WorkerThread *BMDThread1 = nullptr;
    std::unique_ptr<TOfflineListRun> run;
    QString profileId; // 4 digits
};

extern TFofflineupdate *Fofflineupdate;

// Opens the window for a profile (4-digit ID), modal; automatic runs start and close by themselves.
void ShowOfflineListUpdater(const QString &id, bool automatic);

// Closes the log window; nothing happens when there is none.
void CloseLogWindowQuietly();
