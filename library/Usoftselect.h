#pragma once
// The small dialog that asks which list a MAME-type executable should write: its machine list
// ("-listxml") or its software lists ("-listsoftware").
#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

class TFsoftselect : public QDialog
{
    Q_OBJECT
public:
    explicit TFsoftselect(QWidget *owner = nullptr);
    ~TFsoftselect() override;

    // firstItemText: 581 "Arcade lists" or 583 "BIOS lists" (the first item's caption).
    void Setup(int firstItemText);
    // 1 after Ok, 0 after Cancel, Esc or the close box.
    int Tag() const { return tag; }
    // The selected item: 0 the machine list, 1 the software lists.
    int ItemIndex() const;

    QLabel *Label1 = nullptr;
    QGroupBox *TntRadioGroup1 = nullptr;
    QRadioButton *Item0 = nullptr; // object name "TntRadioGroup1Item0"
    QRadioButton *Item1 = nullptr; // object name "TntRadioGroup1Item1"
    QPushButton *TntBitBtn1 = nullptr; // Ok
    QPushButton *TntBitBtn2 = nullptr; // Cancel

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    int tag = 0;
};

extern TFsoftselect *Fsoftselect;

// Shows the dialog once: 0 for "-listxml", 1 for "-listsoftware", -1 when cancelled.
// machineList picks the first item's caption.
int AskMameListChoice(bool machineList);
