#pragma once
// The OfflineList filters window: up to six filters on the active tab's sets (description,
// location, language, publisher, save type, source), each combo filled from the profile's
// OfflineList details when first entered.
#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TProfileTab;

class TFofflinefilters : public QDialog
{
    Q_OBJECT
public:
    explicit TFofflinefilters(QWidget *owner = nullptr);
    ~TFofflinefilters() override;

    void Translate();
    // Fills the combo from the profile's details (once).
    void FillFilterCombo(QComboBox *combo);
    // Applies the chosen values to the active tab.
    void BitBtn2Click();
    void BitBtn1Click();

    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr, *Label5 = nullptr,
           *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QComboBox *TntComboBox1 = nullptr, *ComboBox1 = nullptr, *ComboBox2 = nullptr, *ComboBox3 = nullptr,
              *ComboBox4 = nullptr;
    QPushButton *BitBtn1 = nullptr, *BitBtn2 = nullptr, *BitBtn3 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormShow();
    QStringList ChosenValues() const;
    TProfileTab *ActiveTab() const;
    QString allEntry;
};
