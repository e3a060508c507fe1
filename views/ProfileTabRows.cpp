/*
 * Turns set and ROM records into cell texts and icon numbers. The functions keep no state and
 * touch no database, so the result depends only on the record, the column and the mode flags
 * passed in. Columns outside the known range give an empty text.
 */
#include "views/ProfileTabRows.h"

#include "app/TextHelpers.h"

namespace {

// Also true for an empty text, so callers test for that first.
bool AllZeros(const QString &text)
{
    for (QChar c : text)
        if (c != u'0')
            return false;
    return true;
}

} // namespace

QString ListSizeText(qint64 bytes, bool showAsBytes)
{
    if (showAsBytes)
        return FormatThousands(double(bytes)) + QStringLiteral(" bytes");
    // The scaling happens here, so callers pass plain bytes.
    return FormatByteSize(bytes * CurrencyScale);
}

QString SetCellText(const TSetRow &row, int column, bool offlineList, bool showAsBytes)
{
    switch (column) {
    case 0: return row.Description;
    case 1: return row.Gamename;
    case 2: return FormatThousands(double(row.Have)) + QStringLiteral(" / ") + FormatThousands(double(row.Total));
    case 3: return ListSizeText(row.Size, showAsBytes);
    case 4:
        if (offlineList)
            return row.Language;
        // Blank when the set names itself as master, the same test as in SetNormalImage, so text
        // and icon agree.
        return !row.Master.isEmpty() && row.Master != row.Description ? row.Master : QString();
    case 5: return offlineList ? row.Publisher : QString();
    case 6: return offlineList ? row.Savetype : QString();
    case 7: return offlineList ? row.Sourcerom : QString();
    case 8: return offlineList ? row.Comment : QString();
    default: return {};
    }
}

QString RomCellText(const TRomRow &row, int column, bool showAsBytes)
{
    switch (column) {
    case 0: return row.Romname;
    case 1: return ListSizeText(row.Space, showAsBytes);
    case 2: return row.CRC;
    // Only a full-length hash is shown; any other length leaves the cell blank.
    case 3: return row.MD5.size() == 32 ? row.MD5 : QString();
    case 4: return row.SHA1.size() == 40 ? row.SHA1 : QString();
    default: return {};
    }
}

int SetStateImage(const TSetRow &row)
{
    // Tested first, so a set with 0 of 0 files counts as complete. 3 of 10 gives 9, and 0 of 10
    // gives 10.
    if (row.Have == row.Total)
        return 8;
    return row.Have > 0 ? 9 : 10;
}

int SetNormalImage(const TSetRow &row)
{
    return !row.Master.isEmpty() && row.Master != row.Description ? 18 : 17;
}

int RomStateImage(const TRomRow &row)
{
    return row.Have ? 11 : 12;
}

// One usable hash is enough. The CRC is upper-cased so that "ffffffff" is rejected as well.
bool HasUsableHash(const TRomRow &row)
{
    const QString crc = row.CRC.toUpper();
    if (!crc.isEmpty() && crc != QLatin1String("00000000") && crc != QLatin1String("FFFFFFFF"))
        return true;
    if (!row.MD5.isEmpty() && !(row.MD5.size() == 32 && AllZeros(row.MD5)))
        return true;
    if (!row.SHA1.isEmpty() && !(row.SHA1.size() == 40 && AllZeros(row.SHA1)))
        return true;
    return false;
}

int RomNormalImage(const TRomRow &row, bool offlineList)
{
    // The trailing backslash decides before type and hashes are looked at.
    if (row.Romname.endsWith(QLatin1Char('\\')))
        return 30;
    // Text that is not a number becomes 0. With a hash, type 2 gives 22; without one, on a plain
    // tab, it gives 29, while type 1 still gives 21.
    const int type = row.Type.toInt();
    if (offlineList || HasUsableHash(row) || type == 1)
        return 20 + type;
    return type == 2 ? 29 : 28;
}
