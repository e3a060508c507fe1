/*
 * Holds the current user list in one table, with one row per address. CreatePeersTable has to run
 * first, since it builds the table and leaves the database open for the other functions.
 * ApplyUserList stamps each row it writes with a mark and then deletes the rows that carry another
 * one, so the caller must flip the polarity from one list to the next. The look-ups share Select
 * and turn a database error into "not found", while LoadPeers and ApplyUserList let the error
 * through.
 */
#include "online/PeersTable.h"

#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"
#include "platform/db/DbTypes.h"

#include <QFile>

namespace {

const QString kTable = QStringLiteral("Peers");
// The index on IP compares without letter case; a look-up by IP has to compare the same way to
// use it, or every look-up reads the whole table (a list of 20,000 users made that 20,000 times).
// Addresses hold no letters, so nothing else changes.
const QString kByAddress = QStringLiteral("WHERE IP = :ip COLLATE UNOCASE");

PeerRow ReadRow(AbsQuery &query)
{
    PeerRow row;
    row.id = query.fieldByName(QStringLiteral("ID")).asLargeInt();
    row.nickname = query.fieldByName(QStringLiteral("Description")).asString();
    row.ip = query.fieldByName(QStringLiteral("IP")).asString();
    row.port = query.fieldByName(QStringLiteral("PORT")).asInteger();
    row.yourself = query.fieldByName(QStringLiteral("Yourself")).asBoolean();
    return row;
}

// The condition is pasted into the SQL as it stands, so values from outside belong in params. The
// rows are copied out, and the result stays usable after the query is gone.
QList<PeerRow> Select(AbsDatabase &db, const QString &where, const QVariantMap &params)
{
    QList<PeerRow> rows;
    ForEachRow(db, QStringLiteral("SELECT * FROM Peers ") + where, params,
               [&rows](AbsQuery &query) { rows.append(ReadRow(query)); });
    return rows;
}

// The first row the condition finds; false when none does or the table cannot be read.
bool FirstPeer(AbsDatabase &db, const QString &where, const QVariantMap &params, PeerRow &row)
{
    try {
        const auto rows = Select(db, where, params);
        if (rows.isEmpty())
            return false;
        // Assigned only once a row was found, so on false the caller's row keeps its old content.
        row = rows.first();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

void CreatePeersTable(AbsDatabase &db, const QString &file)
{
    // The handle lets go of its former file before it is pointed at the new one.
    db.close();
    db.setDatabaseFileName(file);
    db.setDurability(AbsDatabase::Durability::Scratch);
    db.createDatabase();
    db.open();
    // 15 characters hold the longest dotted IPv4 text, four groups of three digits and three dots.
    const FieldDefs fields = {
        {QStringLiteral("ID"), FieldType::AutoInc, 0, false},
        {QStringLiteral("Description"), FieldType::WideString, MaxNicknameLength, true},
        {QStringLiteral("IP"), FieldType::String, 15, true},
        {QStringLiteral("PORT"), FieldType::Integer, 0, true},
        {QStringLiteral("POLARITY"), FieldType::Boolean, 0, true},
        {QStringLiteral("Yourself"), FieldType::Boolean, 0, true},
    };
    // The unique index on IP backs the matching in ApplyUserList: an address can have one row at
    // most.
    const IndexDefs indexes = {
        {QStringLiteral("I1"), QStringLiteral("ID"), ixPrimary},
        {QStringLiteral("I2"), QStringLiteral("IP"), ixUnique | ixCaseInsensitive},
        {QStringLiteral("I3"), QStringLiteral("POLARITY"), 0},
    };
    db.createTable(kTable, fields, indexes);
}

void ApplyUserList(AbsDatabase &db, bool polarity, const QString &ownNickname, const QString &ownIp,
                   const QList<UserListEntry> &users)
{
    // With polarity true the rows of this list get 1, and whatever still carries 0 afterwards is
    // stale. Using the same polarity twice running would leave departed users in the table.
    const int mark = polarity ? 1 : 0;
    const QString update = QStringLiteral(
        "UPDATE Peers SET Description = :nick, PORT = :port, POLARITY = :mark, Yourself = :self "
        "WHERE IP = :ip COLLATE UNOCASE");  // see kByAddress
    const QString insert = QStringLiteral(
        "INSERT INTO Peers (Description, IP, PORT, POLARITY, Yourself) "
        "VALUES (:nick, :ip, :port, :mark, :self)");
    auto upsert = [&](const QString &nick, const QString &ip, int port, bool self) {
        const QVariantMap params = {{QStringLiteral("nick"), nick}, {QStringLiteral("ip"), ip},
                                    {QStringLiteral("port"), port}, {QStringLiteral("mark"), mark},
                                    {QStringLiteral("self"), self ? 1 : 0}};
        // No updated row means the address is new. Updating first, rather than deleting and
        // inserting, is what preserves the ID; an address listed twice ends with the values of its
        // last entry.
        if (db.execSql(update, params) == 0)
            db.execSql(insert, params);
    };
    db.startTransaction();
    try {
        // With no own address no own row is written, and one left from an earlier list falls to
        // the DELETE below.
        if (!ownIp.isEmpty())
            upsert(ownNickname.left(MaxNicknameLength), ownIp, 0, true);
        for (const UserListEntry &user : users) {
            // Otherwise the listed entry would overwrite the own row just written, with its port 0
            // and its Yourself flag.
            if (user.ip == ownIp)
                continue;
            upsert(user.nickname.left(MaxNicknameLength), user.ip, user.port, false);
        }
        // IS NOT also catches rows whose POLARITY is NULL, which a plain <> would pass over.
        db.execSql(QStringLiteral("DELETE FROM Peers WHERE POLARITY IS NOT :mark"),
                   {{QStringLiteral("mark"), mark}});
        db.commit();
    } catch (...) {
        // Undoes the partial list, then hands the error on to the caller.
        db.rollback();
        throw;
    }
}

QList<PeerRow> LoadPeers(AbsDatabase &db)
{
    return Select(db, QStringLiteral("ORDER BY Description"), {});
}

qint64 FindPeerIdByIP(AbsDatabase &db, const QString &ip)
{
    try {
        const auto rows = Select(db, kByAddress, {{QStringLiteral("ip"), ip}});
        return rows.isEmpty() ? 0 : rows.first().id;
    } catch (...) {
        return 0;
    }
}

QString GetPeerNickname(AbsDatabase &db, const QString &ip)
{
    try {
        const auto rows = Select(db, kByAddress, {{QStringLiteral("ip"), ip}});
        return rows.isEmpty() ? QString() : rows.first().nickname;
    } catch (...) {
        return {};
    }
}

bool FindPeerById(AbsDatabase &db, qint64 id, PeerRow &row)
{
    return FirstPeer(db, QStringLiteral("WHERE ID = :id"), {{QStringLiteral("id"), id}}, row);
}

bool FindListedPeerByIP(AbsDatabase &db, const QString &ip, PeerRow &row)
{
    // COALESCE lets a row with a NULL flag count as another user.
    return FirstPeer(db, kByAddress + QStringLiteral(" AND COALESCE(Yourself, 0) = 0"), {{QStringLiteral("ip"), ip}}, row);
}
