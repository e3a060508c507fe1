/*
 * Narrows a tab's set list by rewriting CONT in TM, without deleting or copying a row. The six
 * strings carry the last used values between calls as a list in one fixed order, which the tests
 * rely on by position. Applying turns the active values into SQL conditions, parks every row at a
 * negative number and then ranks the passing ones. Removing copies OCONT back. OCONT is only read
 * here, so filters can follow one another in any order, but TM must have been created with that
 * column.
 */
#include "views/OfflineFilters.h"

#include <QVariantMap>

#include "platform/db/AbsDatabase.h"

QString OfflineFilterDescription = QStringLiteral(" ");
QString OfflineFilterLocation = QStringLiteral(" ");
QString OfflineFilterLanguage = QStringLiteral(" ");
QString OfflineFilterPublisher = QStringLiteral(" ");
QString OfflineFilterSavetype = QStringLiteral(" ");
QString OfflineFilterSource = QStringLiteral(" ");

namespace {

// Only a single blank means off. An empty string is an active test, for example for sets without a
// publisher.
bool IsOn(const QString &value)
{
    return value != QLatin1String(" ");
}

} // namespace

QStringList OfflineFilterValues()
{
    return {OfflineFilterDescription, OfflineFilterLocation, OfflineFilterLanguage,
            OfflineFilterPublisher,   OfflineFilterSavetype, OfflineFilterSource};
}

void SetOfflineFilterValues(const QStringList &values)
{
    // The order must match OfflineFilterValues, since the values are assigned by position alone.
    QString *const targets[6] = {&OfflineFilterDescription, &OfflineFilterLocation, &OfflineFilterLanguage,
                                 &OfflineFilterPublisher,   &OfflineFilterSavetype, &OfflineFilterSource};
    // A list that is too short switches the remaining filters off; surplus values are ignored.
    for (int i = 0; i < 6; ++i)
        *targets[i] = i < values.size() ? values[i] : QStringLiteral(" ");
}

QStringList OfflineFiltersOff()
{
    return QStringList(6, QStringLiteral(" "));
}

bool OfflineFilterIsOn(const QStringList &values)
{
    for (const QString &v : values)
        if (IsOn(v))
            return true;
    return false;
}

qint64 ApplyOfflineFilterToTable(AbsDatabase &tab, const QStringList &values)
{
    // A list of any other length than six counts as all off, so every set passes.
    const QStringList v = values.size() == 6 ? values : OfflineFiltersOff();
    // Every value reaches SQL bound. An empty field contains nothing (instr would find "" in it);
    // the equality tests compare the shown text exactly, an empty field (stored as NULL) being "".
    QStringList tests;
    QVariantMap params;
    if (IsOn(v[0])) {
        tests << QStringLiteral("(:d <> '' AND instr(UPPER(IFNULL(Description, '')), UPPER(:d)) > 0)");
        params.insert(QStringLiteral("d"), v[0]);
    }
    if (IsOn(v[1])) {
        // A set without a location number gives NULL here and fails the test whatever the value
        // is.
        tests << QStringLiteral("CAST(Locationnum AS TEXT) = :l");
        params.insert(QStringLiteral("l"), v[1]);
    }
    if (IsOn(v[2])) {
        tests << QStringLiteral("(:g <> '' AND instr(IFNULL(Language, ''), :g) > 0)");
        params.insert(QStringLiteral("g"), v[2]);
    }
    const char *const exact[3] = {"Publisher", "Savetype", "Sourcerom"};
    // The column names come from the fixed array above and may be pasted into the SQL; the values
    // at positions 3 to 5 are bound as e0 to e2.
    for (int i = 0; i < 3; ++i) {
        if (!IsOn(v[3 + i]))
            continue;
        const QString key = QStringLiteral("e%1").arg(i);
        tests << QStringLiteral("IFNULL(%1, '') = IFNULL(:%2, '') COLLATE BINARY").arg(QString::fromLatin1(exact[i]), key);
        params.insert(key, v[3 + i]);
    }
    const QString passes = tests.isEmpty() ? QStringLiteral("1") : tests.join(QStringLiteral(" AND "));
    // Within a caller's transaction nothing is committed or rolled back here; the exception just
    // passes on and the caller decides.
    const bool own = !tab.inTransaction();
    if (own)
        tab.startTransaction();
    try {
        // Every row leaves the visible range first, including those a former filter had numbered.
        // With OCONT 1, 2, 3, 4 and the second and fourth row passing, CONT ends as -1, 1, -3, 2
        // and the result is 2.
        tab.execSql(QStringLiteral("UPDATE TM SET CONT = -OCONT"));
        tab.execSql(QStringLiteral("WITH p AS (SELECT rowid AS r, ROW_NUMBER() OVER (ORDER BY OCONT) AS n FROM TM WHERE %1) "
                                   "UPDATE TM SET CONT = p.n FROM p WHERE TM.rowid = p.r")
                        .arg(passes),
                    params);
        if (own)
            tab.commit(false);
    } catch (...) {
        if (own && tab.inTransaction())
            tab.rollback();
        throw;
    }
    tab.noteChange();
    return VisibleSetCount(tab);
}

qint64 RemoveOfflineFilterFromTable(AbsDatabase &tab)
{
    tab.execSql(QStringLiteral("UPDATE TM SET CONT = OCONT"));
    tab.noteChange();
    return VisibleSetCount(tab);
}

qint64 VisibleSetCount(AbsDatabase &tab)
{
    return tab.queryValue(QStringLiteral("SELECT COUNT(*) FROM TM WHERE CONT > 0")).toLongLong();
}
