#pragma once
// One row of a tab's set list (TM) and ROM list (TD), and what the lists show of them: the cell
// texts and the image numbers of the main window's list icons.
#include <QString>
#include <QtGlobal>

struct TSetRow
{
    qint64 Cont = 0;
    qint64 Id = 0;
    QString Description;
    QString Gamename;
    qint64 Size = 0; // bytes
    qint64 Have = 0;
    qint64 Total = 0;
    QString Master;
    // OfflineList tabs only.
    QString Publisher, Savetype, Comment, Language, Sourcerom;
    int Locationnum = 0;
};

struct TRomRow
{
    qint64 Cont = 0;
    QString Romname;
    qint64 Space = 0;
    bool HasSpace = false;
    QString CRC, MD5, SHA1, Type;
    qint64 Setname = 0;
    bool Have = false;
};

// Set list columns: 0 Description, 1 Folder, 2 Have files, 3 Total size, 4 Clone of (Language on
// an OfflineList tab), 5 Publisher, 6 Save type, 7 Source, 8 Comments.
QString SetCellText(const TSetRow &row, int column, bool offlineList, bool showAsBytes);
// ROM list columns: 0 Filename, 1 Size, 2 CRC32, 3 MD5, 4 SHA-1.
QString RomCellText(const TRomRow &row, int column, bool showAsBytes);
// A size as the lists show it: exact bytes with thousands separators, or the short form.
QString ListSizeText(qint64 bytes, bool showAsBytes);

// State image of a set: 8 complete, 9 partial, 10 empty.
int SetStateImage(const TSetRow &row);
// Normal image of a set on a plain tab: 18 for a clone (Master set and not its own
// description), 17 otherwise. OfflineList tabs show the location flag instead.
int SetNormalImage(const TSetRow &row);
// State image of a ROM: 11 present, 12 missing.
int RomStateImage(const TRomRow &row);
// Normal image of a ROM: 30 folder entry; 20 + Type with a usable hash or for a sample (and
// always on an OfflineList tab); else 28 (ROM) or 29 (disk).
int RomNormalImage(const TRomRow &row, bool offlineList);
// A CRC other than empty, 00000000 and FFFFFFFF, or an MD5 / SHA-1 that is not empty or zeros.
bool HasUsableHash(const TRomRow &row);
