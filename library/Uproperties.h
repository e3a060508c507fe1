#pragma once
// The profile properties window: shows and edits the descriptive fields of the selected profiles
// (or of the open profile tabs) one at a time, with Next and Previous; changes a profile's split
// mode or, for OfflineList profiles, its naming and description masks.
#include <QDialog>
#include <QHash>
#include <QStringList>

#include "library/ProfileMaintenance.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QGridLayout;
class QPushButton;
class QToolButton;
class QWidget;

class TFproperties : public QDialog
{
    Q_OBJECT
public:
    // mode: 0 the selected rows of the profile list, 1 the open profile tabs.
    explicit TFproperties(QWidget *owner = nullptr, int mode = 0);
    ~TFproperties() override;

    // Moves to the profile at or beyond the row (list) or tab index and shows it.
    void ShowProfile(int index);
    // Applies the window's values to the shown profile.
    void BitBtn2Click();
    void TrimFields();
    // Replaces the selection of the visible mask box by the placeholder.
    void InsertMaskPlaceholder(const QString &placeholder);
    void ShowPlaceholderHelp(int textId);
    void ClearPlaceholderHelp();

    int Tag() const { return mode; }
    int Position() const { return position; }
    qint64 ProfileId() const { return profileId; }

    QLabel *Label1 = nullptr, *Image3210 = nullptr, *Label11 = nullptr, *Label14 = nullptr;
    QLabel *Panel2 = nullptr, *Panel3 = nullptr, *Label3 = nullptr, *Label13 = nullptr;
    QLabel *Label10 = nullptr, *Label12 = nullptr, *Label2 = nullptr, *Label4 = nullptr, *Label5 = nullptr,
           *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr, *Label9 = nullptr;
    QLineEdit *Edit9 = nullptr, *Edit1 = nullptr, *Edit3 = nullptr, *Edit4 = nullptr, *Edit5 = nullptr,
              *Edit6 = nullptr, *Edit7 = nullptr, *Edit8 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QToolButton *SpeedButton3 = nullptr;
    QWidget *Panel4 = nullptr;
    QLineEdit *Edit10 = nullptr, *TntEdit1 = nullptr;
    QToolButton *TntSpeedButton3 = nullptr, *TntSpeedButton2 = nullptr, *TntSpeedButton1 = nullptr;
    QLabel *Panel5 = nullptr;
    QToolButton *SpeedButton2 = nullptr, *SpeedButton1 = nullptr;
    QPushButton *BitBtn1 = nullptr, *BitBtn2 = nullptr, *BitBtn3 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Translate();
    void ChooseLayout(bool offline);
    void FillFromProfile();
    void ShowMaskEdit(bool romMask);
    void CopyToProfileList(const TProfileEdit &edit, const TProfileEditResult &result);
    int SelectedCount() const;
    // The edit shows the stored text; Apply writes it back as stored unless the user changed the
    // edit (an edit holds 255 characters and is trimmed, the stored text may be neither).
    void ShowStored(QLineEdit *edit, const QString &stored);
    QString EditedOrStored(const QLineEdit *edit) const;

    int mode = 0;
    int position = 0;
    int currentIndex = -1;
    bool backward = false;
    qint64 profileId = 0;
    bool offline = false;
    QString storedDate, storedDescmask, storedFilemode;
    struct TShownText
    {
        QString stored, shown;
    };
    QHash<const QLineEdit *, TShownText> shownTexts;
    QGridLayout *grid = nullptr;
};

extern TFproperties *Fproperties;

// Creates the window, shows it modally over the window in front and frees it.
void ShowPropertiesWindow(int mode);
