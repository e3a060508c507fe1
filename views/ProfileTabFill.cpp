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

} // namespace

void CreateProfileTabDatabase(AbsDatabase &tab, const QString &tabId, bool offlineList)
{
    tab.setDurability(AbsDatabase::Durability::Scratch);
    tab.createDatabase();
    tab.open();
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
    const QString signature = QStringList{mainDatabaseFile, o.sourceStamp, QString::number(profileId), QString::number(mode),
                                          HaveOrder(o), o.romOrder}
                                  .join(QLatin1Char('|'));
    TTabClassCounts counts;

    if (tab.inTransaction())
        tab.commit(false);
    tab.execSql(QStringLiteral("ATTACH DATABASE :f AS pgx"), {{QStringLiteral("f"), mainDatabaseFile}});
    // The staging table is as large as the ROM table: keep it out of memory.
    tab.execSql(QStringLiteral("PRAGMA temp_store = FILE"));
    try {
        tab.startTransaction();
        const bool reuseRoms = !o.sourceStamp.isEmpty() && tab.tableExists(QStringLiteral("TK")) &&
                               tab.tableExists(QStringLiteral("TG")) &&
                               tab.queryValue(QStringLiteral("SELECT Signature FROM TK")).toString() == signature;
        if (!reuseRoms) {
            tab.dropTable(QStringLiteral("TD"));
            tab.dropTable(QStringLiteral("TG"));
            tab.dropTable(QStringLiteral("TK"));
            tab.createTable(QStringLiteral("TD"), RomTableFields(), RomTableIndexes(), true);
            tab.execSql(QStringLiteral("DROP TABLE IF EXISTS temp.TR"));
            // The included ROM rows in the ROM list's order, set after set: the row number of the
            // staging table is the position in that order.
            tab.execSql(QStringLiteral(
                "CREATE TEMP TABLE TR AS "
                "SELECT %1 AS k, Romname, Space, CRC, MD5, SHA1, Type, IFNULL(Have, 0) AS Have, Setnamemaster AS sm "
                "FROM %2 WHERE %3 AND %1 IS NOT NULL ORDER BY %1, %4%5, ID")
                            .arg(key, z, IncludedRows(mode), HaveOrder(o), o.romOrder));
            // Per set: its first row, its totals and the master of its last row (where a
            // row-by-row walk ends).
            tab.execSql(QStringLiteral(
                "CREATE TABLE TG (k INTEGER PRIMARY KEY, first INTEGER, n_total INTEGER, n_have INTEGER, n_size INTEGER, m INTEGER)"));
            tab.execSql(QStringLiteral(
                "INSERT INTO TG (k, first, n_total, n_have, n_size) "
                "SELECT k, MIN(rowid), COUNT(*), SUM(Have), SUM(Space) FROM temp.TR GROUP BY k"));
            tab.execSql(QStringLiteral(
                "UPDATE TG SET m = (SELECT sm FROM temp.TR WHERE temp.TR.rowid = TG.first + TG.n_total - 1)"));
            tab.execSql(QStringLiteral(
                "INSERT INTO TD (CONT, Romname, Space, CRC, MD5, SHA1, Type, Setname, Have) "
                "SELECT r.rowid - g.first + 1, r.Romname, "
                "CASE WHEN r.Space IS NULL THEN NULL ELSE CAST(ROUND(r.Space) AS INTEGER) END, "
                "r.CRC, r.MD5, r.SHA1, r.Type, r.k, r.Have FROM temp.TR r JOIN TG g ON g.k = r.k ORDER BY r.rowid"));
            tab.execSql(QStringLiteral("DROP TABLE temp.TR"));
            tab.execSql(QStringLiteral("PRAGMA threads = 2"));
            tab.createIndexes(QStringLiteral("TD"));
            tab.execSql(QStringLiteral("PRAGMA threads = 0"));
            tab.execSql(QStringLiteral("CREATE TABLE TK (Signature TEXT)"));
            tab.execSql(QStringLiteral("INSERT INTO TK VALUES (:s)"), {{QStringLiteral("s"), signature}});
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
