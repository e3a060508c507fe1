/*
 * Turns a stored profile into an XML DAT and manages the file name the DAT is written to. The
 * profile's row supplies the header and the split mode, and the mode picks which ROM column ties a
 * row to its set and which rows count. Two SQLite cursors, both sorted by set ID, are then merged
 * in one pass, so the writer gets each game with its ROMs without holding the tables in memory. A
 * name is reserved before the writing and released afterwards if nothing reached it.
 */
#include "library/XmlDatExport.h"
#include "platform/FileNames.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <cstdio>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/EventPump.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "library/HaveStatistics.h"
#include "library/ImportSupport.h"
#include "library/MainDatabase.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"

namespace {

// Borrows a prepared statement from the database for one scope, so that a thrown DbError or
// FileError hands it back too. The database must outlive it, and the pointer from get() is not to
// be used once it is gone.
class TStatement
{
public:
    TStatement(AbsDatabase &db, const QString &sql) : db(db), sql(sql) { stmt = db.acquireStatement(sql); }
    ~TStatement()
    {
        // Reset first: a statement left in mid-walk would keep its read open while it waits for
        // its next user.
        sqlite3_reset(stmt);
        db.releaseStatement(sql, stmt);
    }
    sqlite3_stmt *get() const { return stmt; }

private:
    AbsDatabase &db;
    QString sql;
    sqlite3_stmt *stmt = nullptr;
};

// The column's text as stored (UTF-8), valid until the statement moves on.
QByteArrayView Utf8Column(sqlite3_stmt *stmt, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    if (!text)
        return {};
    // The byte count is asked for after the text, since fetching the text may convert the value
    // and change its length.
    return QByteArrayView(text, sqlite3_column_bytes(stmt, column));
}

} // namespace

bool TProfileDatInfo::Read(AbsDatabase &db, qint64 id)
{
    AbsQuery q;
    q.setDatabase(&db);
    q.setSql(QStringLiteral("SELECT * FROM Profiles WHERE ID = :id"));
    q.setParam(QStringLiteral("id"), id);
    q.open();
    // Leaves before any field is assigned, so a missing row keeps the struct as it was.
    if (q.eof())
        return false;
    const auto text = [&q](const char *column) { return q.fieldByName(QLatin1String(column)).asString(); };
    Id = id;
    Name = text("Name");
    Description = text("Description");
    Version = text("Version");
    Date = text("Date");
    Author = text("Author");
    Category = text("Category");
    Homeweb = text("Homeweb");
    Email = text("Email");
    Header = text("Header");
    Filemode = text("Filemode");
    Haveroms = text("Haveroms");
    Totalroms = text("Totalroms");
    return true;
}

int TProfileDatInfo::SplitMode() const
{
    bool ok = false;
    const int mode = Filemode.trimmed().toInt(&ok);
    return ok ? mode : -1;
}

bool TProfileDatInfo::IsComplete() const
{
    // Compared as text, not as numbers: "12" and "12" match, "12" and "012" do not.
    return Totalroms == Haveroms && !Haveroms.isEmpty() && Haveroms != QLatin1String("0");
}

QString ProgramTitle()
{
    return QStringLiteral("Pelagor - Vur Evuduzu");
}

TXmlDatHeader ExportDatHeader(const TProfileDatInfo &p)
{
    return {p.Name, p.Description, p.Version, p.Date, p.Author, p.Category, p.Homeweb, p.Email, p.Header};
}

TXmlDatHeader FixDatHeader(const TProfileDatInfo &p)
{
    TXmlDatHeader h;
    h.name = h.description = QStringLiteral("fix_") + p.Description;
    h.date = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    h.author = ProgramTitle();
    h.category = QStringLiteral("FIXDATFILE");
    h.homepage = Homepage;
    return h;
}

qint64 WriteProfileXmlDat(AbsDatabase &db, const TProfileDatInfo &profile, bool missingOnly,
                          const TXmlDatHeader &header, const QString &target)
{
    const int mode = profile.SplitMode();
    const QString setTable = ProfileTableName(u'Y', profile.Id);
    const QString romTable = ProfileTableName(u'Z', profile.Id);
    const QString join = ModeUsesMasterSet(mode) ? QStringLiteral("Setnamemaster") : QStringLiteral("Setname");
    db.requireOpen();
    if (!db.tableExists(setTable) || !db.tableExists(romTable))
        throw DbError(QStringLiteral("no such table: %1").arg(db.tableExists(setTable) ? romTable : setTable));
    TStatement sets(db, QStringLiteral("SELECT ID, Gamename, Description FROM %1 ORDER BY ID").arg(QuoteIdentifier(setTable)));
    // The join column comes last, at index 9, and is also the first sort key; the merge below
    // relies on this order matching the sets' order by ID.
    TStatement roms(db, QStringLiteral("SELECT Romname, Space, CRC, MD5, SHA1, Type, Have, Merge, Dupe, %2 "
                                       "FROM %1 ORDER BY %2, ID")
                            .arg(QuoteIdentifier(romTable), join));
    sqlite3_stmt *s = sets.get();
    sqlite3_stmt *r = roms.get();

    TXmlDatWriter writer;
    writer.WriteHeader(target, header);
    qint64 games = 0;
    bool gameOpen = false;
    bool setRow = sqlite3_step(s) == SQLITE_ROW;
    int rc;
    while ((rc = sqlite3_step(r)) == SQLITE_ROW) {
        const qint64 rowSet = sqlite3_column_int64(r, 9);
        // Moves the set cursor up to the row's set. With sets 1, 2, 3 and ROM rows for 1 and 3,
        // the first row of 3 closes game 1 and passes 2, which is never written.
        while (setRow && sqlite3_column_int64(s, 0) != rowSet) {
            if (gameOpen) {
                writer.EndGame();
                gameOpen = false;
            }
            setRow = sqlite3_step(s) == SQLITE_ROW;
        }
        // The cursor only moves forward, so a row whose set ID does not exist runs it to the end
        // and lands here.
        if (!setRow)
            throw DbError(QStringLiteral("ROM row of a missing set %1 in %2").arg(rowSet).arg(romTable));
        const bool merge = sqlite3_column_int(r, 7) != 0;
        const bool dupe = sqlite3_column_int(r, 8) != 0;
        if (!RowCountsInMode(mode, merge, dupe))
            continue;
        if (missingOnly && sqlite3_column_int(r, 6) != 0)
            continue;
        // Opened only once a row has passed both filters, so a set with nothing to list leaves no
        // empty game and is not counted.
        if (!gameOpen) {
            writer.WriteGameUtf8(Utf8Column(s, 1), Utf8Column(s, 2));
            gameOpen = true;
            ++games;
            PumpEvents();
        }
        char size[24];
        int sizeLength = 0;
        // A NULL size stays an empty text, distinct from a stored 0, which is written as "0".
        if (sqlite3_column_type(r, 1) != SQLITE_NULL)
            sizeLength = std::snprintf(size, sizeof size, "%lld", static_cast<long long>(sqlite3_column_int64(r, 1)));
        writer.WriteRomUtf8(Utf8Column(r, 0), QByteArrayView(size, sizeLength), Utf8Column(r, 2), Utf8Column(r, 3),
                            Utf8Column(r, 4), Utf8Column(r, 5));
    }
    // The loop also ends on a read error; throwing here keeps a partial list from reaching Close.
    if (rc != SQLITE_DONE)
        db.check(rc, QStringLiteral("reading %1").arg(romTable));
    if (gameOpen)
        writer.EndGame();
    writer.Close();
    return games;
}

QString ReserveDatFileName(const QString &folder, const QString &fileName)
{
    const QString wanted = IncludeTrailingSlash(folder) + SanitizeFileName(fileName, true);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString path = MakeUniqueFileName(wanted);
        if (path.isEmpty())
            return {};
        // O_EXCL makes the claim atomic: if another writer took the name after it was found free,
        // the open fails with EEXIST and the next attempt looks for a new one. Other errors, such
        // as a folder that can't be written, would only repeat, so they end the search.
        const int fd = ::open(FileNameBytes(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

void ReleaseDatFileName(const QString &path)
{
    struct stat st {};
    const QByteArray name = FileNameBytes(path);
    // lstat looks at the name itself, so a symbolic link is left alone, as is a file that holds
    // anything.
    if (!path.isEmpty() && ::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(name.constData());
}
