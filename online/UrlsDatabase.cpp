/*
 * Keeps visited addresses and favourites in two tables of one SQLite file. Opening checks the
 * file's header and its History table, moves a foreign file out of the way and builds a fresh one;
 * the other functions work on the connection this leaves open. Address completion reads what the
 * history insert stored, and both lean on the indexes defined here. History and favourite writes
 * run in a transaction that is rolled back before the exception is passed on, so a failure leaves
 * no half-done change.
 */
#include "online/UrlsDatabase.h"
#include "platform/FileNames.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "app/PathHelpers.h"
#include "app/UData.h"
#include "app/WorkFolders.h"
#include "online/BrowserAddresses.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"

namespace {

constexpr int UrlSize = 255;

FieldDefs HistoryFields()
{
    return {{QStringLiteral("ID"), FieldType::AutoInc, 0, false},
            {QStringLiteral("Url"), FieldType::WideString, UrlSize, true}};
}

FieldDefs FavoritesFields()
{
    return {{QStringLiteral("ID"), FieldType::AutoInc, 0, false},
            {QStringLiteral("Description"), FieldType::WideString, UrlSize, true},
            {QStringLiteral("Url"), FieldType::WideString, UrlSize, true},
            {QStringLiteral("Icon"), FieldType::Blob, 0, false},
            {QStringLiteral("Added"), FieldType::DateTime, 0, true}};
}

// Both tables use this set, so both must keep columns named ID and Url. I2 serves the
// case-insensitive walk in CompleteAddress; the unique I3 is what makes INSERT OR IGNORE drop an
// address already stored.
IndexDefs UrlIndexes()
{
    return {{QStringLiteral("I"), QStringLiteral("ID"), ixPrimary},
            {QStringLiteral("I2"), QStringLiteral("Url"), ixCaseInsensitive},
            {QStringLiteral("I3"), QStringLiteral("Url"), ixUnique}};
}

// On success db stays open, which OpenUrlsDatabaseAt checks before opening it itself. On failure
// db is closed again and the exception goes on to the caller.
void CreateUrlsFile(AbsDatabase &db)
{
    db.createDatabase();
    db.open();
    db.startTransaction();
    try {
        db.createTable(QStringLiteral("History"), HistoryFields(), UrlIndexes());
        db.createTable(QStringLiteral("Favorites"), FavoritesFields(), UrlIndexes());
        db.commit();
    } catch (...) {
        db.rollback();
        db.close();
        throw;
    }
}

// An SQLite file starts with this header; an empty file is not ours either.
bool LooksLikeSqliteFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // unreadable: let the open report it, and leave the file alone
    // The header is 15 characters and a zero byte, hence the explicit length of 16. A shorter file
    // yields fewer bytes and so compares unequal.
    return file.read(16) == QByteArray("SQLite format 3\0", 16);
}

// Renames the file to a free name beside it without ever replacing another file.
bool MoveAside(const QString &path)
{
    // The name is chosen before the rename, so another process can take it in between; each
    // attempt asks for a new one, and 20 failures give up.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const QString target = MakeUniqueFileName(path + QStringLiteral(".bad"));
        if (target.isEmpty())
            return false;
        const QByteArray from = FileNameBytes(path);
        const QByteArray to = FileNameBytes(target);
        // RENAME_NOREPLACE makes the existence check and the rename one step in the kernel, so a
        // name taken in the meantime gives EEXIST instead of an overwritten file.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST)
            continue; // taken meanwhile: try the next free name
        // Only these two errors lead to the hard link fallback; others, such as a missing
        // permission, end the attempt.
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        // A file system without no-replace renames: a hard link fails on an existing name too.
        if (::link(from.constData(), to.constData()) == 0)
            return ::unlink(from.constData()) == 0;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace

bool OpenUrlsDatabaseAt(AbsDatabase &db, const QString &path)
{
    // An open connection is accepted as it is; path is not compared with the file it has open.
    if (db.connected())
        return true;
    // The first round may find an SQLite file without History and move it aside; the second then
    // finds no file and creates one.
    for (int round = 0; round < 2; ++round) {
        try {
            db.setDatabaseFileName(path);
            if (QFileInfo::exists(path) && !LooksLikeSqliteFile(path)) {
                if (!MoveAside(path))
                    return false;
            }
            if (!QFileInfo::exists(path))
                CreateUrlsFile(db);
            if (!db.connected())
                db.open();
            // History alone decides whether the file is ours. A file that lacks only Favorites is
            // kept and given that table.
            if (db.tableExists(QStringLiteral("History"))) {
                if (!db.tableExists(QStringLiteral("Favorites")))
                    db.createTable(QStringLiteral("Favorites"), FavoritesFields(), UrlIndexes());
                return true;
            }
            // The connection is closed before the rename so that it does not stay attached to the
            // file that was moved aside.
            db.close();
            if (!MoveAside(path))
                return false;
        } catch (...) {
            db.close();
            return false;
        }
    }
    return false;
}

bool OpenUrlsDatabase()
{
    if (!DataModule1)
        return false;
    return OpenUrlsDatabaseAt(DataModule1->DBUrls, ProgramFolder() + QStringLiteral("urls.lst"));
}

AbsDatabase *OpenedUrlsDatabase()
{
    if (!DataModule1 || !DataModule1->DBUrls.connected())
        return nullptr;
    return &DataModule1->DBUrls;
}

void AddHistoryRows(AbsDatabase &db, const QString &address)
{
    if (address == QLatin1String("about:blank"))
        return;
    const QStringList rows = HistoryRowsOf(address, UrlSize);
    if (rows.isEmpty())
        return;
    // One commit for the page's rows: the file is synced at every commit.
    db.startTransaction();
    try {
        for (const QString &row : rows) {
            if (row.isEmpty() || row.size() > UrlSize)
                continue;
            db.execSql(QStringLiteral("INSERT OR IGNORE INTO History (Url) VALUES (:u)"), {{QStringLiteral("u"), row}});
        }
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
}

QStringList CompleteAddress(AbsDatabase &db, const QString &typed, int limit)
{
    QStringList items;
    if (typed.isEmpty() || limit <= 0)
        return items;
    // Texts beginning with the typed one (letter case ignored) follow each other in the
    // case-insensitive order, starting at the typed text itself: a range walk on index I2.
    AbsQuery q;
    q.setDatabase(&db);
    q.setSql(QStringLiteral("SELECT Url FROM History WHERE Url COLLATE UNOCASE >= :t "
                            "ORDER BY Url COLLATE UNOCASE LIMIT :n"));
    q.setParam(QStringLiteral("t"), typed);
    q.setParam(QStringLiteral("n"), limit);
    q.open();
    for (; !q.eof(); q.next()) {
        const QString url = q.fields(0).asString();
        // The rows are sorted, so the first one that does not begin with the typed text ends the
        // range.
        if (url.size() < typed.size() || QStringView(url).left(typed.size()).compare(typed, Qt::CaseInsensitive) != 0)
            break;
        items << typed + url.mid(typed.size());
    }
    return items;
}

QList<TFavourite> LoadFavourites(AbsDatabase &db, int column, bool descending)
{
    // The column number only picks one of these fixed texts, and a number outside 0 to 2 falls
    // back to the description.
    static const char *const orders[] = {"Description COLLATE UNOCASE", "Url COLLATE UNOCASE", "Added"};
    const QString order = QLatin1String(orders[column >= 0 && column < 3 ? column : 0]) +
                          (descending ? QLatin1String(" DESC") : QLatin1String(""));
    QList<TFavourite> list;
    AbsQuery q;
    q.setDatabase(&db);
    // ID breaks ties, so equal descriptions keep a stable order; DESC applies to the first key,
    // and ID stays ascending.
    q.setSql(QStringLiteral("SELECT ID, Description, Url, Icon, Added FROM Favorites ORDER BY ") + order +
             QStringLiteral(", ID"));
    q.open();
    for (; !q.eof(); q.next()) {
        TFavourite f;
        f.id = q.fields(0).asLargeInt();
        f.description = q.fields(1).asString();
        f.url = q.fields(2).asString();
        f.icon = q.fields(3).value().toByteArray();
        f.added = q.fields(4).asDateTime();
        list << f;
    }
    return list;
}

qint64 SaveFavourite(AbsDatabase &db, const QString &url, const QString &description, const QByteArray &icon)
{
    QString text = description.trimmed();
    if (text.isEmpty())
        text = QStringLiteral("---");
    // Cut to the column size: a description of 300 UTF-16 units keeps its first 255.
    text.truncate(UrlSize);
    db.startTransaction();
    try {
        // If several rows differ only in letter case, the lowest ID is the one updated, and its
        // Url then takes the new spelling.
        const QVariant found = db.queryValue(
            QStringLiteral("SELECT ID FROM Favorites WHERE Url = :u COLLATE UNOCASE ORDER BY ID LIMIT 1"),
            {{QStringLiteral("u"), url}});
        const QVariantMap values{{QStringLiteral("u"), url},
                                 {QStringLiteral("d"), text},
                                 {QStringLiteral("i"), icon.isEmpty() ? QVariant() : QVariant(icon)},
                                 {QStringLiteral("a"), QDateTime::currentDateTime()}};
        qint64 id = 0;
        if (found.isValid()) {
            id = found.toLongLong();
            QVariantMap withId = values;
            withId.insert(QStringLiteral("id"), id);
            db.execSql(QStringLiteral("UPDATE Favorites SET Url = :u, Description = :d, Icon = :i, Added = :a "
                                      "WHERE ID = :id"),
                       withId);
        } else {
            db.execSql(QStringLiteral("INSERT INTO Favorites (Url, Description, Icon, Added) VALUES (:u, :d, :i, :a)"),
                       values);
            // This must run on the same connection directly after the INSERT, as a further insert
            // would change the value.
            id = db.queryValue(QStringLiteral("SELECT last_insert_rowid()")).toLongLong();
        }
        db.commit();
        return id;
    } catch (...) {
        db.rollback();
        throw;
    }
}

// All deletions share one transaction, so an error part-way brings back the rows already removed.
// An ID without a row deletes nothing.
void DeleteFavourites(AbsDatabase &db, const QList<qint64> &ids)
{
    if (ids.isEmpty())
        return;
    db.startTransaction();
    try {
        for (const qint64 id : ids)
            db.execSql(QStringLiteral("DELETE FROM Favorites WHERE ID = :id"), {{QStringLiteral("id"), id}});
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
}
