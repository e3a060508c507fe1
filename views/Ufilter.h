#pragma once
// The selection rules window: a selection string, how it must match, which rows it is tried
// on, and whether every row is unchecked first; Apply checks the matching rows of the builder
// table, Invert inverts every check. The rules outlive the window in the settings.
#include <QDialog>
#include <functional>

#include "views/BuilderChecks.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TFfilter : public QDialog
{
    Q_OBJECT
public:
    explicit TFfilter(QWidget *owner = nullptr);
    ~TFfilter() override;

    // The rule as the controls show it now.
    TSelectionRule RuleFromControls() const;

    void BitBtn1Click(); // apply
    void BitBtn3Click(); // invert

    QLabel *Label1 = nullptr, *Label3 = nullptr, *Label4 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QGroupBox *RadioGroup2 = nullptr, *RadioGroup1 = nullptr;
    QRadioButton *Detection[4] = {};
    QRadioButton *SearchIn[3] = {};
    QCheckBox *CheckBox1 = nullptr, *CheckBox2 = nullptr;
    QPushButton *BitBtn1 = nullptr, *BitBtn3 = nullptr, *BitBtn5 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void done(int result) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void LoadControls();
    void StoreControls();
    bool stored = false;
};

extern TFfilter *Ffilter;

// Shows the window modally over its owner (or hands it to the test hook).
void ShowFilterWindow(TFfilter *window);
// Tests: called with the window shown (not modal) in place of the modal loop; the window is
// closed afterwards.
extern std::function<void(TFfilter *)> FilterWindowHook;
