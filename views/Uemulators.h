#pragma once
// The emulators window: lists, adds, edits, deletes and marks the favourite among the current
// profile's emulators (at most ten per profile).
#include <QDialog>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
struct TEmulatorRow;

class TFemulators : public QDialog
{
    Q_OBJECT
public:
    // profileId: the profile whose emulators are shown; description: its Description.
    TFemulators(qint64 profileId, const QString &description, QWidget *owner = nullptr);
    ~TFemulators() override;

    enum TEditMode { emView = 0, emInsert = 1, emEdit = 2 };
    void SetEditMode(int mode);
    int EditMode() const { return mode; }
    void LoadEmulatorList();
    void InsertParamPlaceholder(QToolButton *button);
    void SpeedButton1Click(); // choose the executable
    void SpeedButton8Click(); // submit
    void SpeedButton7Click(); // delete
    void SpeedButton11Click(); // favourite
    void HeaderClick(int column);

    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr, *Label5 = nullptr,
           *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr, *Panel3 = nullptr;
    QLineEdit *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr, *Edit4 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QToolButton *SpeedButton1 = nullptr, *SpeedButton2 = nullptr, *SpeedButton3 = nullptr, *SpeedButton4 = nullptr,
                *SpeedButton5 = nullptr, *SpeedButton6 = nullptr, *SpeedButton7 = nullptr, *SpeedButton8 = nullptr,
                *SpeedButton9 = nullptr, *SpeedButton10 = nullptr, *SpeedButton11 = nullptr;
    QTreeWidget *VirtualStringTree1 = nullptr;
    QPushButton *BitBtn1 = nullptr; // Close

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormShow();
    void Translate();
    void LoadFocusedRow();
    void ClearFields();
    void SelectRowOfId(qint64 id);
    qint64 FocusedId() const;
    int FocusedPosition() const;

    qint64 profileId;
    QString profileDescription;
    int mode = -1;
    qint64 editedId = 0; // the row being edited (SpeedButton8's tag)
    int sortColumn = -1;
    int sortTag = 0; // 1 ascending, 2 descending
};

// Replaces the executable's file dialog: (title, start folder) -> the chosen file or "".
extern std::function<QString(const QString &title, const QString &start)> ChooseEmulatorHook;
