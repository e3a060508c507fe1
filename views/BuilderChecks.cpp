/*
 * Keeps the check marks of a two-level list in the database and the counts that go with them. A
 * row of Profiles with Origin 0 is a container, another Origin is the rowid of the child's
 * container, and the mark sits in Checks under the same number, where a missing entry reads as
 * unchecked. Single changes cascade between container and children and adjust the caller's
 * counters by the difference. A selection rule instead loads the marks into arrays, works there,
 * writes back only what changed and returns fresh counters. Writers run inside InTransaction, so
 * they can be nested in a caller's transaction.
 */
#include "views/BuilderChecks.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/db/AbsDatabase.h"

namespace {

// Runs body inside a transaction, unless the caller already holds one.
template <typename F>
void InTransaction(AbsDatabase &db, F &&body)
{
    // Only the level that opened the transaction ends it. A nested call lets an exception pass
    // through, so the outer level rolls back the whole work and not just its own part.
    const bool own = !db.inTransaction();
    if (own)
        db.startTransaction();
    try {
        body();
    } catch (...) {
        // The state is asked again because SQLite rolls back by itself on some errors, and a
        // second rollback would then fail.
        if (own && db.inTransaction())
            db.rollback();
        throw;
    }
    if (own && db.inTransaction())
        db.commit(true);
}

// Markers in the origin array of the rule pass: no row of that number, a row without an origin.
constexpr qint64 NoRow = -1;
// Both markers are negative, so they can't be mistaken for 0, a container, or for a positive
// container number.
constexpr qint64 NoOrigin = -2;

// A row counts as found only if it exists and has an Origin; without a check entry it is found but
// unchecked.
struct TRowState
{
    bool found = false;
    qint64 origin = 0;
    bool checked = false;
};

TRowState ReadRowState(AbsDatabase &db, qint64 cont)
{
    TRowState s;
    // Both values come back as one text, such as "12 1" for a checked child of container 12. A
    // NULL Origin makes the whole concatenation NULL, so the split below doesn't give two parts
    // and the row stays not found.
    const QVariant v = db.queryValue(QStringLiteral("SELECT p.Origin || ' ' || IFNULL(c.Checked, 0) FROM Profiles p "
                                                    "LEFT JOIN Checks c ON c.CONT = p.rowid WHERE p.rowid = :c"),
                                     {{QStringLiteral("c"), cont}});
    if (!v.isValid())
        return s;
    const QStringList parts = v.toString().split(QLatin1Char(' '));
    s.found = parts.size() == 2;
    s.origin = parts.value(0).toLongLong();
    s.checked = parts.value(1).toLongLong() != 0;
    return s;
}

// REPLACE acts on a uniqueness conflict, so keeping one entry per row depends on CONT being a
// unique key of Checks.
void WriteCheck(AbsDatabase &db, qint64 cont, bool value)
{
    db.execSql(QStringLiteral("INSERT OR REPLACE INTO Checks (CONT, Checked) VALUES (:c, :v)"),
               {{QStringLiteral("v"), value ? 1 : 0}, {QStringLiteral("c"), cont}});
}

bool Equal(const QString &a, const QString &b, bool ignoreCase)
{
    // Upper-cased texts equal and, when case counts, the texts themselves too.
    if (ignoreCase)
        return a.toUpper() == b.toUpper();
    return a == b;
}

// Rows whose check is to change, one statement per run of neighbouring rows that take the same
// check: a rule that changes every row writes one range.
void WriteChecks(AbsDatabase &db, const std::vector<char> &before, const std::vector<char> &after)
{
    sqlite3_stmt *update = nullptr;
    const auto write = [&](qint64 first, qint64 last, int value) {
        // Prepared on the first write, so a rule that changes nothing prepares no statement and
        // skips noteChange at the end.
        if (!update)
            db.check(sqlite3_prepare_v2(db.handle(), "UPDATE Checks SET Checked = ?3 WHERE CONT >= ?1 AND CONT <= ?2", -1,
                                        &update, nullptr),
                     QStringLiteral("Check update"));
        sqlite3_bind_int64(update, 1, first);
        sqlite3_bind_int64(update, 2, last);
        sqlite3_bind_int(update, 3, value);
        const int rc = sqlite3_step(update);
        sqlite3_reset(update);
        if (rc != SQLITE_DONE) {
            // The statement is finalised before the error is reported, because check may leave by
            // an exception.
            sqlite3_finalize(update);
            db.check(rc, QStringLiteral("Check update"));
        }
    };
    // A last of -1 means that no run is open. If rows 3, 4, 5 and 7 become checked, the loop
    // writes 3 to 5 and then 7 to 7: row 6 is unchanged, so 7 is not last + 1. A neighbour that
    // changes to the other value also closes the run.
    qint64 first = 0, last = -1;
    int value = 0;
    for (size_t cont = 1; cont < after.size(); ++cont) {
        if (after[cont] == before[cont])
            continue;
        if (last > 0 && qint64(cont) == last + 1 && after[cont] == value) {
            last = qint64(cont);
            continue;
        }
        if (last > 0)
            write(first, last, value);
        first = last = qint64(cont);
        value = after[cont];
    }
    // The loop writes a run only when the next one starts, so the final run is still open here.
    if (last > 0)
        write(first, last, value);
    if (update) {
        sqlite3_finalize(update);
        // The updates went straight to the SQLite handle and not through execSql, so the change is
        // reported to db by hand.
        db.noteChange();
    }
}

// SelectionNameMatches over the table's UTF-8 names, with the rule's text prepared once and
// plain ASCII names compared without building a string.
class TSelectionMatcher
{
public:
    // The rule is held by reference and must outlive the matcher.
    explicit TSelectionMatcher(const TSelectionRule &r) : rule(r), upper(r.text.toUpper())
    {
        asciiRule = true;
        for (const QChar c : r.text)
            asciiRule = asciiRule && c.unicode() < 0x80;
        if (asciiRule) {
            text = r.text.toLatin1();
            upperText = upper.toLatin1();
        }
    }

    bool Matches(const char *name, int bytes) const
    {
        // An empty text matches nothing; without this test the prefix, suffix and substring
        // searches would match each name.
        if (rule.text.isEmpty())
            return false;
        if (!name)
            bytes = 0;
        bool ascii = asciiRule;
        for (int i = 0; ascii && i < bytes; ++i)
            ascii = (unsigned char)name[i] < 0x80;
        // One non-ASCII byte in the name is enough to leave the byte path, even for an ASCII rule,
        // since some such letters upper-case to ASCII ones, as the long s does to S.
        if (!ascii)
            return SelectionNameMatches(QString::fromUtf8(name, bytes), rule);
        const std::string_view n(name ? name : "", size_t(bytes));
        const std::string_view t(text.constData(), size_t(text.size()));
        const std::string_view u(upperText.constData(), size_t(upperText.size()));
        std::string up(n);
        for (char &c : up)
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        const std::string_view nu(up);
        switch (rule.detection) {
        case 0:
            return rule.ignoreCase ? nu == u : n == t;
        case 2:
            return rule.ignoreCase ? nu.substr(0, u.size()) == u && nu.size() >= u.size()
                                   : n.size() >= t.size() && n.substr(0, t.size()) == t;
        case 3:
            // The size test has to come first: with a name shorter than the text the unsigned
            // subtraction would wrap and substr would throw.
            return rule.ignoreCase ? nu.size() >= u.size() && nu.substr(nu.size() - u.size()) == u
                                   : n.size() >= t.size() && n.substr(n.size() - t.size()) == t;
        default:
            return rule.ignoreCase ? nu.find(u) != std::string_view::npos : n.find(t) != std::string_view::npos;
        }
    }

private:
    const TSelectionRule &rule;
    QString upper;
    bool asciiRule = false;
    QByteArray text, upperText;
};

} // namespace

TBuilderCounters CountBuilderRows(AbsDatabase *db)
{
    TBuilderCounters c;
    if (!db || !db->connected())
        return c;
    try {
        // Two narrow passes instead of one over every row with its names: the origins from their
        // index, then the checks.
        std::vector<char> kind; // by CONT: 0 no row, 1 container, 2 child
        // Runs one query and hands each result row to the callback; the statement is finalised
        // before a failed step is reported.
        const auto each = [&](const char *sql, const auto &row) {
            sqlite3_stmt *st = nullptr;
            db->check(sqlite3_prepare_v2(db->handle(), sql, -1, &st, nullptr), QStringLiteral("Builder counters"));
            int rc;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW)
                row(st);
            sqlite3_finalize(st);
            if (rc != SQLITE_DONE)
                db->check(rc, QStringLiteral("Builder counters"));
        };
        each("SELECT rowid, Origin FROM Profiles WHERE Origin IS NOT NULL", [&](sqlite3_stmt *st) {
            const qint64 cont = sqlite3_column_int64(st, 0);
            const bool container = sqlite3_column_int64(st, 1) == 0;
            (container ? c.totalSets : c.totalRoms) += 1;
            if (cont <= 0)
                return;
            // Growth at least doubles, so rising numbers don't cause a resize each time: with 11
            // slots, number 11 leads to max(12, 22) = 22. New slots are 0, meaning no row.
            if (size_t(cont) >= kind.size())
                kind.resize(std::max(size_t(cont) + 1, kind.size() * 2), 0);
            kind[size_t(cont)] = container ? 1 : 2;
        });
        each("SELECT CONT FROM Checks WHERE Checked <> 0", [&](sqlite3_stmt *st) {
            const qint64 cont = sqlite3_column_int64(st, 0);
            // Marks whose number has no counted profile row are left out, here by range and below
            // by kind 0.
            if (cont <= 0 || size_t(cont) >= kind.size())
                return;
            if (kind[size_t(cont)] == 1)
                ++c.checkedSets;
            else if (kind[size_t(cont)] == 2)
                ++c.checkedRoms;
        });
    } catch (const DbError &) {
        // Counts gathered before the failure are dropped, so the caller gets zeros and not half a
        // result.
        c = TBuilderCounters();
    }
    return c;
}

bool AnyBuilderRowChecked(AbsDatabase *db)
{
    if (!db || !db->connected())
        return false;
    try {
        // The join ignores marks left without a profile row, and LIMIT 1 ends the search at the
        // first hit.
        return db->queryValue(QStringLiteral("SELECT 1 FROM Checks c JOIN Profiles p ON p.rowid = c.CONT "
                                             "WHERE c.Checked <> 0 LIMIT 1"))
            .isValid();
    } catch (const DbError &) {
        return false;
    }
}

// Returns false, with database and counters untouched, when the row isn't found or already has the
// value. A container passes its value to its children; a child checks its container, or unchecks
// it once no sibling is checked.
bool SetBuilderRowCheck(AbsDatabase &db, qint64 cont, bool value, TBuilderCounters &c)
{
    const TRowState row = ReadRowState(db, cont);
    if (!row.found || row.checked == value)
        return false;
    InTransaction(db, [&] {
        // Written before the sibling query below, which would otherwise still find this row
        // checked. With children 11 and 12 checked, unchecking 11 leaves the container alone and
        // unchecking 12 then clears it.
        WriteCheck(db, cont, value);
        if (row.origin != 0) {
            bool setContainer = value;
            if (!value) {
                // The container follows only when no other child of it stays checked.
                setContainer = !db.queryValue(QStringLiteral("SELECT 1 FROM Profiles p JOIN Checks c ON c.CONT = p.rowid "
                                                             "WHERE p.Origin = :o AND c.Checked <> 0 LIMIT 1"),
                                              {{QStringLiteral("o"), row.origin}})
                                    .isValid();
            }
            c.checkedRoms += value ? 1 : -1;
            if (setContainer) {
                const TRowState container = ReadRowState(db, row.origin);
                if (container.found && container.checked != value) {
                    WriteCheck(db, row.origin, value);
                    c.checkedSets += value ? 1 : -1;
                }
            }
        } else {
            c.checkedSets += value ? 1 : -1;
            const QVariantMap p{{QStringLiteral("v"), value ? 1 : 0}, {QStringLiteral("o"), cont}};
            // Children without a check row count as unchecked; they get one.
            const qint64 missing = value ? db.execSql(QStringLiteral("INSERT INTO Checks (CONT, Checked) SELECT p.rowid, :v "
                                                                     "FROM Profiles p WHERE p.Origin = :o AND p.rowid NOT IN "
                                                                     "(SELECT CONT FROM Checks)"),
                                                      p)
                                         : 0;
            // Only differing rows are updated, so the returned number is the exact change of the
            // counter. With five children, two checked, two unchecked and one without an entry,
            // checking the container inserts 1 and updates 2, which adds 3. The inserted entry
            // already holds the value and isn't counted twice.
            const qint64 changed = db.execSql(QStringLiteral("UPDATE Checks SET Checked = :v WHERE Checked <> :v AND CONT IN "
                                                             "(SELECT rowid FROM Profiles WHERE Origin = :o)"),
                                              p);
            c.checkedRoms += value ? changed + missing : -changed;
        }
    });
    return true;
}

bool CheckBuilderRows(AbsDatabase &db, const std::vector<qint64> &conts, bool value, TBuilderCounters &c)
{
    bool any = false;
    InTransaction(db, [&] {
        for (const qint64 cont : conts)
            any = SetBuilderRowCheck(db, cont, value, c) || any;
    });
    return any;
}

// Takes no counters, so totals held by the caller have to be refreshed separately.
void UncheckAllBuilderRows(AbsDatabase &db)
{
    InTransaction(db, [&] { db.execSql(QStringLiteral("UPDATE Checks SET Checked = 0 WHERE Checked <> 0")); });
}

// A container ends checked if one of its children is unchecked now, as that child will be checked
// afterwards: children 1, 0 give container 1, and children 1, 1 give container 0. The NOT EXISTS
// half matters for a container without children, which ends checked.
void InvertBuilderChecks(AbsDatabase &db)
{
    InTransaction(db, [&] {
        // Every row gets a check row first, so that the two passes below see every row.
        db.execSql(QStringLiteral("INSERT INTO Checks (CONT, Checked) SELECT rowid, 0 FROM Profiles "
                                  "WHERE rowid NOT IN (SELECT CONT FROM Checks)"));
        // Containers first, from their children's checks before the inversion.
        db.execSql(QStringLiteral(
            "UPDATE Checks SET Checked = (EXISTS (SELECT 1 FROM Profiles p JOIN Checks k ON k.CONT = p.rowid "
            "WHERE p.Origin = Checks.CONT AND k.Checked = 0) OR NOT EXISTS (SELECT 1 FROM Profiles p JOIN Checks k "
            "ON k.CONT = p.rowid WHERE p.Origin = Checks.CONT AND k.Checked <> 0)) "
            "WHERE CONT IN (SELECT rowid FROM Profiles WHERE Origin = 0)"));
        // Must follow the container pass, which reads the old values of the children. Rows with a
        // NULL Origin fit neither pass and keep their mark.
        db.execSql(QStringLiteral("UPDATE Checks SET Checked = (Checked = 0) WHERE CONT IN "
                                  "(SELECT rowid FROM Profiles WHERE Origin <> 0)"));
    });
}

// Detection 0 compares the whole name, 2 its start, 3 its end, and other values look for the text
// anywhere. TSelectionMatcher repeats these cases for ASCII names, so a change here has to be made
// there too.
bool SelectionNameMatches(const QString &name, const TSelectionRule &rule)
{
    const QString &s = rule.text;
    if (s.isEmpty())
        return false;
    switch (rule.detection) {
    case 0:
        return Equal(name, s, rule.ignoreCase);
    case 2:
        return name.size() >= s.size() && Equal(name.left(s.size()), s, rule.ignoreCase);
    case 3:
        return name.size() >= s.size() && Equal(name.right(s.size()), s, rule.ignoreCase);
    default:
        if (!name.toUpper().contains(s.toUpper()))
            return false;
        return rule.ignoreCase || name.contains(s);
    }
}

TBuilderCounters ApplySelectionRule(AbsDatabase &db, const TSelectionRule &rule)
{
    // With an empty text nothing is written, not even when uncheckFirst is set.
    if (rule.text.isEmpty())
        return CountBuilderRows(&db);
    const TSelectionMatcher matcher(rule);
    TBuilderCounters counters;
    InTransaction(db, [&] {
        // The walk runs over the checks in memory, in CONT order; only rows whose check ends up
        // different are written, so unchecking first costs nothing for rows the rule checks again.
        std::vector<qint64> origins;
        std::vector<char> before, after, matched;
        const qint64 rows = db.queryValue(QStringLiteral("SELECT IFNULL(MAX(rowid), 0) FROM Profiles")).toLongLong();
        // The arrays are indexed directly by row number, hence one slot more than the highest
        // rowid; slot 0 stays unused.
        origins.assign(size_t(rows + 1), NoRow);
        before.assign(size_t(rows + 1), 0);
        matched.assign(size_t(rows + 1), 0);
        std::vector<char> hasCheck(size_t(rows + 1), 0);
        {
            sqlite3_stmt *st = nullptr;
            db.check(sqlite3_prepare_v2(db.handle(), "SELECT CONT, Checked FROM Checks", -1, &st, nullptr),
                     QStringLiteral("Selection checks"));
            int rc;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                const qint64 cont = sqlite3_column_int64(st, 0);
                if (cont > 0 && cont <= rows) {
                    before[size_t(cont)] = sqlite3_column_int64(st, 1) != 0;
                    hasCheck[size_t(cont)] = 1;
                }
            }
            sqlite3_finalize(st);
            if (rc != SQLITE_DONE)
                db.check(rc, QStringLiteral("Selection checks"));
        }
        bool missingChecks = false;
        {
            sqlite3_stmt *st = nullptr;
            db.check(sqlite3_prepare_v2(db.handle(), "SELECT rowid, Origin, Filename FROM Profiles", -1, &st, nullptr),
                     QStringLiteral("Selection rows"));
            int rc;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                const qint64 cont = sqlite3_column_int64(st, 0);
                if (cont <= 0 || cont > rows)
                    continue;
                // A row without an origin is neither a container nor a child to the counters.
                if (sqlite3_column_type(st, 1) == SQLITE_NULL) {
                    origins[size_t(cont)] = NoOrigin;
                    continue;
                }
                const qint64 origin = sqlite3_column_int64(st, 1);
                origins[size_t(cont)] = origin;
                missingChecks = missingChecks || !hasCheck[size_t(cont)];
                // searchIn 0 tries only containers, 1 only children, and other values both.
                const bool tried = rule.searchIn == 0 ? origin == 0 : rule.searchIn == 1 ? origin != 0 : true;
                if (!tried)
                    continue;
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, 2));
                // The text is fetched before its length, so that the byte count belongs to the
                // UTF-8 form. The pointer is valid only until the next step, so the name is
                // matched at once.
                matched[size_t(cont)] = matcher.Matches(text, sqlite3_column_bytes(st, 2));
            }
            sqlite3_finalize(st);
            if (rc != SQLITE_DONE)
                db.check(rc, QStringLiteral("Selection rows"));
        }

        after = rule.uncheckFirst ? std::vector<char>(size_t(rows + 1), 0) : before;
        for (qint64 cont = 1; cont <= rows; ++cont) {
            // A match that is already checked is passed over together with its cascade, as in
            // SetBuilderRowCheck.
            if (!matched[size_t(cont)] || after[size_t(cont)])
                continue;
            const qint64 origin = origins[size_t(cont)];
            after[size_t(cont)] = 1;
            if (origin > 0 && origin <= rows) {
                after[size_t(origin)] = 1;
            } else if (origin == 0) {
                // Relies on children being numbered directly after their container. With origins
                // 0, 1, 1, 0 for rows 1 to 4, a match on row 1 checks 2 and 3 and stops at 4; a
                // gap in the numbers holds NoRow and stops it as well.
                for (qint64 child = cont + 1; child <= rows && origins[size_t(child)] == cont; ++child)
                    after[size_t(child)] = 1;
            }
        }
        // The counters come from the final array, so no recount in the database is needed; rows
        // without an origin are skipped, as in CountBuilderRows.
        for (qint64 cont = 1; cont <= rows; ++cont) {
            const qint64 origin = origins[size_t(cont)];
            if (origin == NoRow || origin == NoOrigin)
                continue;
            const bool checked = after[size_t(cont)] != 0;
            if (origin == 0) {
                ++counters.totalSets;
                counters.checkedSets += checked;
            } else {
                ++counters.totalRoms;
                counters.checkedRoms += checked;
            }
        }
        // A row without a check row reads as unchecked; it gets one, so that the ranges reach it.
        if (missingChecks)
            db.execSql(QStringLiteral("INSERT INTO Checks (CONT, Checked) SELECT rowid, 0 FROM Profiles "
                                      "WHERE rowid NOT IN (SELECT CONT FROM Checks)"));
        WriteChecks(db, before, after);
    });
    return counters;
}
