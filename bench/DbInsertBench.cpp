// Bulk-load speed of the database layer: db_insert_bench [rows] [folder]
// Creates a ROM table like an imported profile's (12 columns, 5 secondary indexes built after the
// load), inserts the rows through a table cursor inside one transaction, commits, and reports
// the time of each phase, once for a durable file (the main database) and once for a scratch one.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>

#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsTable.h"

namespace {

// The numbers are text lengths: 8, 32 and 40 hex digits for the three checksums. Run sets neither
// ID, which is an automatic number, nor MD5, so these two columns cost no formatting time in the
// insert loop.
FieldDefs RomFields()
{
    return {{QStringLiteral("ID"), FieldType::AutoInc},          {QStringLiteral("Romname"), FieldType::WideString, 255},
            {QStringLiteral("Space"), FieldType::Currency},       {QStringLiteral("CRC"), FieldType::String, 8},
            {QStringLiteral("MD5"), FieldType::String, 32},       {QStringLiteral("SHA1"), FieldType::String, 40},
            {QStringLiteral("Type"), FieldType::String, 1},       {QStringLiteral("Setname"), FieldType::LargeInt},
            {QStringLiteral("Setnamemaster"), FieldType::LargeInt}, {QStringLiteral("Have"), FieldType::Boolean},
            {QStringLiteral("Merge"), FieldType::Boolean},        {QStringLiteral("Dupe"), FieldType::Boolean}};
}

// A semicolon separates the columns of a compound index. The order of the columns matters: Z3 to
// Z5 all begin with Romname, so they serve searches by name but not by set alone.
IndexDefs RomIndexes()
{
    return {{QStringLiteral("Z"), QStringLiteral("ID"), ixPrimary},
            {QStringLiteral("Z1"), QStringLiteral("Setname")},
            {QStringLiteral("Z2"), QStringLiteral("Setnamemaster")},
            {QStringLiteral("Z3"), QStringLiteral("Romname;Setnamemaster;Setname")},
            {QStringLiteral("Z4"), QStringLiteral("Romname;Setnamemaster")},
            {QStringLiteral("Z5"), QStringLiteral("Romname;Setname")}};
}

// Measures one file in one durability mode. Creating the database and the table happens before the
// clock starts, so the figures cover only the load, the index build, the commit and the scan.
void Run(const QString &file, AbsDatabase::Durability mode, int rows)
{
    AbsDatabase db(QStringLiteral("DBBench"));
    db.setDatabaseFileName(file);
    // The mode is chosen before the file is created and opened, so that the whole run works under
    // it.
    db.setDurability(mode);
    db.createDatabase();
    db.open();
    AbsTable roms(QStringLiteral("Troms"));
    roms.setDatabase(&db);
    roms.setTableName(QStringLiteral("Z0001"));
    roms.fieldDefs = RomFields();
    roms.indexDefs = RomIndexes();
    roms.createTable(true);
    roms.open();

    QElapsedTimer clock;
    clock.start();
    // This clock counts processor time, unlike the wall clock beside it; a wall time well above it
    // means the insert phase spent time waiting.
    const std::clock_t cpuStart = std::clock();
    db.startTransaction();
    // The fields are looked up by name once, which saves ten lookups a row. The references are
    // used across all appends and posts, so the table must stay open meanwhile.
    AbsField &name = roms.fieldByName(QStringLiteral("Romname"));
    AbsField &space = roms.fieldByName(QStringLiteral("Space"));
    AbsField &crc = roms.fieldByName(QStringLiteral("CRC"));
    AbsField &sha1 = roms.fieldByName(QStringLiteral("SHA1"));
    AbsField &type = roms.fieldByName(QStringLiteral("Type"));
    AbsField &set = roms.fieldByName(QStringLiteral("Setname"));
    AbsField &master = roms.fieldByName(QStringLiteral("Setnamemaster"));
    AbsField &have = roms.fieldByName(QStringLiteral("Have"));
    AbsField &merge = roms.fieldByName(QStringLiteral("Merge"));
    AbsField &dupe = roms.fieldByName(QStringLiteral("Dupe"));
    for (int i = 0; i < rows; ++i) {
        roms.append();
        name.setAsString(QStringLiteral("rom_%1.bin").arg(i));
        space.setAsLargeInt(1024 + i % 65536);
        // The product wraps at 32 bits, and the odd multiplier keeps the values distinct while
        // scattering them: row 0 gives 00000000 and row 1 gives 9E3779B1.
        crc.setAsString(QStringLiteral("%1").arg(quint32(i) * 2654435761u, 8, 16, QLatin1Char('0')).toUpper());
        // A 64-bit product has at most 16 hex digits, so at least 24 of the 40 characters are
        // leading zeros.
        sha1.setAsString(QStringLiteral("%1").arg(quint64(i) * 11400714819323198485ull, 40, 16, QLatin1Char('0')).toUpper());
        type.setAsString(QStringLiteral("0"));
        // Eight rows share a set: rows 0 to 7 get 1, row 8 gets 2.
        set.setAsLargeInt(i / 8 + 1);
        master.setAsLargeInt(i / 8 + 1);
        have.setAsBoolean(false);
        merge.setAsBoolean(false);
        dupe.setAsBoolean(false);
        roms.post();
    }
    // restart returns the time since the last start and begins the next phase in the same step, so
    // no time is lost between phases.
    const qint64 insertMs = clock.restart();
    const double insertCpuMs = 1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    // Building the indexes over the finished rows avoids updating five of them at every post. The
    // transaction is still open, so the commit below covers rows and indexes together.
    roms.createIndexes();
    const qint64 indexMs = clock.restart();
    db.commit(true);
    const qint64 commitMs = clock.restart();
    qint64 read = 0;
    // The field follows the cursor. Every row has a set number above 0, so the sum should equal
    // the row count, and reading it makes the scan fetch a real value.
    for (roms.first(); !roms.eof(); roms.next())
        read += set.asLargeInt() > 0;
    const qint64 scanMs = clock.elapsed();
    std::printf("%-8s %d rows: insert %lld ms (cpu %.0f ms, %.2f us/row), indexes %lld ms, commit %lld ms, "
                "total %lld ms; cursor scan of %lld rows %lld ms\n",
                mode == AbsDatabase::Durability::Durable ? "durable" : "scratch", rows, insertMs, insertCpuMs,
                rows ? 1000.0 * insertCpuMs / rows : 0.0, indexMs, commitMs, insertMs + indexMs + commitMs,
                read, scanMs);
}

} // namespace

// Measures the durable file first, then the scratch one, each in its own file. Both files are
// deleted on success and on failure, because a folder named by the caller is not cleaned up by the
// temporary folder's destructor.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rows = args.size() > 1 ? args[1].toInt() : 350000;
    QTemporaryDir temp;
    // The temporary folder is created in any case, but its failure matters only when the caller
    // named no other folder.
    if (args.size() <= 2 && !temp.isValid()) {
        std::fprintf(stderr, "cannot make a scratch folder: %s\n", qPrintable(temp.errorString()));
        return 6;
    }
    const QString folder = args.size() > 2 ? args[2] : temp.path();
    // A disk that fills up under the databases ends the measure with why, never with an abort.
    try {
        Run(folder + QStringLiteral("/bench.pgx"), AbsDatabase::Durability::Durable, rows);
        Run(folder + QStringLiteral("/bench.pgt"), AbsDatabase::Durability::Scratch, rows);
    } catch (const std::exception &e) {
        // By now the stack has unwound, so the table and database objects of the failed run are
        // already destroyed when their files are removed.
        std::fprintf(stderr, "the databases in %s cannot be written: %s\n", qPrintable(folder), e.what());
        QFile::remove(folder + QStringLiteral("/bench.pgx"));
        QFile::remove(folder + QStringLiteral("/bench.pgt"));
        return 6;
    }
    QFile::remove(folder + QStringLiteral("/bench.pgx"));
    QFile::remove(folder + QStringLiteral("/bench.pgt"));
    return 0;
}
