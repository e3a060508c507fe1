/*
 * Streams the checked builder rows through one ordered query into the XML DAT writer, which holds
 * the open file between calls. A row with Origin 0 ends the game before it and starts its own; the
 * rows that follow become that game's ROM lines. An exception finalizes the statement, cancels the
 * file and travels on to the caller.
 */
#include "views/BuilderExport.h"

#include <QElapsedTimer>

#include <sqlite3.h>

#include "platform/db/AbsDatabase.h"

namespace {

QString ColumnText(sqlite3_stmt *st, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(st, column)) : QString();
}

} // namespace

void WriteBuilderDat(AbsDatabase &db, const QString &target, const TXmlDatHeader &h,
                     const std::function<void()> &pump)
{
    db.requireOpen();
    sqlite3_stmt *st = nullptr;
    try {
        XmlDatWriteHeader(target, h.name, h.description, h.version, h.date, h.author, h.category, h.homepage,
                          h.email, QString());
        // In SQLite, CROSS JOIN fixes the loop order: Checks outside, Profiles looked up by rowid.
        // CONT order brings a container before its children.
        db.check(sqlite3_prepare_v2(db.handle(),
                                    "SELECT p.Origin, p.Filename, p.Description, p.Space, p.CRC, p.MD5, p.SHA1, p.Type "
                                    "FROM Checks c CROSS JOIN Profiles p ON p.rowid = c.CONT WHERE c.Checked <> 0 ORDER BY c.CONT",
                                    -1, &st, nullptr),
                 QStringLiteral("Builder rows"));
        bool gameOpen = false;
        QElapsedTimer sincePump;
        sincePump.start();
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (pump && sincePump.elapsed() >= 50) {
                pump();
                sincePump.restart();
            }
            if (sqlite3_column_int64(st, 0) == 0) {
                if (gameOpen)
                    XmlDatEndGame();
                XmlDatWriteGame(ColumnText(st, 1), ColumnText(st, 2));
                // Until a first container sets this, child rows are skipped, as they have no game
                // to go into.
                gameOpen = true;
            } else if (gameOpen) {
                XmlDatWriteRom(ColumnText(st, 1), QString::number(sqlite3_column_int64(st, 3)), ColumnText(st, 4),
                               ColumnText(st, 5), ColumnText(st, 6), QString::number(sqlite3_column_int(st, 7)));
            }
        }
        if (rc != SQLITE_DONE)
            db.check(rc, QStringLiteral("Builder rows"));
        sqlite3_finalize(st);
        // Cleared so that a throw from the calls below cannot finalize the statement twice;
        // finalizing null does nothing.
        st = nullptr;
        if (gameOpen)
            XmlDatEndGame();
        XmlDatClose();
    } catch (...) {
        sqlite3_finalize(st);
        XmlDatCancel();
        throw;
    }
}

QString BuilderDefaultDatName(const QString &source, bool sourceIsFolder)
{
    if (!sourceIsFolder)
        return source;
    // Skipping empty parts makes "/roms/snes/" give "snes"; "/" has no field and comes back
    // unchanged.
    const QStringList fields = source.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return fields.isEmpty() ? source : fields.last();
}
