#pragma once
// The settings window: the global settings on eight pages, copied into the controls when the
// window is shown and copied back, with their immediate effects, by Apply and Ok. The settings
// file itself is written at the next orderly close.
#include <QDialog>
#include <QPointer>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTextEdit;
class QToolButton;
class QTreeWidget;

// The compression format item (0 none, 1 zip, 2 rar, 3 7z) of a compression code and its level:
// codes outside 10..39 give item 0 and leave the level as it was.
int CompressionItemOfCode(int code, int &level);

class TFsettings : public QDialog
{
    Q_OBJECT
public:
    explicit TFsettings(QWidget *owner = nullptr);
    ~TFsettings() override;

    void FormShow();
    void BitBtn1Click(); // Ok: Apply, then close
    void BitBtn2Click(); // Apply
    void BitBtn3Click(); // Close without applying
    void TreeView1Change(int page);
    void traductfsettings();
    void FillLanguageList();
    void CheckAllDatGroups(bool checked);
    void InsertMaskPlaceholder(QToolButton *button);
    void ShowPlaceholderHelp(QWidget *control);
    void ClearPlaceholderHelp(QWidget *control);
    void BrowseFolder(QLineEdit *field, QLabel *label);

    // Tests answer the folder browser here: the title and the folder it starts at; an empty
    // answer is a cancel.
    static std::function<QString(const QString &title, const QString &start)> ChooseFolderHook;

    QLabel *Label1 = nullptr; // heading
    QTreeWidget *TreeView1 = nullptr;
    QStackedWidget *PageControl1 = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn2 = nullptr;
    QPushButton *BitBtn3 = nullptr;

    // General
    QComboBox *TntComboBox1 = nullptr; // language
    QComboBox *ComboBox2 = nullptr;    // priority
    QCheckBox *CheckBox4 = nullptr, *CheckBox10 = nullptr, *CheckBox5 = nullptr, *CheckBox9 = nullptr;
    QLineEdit *Edit4 = nullptr;        // download time-out, seconds
    QPushButton *TntButton1 = nullptr; // network-drives fix (nothing to fix here: hidden)
    // Directories
    QLineEdit *Edit1 = nullptr, *Edit5 = nullptr;
    QToolButton *SpeedButton1 = nullptr, *SpeedButton16 = nullptr;
    QComboBox *TntComboBox2 = nullptr, *TntComboBox3 = nullptr, *TntComboBox4 = nullptr;
    QSlider *TrackBar1 = nullptr, *TrackBar2 = nullptr, *TrackBar3 = nullptr;
    // Updater
    QListWidget *ListView1 = nullptr;
    QToolButton *SpeedButton14 = nullptr, *SpeedButton15 = nullptr;
    // Community
    QLineEdit *Edit6 = nullptr, *Edit10 = nullptr, *Edit9 = nullptr, *Edit8 = nullptr, *Edit7 = nullptr;
    QToolButton *SpeedButton17 = nullptr;
    QComboBox *Combobox4 = nullptr, *ComboBox3 = nullptr;
    QCheckBox *CheckBox12 = nullptr, *CheckBox11 = nullptr, *CheckBox13 = nullptr, *CheckBox14 = nullptr;
    // Misc
    QCheckBox *CheckBox1 = nullptr, *CheckBox2 = nullptr, *TntCheckBox1 = nullptr;
    QLineEdit *Edit2 = nullptr, *Edit3 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QToolButton *SpeedButton13 = nullptr;
    QToolButton *SpeedButton[13] = {}; // [2]..[12]: the naming-mask placeholders
    QLabel *Panel5 = nullptr;          // placeholder help line
    // Advanced
    QCheckBox *CheckBox6 = nullptr, *CheckBox7 = nullptr, *CheckBox3 = nullptr;
    QCheckBox *CheckBox15 = nullptr, *CheckBox16 = nullptr, *CheckBox17 = nullptr, *CheckBox18 = nullptr;
    // Information, Donate
    QTextEdit *Richedit1 = nullptr;
    QLineEdit *HomepageEdit = nullptr; // the home page address, read-only
    QLabel *Image325 = nullptr;
    QLabel *DonateText = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildGeneralPage(QWidget *page);
    void BuildDirectoriesPage(QWidget *page);
    void BuildUpdaterPage(QWidget *page);
    void BuildCommunityPage(QWidget *page);
    void BuildMiscPage(QWidget *page);
    void BuildAdvancedPage(QWidget *page);
    void BuildInformationPage(QWidget *page);
    void BuildDonatePage(QWidget *page);
    void FillCompressionBox(QComboBox *box);
    void FillDatGroups();
    void FitDatGroupColumns();
    void BuildCredits();
    void CheckBox3Click(bool checked);
    void ApplyDatGroups();
    QString CommunityNotice();
    QLabel *NewLabel(QWidget *parent, const char *name);

    bool filling = false;
    QPointer<QWidget> hovered;
};

extern TFsettings *Fsettings;

// What the controls that need the home page say while it is not set.
QString NoHomePageText();
