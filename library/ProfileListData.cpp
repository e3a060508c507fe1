/*
 * Turns a folder, a set of status filters and a sort column into SQL on the main database, then
 * copies the rows it finds into the work table that the list shows. The counts and the list query
 * take their conditions from the same two helpers, so a status number and a list row are judged by
 * the same SQL. CountProfiles and FillProfilesView fill different members of one
 * TProfileListCounts and may run in either order. The row functions at the end need no database:
 * they work out status, picture number and cell text from a TProfileRow that has been read.
 */
#include "library/ProfileListData.h"

#include <QLocale>

#include "app/TextHelpers.h"
#include "library/HaveStatistics.h"
#include "library/MainDatabase.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"
#include "platform/db/AbsTable.h"

namespace {

const QString ViewTable = QStringLiteral("Profiles");

// The columns copied into the work table, in the order the list query selects them.
const char *const CopiedColumns[] = {"ID",       "Description", "Name",      "Havesets", "Haveroms",
                                     "Version",  "Filemode",    "Date",      "Author",   "Category",
                                     "Lastscan", "Homeweb",     "Email",     "Totalsets", "Totalroms",
                                     "Added",    "Original",    "Tree",      "Shared",   "Path"};

// The table name goes before every column because Profiles and Tree both have an ID, which would
// be ambiguous in the join. The order of CopiedColumns is part of the contract: FillProfilesView
// reads the result by position and relies on Haveroms being 4 and Shared being 18, counted from 0.
QString SelectList()
{
    QStringList cols;
    for (const char *name : CopiedColumns) {
        const QString n = QString::fromLatin1(name);
        cols << (n == QLatin1String("Path") ? QStringLiteral("Tree.Path") : QStringLiteral("Profiles.") + n);
    }
    return cols.join(QLatin1Char(','));
}

// Each count catches its own error, so one that fails leaves the others intact.
qint64 CountOf(AbsDatabase &db, const QString &sql, const QVariantMap &params)
{
    try {
        return db.queryValue(sql, params).toLongLong();
    } catch (const DbError &) {
        return 0; // a failed count shows as zero, like an empty list
    }
}

} // namespace

// When several rows have the same path apart from case, the lowest ID wins, so repeated calls
// agree on one folder.
qint64 FolderIdOfPath(AbsDatabase &db, const QString &path)
{
    const QVariant id = db.queryValue(QStringLiteral("SELECT ID FROM Tree WHERE UPPER(Path) = UPPER(:p) ORDER BY ID LIMIT 1"),
                                      {{QStringLiteral("p"), path}});
    return id.isValid() ? id.toLongLong() : -1;
}

// The trailing "\" of a folder path keeps the recursive test exact: "Arcade\" matches "Arcade\"
// itself and "Arcade\Old\", but not "Arcade2\". That test reads Tree.Path, so a query using it
// must join Tree, as both callers do.
TSqlCondition ProfileFolderCondition(AbsDatabase &db, const TProfileFolderFilter &filter)
{
    switch (filter.kind) {
    case TProfileFolderFilter::All:
        return {};
    case TProfileFolderFilter::Default:
        return {QStringLiteral("Profiles.Tree = 0"), {}};
    case TProfileFolderFilter::Folder:
        break;
    }
    if (!filter.recursive) {
        qint64 id = -1;
        try {
            id = FolderIdOfPath(db, filter.path);
        } catch (const DbError &) {
        }
        // An unknown folder or a failed lookup leaves id at -1. The condition then still limits
        // the list to a folder, where an empty text would select the profiles of all folders.
        return {QStringLiteral("Profiles.Tree = %1").arg(id), {}};
    }
    // A prefix test, not LIKE: "_" and "%" in folder names are plain characters.
    return {QStringLiteral("UPPER(substr(Tree.Path, 1, length(:fp))) = UPPER(:fp)"),
            {{QStringLiteral("fp"), filter.path}}};
}

// In SQL a comparison with NULL is not true, so a profile that was never scanned fails the first
// three conditions and needs the IS NULL test of its own.
QString ProfileStatusCondition(int status)
{
    switch (status) {
    case psComplete: return QStringLiteral("Profiles.Haveroms = Profiles.Totalroms");
    case psIncomplete: return QStringLiteral("(Profiles.Haveroms > 0 AND Profiles.Haveroms < Profiles.Totalroms)");
    case psEmpty: return QStringLiteral("Profiles.Haveroms = 0");
    default: return QStringLiteral("Profiles.Haveroms IS NULL");
    }
}

// The direction is added to each key, the closing ID included, so reversing the sort reverses ties
// as well. Column 2 descending gives Havesets DESC, Haveroms DESC, Totalsets DESC, ID DESC. A
// column outside 0..9 sorts by description.
QString ProfileListOrderBy(int column, bool descending)
{
    const QString dir = descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
    auto key = [&](const char *name) { return QString::fromLatin1(name) + dir; };
    auto text = [&](const char *name) { return QString::fromLatin1(name) + QStringLiteral(" COLLATE UNOCASE") + dir; };
    QString order;
    switch (column) {
    case 0: order = text("Profiles.Description"); break;
    case 1: order = text("Profiles.Version"); break;
    case 2: order = key("Profiles.Havesets") + u',' + key("Profiles.Haveroms") + u',' + key("Profiles.Totalsets"); break;
    case 3: order = key("Profiles.Haveroms") + u',' + key("Profiles.Totalroms"); break;
    case 4: order = key("Profiles.Filemode"); break;
    case 5: order = key("Profiles.Shared"); break;
    case 6: order = key("Profiles.Added"); break;
    case 7: order = key("Profiles.Lastscan"); break;
    case 8: order = text("Profiles.Name"); break;
    case 9: order = text("Tree.Path"); break;
    default: order = text("Profiles.Description"); break;
    }
    // Equal keys keep one order from one refresh to the next.
    return QStringLiteral("ORDER BY ") + order + QStringLiteral(", Profiles.ID") + dir;
}

// The four status counts join Tree while the totals do not, so a profile whose folder row is
// missing is counted in the total but under no status.
void CountProfiles(AbsDatabase &db, const TProfileFolderFilter &folder, TProfileListCounts &counts)
{
    const TSqlCondition where = ProfileFolderCondition(db, folder);
    for (int status = 0; status < 4; ++status) {
        QString sql = QStringLiteral("SELECT COUNT(Profiles.ID) FROM Profiles, Tree WHERE Profiles.Tree = Tree.ID");
        if (!where.text.isEmpty())
            sql += QStringLiteral(" AND ") + where.text;
        sql += QStringLiteral(" AND ") + ProfileStatusCondition(status);
        counts.status[status] = CountOf(db, sql, where.params);
    }
    counts.total = CountOf(db, QStringLiteral("SELECT COUNT(ID) FROM Profiles"), {});
    counts.sharedTotal = CountOf(db, QStringLiteral("SELECT COUNT(ID) FROM Profiles WHERE Shared = 1"), {});
}

TSqlCondition ProfileListQuery(AbsDatabase &db, const TProfileListRequest &request)
{
    TSqlCondition where = ProfileFolderCondition(db, request.folder);
    QStringList lines{QStringLiteral("SELECT ") + SelectList() + QStringLiteral(" FROM Profiles, Tree"),
                      QStringLiteral("WHERE Profiles.Tree = Tree.ID")};
    if (!where.text.isEmpty())
        lines << QStringLiteral("AND ") + where.text;
    // With all four filters down the status clause is left out altogether.
    const bool all = request.statuses[0] && request.statuses[1] && request.statuses[2] && request.statuses[3];
    if (!all) {
        QStringList pressed;
        for (int status = 0; status < 4; ++status)
            if (request.statuses[status])
                pressed << ProfileStatusCondition(status);
        // The brackets are needed because AND binds tighter than OR; without them the folder and
        // join conditions would apply to the first status alone. With no filter down, "AND 0"
        // keeps the query valid and selects nothing.
        lines << (pressed.isEmpty() ? QStringLiteral("AND 0") : QStringLiteral("AND (") + pressed.join(QStringLiteral(" OR ")) + u')');
    }
    lines << ProfileListOrderBy(request.sortColumn, request.descending);
    return {lines.join(QLatin1Char('\n')), where.params};
}

// CONT numbers the rows as they are added, so rows must be appended in list order. Dropping the
// old table first removes its rows and lets the numbering begin again.
void CreateProfilesViewTable(AbsDatabase &view)
{
    view.dropTable(ViewTable);
    FieldDefs fields{{QStringLiteral("CONT"), FieldType::AutoInc, 0, false},
                     {QStringLiteral("ID"), FieldType::LargeInt, 0, false}};
    AddProfileFieldDefs(fields);
    fields.push_back({QStringLiteral("Path"), FieldType::WideString, 256, true});
    view.createTable(ViewTable, fields,
                     {{QStringLiteral("I"), QStringLiteral("CONT"), ixPrimary},
                      {QStringLiteral("I2"), QStringLiteral("Path"), ixCaseInsensitive}},
                     true);
}

qint64 FillProfilesView(AbsDatabase &main, AbsDatabase &view, const TProfileListRequest &request,
                        TProfileListCounts &counts)
{
    counts.shown = 0;
    counts.sharedShown = 0;
    // Created before the query runs, so a query that fails still leaves an empty table for the
    // list to open.
    CreateProfilesViewTable(view);
    const TSqlCondition query = ProfileListQuery(main, request);
    AbsQuery source;
    source.setDatabase(&main);
    source.setSql(query.text);
    for (auto it = query.params.begin(); it != query.params.end(); ++it)
        source.setParam(it.key(), it.value());
    try {
        source.open();
    } catch (const DbError &) {
        return 0; // a failed query leaves an empty list
    }
    AbsTable target;
    target.setDatabase(&view);
    target.setTableName(ViewTable);
    target.open();
    // One transaction spans all rows: the copy is kept whole or undone whole, and there is no
    // separate commit for each row.
    view.startTransaction();
    try {
        constexpr int count = int(std::size(CopiedColumns));
        // The target fields are looked up by name once, ahead of the loop, instead of again for
        // each row.
        std::vector<AbsField *> to(count);
        for (int i = 0; i < count; ++i)
            to[i] = &target.fieldByName(QString::fromLatin1(CopiedColumns[i]));
        for (; !source.eof(); source.next()) {
            target.append();
            for (int i = 0; i < count; ++i) {
                AbsField &from = source.fields(i);
                // The type of the work table's field decides the conversion, not the type the
                // query returned.
                switch (to[i]->dataType()) {
                case FieldType::LargeInt:
                case FieldType::Integer:
                    // Haveroms keeps "no value" (never scanned); the other counts become 0.
                    if (i == 4)
                        to[i]->setValue(from.isNull() ? QVariant() : QVariant(from.asLargeInt()));
                    else
                        to[i]->setValue(from.asLargeInt());
                    break;
                case FieldType::Boolean: to[i]->setValue(from.asBoolean()); break;
                default: to[i]->setValue(from.value()); break;
                }
            }
            target.post();
            ++counts.shown;
            // Field 18 is Shared in CopiedColumns.
            if (source.fields(18).asBoolean())
                ++counts.sharedShown;
        }
        target.close();
        view.commit(false);
    } catch (const DbError &) {
        // The table is closed before the transaction ends, here as on the successful path. The
        // error is then passed on, unlike one from opening the query, which returns 0.
        target.close();
        view.rollback();
        throw;
    }
    return counts.shown;
}

// The order of the tests matters. Of 120 ROMs, 0 found is empty, 50 incomplete and 120 complete; 0
// of 0 passes by the empty test and ends as complete because both texts are equal.
int ProfileRowStatus(const TProfileRow &row)
{
    if (!row.Scanned)
        return psNeverScanned;
    // A profile with nothing to find is complete rather than empty, so that its image agrees with
    // the count of complete profiles.
    if (row.Haveroms == 0 && row.Totalroms != 0)
        return psEmpty;
    return FormatThousands(double(row.Haveroms)) == FormatThousands(double(row.Totalroms)) ? psComplete : psIncomplete;
}

int ProfileRowStateImage(const TProfileRow &row)
{
    // A shared incomplete profile gives 1 + 4 = 5. ProfileStateIcon takes the number apart again
    // with % 4 and >= 4.
    return ProfileRowStatus(row) + (row.Shared ? 4 : 0);
}

// Typed "PAC" matches "pacman" after three bytes. If either text is empty no byte is compared and
// the result is true, so a caller has to deal with empty input first. Letters beyond ASCII must
// agree byte for byte.
bool TypedTextMatches(const QString &description, const QString &typed)
{
    const QByteArray a = description.toUtf8();
    const QByteArray b = typed.toUtf8();
    const qsizetype length = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < length; ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

QString ProfileDateTimeText(const QDateTime &when)
{
    return UserDateTimeText(when);
}

// A scanned profile with 50 of 120 ROMs shows "50 / 120"; one never scanned has a dash in place of
// the first number, so that it differs from a scanned profile with 0.
QString ProfileCellText(const TProfileRow &row, int column)
{
    const QString have = row.Scanned ? QString() : QStringLiteral(" - ");
    switch (column) {
    case 0: return row.Description;
    case 1: return row.Version;
    case 2: return (row.Scanned ? FormatThousands(double(row.Havesets)) : have) + QStringLiteral(" / ") + FormatThousands(double(row.Totalsets));
    case 3: return (row.Scanned ? FormatThousands(double(row.Haveroms)) : have) + QStringLiteral(" / ") + FormatThousands(double(row.Totalroms));
    // Filemode is stored as text; toInt gives 0 when it is not a number.
    case 4: return SplitModeName(row.Filemode.toInt());
    case 5: return row.Shared ? QStringLiteral("X") : QString();
    case 6: return ProfileDateTimeText(row.Added);
    case 7: {
        const QString text = ProfileDateTimeText(row.Lastscan);
        // A date text of 12 characters or fewer is shown as an empty cell.
        return text.size() > 12 ? text : QString();
    }
    case 8: return row.Name;
    case 9: return row.Path;
    default: return {};
    }
}
