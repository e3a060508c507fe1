#pragma once
// The scene copy window: copies loose files named like the current profile's ROMs from a source
// folder into the profile's set folders, with a log of every file.
#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

class TFscene : public QDialog
{
    Q_OBJECT
public:
    TFscene(qint64 profileId, QWidget *owner = nullptr);
    ~TFscene() override;

    void TntSpeedButton1Click(); // choose the source folder
    void TntBitBtn1Click();      // the copy run
    void TntBitBtn2Click();      // stop request
    // Adds one log text (followed by an empty line) and scrolls to the end.
    void AddLog(const QString &text);

    QLabel *TntLabel1 = nullptr, *TntLabel2 = nullptr;
    QLineEdit *TntEdit1 = nullptr;
    QToolButton *TntSpeedButton1 = nullptr;
    QPushButton *TntBitBtn1 = nullptr, *TntBitBtn2 = nullptr;
    QPlainTextEdit *RxRichEdit1 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
    // The ROMs folder row of the profile: found (defined) and its path.
    bool RomsFolder(QString &path) const;

    qint64 profileId;
    int stopTag = 0;
};

// Opens the window for the active tab's profile, modal.
void ShowSceneCopyWindow();

// Replaces the folder dialog: (caption, start folder) -> the chosen folder or "".
extern std::function<QString(const QString &caption, const QString &start)> ChooseSceneFolderHook;
