#pragma once
// The decision options window: for each of the seven kinds of question a run asks, whether the
// run asks, answers yes to all or answers no to all; in a rebuild also whether a scan pass follows.
// It lives as long as the scan window that creates it, which reads its rows when a run starts.
// It also draws the pictures of the scan window's decision and after-run buttons.
#include <QDialog>
#include <QIcon>
#include <QString>
#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class TFscan;

class TFask : public QDialog
{
    Q_OBJECT
public:
    explicit TFask(TFscan *scanWindow, QWidget *parent = nullptr);
    ~TFask() override;

    static constexpr int RowCount = 7;
    // The run's question kind of each row, top to bottom.
    static const std::array<int, RowCount> RowKinds;
    // The Profiles field and the DEFDECISIONS key of each row.
    static QString RowField(int row);   // "FIX0".."FIX6"
    static QString DefaultKey(int row); // "fix0".."fix6"

    // Checks one column (0 ask, 1 yes to all, 2 no to all) in every row.
    void SetAllDecisions(int column);
    // The checked column of a row.
    int RowColumn(int row) const;
    void SetRowColumn(int row, int column);
    // The stored decision ("0", "1", "2") of a row and the run's answer (0, 2, 255).
    QString RowStoredValue(int row) const;
    int RowRunAnswer(int row) const;
    // Reads a stored value: "1" yes to all, "2" no to all, anything else ask.
    static int ColumnOfStored(const QString &value);

    // Puts the after-run picture on the scan window's button and stores the action there.
    void SetAfterRunButton(int action);

    // The four decision pictures (all ask, all yes, all no, custom) and three after-run pictures.
    QIcon DecisionPicture(int which) const;
    QIcon AfterRunPicture(int action) const;

    bool Confirmed() const { return confirmed; }
    // The batch mark: the window starts from the DEFDECISIONS defaults.
    int Tag() const { return batchMark; }
    void SetTag(int tag) { batchMark = tag; }

    QLabel *Label1 = nullptr; // heading
    QLabel *Label2 = nullptr; // "Possible decisions"
    QToolButton *SpeedButton4 = nullptr, *SpeedButton5 = nullptr, *SpeedButton6 = nullptr;
    std::array<QWidget *, RowCount> RowPanels{};
    std::array<QLabel *, RowCount> RowLabels{};
    std::array<std::array<QCheckBox *, 3>, RowCount> Boxes{};
    QComboBox *ComboBox1 = nullptr; // after-rebuild choice
    QPushButton *BitBtn1 = nullptr; // Ok
    QPushButton *BitBtn2 = nullptr; // Cancel

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormShow();
    void CheckBoxClick(QCheckBox *box);

    TFscan *scan = nullptr;
    bool confirmed = false;
    bool inClick = false;
    int batchMark = 0;
};
