#include "views/ProfileTabFill.h"

#include "library/MainDatabase.h"
#include "platform/db/AbsDatabase.h"

namespace {

FieldDefs SetTableFields(bool offlineList)
{
    FieldDefs defs = {{QStringLiteral("CONT"), FieldType::LargeInt, 0, true},
                      {QStringLiteral("ID"), FieldType::LargeInt, 0, true},
                      {QStringLiteral("Description"), FieldType::WideString, 255, true},
                      {QStringLiteral("Gamename"), FieldType::WideString, 255, true},
                      {QStringLiteral("Size_"), FieldType::Currency, 0, false},
                      {QStringLiteral("Have_"), FieldType::LargeInt, 0, true},
                      {QStringLiteral("Total_"), FieldType::LargeInt, 0, true},
                      {QStringLiteral("Master"), FieldType::WideString, 255, false}};
    if (offlineList) {
        for (const char *name : {"Publisher", "Savetype", "Comment", "Language", "Sourcerom"})
            defs.push_back({QString::fromLatin1(name), FieldType::WideString, 255, false});
        defs.push_back({QStringLiteral("Locationnum"), FieldType::Integer, 0, false});
        defs.push_back({QStringLiteral("OCONT"), FieldType::LargeInt, 0, false});
    }
    return defs;
}

IndexDefs SetTableIndexes()
{
    return {{QStringLiteral("ITM"), QStringLiteral("CONT"), 0}, {QStringLiteral("ITM2"), QStringLiteral("ID"), ixUnique}};
}

FieldDefs RomTableFields()
{
    return {{QStringLiteral("CONT"), FieldType::LargeInt, 0, true},
            {QStringLiteral("Romname"), FieldType::WideString, 255, true},
            {QStringLiteral("Space"), FieldType::Currency, 0, false},
            {QStringLiteral("CRC"), FieldType::String, 8, false},
            {QStringLiteral("MD5"), FieldType::String, 32, false},
            {QStringLiteral("SHA1"), FieldType::String, 40, false},
            {QStringLiteral("Type"), FieldType::String, 1, false},
            {QStringLiteral("Setname"), FieldType::LargeInt, 0, true},
            {QStringLiteral("Have"), FieldType::Boolean, 0, true}};
}

IndexDefs RomTableIndexes()
{
    // The row key is (set, position); the rows arrive in exactly that order, so the unique index
    // is built from presorted keys. Look-ups by both values use it whatever the column order.
    return {{QStringLiteral("ITD"), QStringLiteral("Setname;CONT"), ixPrimary},
            {QStringLiteral("IDX"), QStringLiteral("Setname"), 0},
            {QStringLiteral("IDT"), QStringLiteral("Type"), 0}};
}

QString Direction(bool descending)
{
    return descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
}

// Which ROM rows a split mode keeps (the same rule the statistics and the scanner apply).
QString IncludedRows(int splitMode)
{
    switch (splitMode) {
    case 0: return QStringLiteral("IFNULL(Dupe, 0) = 0");
    case 2: return QStringLiteral("1");
    default: return QStringLiteral("IFNULL(Merge, 0) = 0");
    }
}

// Missing ROMs first when only they are shown, present ones first when only those are: the
// ROM list then shows the leading rows of its set.
QString HaveOrder(const TTabFillOptions &o)
{
    if (!o.showHave)
        return QStringLiteral("Have ASC, ");
    if (!o.showMissing)
        return QStringLiteral("Have DESC, ");
    return {};
}

// The row number within its set of a ROM row of table `row` (joined with its set `g` and its
// running count `h`), for the order HaveOrder gives: rows of one kind keep their relative order.
QString RowNumberSql(const QString &haveOrder, const QString &row)
{
    const QString b = QLatin1Char('(') + row + QStringLiteral(".rowid - g.first + 1)");
    const QString have = row + QStringLiteral(".Have <> 0");
    if (haveOrder.startsWith(QLatin1String("Have ASC")))
        return QStringLiteral("CASE WHEN %1 THEN g.n_total - g.n_have + h.hc ELSE %2 - h.hc END").arg(have, b);
    if (haveOrder.startsWith(QLatin1String("Have DESC")))
        return QStringLiteral("CASE WHEN %1 THEN h.hc ELSE g.n_have + %2 - h.hc END").arg(have, b);
    return b;
}

// The master of the last ROM row of a set in that order.
QString LastMasterSql(const QString &haveOrder)
{
    if (haveOrder.startsWith(QLatin1String("Have ASC")))
        return QStringLiteral("CASE WHEN lh IS NULL THEN m_all ELSE m_have END");
    if (haveOrder.startsWith(QLatin1String("Have DESC")))
        return QStringLiteral("CASE WHEN lm IS NULL THEN m_all ELSE m_missing END");
    return QStringLiteral("m_all");
}

} // namespace

void CreateProfileTabDatabase(AbsDatabase &tab, const QString &tabId, bool offlineList)
{
    tab.setDurability(AbsDatabase::Durability::Scratch);
    tab.createDatabase();
    tab.open();
    CreateProfileTabTables(tab, tabId, offlineList);
}

void CreateProfileTabTables(AbsDatabase &tab, const QString &tabId, bool offlineList)
{
    tab.createTable(QStringLiteral("TM"), SetTableFields(offlineList), SetTableIndexes());
    tab.createTable(QStringLiteral("TD"), RomTableFields(), RomTableIndexes());
    if (offlineList)
        tab.createTable(QStringLiteral("O") + tabId, {{QStringLiteral("ID"), FieldType::AutoInc, 0, false}}, {});
}

QString SetListOrderBy(int column, bool descending, bool offlineList)
{
    const QString dir = Direction(descending);
    auto text = [&](const char *field) { return QString::fromLatin1(field) + QStringLiteral(" COLLATE UNOCASE") + dir; };
    QString order;
    switch (column) {
    case 1: order = text("GAMENAME"); break;
    case 2: order = QStringLiteral("HAVE_") + dir + QStringLiteral(",TOTAL_") + dir; break;
    case 3: order = QStringLiteral("SIZE_") + dir; break;
    case 4: order = offlineList ? text("LANGUAGE") : text("MASTER"); break;
    case 5: order = text("PUBLISHER"); break;
    case 6: order = text("SAVETYPE"); break;
    case 7: order = text("SOURCEROM"); break;
    case 8: order = text("COMMENT"); break;
    default: order = text("DESCRIPTION"); break;
    }
    return QStringLiteral("ORDER BY ") + order;
}

QString RomListOrderBy(int column, bool descending)
{
    const QString dir = Direction(descending);
    switch (column) {
    case 1: return QStringLiteral("SPACE") + dir;
    case 2: return QStringLiteral("CRC") + dir;
    case 3: return QStringLiteral("MD5") + dir;
    case 4: return QStringLiteral("SHA1") + dir;
    default: return QStringLiteral("ROMNAME COLLATE UNOCASE") + dir;
    }
}

int SplitModeOfText(const QString &filemode)
{
    const QString t = filemode.trimmed();
    if (t == QLatin1String("0"))
        return 0;
    if (t == QLatin1String("2"))
        return 2;
    return 1;
}

int TabStatusIcon(bool scanned, const QString &haveroms, const QString &totalroms, bool shared)
{
    int icon;
    if (!scanned || haveroms.isEmpty())
        icon = 3;
    else if (haveroms == QLatin1String("0"))
        icon = 2;
    else if (haveroms != totalroms)
        icon = 1;
    else
        icon = 0;
    return shared ? icon + 4 : icon;
}

TTabClassCounts FillProfileTabDatabase(AbsDatabase &tab, const QString &mainDatabaseFile, qint64 profileId,
                                       const TTabFillOptions &o)
{
    const QString y = QStringLiteral("pgx.") + ProfileTableName(u'Y', profileId);
    const QString z = QStringLiteral("pgx.") + ProfileTableName(u'Z', profileId);
    const QString ol = QStringLiteral("pgx.") + ProfileTableName(u'O', profileId);
    const int mode = o.splitMode == 0 || o.splitMode == 2 ? o.splitMode : 1;
    const QString key = mode == 0 ? QStringLiteral("Setnamemaster") : QStringLiteral("Setname");
    // TD and the set totals depend on these alone; the set list's order and classes do not.
    // The ROM rows and the set totals depend on these alone; which ROMs come first in a set (the
    // ROM show buttons) only renumbers the rows, and the set list's order and classes change neither.
    const QString signature = QStringList{mainDatabaseFile, o.sourceStamp, QString::number(profileId), QString::number(mode),
                                          o.romOrder}
                                  .join(QLatin1Char('|'));
    const QString haveOrder = HaveOrder(o);
    TTabClassCounts counts;

    if (tab.inTransaction())
        tab.commit(false);
    tab.execSql(QStringLiteral("ATTACH DATABASE :f AS pgx"), {{QStringLiteral("f"), mainDatabaseFile}});
    // The staging table is as large as the ROM table: keep it out of memory.
    tab.execSql(QStringLiteral("PRAGMA temp_store = FILE"));
    try {
        tab.startTransaction();
        const bool reuseRoms = !o.sourceStamp.isEmpty() && tab.tableExists(QStringLiteral("TK")) &&
                               tab.tableExists(QStringLiteral("TG")) && tab.tableExists(QStringLiteral("TH")) &&
                               tab.queryValue(QStringLiteral("SELECT Signature FROM TK")).toString() == signature;
        if (!reuseRoms) {
            tab.dropTable(QStringLiteral("TD"));
            tab.dropTable(QStringLiteral("TG"));
            tab.dropTable(QStringLiteral("TH"));
            tab.dropTable(QStringLiteral("TK"));
            tab.createTable(QStringLiteral("TD"), RomTableFields(), RomTableIndexes(), true);
            tab.execSql(QStringLiteral("DROP TABLE IF EXISTS temp.TR"));
            // The included ROM rows in the ROM list's order, set after set: the row number of the
            // staging table is the position in that order, and stays the row id of the ROM row.
            tab.execSql(QStringLiteral(
                "CREATE TEMP TABLE TR AS "
                "SELECT %1 AS k, Romname, Space, CRC, MD5, SHA1, Type, IFNULL(Have, 0) AS Have, Setnamemaster AS sm "
                "FROM %2 WHERE %3 AND %1 IS NOT NULL ORDER BY %1, %4, ID")
                            .arg(key, z, IncludedRows(mode), o.romOrder));
            // Per set: its first row, its totals, the last row of all, of the present and of the
            // missing ones, and the masters of those rows (where a row-by-row walk ends, whichever
            // ROMs come first).
            tab.execSql(QStringLiteral(
                "CREATE TABLE TG (k INTEGER PRIMARY KEY, first INTEGER, n_total INTEGER, n_have INTEGER, n_size INTEGER, "
                "m INTEGER, lh INTEGER, lm INTEGER, m_all INTEGER, m_have INTEGER, m_missing INTEGER)"));
            tab.execSql(QStringLiteral(
                "INSERT INTO TG (k, first, n_total, n_have, n_size, lh, lm) "
                "SELECT k, MIN(rowid), COUNT(*), SUM(Have), SUM(Space), MAX(CASE WHEN Have <> 0 THEN rowid END), "
                "MAX(CASE WHEN Have = 0 THEN rowid END) FROM temp.TR GROUP BY k"));
            tab.execSql(QStringLiteral(
                "UPDATE TG SET m_all = (SELECT sm FROM temp.TR WHERE temp.TR.rowid = TG.first + TG.n_total - 1), "
                "m_have = (SELECT sm FROM temp.TR WHERE temp.TR.rowid = TG.lh), "
                "m_missing = (SELECT sm FROM temp.TR WHERE temp.TR.rowid = TG.lm)"));
            // Per ROM row: how many present ROMs of its set come up to it. With the set's totals it
            // numbers the row for any grouping of present and missing ROMs without sorting again.
            tab.execSql(QStringLiteral("CREATE TABLE TH (id INTEGER PRIMARY KEY, hc INTEGER)"));
            tab.execSql(QStringLiteral(
                "INSERT INTO TH (id, hc) SELECT rowid, SUM(Have) OVER (PARTITION BY k ORDER BY rowid "
                "ROWS UNBOUNDED PRECEDING) FROM temp.TR"));
            tab.execSql(QStringLiteral(
                "INSERT INTO TD (rowid, CONT, Romname, Space, CRC, MD5, SHA1, Type, Setname, Have) "
                "SELECT r.rowid, %1, r.Romname, "
                "CASE WHEN r.Space IS NULL THEN NULL ELSE CAST(ROUND(r.Space) AS INTEGER) END, "
                "r.CRC, r.MD5, r.SHA1, r.Type, r.k, r.Have FROM temp.TR r JOIN TG g ON g.k = r.k "
                "JOIN TH h ON h.id = r.rowid ORDER BY r.rowid")
                            .arg(RowNumberSql(haveOrder, QStringLiteral("r"))));
            tab.execSql(QStringLiteral("DROP TABLE temp.TR"));
            tab.execSql(QStringLiteral("PRAGMA threads = 2"));
            tab.createIndexes(QStringLiteral("TD"));
            tab.execSql(QStringLiteral("PRAGMA threads = 0"));
            tab.execSql(QStringLiteral("CREATE TABLE TK (Signature TEXT, Haveorder TEXT)"));
            tab.execSql(QStringLiteral("INSERT INTO TK VALUES (:s, :h)"),
                        {{QStringLiteral("s"), signature}, {QStringLiteral("h"), haveOrder}});
            tab.execSql(QStringLiteral("UPDATE TG SET m = %1").arg(LastMasterSql(haveOrder)));
        } else if (tab.queryValue(QStringLiteral("SELECT Haveorder FROM TK")).toString() != haveOrder) {
            // Only the row numbers change: renumber in place and rebuild the one index that holds them.
            const QString itd = QuoteIdentifier(PhysicalIndexName(QStringLiteral("TD"), QStringLiteral("ITD")));
            tab.execSql(QStringLiteral("DROP INDEX IF EXISTS ") + itd);
            tab.execSql(QStringLiteral("UPDATE TD SET CONT = %1 FROM TG g, TH h WHERE g.k = TD.Setname AND h.id = TD.rowid")
                            .arg(RowNumberSql(haveOrder, QStringLiteral("TD"))));
            tab.execSql(QStringLiteral("PRAGMA threads = 2"));
            tab.execSql(QStringLiteral("CREATE UNIQUE INDEX %1 ON TD (\"Setname\", \"CONT\")").arg(itd));
            tab.execSql(QStringLiteral("PRAGMA threads = 0"));
            tab.execSql(QStringLiteral("UPDATE TG SET m = %1").arg(LastMasterSql(haveOrder)));
            tab.execSql(QStringLiteral("UPDATE TK SET Haveorder = :h"), {{QStringLiteral("h"), haveOrder}});
        }

        const QVariant c = tab.queryValue(QStringLiteral(
            "SELECT IFNULL(SUM(n_have = n_total), 0) || '/' || IFNULL(SUM(n_have > 0 AND n_have < n_total), 0) || '/' || "
            "IFNULL(SUM(n_have = 0), 0) FROM TG"));
        const QStringList parts = c.toString().split(QLatin1Char('/'));
        if (parts.size() == 3) {
            counts.complete = parts[0].toLongLong();
            counts.incomplete = parts[1].toLongLong();
            counts.empty = parts[2].toLongLong();
        }

        QString olColumns, olJoin;
        if (o.offlineList) {
            olColumns = QStringLiteral(", o.Publisher AS Publisher, o.Savetype AS Savetype, o.Comment AS Comment, "
                                       "o.Language AS Language, o.Sourcerom AS Sourcerom, o.Locationnum AS Locationnum");
            if (tab.queryValue(QStringLiteral("SELECT COUNT(*) FROM pgx.sqlite_master WHERE type = 'table' AND "
                                              "name = :n COLLATE NOCASE"),
                               {{QStringLiteral("n"), ProfileTableName(u'O', profileId)}})
                    .toLongLong() > 0)
                olJoin = QStringLiteral(" LEFT JOIN %1 o ON o.Setid = g.k").arg(ol);
            else
                olColumns = QStringLiteral(", NULL AS Publisher, NULL AS Savetype, NULL AS Comment, NULL AS Language, "
                                           "NULL AS Sourcerom, NULL AS Locationnum");
        }
        QString classes;
        if (o.showComplete)
            classes += QStringLiteral(" OR g.n_have = g.n_total");
        if (o.showIncomplete)
            classes += QStringLiteral(" OR (g.n_have > 0 AND g.n_have < g.n_total)");
        if (o.showEmpty)
            classes += QStringLiteral(" OR g.n_have = 0");
        tab.dropTable(QStringLiteral("TM"));
        tab.createTable(QStringLiteral("TM"), SetTableFields(o.offlineList), SetTableIndexes(), true);
        tab.execSql(QStringLiteral("DROP TABLE IF EXISTS temp.TS"));
        tab.execSql(QStringLiteral(
            "CREATE TEMP TABLE TS AS "
            "SELECT g.k AS ID, y.Description AS Description, y.Gamename AS Gamename, g.n_size AS Size_, "
            "g.n_have AS Have_, g.n_total AS Total_, "
            "CASE WHEN %1 <> 0 AND g.m IS NOT NULL AND g.m <> g.k THEN mm.Description END AS Master%2 "
            "FROM TG g LEFT JOIN %3 y ON y.ID = g.k LEFT JOIN %3 mm ON mm.ID = g.m%4 "
            "WHERE 0%5")
                        .arg(QString::number(mode), olColumns, y, olJoin, classes));
        // Numbered in the set list's order; equal keys keep the set order.
        const QString order = o.setOrder + QStringLiteral(", ID ASC");
        QString columns = QStringLiteral("ID, Description, Gamename, Size_, Have_, Total_, Master");
        if (o.offlineList)
            columns += QStringLiteral(", Publisher, Savetype, Comment, Language, Sourcerom, Locationnum");
        tab.execSql(QStringLiteral("INSERT INTO TM (CONT, %1%2) SELECT ROW_NUMBER() OVER (%3), %1%4 FROM temp.TS %3")
                        .arg(columns, o.offlineList ? QStringLiteral(", OCONT") : QString(), order,
                             o.offlineList ? QStringLiteral(", ROW_NUMBER() OVER (") + order + QLatin1Char(')') : QString()));
        tab.execSql(QStringLiteral("DROP TABLE temp.TS"));
        tab.createIndexes(QStringLiteral("TM"));
        tab.commit(false);
    } catch (...) {
        try {
            if (tab.inTransaction())
                tab.rollback();
            tab.execSql(QStringLiteral("DETACH DATABASE pgx"));
            tab.dropTable(QStringLiteral("TK"));
            tab.dropTable(QStringLiteral("TH"));
            tab.emptyTable(QStringLiteral("TM"));
            tab.emptyTable(QStringLiteral("TD"));
        } catch (...) {
        }
        throw;
    }
    tab.execSql(QStringLiteral("DETACH DATABASE pgx"));
    tab.noteChange();
    return counts;
}
