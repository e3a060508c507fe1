#pragma once
// One database file of the program over one SQLite connection.
//
// The connection is opened in serialized mode, so the user-interface thread and a worker may use
// the same database one after the other (the worker protocol hands a component from one to the
// other and back). A statement or cursor object is still used by one thread at a time.
//
// Rules every caller gets for free:
// - an empty text is stored as NULL and read back as "" (FieldType-aware cursors, bound values);
// - UPPER() and the collation UNOCASE are Unicode-aware (QString);
// - index names are prefixed with their table's name, because SQLite keeps one index namespace
//   per file; renaming a table renames its indexes too (also for "ALTER TABLE a RENAME TO b"
//   run through execSql);
// - table, field and index names must be plain identifiers (letters, digits, "_"): values from
//   outside travel as bound parameters only.
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/db/DbTypes.h"

struct sqlite3;
struct sqlite3_stmt;
class AbsDataset;

class AbsDatabase
{
public:
    // Durable files (main database, lists beside the program) never lose a committed
    // transaction: write-ahead log with a full sync at every commit. Scratch files (work files
    // rebuilt at their next use) trade that for speed: journal in memory, no syncs. A probe
    // only looks at a file that may not be ours and leaves its journal mode as it is.
    enum class Durability { Durable, Scratch, Probe };

    explicit AbsDatabase(const QString &componentName = QString(), const QString &databaseName = QString());
    ~AbsDatabase();
    AbsDatabase(const AbsDatabase &) = delete;
    AbsDatabase &operator=(const AbsDatabase &) = delete;

    // The component name ("DBDatabase") and the alias by which queries and tables find the
    // database ("PGX_DATA"); aliases compare without regard to case.
    QString objectName() const { return componentName; }
    QString databaseName() const;
    void setDatabaseName(const QString &alias);
    // The database registered under the alias, or nullptr.
    static AbsDatabase *findByName(const QString &alias);

    QString databaseFileName() const;
    void setDatabaseFileName(const QString &path); // closes the database first
    Durability durability() const { return mode; }
    void setDurability(Durability value) { mode = value; }

    // Opens the existing file; throws DbError when it is missing or not an SQLite database.
    void open();
    // Creates an empty database file, replacing an existing one (and its journal files); the
    // database is left closed.
    void createDatabase();
    // Closes every cursor on the database and the connection; pending deferred indexes are built
    // first. Never throws.
    void close();
    bool connected() const;
    // True when the file could only be opened for reading.
    bool readOnly() const;

    // ---- Tables ----
    bool tableExists(const QString &table);
    QStringList tableNames();
    // The columns in table order, with their types as created (an INTEGER primary key is AutoInc).
    FieldDefs tableFields(const QString &table);
    // Creates a table and its indexes. With deferIndexes the indexes are only noted and built by
    // createIndexes(), by the table cursor's close or by the database's close: bulk loads insert
    // first and sort once.
    void createTable(const QString &table, const FieldDefs &fields, const IndexDefs &indexes,
                     bool deferIndexes = false);
    void createIndexes(const QString &table);
    void emptyTable(const QString &table);
    // Drops the table with its indexes; false when there was no such table.
    bool dropTable(const QString &table);
    void renameTable(const QString &from, const QString &to);

    // ---- Statements ----
    // Runs every statement of the text with the named parameters; returns the rows changed.
    qint64 execSql(const QString &sql, const QVariantMap &params = {});
    // The first column of the first row of a query (QVariant() when there is no row).
    QVariant queryValue(const QString &sql, const QVariantMap &params = {});

    // ---- Transactions ----
    void startTransaction();
    // flush is kept for callers that distinguish the two commits; durable files always sync.
    void commit(bool flush = true);
    // Commits like commit(), but the copy of the write-ahead log into the database file that
    // SQLite would run at once after a large transaction runs on a helper thread, through a
    // connection of its own: the caller goes on while the pages are copied. The transaction is
    // durable when this returns; a copy that fails is done again by a later one.
    void commitCheckpointLater();
    void rollback();
    bool inTransaction() const;

    // ---- For the cursors of this layer ----
    sqlite3 *handle() const { return db; }
    // Goes up with every change made through this database (rows, tables, transactions), so that
    // a cursor knows when the rows it read ahead may be stale.
    quint64 generation() const { return changeCount.load(); }
    void noteChange() { ++changeCount; }
    // Prepared statements are kept and reused; a statement is checked out by one user at a time.
    sqlite3_stmt *acquireStatement(const QString &sql);
    void releaseStatement(const QString &sql, sqlite3_stmt *stmt);
    void attach(AbsDataset *dataset);
    void detach(AbsDataset *dataset);
    // Throws DbError with SQLite's message for a failed result code.
    void check(int rc, const QString &what) const;
    // The connection must be open.
    void requireOpen() const;

private:
    void applyPragmas();
    void waitForCheckpoint();
    void finalizeCachedStatements();
    void buildPendingIndexes();
    void createIndexesNow(const QString &table, const IndexDefs &indexes);
    bool tryRenameStatement(const QString &sql);
    qint64 runSql(const QString &sql, const QVariantMap &params = {});

    QString componentName;
    QString alias;
    QString fileName;
    Durability mode = Durability::Durable;
    sqlite3 *db = nullptr;
    std::atomic<quint64> changeCount{0};

    mutable std::recursive_mutex lock; // guards the caches below, not SQLite (serialized itself)
    QHash<QString, QList<sqlite3_stmt *>> freeStatements;
    QSet<AbsDataset *> datasets;
    QMap<QString, IndexDefs> pendingIndexes; // upper-cased table name -> indexes to build
    struct TCheckpointer;
    std::unique_ptr<TCheckpointer> checkpointer; // a log copy still running, joined before close
};

// The on-disk name of an index of a table: table + "_" + index name.
QString PhysicalIndexName(const QString &table, const QString &index);
