#pragma once
// The report window: the user picks a format, all or only the selected rows, the columns and
// whether column titles are written; Save asks for a file name and writes the report of the
// profile list (kind 0) or of the current profile tab's sets and ROMs (kind 1).
#include <QDialog>
#include <QSet>
#include <QStringList>
#include <functional>

class AbsDatabase;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QToolButton;

// What the current profile tab offers to a report; filled by the profile tabs' code.
struct TReportTabContext
{
    AbsDatabase *db = nullptr;  // the tab's database with TM and TD
    bool offlineList = false;
    QStringList setColumns;     // captions of the set list's columns
    QStringList romColumns;     // captions of the ROM list's columns (5)
    qint64 rows = 0;            // root nodes of the set list
    QSet<qint64> selected;      // selected node indexes
    bool showAvailable = true;  // the tab's two ROM show buttons
    bool showMissing = true;
};

// Installed by the profile tabs: false when no tab is open.
extern std::function<bool(TReportTabContext &)> CurrentTabReportContext;
// Replaces the save dialog (tests): folder, filter, default suffix -> chosen path or "".
extern std::function<QString(const QString &, const QString &, const QString &)> ChooseReportFileHook;

class TFreport : public QDialog
{
    Q_OBJECT
public:
    // kind: 0 the profile list, 1 the current profile tab.
    explicit TFreport(int kind, QWidget *owner = nullptr);
    ~TFreport() override;

    int Tag() const { return kind; }
    // Checks every visible column item (and "Save column titles"), or clears them.
    void CheckAllColumns(bool checked);
    // The save run of the Save button.
    void BitBtn1Click();

    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr;
    QRadioButton *RadioButton1 = nullptr, *Radiobutton6 = nullptr, *RadioButton2 = nullptr, *RadioButton3 = nullptr;
    QRadioButton *RadioButton5 = nullptr, *RadioButton4 = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    QMenu *TntPopupMenu1 = nullptr;
    QList<QAction *> setItems; // C11 .. C91, C10
    QList<QAction *> romItems; // C111 .. C151
    QAction *N1 = nullptr, *Savecolumntitles1 = nullptr, *Selectall1 = nullptr, *Unselectall1 = nullptr;
    QPushButton *BitBtn1 = nullptr, *BitBtn2 = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    void FormShow();
    int Format() const;

    int kind = 0;
    bool shownOnce = false;
    TReportTabContext tab;
    bool haveTab = false;
};

extern TFreport *Freport;

// The two report buttons: the profile list (Profiles page) and the current tab (Scanner page).
// Each refuses an empty list with a warning.
void ShowProfileListReport();
void ShowTabReport();
