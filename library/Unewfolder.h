#pragma once
// The small dialog that asks for a folder name ("Add" / "Edit" of the folder tree).
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TFnewfolder : public QDialog
{
    Q_OBJECT
public:
    explicit TFnewfolder(QWidget *owner = nullptr);
    ~TFnewfolder() override;

    // captionText: 31 "Add" or 32 "Edit"; headingText: 68 or 91; reasonText: 0 (none), 69 or 70.
    void Setup(int captionText, int headingText, const QString &name, int maxLength, int reasonText);
    // 1 after Ok, 0 after Cancel, Esc or the close box.
    int Tag() const { return tag; }
    QString FolderName() const;

    QLabel *Label1 = nullptr; // heading
    QLabel *Label4 = nullptr; // "Folder name"
    QLabel *Label2 = nullptr; // reason of a retry
    QLabel *Label3 = nullptr; // "Max length"
    QLineEdit *Edit1 = nullptr;
    QPushButton *BitBtn1 = nullptr; // Ok
    QPushButton *BitBtn2 = nullptr; // Cancel

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    int tag = 0;
};

extern TFnewfolder *Fnewfolder;

// Shows the dialog once; the typed name in name. False when cancelled.
bool AskFolderName(int captionText, int headingText, QString &name, int maxLength, int reasonText);
