#pragma once
// Writing a profile as an XML DAT: the export of a whole profile and the fixDAT, which lists only
// the ROMs the profile still misses. The set table and the ROM table are walked in step and the
// split-mode rule decides which ROM rows belong to which game.
#include <QString>
#include <QtGlobal>

#include "library/XmlDatWriter.h"

class AbsDatabase;

struct TProfileDatInfo
{
    qint64 Id = 0;
    QString Name, Description, Version, Date, Author, Category, Homeweb, Email, Header;
    QString Filemode;
    QString Haveroms;  // empty: never scanned
    QString Totalroms;
    // Reads the Profiles row; false when there is none.
    bool Read(AbsDatabase &db, qint64 id);
    // The split mode as a number (text that is not a number counts as "any other value").
    int SplitMode() const;
    // Every ROM present: Haveroms equals Totalroms and is neither empty nor 0.
    bool IsComplete() const;
};

// The header of a profile's export: its own fields.
TXmlDatHeader ExportDatHeader(const TProfileDatInfo &profile);
// The header of a fixDAT: "fix_" + description, the current date and time in the user's format,
// the program's title as author, category "FIXDATFILE" and the "Homepage" setting.
TXmlDatHeader FixDatHeader(const TProfileDatInfo &profile);

// The program's title as fixDATs name it.
QString ProgramTitle();

// Writes the profile's tables as an XML DAT onto the target, under the profile's split mode;
// with missingOnly only ROM rows without Have. Throws FileError or DbError on failure (the
// target then keeps what it held). Returns the number of games written.
qint64 WriteProfileXmlDat(AbsDatabase &db, const TProfileDatInfo &profile, bool missingOnly,
                          const TXmlDatHeader &header, const QString &target);

// The file name of a profile's DAT in the folder: the name sanitised (with "%" kept) and made
// unique. The name is taken at once by an empty file of ours, so that no other writer can take
// it before the DAT is renamed onto it. Empty when no free name could be had.
QString ReserveDatFileName(const QString &folder, const QString &fileName);
// Removes a reserved name that the DAT never reached (the file is still empty).
void ReleaseDatFileName(const QString &path);
