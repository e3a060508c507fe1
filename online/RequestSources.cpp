/*
 * Turns database rows into request rows and finds the file that answers a peer's request. The
 * listing functions read either a profile's own pair of tables in the main database or the TM and
 * TD tables of a tab, and pass each missing ROM through one row builder. The answering side goes
 * from a shared profile's name to its ROMs, then to the folder for the ROM's type, then to a path,
 * which is tested on disk before it is returned. The set lookups by profile name and the file
 * search swallow exceptions, while the listing functions let them through to the caller.
 */
#include "online/RequestSources.h"
#include "platform/FileNames.h"

#include "app/PathHelpers.h"
#include "library/MainDatabase.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"
#include "views/SetPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace {

// Reads the query's current row without moving it, so the caller's SELECT has to supply each
// column named here. The set's name comes in separately because TD rows hold only the set's ID. A
// Type text that is no number becomes 0.
RequestRow RowFromRom(AbsQuery &q, const ProfileBasics &profile, const QString &setName)
{
    RequestRow r;
    r.profilename = profile.name;
    r.setname = setName;
    r.filename = q.fieldByName(QStringLiteral("Romname")).asString();
    r.size = q.fieldByName(QStringLiteral("Space")).asLargeInt();
    r.crc = q.fieldByName(QStringLiteral("CRC")).asString();
    if (profile.original != QLatin1String("O")) {
        r.md5 = q.fieldByName(QStringLiteral("MD5")).asString();
        r.sha1 = q.fieldByName(QStringLiteral("SHA1")).asString();
    }
    r.type = q.fieldByName(QStringLiteral("Type")).asString().toInt();
    return r;
}

// The condition is pasted into the SQL, so it has to be fixed text with its values in params, as
// both callers do. setId is written only when a row is found: callers start it at 0 and can then
// tell a set with an empty name from no set at all.
QString SetNameOfTab(AbsDatabase &tab, const QString &where, const QVariantMap &params, qint64 &setId)
{
    AbsQuery q;
    q.setDatabase(&tab);
    q.setSql(QStringLiteral("SELECT ID, Gamename FROM TM WHERE ") + where);
    q.setParams(params);
    q.open();
    if (q.eof())
        return QString();
    setId = q.fieldByName(QStringLiteral("ID")).asLargeInt();
    return q.fieldByName(QStringLiteral("Gamename")).asString();
}

// A ROM name from a DAT inside a set folder: "\" separates folders there; nothing may climb out.
QString RomPathInSet(const QString &setFolder, const QString &romName)
{
    const QString relative = QString(romName).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A leading slash would make the name absolute, and a NUL character would cut the path short
    // in the system call that gets it later.
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) || relative.contains(QChar(0)))
        return QString();
    // "disk1\a.bin" passes as "disk1/a.bin", while "..\a.bin", "a//b" and "a/" give an empty
    // result: the first has a ".." part, the other two an empty one.
    for (const QString &part : relative.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
    return IncludeTrailingSlash(setFolder) + relative;
}

struct FolderRow
{
    QString path;
    int compression = 0;
};

// Several folders of one type can exist; the one with the lowest ID is used. A row with an empty
// path counts as no folder, but out has been overwritten by then, so its content means something
// only after true.
bool FolderOfType(AbsDatabase &main, qint64 profileId, const QString &type, FolderRow &out)
{
    AbsQuery q;
    q.setDatabase(&main);
    q.setSql(QStringLiteral("SELECT Path, Compression FROM Directories WHERE Profile = :p AND Type = :t ORDER BY ID LIMIT 1"));
    q.setParam(QStringLiteral("p"), profileId);
    q.setParam(QStringLiteral("t"), type);
    q.open();
    if (q.eof())
        return false;
    out.path = q.fieldByName(QStringLiteral("Path")).asString();
    out.compression = q.fieldByName(QStringLiteral("Compression")).asInteger();
    return !out.path.isEmpty();
}

} // namespace

// Leaves out as it was when the profile is not found.
bool ReadProfileBasics(AbsDatabase &main, qint64 profileId, ProfileBasics &out)
{
    AbsQuery q;
    q.setDatabase(&main);
    q.setSql(QStringLiteral("SELECT Name, Filemode, Original FROM Profiles WHERE ID = :id"));
    q.setParam(QStringLiteral("id"), profileId);
    q.open();
    if (q.eof())
        return false;
    out.name = q.fieldByName(QStringLiteral("Name")).asString();
    out.filemode = q.fieldByName(QStringLiteral("Filemode")).asString();
    out.original = q.fieldByName(QStringLiteral("Original")).asString();
    return true;
}

// Gives an empty list both when nothing is missing and when the profile or one of its two tables
// does not exist. Rows come in the order of the ROM table's IDs.
QList<RequestRow> MissingRomsOfProfile(AbsDatabase &main, qint64 profileId)
{
    QList<RequestRow> rows;
    ProfileBasics profile;
    if (!ReadProfileBasics(main, profileId, profile))
        return rows;
    const QString y = ProfileTableName(u'Y', profileId);
    const QString z = ProfileTableName(u'Z', profileId);
    if (!main.tableExists(y) || !main.tableExists(z))
        return rows;
    // Becomes the tail of the WHERE clause. IFNULL makes an unset flag count as 0, so such a row
    // is kept; without it NOT NULL would be NULL and the row would drop out.
    QString keep;
    if (profile.filemode == QLatin1String("0"))
        keep = QStringLiteral(" AND NOT IFNULL(z.Dupe, 0)");
    else if (profile.filemode == QLatin1String("1"))
        keep = QStringLiteral(" AND NOT IFNULL(z.Merge, 0)");
    // In mode "0" a ROM is listed under the set that Setnamemaster points to, in the other modes
    // under the one in Setname. The set lookups and the file search further down choose the same
    // way and have to stay in step.
    const QString setKey = profile.filemode == QLatin1String("0") ? QStringLiteral("Setnamemaster") : QStringLiteral("Setname");
    AbsQuery q;
    q.setDatabase(&main);
    // The LEFT JOIN keeps a missing ROM in the list even when its set row is not found. Table and
    // column names cannot be bound as parameters, so they are put into the text, the table names
    // quoted.
    q.setSql(QStringLiteral("SELECT z.Romname, z.Space, z.CRC, z.MD5, z.SHA1, z.Type, y.Gamename FROM %1 z "
                            "LEFT JOIN %2 y ON y.ID = z.%3 WHERE NOT IFNULL(z.Have, 0)%4 ORDER BY z.ID")
                 .arg(QuoteIdentifier(z), QuoteIdentifier(y), setKey, keep));
    q.open();
    for (; !q.eof(); q.next())
        rows.append(RowFromRom(q, profile, q.fieldByName(QStringLiteral("Gamename")).asString()));
    return rows;
}

QList<RequestRow> MissingRomsOfTabSets(AbsDatabase &tab, const ProfileBasics &profile, const QList<int> &setRows)
{
    QList<RequestRow> rows;
    for (int setRow : setRows) {
        qint64 setId = 0;
        const QString setName = SetNameOfTab(tab, QStringLiteral("CONT = :c"), {{QStringLiteral("c"), setRow + 1}}, setId);
        // Only both together mean that no row was found; a set with an empty name still has its ID
        // and is listed.
        if (setName.isEmpty() && setId == 0)
            continue;
        AbsQuery q;
        q.setDatabase(&tab);
        q.setSql(QStringLiteral("SELECT * FROM TD WHERE Setname = :s ORDER BY CONT"));
        q.setParam(QStringLiteral("s"), setId);
        q.open();
        // Counts along with CONT and stops at the first mismatch: with rows 1, 2, 4 the loop ends
        // at 4, and neither that row nor a later one is listed.
        qint64 expected = 1;
        for (; !q.eof(); q.next(), ++expected) {
            if (q.fieldByName(QStringLiteral("CONT")).asLargeInt() != expected)
                break; // the set's rows are numbered 1..n without a gap
            if (!q.fieldByName(QStringLiteral("Have")).asBoolean())
                rows.append(RowFromRom(q, profile, setName));
        }
    }
    return rows;
}

// Runs one query for each selected row, so the result follows the order of romRows. Row 0 of the
// list is CONT 1. A row number the set does not have, or a ROM that is present, adds nothing.
QList<RequestRow> MissingRomsOfTabRoms(AbsDatabase &tab, const ProfileBasics &profile, qint64 romSetId,
                                       const QList<int> &romRows)
{
    QList<RequestRow> rows;
    qint64 setId = 0;
    const QString setName = SetNameOfTab(tab, QStringLiteral("ID = :id"), {{QStringLiteral("id"), romSetId}}, setId);
    if (setId == 0)
        return rows;
    for (int romRow : romRows) {
        AbsQuery q;
        q.setDatabase(&tab);
        q.setSql(QStringLiteral("SELECT * FROM TD WHERE Setname = :s AND CONT = :c"));
        q.setParam(QStringLiteral("s"), setId);
        q.setParam(QStringLiteral("c"), romRow + 1);
        q.open();
        if (!q.eof() && !q.fieldByName(QStringLiteral("Have")).asBoolean())
            rows.append(RowFromRom(q, profile, setName));
    }
    return rows;
}

// canonicalFilePath() resolves links and ".." parts and returns an empty string for a path that
// does not exist, so a missing file or folder gives false.
bool IsFileInsideFolder(const QString &path, const QString &folder)
{
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    const QString realFile = QFileInfo(path).canonicalFilePath();
    if (realFolder.isEmpty() || realFile.isEmpty())
        return false;
    // The slash at the end keeps "/roms2/a.zip" from counting as inside "/roms". The root folder
    // already ends in one, and a second would match nothing.
    const QString prefix = realFolder == QLatin1String("/") ? realFolder : realFolder + QLatin1Char('/');
    if (!realFile.startsWith(prefix))
        return false;
    struct stat st {};
    // Being inside is not enough: a folder, pipe or device node is turned down here.
    return ::stat(FileNameBytes(realFile).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The two maxima are taken separately and may come from different profiles: 300 bytes in 2 ROMs
// and 200 bytes in 5 ROMs give 300 and 5. After an exception the values gathered so far are
// returned.
SetExtent SetExtentInProfiles(AbsDatabase &main, const QString &profileName, const QString &setName)
{
    SetExtent largest;
    try {
        AbsQuery profiles;
        profiles.setDatabase(&main);
        profiles.setSql(QStringLiteral("SELECT ID, Filemode FROM Profiles WHERE Name = :n ORDER BY ID"));
        profiles.setParam(QStringLiteral("n"), profileName);
        profiles.open();
        // The profiles are copied out and the query closed before the loop runs other queries on
        // the same database.
        QList<QPair<qint64, QString>> found;
        for (; !profiles.eof(); profiles.next())
            found.append({profiles.fieldByName(QStringLiteral("ID")).asLargeInt(),
                          profiles.fieldByName(QStringLiteral("Filemode")).asString()});
        profiles.close();
        for (const auto &[profileId, filemode] : found) {
            const QString y = ProfileTableName(u'Y', profileId);
            const QString z = ProfileTableName(u'Z', profileId);
            if (!main.tableExists(y) || !main.tableExists(z))
                continue;
            const QString setKey = filemode == QLatin1String("0") ? QStringLiteral("Setnamemaster") : QStringLiteral("Setname");
            AbsQuery sum;
            sum.setDatabase(&main);
            // There is no test of Have, Dupe or Merge, so ROMs the user lacks count too. A SUM and
            // COUNT without GROUP BY yield one row even when the set is unknown; its count is 0,
            // and the maximum keeps the earlier number.
            sum.setSql(QStringLiteral("SELECT SUM(z.Space) AS Total, COUNT(*) AS Members FROM %1 z JOIN %2 y ON y.ID = z.%3 WHERE y.Gamename = :g")
                           .arg(QuoteIdentifier(z), QuoteIdentifier(y), setKey));
            sum.setParam(QStringLiteral("g"), setName);
            sum.open();
            if (!sum.eof()) {
                largest.bytes = std::max(largest.bytes, sum.fieldByName(QStringLiteral("Total")).asLargeInt());
                largest.members = std::max(largest.members, sum.fieldByName(QStringLiteral("Members")).asLargeInt());
            }
        }
    } catch (...) {
    }
    return largest;
}

qint64 SetSizeInProfiles(AbsDatabase &main, const QString &profileName, const QString &setName)
{
    return SetExtentInProfiles(main, profileName, setName).bytes;
}

// Goes through the profiles and then their ROMs in ID order and returns at the first candidate
// that passes the test on disk. A candidate that fails only moves the search on to the next ROM.
// An exception ends the whole search with an empty result.
QString FindSharedFile(AbsDatabase &main, const QueuedRequest &request)
{
    try {
        AbsQuery profiles;
        profiles.setDatabase(&main);
        profiles.setSql(QStringLiteral("SELECT ID, Filemode FROM Profiles WHERE Shared AND Name = :n ORDER BY ID"));
        profiles.setParam(QStringLiteral("n"), request.profilename);
        profiles.open();
        QList<QPair<qint64, QString>> shared;
        for (; !profiles.eof(); profiles.next())
            shared.append({profiles.fieldByName(QStringLiteral("ID")).asLargeInt(),
                           profiles.fieldByName(QStringLiteral("Filemode")).asString()});
        profiles.close();
        for (const auto &[profileId, filemode] : shared) {
            const QString y = ProfileTableName(u'Y', profileId);
            const QString z = ProfileTableName(u'Z', profileId);
            if (!main.tableExists(y) || !main.tableExists(z))
                continue;
            const QString setKey = filemode == QLatin1String("0") ? QStringLiteral("Setnamemaster") : QStringLiteral("Setname");
            AbsQuery roms;
            roms.setDatabase(&main);
            // "IS" so that a hash the request leaves empty matches a ROM without one.
            roms.setSql(QStringLiteral("SELECT z.Romname, z.Type, y.Gamename FROM %1 z JOIN %2 y ON y.ID = z.%3 "
                                       "WHERE z.Have AND z.Space = :z AND z.CRC IS :c AND z.MD5 IS :m AND z.SHA1 IS :h "
                                       "ORDER BY z.ID")
                            .arg(QuoteIdentifier(z), QuoteIdentifier(y), setKey));
            roms.setParam(QStringLiteral("z"), request.size);
            // An empty hash has to go in as NULL, since IS treats '' and NULL as different. It
            // follows that a request without an MD5 does not match a ROM that has one.
            roms.setParam(QStringLiteral("c"), request.crc.isEmpty() ? QVariant() : QVariant(request.crc));
            roms.setParam(QStringLiteral("m"), request.md5.isEmpty() ? QVariant() : QVariant(request.md5));
            roms.setParam(QStringLiteral("h"), request.sha1.isEmpty() ? QVariant() : QVariant(request.sha1));
            roms.open();
            for (; !roms.eof(); roms.next()) {
                const QString type = roms.fieldByName(QStringLiteral("Type")).asString();
                FolderRow folder;
                // A ROM type without a folder of its own falls back to the folder of type "0":
                // type "2" is looked up first, then "0". An empty type is looked up as "0".
                if (!FolderOfType(main, profileId, type.isEmpty() ? QStringLiteral("0") : type, folder)
                    && !(type != QLatin1String("0") && FolderOfType(main, profileId, QStringLiteral("0"), folder)))
                    continue;
                const QString gamename = roms.fieldByName(QStringLiteral("Gamename")).asString();
                const QString setPath = SetPathInFolder(folder.path, gamename, folder.compression);
                if (setPath == QLatin1String("*"))
                    continue;
                // A set path that ends in a slash is a plain folder, and the ROM's own file in it
                // is offered; otherwise the path is the archive itself. A ROM name that
                // RomPathInSet refuses leaves the candidate empty.
                QString candidate = setPath;
                if (setPath.endsWith(QLatin1Char('/')))
                    candidate = RomPathInSet(setPath, roms.fieldByName(QStringLiteral("Romname")).asString());
                // Tested against the profile's folder and not the set's, after links are resolved,
                // so a set name with ".." in it or a link in the set's folder is judged by where
                // it really leads.
                if (!candidate.isEmpty() && IsFileInsideFolder(candidate, folder.path))
                    return candidate;
            }
        }
    } catch (...) {
    }
    return QString();
}
