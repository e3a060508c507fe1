#pragma once
// The update-profile dialog ("Update existing profile"): lists the profiles whose name equals
// the DAT's and asks whether to update one of them (UpdateTarget = its ID), import the DAT as a
// new profile (0) or skip it (-1); its apply-to-all box turns the answer into UpdateChoice for
// the rest of the run.
#include <QDialog>

#include "library/DatReaderSupport.h"
#include "library/ImportAnswers.h"
#include "library/ProfileListData.h"

class AbsDatabase;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

class TFupdatedat : public QDialog
{
    Q_OBJECT
public:
    explicit TFupdatedat(QWidget *owner = nullptr);
    ~TFupdatedat() override;

    // Fills the fields and the list. db is the main database the rows are read from (with their
    // counts); without it the matches given are shown as they are.
    void Load(AbsDatabase *db, const QString &formatLetter, const TDatHeader &header,
              const QList<TProfileMatch> &matches);

    // The answer: -1 skip, 0 new profile, a profile ID to replace.
    qint64 Target() const { return target; }
    bool KeepFolder() const;
    // The edited description, and the masks carried over from the chosen row (when asked).
    void StoreHeader(TDatHeader &header) const;
    // After a DAT replaced the profile's tables: an open tab of the profile is reloaded from
    // them (and the active tab, when it is another one, refreshed).
    static void RefreshUpdatedProfile(qint64 profileId);

    void BitBtn1Click(); // Update
    void Bitbtn3Click(); // Ignore
    // Header click: sort by the column and reread the rows.
    void HeaderClick(int column);

    QLabel *Label1 = nullptr, *Label2 = nullptr, *Image323 = nullptr;
    QLineEdit *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr, *Edit9 = nullptr;
    QCheckBox *CheckBox1 = nullptr, *CheckBox2 = nullptr, *TntCheckBox1 = nullptr;
    QTreeWidget *VirtualStringTree2 = nullptr;
    QPushButton *BitBtn1 = nullptr, *BitBtn2 = nullptr, *Bitbtn3 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    void ReadRows(int sortColumn, bool descending);
    void FillList();

    AbsDatabase *db = nullptr;
    QString name;
    QString letter;
    QList<TProfileMatch> matches;
    struct TRow
    {
        TProfileRow Row;
        QString Date;
        QString Descmask;
    };
    QList<TRow> rows;
    qint64 target = -1;
    bool masksTaken = false;
    QString takenRomMask, takenDescMask;
    int sortColumn = 0;
    bool sortDescending = false;
};

extern TFupdatedat *Fupdatedat;
