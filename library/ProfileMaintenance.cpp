/*
 * Deletes profiles and changes their stored options, names and descriptions. A profile is a row in
 * Profiles, rows in Directories and tables of its own whose names come from the letters Y (sets),
 * Z (ROMs) and O (OfflineList details) with the profile ID. DeleteProfile and ApplyProfileEdit
 * wrap their work in a transaction, while the other functions write straight to the database and
 * leave transactions to their caller. For OfflineList profiles, ReadOfflineSets joins the three
 * tables in memory, MaskedName turns each set into text, and the rename or description rebuild
 * writes it back.
 */
#include "library/ProfileMaintenance.h"

#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <vector>

#include "app/EventPump.h"
#include "app/TextHelpers.h"
#include "library/HaveStatistics.h"
#include "library/MainDatabase.h"
#include "library/OfflineListMasks.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"

namespace {

// Starts a parameter map with the :id value; callers add further parameters to their copy.
QVariantMap Id(qint64 id)
{
    return {{QStringLiteral("id"), id}};
}

// Runs the work as one transaction of its own; a transaction left open by earlier work is
// committed first, so that a rollback takes back exactly this change.
template <typename Work>
void InOneTransaction(AbsDatabase &db, Work &&work)
{
    if (db.inTransaction())
        db.commit();
    db.startTransaction();
    try {
        work();
        db.commit();
    } catch (...) {
        // A failing rollback is swallowed so that the caller gets the exception that stopped the
        // work, not a second one hiding it.
        try {
            db.rollback();
        } catch (...) {
        }
        throw;
    }
}

// The fields of one OfflineList set as its masks see them.
struct TOfflineSet
{
    qint64 SetId = 0;
    // Stays -1 for a set without a ROM row, which tells RenameOfflineProfile to skip the Romname
    // update.
    qint64 RomId = -1;
    QString Gamename;
    QString Romname;
    TOfflineGameInfo Info;
};

// Returns the sets in ID order, filled in three passes: names from Y, ROM data from Z, then
// details from O. The hash holds positions in the vector rather than pointers, because push_back
// may move the elements.
std::vector<TOfflineSet> ReadOfflineSets(AbsDatabase &db, qint64 profileId)
{
    const QString y = ProfileTableName(u'Y', profileId);
    const QString z = ProfileTableName(u'Z', profileId);
    const QString o = ProfileTableName(u'O', profileId);
    std::vector<TOfflineSet> sets;
    QHash<qint64, size_t> bySet;
    AbsQuery q;
    q.setDatabase(&db);
    q.setSql(QStringLiteral("SELECT ID, Gamename FROM %1 ORDER BY ID").arg(QuoteIdentifier(y)));
    for (q.open(); !q.eof(); q.next()) {
        TOfflineSet s;
        s.SetId = q.fieldByName(QStringLiteral("ID")).asLargeInt();
        s.Gamename = q.fieldByName(QStringLiteral("Gamename")).asString();
        bySet.insert(s.SetId, sets.size());
        sets.push_back(s);
    }
    q.setSql(QStringLiteral("SELECT ID, Romname, Space, CRC, Setnamemaster FROM %1 ORDER BY ID").arg(QuoteIdentifier(z)));
    for (q.open(); !q.eof(); q.next()) {
        const auto it = bySet.constFind(q.fieldByName(QStringLiteral("Setnamemaster")).asLargeInt());
        // ROM rows of unknown sets are passed over, and a set keeps its first ROM by ID. With ROMs
        // 5 and 9 both pointing to set 2, ROM 5 supplies the name, size and CRC.
        if (it == bySet.constEnd() || sets[*it].RomId >= 0)
            continue;
        TOfflineSet &s = sets[*it];
        s.RomId = q.fieldByName(QStringLiteral("ID")).asLargeInt();
        s.Romname = q.fieldByName(QStringLiteral("Romname")).asString();
        const AbsField &space = q.fieldByName(QStringLiteral("Space"));
        // A NULL size reaches the masks as the text 0, not as an empty string.
        s.Info.size = space.isNull() ? QStringLiteral("0") : QString::number(space.asLargeInt());
        s.Info.crc = q.fieldByName(QStringLiteral("CRC")).asString();
    }
    // The O table may be absent; the sets then keep empty details and only size and CRC are
    // filled. If several O rows name the same set, the one with the highest ID wins.
    if (db.tableExists(o)) {
        q.setSql(QStringLiteral("SELECT * FROM %1 ORDER BY ID").arg(QuoteIdentifier(o)));
        for (q.open(); !q.eof(); q.next()) {
            const auto it = bySet.constFind(q.fieldByName(QStringLiteral("Setid")).asLargeInt());
            if (it == bySet.constEnd())
                continue;
            TOfflineGameInfo &info = sets[*it].Info;
            const auto text = [&q](const char *field) { return q.fieldByName(QLatin1String(field)).asString(); };
            info.title = text("Description");
            info.publisher = text("Publisher");
            info.saveType = text("Savetype");
            info.releaseNumber = text("Relnum");
            info.comment = text("Comment");
            info.languageNames = text("Language");
            info.locationCode = text("Location");
            info.sourceRom = text("Sourcerom");
            info.multiLanguage = text("Langnum");
        }
    }
    q.close();
    return sets;
}

// The extension a ROM carries after its set's name (the import joined the two); else the part
// from its last dot.
QString OwnExtension(const QString &romname, const QString &gamename)
{
    // Cutting off the whole set name keeps dots inside it out of the extension: set "Foo v1.2"
    // with ROM "Foo v1.2.gba" gives ".gba". The comparison is case-sensitive, and a ROM name equal
    // to the set name goes on to the last-dot rule.
    if (!gamename.isEmpty() && romname.startsWith(gamename) && romname.size() > gamename.size())
        return romname.mid(gamename.size());
    const qsizetype dot = romname.lastIndexOf(u'.');
    const qsizetype slash = romname.lastIndexOf(u'\\');
    // A dot before the last backslash belongs to a folder, so "dir.x\Bar" has no extension.
    return dot > slash && dot >= 0 ? romname.mid(dot) : QString();
}

// Fills the mask from the set's fields. A result that is blank after trimming or longer than 255
// characters becomes "Unk", so callers never store an empty name.
QString MaskedName(const QString &mask, const TOfflineGameInfo &info)
{
    const QString name = ApplyDescMask(mask, info).trimmed();
    return name.isEmpty() || name.size() > 255 ? QStringLiteral("Unk") : name;
}

} // namespace

// The parts are joined as they are, so cacheFolder must already end with its separator. The ID is
// written as at least eight uppercase hex digits: profile 255 ends in "-000000FF".
QString ProfileScanCacheFile(const QString &cacheFolder, const QString &databaseStamp, qint64 profileId)
{
    return cacheFolder + databaseStamp + u'-' + QStringLiteral("%1").arg(profileId, 8, 16, QLatin1Char('0')).toUpper();
}

// Returns whether the Profiles row existed. The tables and Directories rows are removed either
// way, so leftovers of a profile without a row go too.
bool DeleteProfile(AbsDatabase &db, qint64 profileId)
{
    // SQLite as Debian builds it zeroes every freed page, which for a large profile writes its
    // whole tables once more (seconds); freed pages only need to be reusable.
    const QVariant secureDelete = db.queryValue(QStringLiteral("PRAGMA secure_delete"));
    db.execSql(QStringLiteral("PRAGMA secure_delete = FAST"));
    // Runs on return and on exceptions alike. A DbError must not leave it, since an exception
    // thrown from the guard's destructor would end the program.
    const auto restore = qScopeGuard([&] {
        try {
            db.execSql(QStringLiteral("PRAGMA secure_delete = %1").arg(secureDelete.toInt() == 1 ? 1 : secureDelete.toInt() == 2 ? 2 : 0));
        } catch (const DbError &) {
        }
    });
    bool found = false;
    InOneTransaction(db, [&] {
        found = db.queryValue(QStringLiteral("SELECT ID FROM Profiles WHERE ID = :id"), Id(profileId)).isValid();
        for (QChar letter : {u'Y', u'Z', u'O'})
            db.dropTable(ProfileTableName(letter, profileId));
        db.execSql(QStringLiteral("DELETE FROM Profiles WHERE ID = :id"), Id(profileId));
        db.execSql(QStringLiteral("DELETE FROM Directories WHERE Profile = :id"), Id(profileId));
    });
    return found;
}

bool SetProfileFlag(AbsDatabase &db, qint64 profileId, const QString &field, bool value)
{
    // A column name can't be bound as a parameter and is put into the SQL text, so only these
    // names are let through; another one throws before the database is touched.
    static const QSet<QString> allowed{QStringLiteral("MD5"), QStringLiteral("SHA1"), QStringLiteral("TZ"),
                                       QStringLiteral("T7Z"), QStringLiteral("Shared")};
    if (!allowed.contains(field))
        throw DbError(QStringLiteral("not a profile option: %1").arg(field));
    QVariantMap p = Id(profileId);
    p.insert(QStringLiteral("v"), value ? 1 : 0);
    // NULL counts as 0, so clearing a flag that was never set changes no row. The result is false
    // then, and also when the profile doesn't exist.
    return db.execSql(QStringLiteral("UPDATE Profiles SET %1 = :v WHERE ID = :id AND IFNULL(%1, 0) <> :v").arg(field), p) > 0;
}

// Updates the profile's type B directory with the lowest ID, or inserts one if there is none.
// Returns true only when something was written.
bool SetProfileBackupFolder(AbsDatabase &db, qint64 profileId, const QString &folder)
{
    QVariantMap p = Id(profileId);
    p.insert(QStringLiteral("p"), folder);
    const QVariant row = db.queryValue(
        QStringLiteral("SELECT ID FROM Directories WHERE Profile = :id AND Type = 'B' ORDER BY ID LIMIT 1"), Id(profileId));
    if (row.isValid()) {
        p.insert(QStringLiteral("row"), row);
        // IS NOT also compares correctly with a NULL path, where <> would match nothing. An
        // unchanged path leaves the row alone, its Compression included.
        return db.execSql(QStringLiteral("UPDATE Directories SET Path = :p, Compression = 0 "
                                         "WHERE ID = :row AND Path IS NOT :p"),
                          p) > 0;
    }
    db.execSql(QStringLiteral("INSERT INTO Directories (Path, Profile, Type, Compression) VALUES (:p, :id, 'B', 0)"), p);
    return true;
}

void RenameOfflineProfile(AbsDatabase &db, qint64 profileId, const QString &romNamingMask)
{
    const QString y = QuoteIdentifier(ProfileTableName(u'Y', profileId));
    const QString z = QuoteIdentifier(ProfileTableName(u'Z', profileId));
    // Must come before the temporary names are written: OwnExtension needs the old set and ROM
    // names to find each extension.
    std::vector<TOfflineSet> sets = ReadOfflineSets(db, profileId);
    // Temporary names first, so that no new name meets an old one.
    db.execSql(QStringLiteral("UPDATE %1 SET Gamename = '*' || ID").arg(y));
    db.execSql(QStringLiteral("UPDATE %1 SET Romname = '*' || ID").arg(z));
    QSet<QString> given;
    for (const TOfflineSet &s : sets) {
        const QString base = MaskedName(romNamingMask, s.Info);
        QString name = base;
        // Names are compared without regard to case, and a taken one gets a counter starting at 0.
        // Masks giving "Foo", "foo" and "Foo" in ID order end as "Foo", "foo_0" and "Foo_1".
        for (int i = 0; given.contains(name.toCaseFolded()); ++i)
            name = base + u'_' + QString::number(i);
        given.insert(name.toCaseFolded());
        db.execSql(QStringLiteral("UPDATE %1 SET Gamename = :n WHERE ID = :id").arg(y),
                   {{QStringLiteral("n"), name}, {QStringLiteral("id"), s.SetId}});
        if (s.RomId >= 0)
            db.execSql(QStringLiteral("UPDATE %1 SET Romname = :n WHERE ID = :id").arg(z),
                       {{QStringLiteral("n"), name + OwnExtension(s.Romname, s.Gamename)}, {QStringLiteral("id"), s.RomId}});
        PumpEvents();
    }
}

// Unlike set names, descriptions are written without a check for duplicates, so two sets may end
// up with the same one.
void RebuildOfflineDescriptions(AbsDatabase &db, qint64 profileId, const QString &descriptionMask)
{
    const QString y = QuoteIdentifier(ProfileTableName(u'Y', profileId));
    for (const TOfflineSet &s : ReadOfflineSets(db, profileId)) {
        db.execSql(QStringLiteral("UPDATE %1 SET Description = :d WHERE ID = :id").arg(y),
                   {{QStringLiteral("d"), MaskedName(descriptionMask, s.Info)}, {QStringLiteral("id"), s.SetId}});
        PumpEvents();
    }
}

// All parts of the edit share one transaction, so an exception in a later step also takes back the
// earlier ones and is passed on to the caller. Reset has an effect only together with StoreFields.
TProfileEditResult ApplyProfileEdit(AbsDatabase &db, const TProfileEdit &edit)
{
    TProfileEditResult result;
    InOneTransaction(db, [&] {
        QVariantMap p = Id(edit.Id);
        if (edit.StoreDescriptionMask) {
            p.insert(QStringLiteral("m"), DescMaskOrDefault(edit.DescriptionMask));
            db.execSql(QStringLiteral("UPDATE Profiles SET Descmask = :m WHERE ID = :id"), p);
            // The map is used again for the field update below, whose SQL has :m only for
            // OfflineList profiles.
            p.remove(QStringLiteral("m"));
        }
        if (edit.StoreFields) {
            const QString z = QuoteIdentifier(ProfileTableName(u'Z', edit.Id));
            QString counts;
            if (edit.Reset) {
                // Comes before ComputeHaveStatistics so that the statistics are taken from the
                // cleared table. Rows already at 0 aren't rewritten.
                db.execSql(QStringLiteral("UPDATE %1 SET Have = 0 WHERE Have <> 0").arg(z));
                if (edit.Offline)
                    RenameOfflineProfile(db, edit.Id, edit.RomNamingMask);
                else
                    counts = ComputeHaveStatistics(db, ProfileTableName(u'Y', edit.Id), ProfileTableName(u'Z', edit.Id),
                                                   edit.SplitMode);
            }
            p.insert(QStringLiteral("d"), edit.Description);
            p.insert(QStringLiteral("c"), edit.Category);
            QString sql = QStringLiteral("UPDATE Profiles SET Description = :d, Category = :c");
            if (edit.Offline) {
                // An OfflineList profile keeps its ROM naming mask in the Date column; for other
                // profiles that column takes the edited date.
                p.insert(QStringLiteral("dt"), ValidateRomNamingMask(edit.RomNamingMask));
                p.insert(QStringLiteral("m"), DescMaskOrDefault(edit.DescriptionMask));
                sql += QStringLiteral(", Date = :dt, Descmask = :m");
            } else {
                p.insert(QStringLiteral("dt"), edit.Date);
                p.insert(QStringLiteral("a"), edit.Author);
                p.insert(QStringLiteral("h"), edit.Homeweb);
                p.insert(QStringLiteral("e"), edit.Email);
                sql += QStringLiteral(", Date = :dt, Author = :a, Homeweb = :h, Email = :e");
            }
            if (edit.Reset) {
                p.insert(QStringLiteral("f"), QString::number(edit.Offline ? 0 : edit.SplitMode));
                sql += QStringLiteral(", Filemode = :f, Havesets = 0, Haveroms = NULL");
                if (!edit.Offline) {
                    // Fields 2 and 4 of the slash-separated statistics are the totals of sets and
                    // ROMs. OfflineList profiles don't compute them, so their stored totals stay
                    // as they were.
                    result.Totalsets = NthField(counts, QStringLiteral("/"), 2).toLongLong();
                    result.Totalroms = NthField(counts, QStringLiteral("/"), 4).toLongLong();
                    p.insert(QStringLiteral("ts"), result.Totalsets);
                    p.insert(QStringLiteral("tr"), result.Totalroms);
                    sql += QStringLiteral(", Totalsets = :ts, Totalroms = :tr");
                }
                result.Reset = true;
            }
            db.execSql(sql + QStringLiteral(" WHERE ID = :id"), p);
        }
        // Works without StoreFields too. Without an O table the masks would have no titles or
        // other details to draw on, so the existing descriptions are kept.
        if (edit.RebuildDescriptions && edit.Offline && db.tableExists(ProfileTableName(u'O', edit.Id)))
            RebuildOfflineDescriptions(db, edit.Id, edit.DescriptionMask);
    });
    return result;
}
