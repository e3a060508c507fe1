/*
 * Turns an execution mask into a program with arguments, and keeps the emulators of each profile
 * in the Emulators table. BuildEmulatorLaunch splits the mask and then fills the placeholders in
 * each part; MaskNamesProgram splits it the same way to judge its first part, and
 * EmulatorCommandLine turns a finished launch into text. On the database side, the loading
 * functions share Rows and ReadRow, while inserting, deleting and choosing a favorite work
 * together so that a profile with emulators has one favorite.
 */
#include "views/EmulatorCommand.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"

QString RomsFolderForMask(const QString &folder)
{
    QString text = folder;
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    // The length test keeps the root folder as "/", while "/roms//" becomes "/roms".
    while (text.size() > 1 && text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// Works in one pass and never rescans what it inserted, so a description that contains "%f" stays
// as it is. "%r/%f" with "/roms" and "pacman" gives "/roms/pacman". An unknown letter after the
// percent sign, or a percent sign at the end, is copied unchanged.
QString FillEmulatorPlaceholders(const QString &argument, const QString &emulatorPath, const QString &romsFolder,
                                 const QString &description, const QString &setName)
{
    QString out;
    out.reserve(argument.size());
    for (qsizetype i = 0; i < argument.size(); ++i) {
        const QChar c = argument.at(i);
        if (c == QLatin1Char('%') && i + 1 < argument.size()) {
            const QChar k = argument.at(i + 1);
            const QString *value = k == QLatin1Char('e')   ? &emulatorPath
                                   : k == QLatin1Char('r') ? &romsFolder
                                   : k == QLatin1Char('d') ? &description
                                   : k == QLatin1Char('f') ? &setName
                                                           : nullptr;
            if (value) {
                out += *value;
                // Steps over the placeholder's letter; the loop's own increment passes the percent
                // sign.
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

bool BuildEmulatorLaunch(const QString &mask, const QString &emulatorPath, const QString &romsFolder,
                         const QString &description, const QString &setName, TEmulatorLaunch &launch, QString *error)
{
    // Cleared first, so that a failure leaves an empty launch and not the caller's earlier one.
    launch = TEmulatorLaunch{};
    // The split comes before the filling so that spaces in a value cannot break it apart: "%e
    // -rompath %r" with "/my roms" stays three parts, the last being "/my roms".
    QStringList parts = QProcess::splitCommand(mask);
    for (QString &part : parts)
        part = FillEmulatorPlaceholders(part, emulatorPath, romsFolder, description, setName);
    // Tested after the filling, so "%e" with an empty emulator path is refused as well as an empty
    // mask.
    if (parts.isEmpty() || parts.first().trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("The execution mask names no program.");
        return false;
    }
    launch.Program = parts.takeFirst();
    launch.Arguments = parts;
    // Taken from the emulator's path and not from Program: with "wine %e" the working folder is
    // the emulator's, not that of wine.
    const QString folder = QFileInfo(emulatorPath).absolutePath();
    // The test keeps an emulator in the root folder from getting "//".
    launch.WorkingFolder = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return true;
}

// Judges the mask with its placeholders unfilled, so "%e" passes here without a look at the
// emulator's file.
bool MaskNamesProgram(const QString &mask)
{
    const QStringList parts = QProcess::splitCommand(mask);
    if (parts.isEmpty())
        return false;
    const QString first = parts.first();
    // Only the placeholder alone is the emulator: "%e%f" would run the emulator's path with the
    // set name glued on, another program or none.
    if (first == QLatin1String("%e"))
        return true;
    // A launcher of its own in front of the emulator ("wine %e ...") is a program too.
    if (first.contains(QLatin1Char('%')))
        return false;
    // A name with a slash is taken as a path and has to be absolute, so "./run" is refused; a bare
    // name such as "wine" is looked up in the search path below.
    if (first.contains(QLatin1Char('/'))) {
        const QFileInfo info(first);
        return info.isAbsolute() && info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(first).isEmpty();
}

QString EmulatorCommandLine(const TEmulatorLaunch &launch)
{
    QStringList shown;
    for (const QString &part : QStringList(launch.Program) + launch.Arguments) {
        // An empty argument needs quotes too, or it would vanish from the joined text.
        bool plain = !part.isEmpty();
        for (const QChar c : part)
            if (c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\''))
                plain = false;
        // Inside quotes, a quote is written as three, the form that QProcess::splitCommand reads
        // back as one: say "hi" is shown as "say """hi"""".
        if (plain)
            shown << part;
        else
            shown << QLatin1Char('"') + QString(part).replace(QLatin1Char('"'), QStringLiteral("\"\"\"")) + QLatin1Char('"');
    }
    return shown.join(QLatin1Char(' '));
}

namespace {

// Reads by column name, so the column order does not matter, but the query has to return each of
// these columns.
TEmulatorRow ReadRow(AbsQuery &q)
{
    TEmulatorRow r;
    r.Id = q.fieldByName(QStringLiteral("ID")).asLargeInt();
    r.Description = q.fieldByName(QStringLiteral("Description")).asString();
    r.Path = q.fieldByName(QStringLiteral("Path")).asString();
    r.Param = q.fieldByName(QStringLiteral("Param")).asString();
    r.Profile = q.fieldByName(QStringLiteral("Profile")).asLargeInt();
    r.Favorite = q.fieldByName(QStringLiteral("Favorite")).asBoolean();
    r.Dos = q.fieldByName(QStringLiteral("DOS")).asBoolean();
    return r;
}

QList<TEmulatorRow> Rows(AbsDatabase &db, const QString &sql, const QVariantMap &params)
{
    QList<TEmulatorRow> rows;
    ForEachRow(db, sql, params, [&rows](AbsQuery &q) { rows << ReadRow(q); });
    return rows;
}

} // namespace

QList<TEmulatorRow> LoadEmulators(AbsDatabase &db, qint64 profile, const QString &orderField, bool descending)
{
    static const QStringList sortable{QStringLiteral("Description"), QStringLiteral("Path"), QStringLiteral("Param"),
                                      QStringLiteral("DOS")};
    QString sql = QStringLiteral("SELECT * FROM Emulators WHERE Profile = :p");
    // The field comes from a fixed list, never from outside.
    if (sortable.contains(orderField)) {
        // Texts sort as the set lists do, letter case aside.
        const QString collate = orderField == QLatin1String("DOS") ? QString() : QStringLiteral(" COLLATE UNOCASE");
        // Column names and directions cannot be bound as parameters, so they go into the text:
        // Path descending gives "ORDER BY Path COLLATE UNOCASE DESC, ID". ID gives equal rows a
        // fixed order. UNOCASE is not built into SQLite, so the connection must have it
        // registered.
        sql += QStringLiteral(" ORDER BY %1%2 %3, ID")
                   .arg(orderField, collate, descending ? QStringLiteral("DESC") : QStringLiteral("ASC"));
    }
    else
        sql += QStringLiteral(" ORDER BY ID");
    return Rows(db, sql, {{QStringLiteral("p"), profile}});
}

QList<TEmulatorRow> MenuEmulators(AbsDatabase &db, qint64 profile)
{
    // Names in the order the window shows them, letter case aside.
    return Rows(db, QStringLiteral("SELECT * FROM Emulators WHERE Profile = :p ORDER BY Favorite DESC, Description COLLATE UNOCASE, ID"),
                {{QStringLiteral("p"), profile}});
}

// When the ID is not found, row keeps what the caller had in it.
bool LoadEmulator(AbsDatabase &db, qint64 id, TEmulatorRow &row)
{
    const QList<TEmulatorRow> rows = Rows(db, QStringLiteral("SELECT * FROM Emulators WHERE ID = :id"), {{QStringLiteral("id"), id}});
    if (rows.isEmpty())
        return false;
    row = rows.first();
    return true;
}

qint64 InsertEmulator(AbsDatabase &db, const TEmulatorRow &row)
{
    // Selects a constant, so a valid value means that a favorite exists. The first emulator of a
    // profile thus becomes its favorite, and row.Favorite is not consulted.
    const bool hasFavorite = db.queryValue(QStringLiteral("SELECT 1 FROM Emulators WHERE Profile = :p AND Favorite LIMIT 1"),
                                           {{QStringLiteral("p"), row.Profile}})
                                 .isValid();
    db.execSql(QStringLiteral("INSERT INTO Emulators (Description, Path, Param, Profile, Favorite, DOS) "
                              "VALUES (:d, :path, :param, :p, :f, :dos)"),
               {{QStringLiteral("d"), row.Description},
                {QStringLiteral("path"), row.Path},
                {QStringLiteral("param"), row.Param},
                {QStringLiteral("p"), row.Profile},
                {QStringLiteral("f"), !hasFavorite},
                {QStringLiteral("dos"), row.Dos}});
    // last_insert_rowid belongs to the connection, so it has to be asked on the same db before
    // another insert.
    return db.queryValue(QStringLiteral("SELECT last_insert_rowid()")).toLongLong();
}

// Leaves Profile and Favorite as stored; the favorite moves through SetFavoriteEmulator, which
// also clears the old one.
void UpdateEmulator(AbsDatabase &db, const TEmulatorRow &row)
{
    db.execSql(QStringLiteral("UPDATE Emulators SET Description = :d, Path = :path, Param = :param, DOS = :dos WHERE ID = :id"),
               {{QStringLiteral("d"), row.Description},
                {QStringLiteral("path"), row.Path},
                {QStringLiteral("param"), row.Param},
                {QStringLiteral("dos"), row.Dos},
                {QStringLiteral("id"), row.Id}});
}

void DeleteEmulator(AbsDatabase &db, qint64 id)
{
    // Loaded before the delete, because Favorite and Profile are still needed once the row is
    // gone.
    TEmulatorRow row;
    if (!LoadEmulator(db, id, row))
        return;
    db.execSql(QStringLiteral("DELETE FROM Emulators WHERE ID = :id"), {{QStringLiteral("id"), id}});
    if (!row.Favorite)
        return;
    // The lowest remaining ID inherits the favorite: with 3 (favorite), 5 and 8, deleting 3 passes
    // it to 5. MIN over no rows gives null, so nothing is updated after a profile's last emulator
    // goes.
    const QVariant next = db.queryValue(QStringLiteral("SELECT MIN(ID) FROM Emulators WHERE Profile = :p"),
                                        {{QStringLiteral("p"), row.Profile}});
    if (next.isValid() && !next.isNull())
        db.execSql(QStringLiteral("UPDATE Emulators SET Favorite = 1 WHERE ID = :id"), {{QStringLiteral("id"), next}});
}

void SetFavoriteEmulator(AbsDatabase &db, qint64 id)
{
    TEmulatorRow row;
    if (!LoadEmulator(db, id, row) || row.Favorite)
        return;
    // Limited to the emulator's own profile, so the favorites of other profiles stay. The old mark
    // is cleared before the new one is set; in the reverse order this statement would clear both.
    db.execSql(QStringLiteral("UPDATE Emulators SET Favorite = 0 WHERE Profile = :p AND Favorite"),
               {{QStringLiteral("p"), row.Profile}});
    db.execSql(QStringLiteral("UPDATE Emulators SET Favorite = 1 WHERE ID = :id"), {{QStringLiteral("id"), id}});
}
