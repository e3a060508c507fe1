#pragma once
// The builder table: table "Profiles" of the builder's work database ("constructor.pgt"). One row
// per container (a game of the future DAT, Origin 0) followed directly by its children (its ROM
// lines, Origin = the container's CONT). CONT numbers the rows 1..n in that order; ROOTCONT and
// CHILDCONT give each row its node in the builder list (container k: ROOTCONT k, CHILDCONT 0;
// its j-th child: ROOTCONT k, CHILDCONT j). Every row's rowid equals its CONT, so that a row is
// reached by its number without an index look-up.
//
// The check boxes live apart from the rows, in table "Checks" (CONT, Checked; one row per row of
// "Profiles", keyed by its CONT): a rule that changes every check rewrites a few bytes per row
// instead of every row with its names and hashes.
//
// The fills write through their own connection (they run on a worker thread); the list and
// the check operations use the data module's DBConstructor on the same file afterwards.
#include <QString>
#include <QtGlobal>
#include <memory>

#include "platform/db/DbTypes.h"

class AbsDatabase;
class AbsQuery;
struct sqlite3_stmt;

struct TBuilderRow
{
    qint64 Cont = 0;
    qint64 RootCont = 0;
    qint64 ChildCont = 0;
    QString Filename;
    qint64 Space = 0;
    QString Crc, Md5, Sha1;
    QString Path;
    bool Checked = true;
    qint64 Origin = 0;
    int Type = 0; // 0 ROM, 1 sample, 2 disk
    QString Description;

    bool IsContainer() const { return Origin == 0; }
};

FieldDefs BuilderTableFields();
IndexDefs BuilderTableIndexes();
// Creates the database file anew (an existing one is replaced), opens it and creates the tables.
void CreateBuilderDatabase(AbsDatabase &db, const QString &file);
// Creates the checks table when it is missing; rows without a check get a checked one.
void EnsureBuilderChecks(AbsDatabase &db);
// The rows with their checks, for "SELECT * FROM " + this.
QString BuilderRowsWithChecks();
// The row the query stands on (a "SELECT * FROM " + BuilderRowsWithChecks() query; without the
// checks, a "SELECT * FROM Profiles" one, every row reads as checked).
TBuilderRow ReadBuilderRow(AbsQuery &q);

// Appends rows in CONT order and numbers them for the list as they come. Rows are written with
// one prepared statement; the caller holds the transaction.
class TBuilderTableWriter
{
public:
    explicit TBuilderTableWriter(AbsDatabase &db);
    ~TBuilderTableWriter();
    TBuilderTableWriter(const TBuilderTableWriter &) = delete;
    TBuilderTableWriter &operator=(const TBuilderTableWriter &) = delete;

    // Appends a container; returns its CONT.
    qint64 AddContainer(const QString &filename, const QString &description, const QString &path);
    // Appends a child of the last container.
    void AddChild(const QString &filename, qint64 space, const QString &crc, const QString &md5,
                  const QString &sha1, const QString &path, int type);
    // Deletes the last row when it is a container (a container never stays without children).
    void DropEmptyContainer();

    qint64 RowCount() const { return rows; }
    qint64 ContainerCount() const { return roots; }
    // CONT of the last container, 0 when none.
    qint64 LastContainer() const { return lastContainer; }

private:
    void Insert(const TBuilderRow &row);

    AbsDatabase &db;
    sqlite3_stmt *insert = nullptr;
    sqlite3_stmt *insertCheck = nullptr;
    qint64 rows = 0, roots = 0, children = 0, lastContainer = 0;
    bool lastIsContainer = false;
};
