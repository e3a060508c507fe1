/*
 * Keeps the list of community servers in a small SQLite file and reads, adds and deletes its rows.
 * OpenServersDatabase has to come first: it creates the table, adds a column that an older file
 * lacks, or moves an unusable file aside and starts again. Reading goes through one helper that
 * lets exceptions out, and the functions around it turn them into an empty or failed result.
 * Passwords pass through the password store on the way in and out, so a row carries only the
 * column's value.
 */
#include "online/ServersDatabase.h"

#include "app/PathHelpers.h"
#include "app/WorkFolders.h"
#include "online/ServerPasswords.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"
#include "platform/db/DbTypes.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {

// The SQL texts below spell the table's name out themselves, so a new name has to be changed there
// too.
const QString kTable = QStringLiteral("Servers");
constexpr int kDefaultServerPort = 10000;

// Used only for a new file. A column added here also needs a step in OpenServersDatabase for files
// that exist already, as Password has.
void CreateServersTable(AbsDatabase &db)
{
    const FieldDefs fields = {
        {QStringLiteral("ID"), FieldType::AutoInc, 0, false},
        {QStringLiteral("Description"), FieldType::WideString, 255, false},
        {QStringLiteral("IP"), FieldType::WideString, 255, true},
        {QStringLiteral("Port"), FieldType::Integer, 0, true},
        {QStringLiteral("Password"), FieldType::WideString, 255, false},
    };
    const IndexDefs indexes = {
        {QStringLiteral("I"), QStringLiteral("ID"), ixPrimary},
        {QStringLiteral("I2"), QStringLiteral("IP"), ixCaseInsensitive},
    };
    db.createTable(kTable, fields, indexes);
}

// A name beside the file that nothing holds yet.
QString AsideName(const QString &file)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    return MakeUniqueFileName(file + QStringLiteral(".unreadable-") + stamp);
}

// The side files go first: SQLite would apply a leftover "-wal" or "-journal" to the new database
// of the same name. A failed rename stops at once, and files moved before it stay moved.
// movedAside gets the main file's new name only.
bool MoveAside(const QString &file, QString *movedAside)
{
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        const QString side = file + QLatin1String(suffix);
        if (QFileInfo::exists(side)) {
            const QString target = AsideName(side);
            if (!QFile::rename(side, target))
                return false;
        }
    }
    const QString target = AsideName(file);
    // QFile::rename refuses an existing target, so nothing is ever replaced.
    if (!QFile::rename(file, target))
        return false;
    if (movedAside)
        *movedAside = target;
    return true;
}

// The password is the raw column value, which can be a reference; GetServerPassword turns it into
// the plain text.
ServerRow ReadRow(AbsQuery &query)
{
    ServerRow row;
    row.id = query.fieldByName(QStringLiteral("ID")).asLargeInt();
    row.description = query.fieldByName(QStringLiteral("Description")).asString();
    row.ip = query.fieldByName(QStringLiteral("IP")).asString();
    row.port = query.fieldByName(QStringLiteral("Port")).asInteger();
    row.password = query.fieldByName(QStringLiteral("Password")).asString();
    return row;
}

// The tail becomes part of the SQL, so values belong in params.
QList<ServerRow> Select(AbsDatabase &db, const QString &tail, const QVariantMap &params)
{
    QList<ServerRow> rows;
    ForEachRow(db, QStringLiteral("SELECT * FROM Servers ") + tail, params,
               [&rows](AbsQuery &query) { rows.append(ReadRow(query)); });
    return rows;
}

} // namespace

QString ServersListFile()
{
    return ProgramFolder() + QStringLiteral("servers.lst");
}

// The first round opens the file or moves it aside, the second then finds no file and creates one.
// If that fails too, the result is false. A database that is already connected is accepted without
// a look at its file name.
bool OpenServersDatabase(AbsDatabase &db, const QString &file, QString *movedAside)
{
    if (db.connected())
        return true;
    db.setDatabaseFileName(file);
    db.setDurability(AbsDatabase::Durability::Durable);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (!QFileInfo::exists(file)) {
                db.createDatabase();
                db.open();
                CreateServersTable(db);
                return true;
            }
            db.open();
            if (db.tableExists(kTable)) {
                bool hasPassword = false;
                // SQLite ignores letter case in column names, so a "PASSWORD" column has to count
                // as present; adding it again would fail.
                for (const FieldDef &field : db.tableFields(kTable))
                    hasPassword = hasPassword || field.name.compare(QStringLiteral("Password"), Qt::CaseInsensitive) == 0;
                if (!hasPassword)
                    db.execSql(QStringLiteral("ALTER TABLE Servers ADD COLUMN Password TEXT"));
                return true;
            }
        } catch (...) {
        }
        // Not a list of ours: keep it aside and start a new one.
        db.close();
        // The database is closed before this, so the files are renamed without an open connection
        // to them.
        if (!MoveAside(file, movedAside))
            return false;
    }
    return false;
}

QList<ServerRow> LoadServers(AbsDatabase &db, int sortColumn, int sortMark)
{
    // In the order of the window's column numbers, 0 to 3. The ORDER BY text is built from these
    // names only, so no outside text gets into it.
    static const char *const kFields[] = {"Description", "IP", "Password", "Port"};
    QString field = QStringLiteral("Description");
    QString direction;
    // Mark 1 sorts up and 2 down. With another mark the column is ignored and the list goes by
    // Description, ascending by SQL's default.
    if (sortMark == 1 || sortMark == 2) {
        if (sortColumn >= 0 && sortColumn < 4)
            field = QLatin1String(kFields[sortColumn]);
        direction = sortMark == 2 ? QStringLiteral("DESC") : QStringLiteral("ASC");
    }
    try {
        // Names sort as a reader expects, whatever their letter case.
        const QString collate = field == QLatin1String("Port") ? QString() : QStringLiteral(" COLLATE UNOCASE");
        // Column 3 with mark 2 gives "ORDER BY Port DESC, ID"; the ID settles the order of equal
        // values. UNOCASE is not built into SQLite, so the connection has to provide it.
        return Select(db, QStringLiteral("ORDER BY ") + field + collate + QLatin1Char(' ') + direction + QStringLiteral(", ID"), {});
    } catch (...) {
        return {};
    }
}

// Cleans the input, looks for the same address and port, stores the password and then writes the
// row. For a server already listed, id is that row's, and the description and password passed in
// are not used.
InsertServerResult InsertServer(AbsDatabase &db, const QString &description, const QString &address,
                                const QString &portText, const QString &password, qint64 &id)
{
    id = 0;
    const QString ip = address.trimmed().toLower();
    if (ip.isEmpty())
        return InsertServerResult::EmptyAddress;
    QString name = description.trimmed();
    if (name.isEmpty())
        name = ip;
    bool isNumber = false;
    int port = portText.trimmed().toInt(&isNumber);
    // "abc", "0" and "70000" all end up as 10000 and are not refused.
    if (!isNumber || port < 1 || port > 65535)
        port = kDefaultServerPort;
    try {
        for (const ServerRow &row : Select(db, QStringLiteral("WHERE Port = :port"), {{QStringLiteral("port"), port}})) {
            if (row.ip.compare(ip, Qt::CaseInsensitive) == 0) {
                id = row.id;
                return InsertServerResult::AlreadyListed;
            }
        }
        const QString stored = StoreServerPassword(password.trimmed());
        // An empty result is normal for an empty password but means failure for a given one; no
        // row is written then, so the list does not gain a server whose password was lost.
        if (!password.trimmed().isEmpty() && stored.isEmpty())
            return InsertServerResult::Failed;
        db.execSql(QStringLiteral("INSERT INTO Servers (Description, IP, Port, Password) "
                                  "VALUES (:d, :ip, :port, :pw)"),
                   {{QStringLiteral("d"), name.left(255)}, {QStringLiteral("ip"), ip.left(255)},
                    {QStringLiteral("port"), port}, {QStringLiteral("pw"), stored}});
        // Gives the ID of the last insert on this connection, so no other insert may come between.
        id = db.queryValue(QStringLiteral("SELECT last_insert_rowid()")).toLongLong();
        return InsertServerResult::Inserted;
    } catch (...) {
        return InsertServerResult::Failed;
    }
}

// The row is read first because its password reference is gone after the DELETE. The password is
// forgotten last, so a DELETE that throws leaves the row with a password that can still be read.
bool DeleteServer(AbsDatabase &db, qint64 id)
{
    try {
        ServerRow row;
        if (!FindServer(db, id, row))
            return false;
        db.execSql(QStringLiteral("DELETE FROM Servers WHERE ID = :id"), {{QStringLiteral("id"), id}});
        ForgetServerPassword(row.password);
        return true;
    } catch (...) {
        return false;
    }
}

// The comparison is exact, and InsertServer stores addresses in lower case, so host has to be
// given that way. Of several matches the lowest ID counts. Not found and a database error both
// give an empty text.
QString GetServerDescription(AbsDatabase &db, const QString &host, int port)
{
    try {
        for (const ServerRow &row : Select(db, QStringLiteral("WHERE Port = :port ORDER BY ID"), {{QStringLiteral("port"), port}}))
            if (row.ip == host)
                return row.description;
    } catch (...) {
    }
    return {};
}

// Writes row only when it returns true.
bool FindServer(AbsDatabase &db, qint64 id, ServerRow &row)
{
    try {
        const auto rows = Select(db, QStringLiteral("WHERE ID = :id"), {{QStringLiteral("id"), id}});
        if (rows.isEmpty())
            return false;
        row = rows.first();
        return true;
    } catch (...) {
        return false;
    }
}

// An empty result can mean an unknown ID, a server without a password or one that could not be
// read.
QString GetServerPassword(AbsDatabase &db, qint64 id)
{
    ServerRow row;
    if (!FindServer(db, id, row))
        return {};
    return ServerPasswordFromColumn(row.password);
}
