#pragma once
// The new-DAT dialog ("Process DAT file"): shows the header of the DAT being imported and asks
// whether to import it (Tag: 1 yes, 2 yes to all, 3 no to all, 0 no). The builder reuses it in
// builder mode to let the user type the header of a new DAT.
#include <QDialog>

#include "library/DatReaderSupport.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

class TFnewdat : public QDialog
{
    Q_OBJECT
public:
    explicit TFnewdat(QWidget *owner = nullptr);
    ~TFnewdat() override;

    // Puts the header into the fields; OfflineList DATs ("O") show the mask editor in place of
    // the date, author, homepage and e-mail fields.
    void LoadHeader(const QString &caption, const QString &formatLetter, const TDatHeader &header);
    // Reads the (edited) fields back.
    void StoreHeader(TDatHeader &header) const;
    // Builder mode: name and version editable, today's date, no "to all" buttons, icon "X".
    void SetBuilderMode(bool on);

    void TrimFields();
    void DrawFormatIcon(const QString &formatLetter, QLabel *image);
    static QString DefaultSplitModeText();
    void MaskButtonClick(QToolButton *button);
    void ShowMaskHint(QWidget *control);
    void ClearMaskHint(QWidget *control);

    int Tag() const { return tag; }

    QLabel *Label1 = nullptr;     // heading
    QLabel *Label11 = nullptr;    // "Information"
    QLabel *Image3210 = nullptr;  // format icon
    QLineEdit *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr, *Edit4 = nullptr, *Edit5 = nullptr,
              *Edit6 = nullptr, *Edit7 = nullptr, *Edit8 = nullptr, *Edit9 = nullptr, *Edit10 = nullptr,
              *TntEdit1 = nullptr;
    QLabel *Label6 = nullptr;     // label of the author field
    QWidget *Panel2 = nullptr;    // masks panel
    QLabel *Panel3 = nullptr;     // hint line of the masks panel
    QLabel *MaskLabel = nullptr;
    QToolButton *TntSpeedButton1 = nullptr, *TntSpeedButton2 = nullptr, *TntSpeedButton3 = nullptr;
    QPushButton *BitBtn1 = nullptr, *BitBtn2 = nullptr, *BitBtn3 = nullptr, *BitBtn4 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Answer(int value);
    void ShowMaskEdit(bool romNamingMask);
    QLineEdit *AddField(class QGridLayout *grid, int row, const char *editName, const char *labelName, int textId);

    int tag = 0;
    bool builderMode = false;
    QList<QWidget *> hideableRows; // date, author, homepage, e-mail (edits and labels)
};

extern TFnewdat *Fnewdat;
