/*
 * Keeps the profile folders as rows of the Tree table, each with its full path, such as "A\B\".
 * The path text alone says which folder lies in which, so renaming or moving a folder rewrites the
 * rows of its whole subtree, while profiles refer to a folder by its row's ID and need no change
 * unless two folders merge. Subtrees are found by comparing the start of the path, which works
 * because stored paths end in a backslash: "A\B\" doesn't match "A\Bc\".
 */
#include "library/FolderTreeData.h"

#include "app/PathHelpers.h"
#include "library/MainDatabase.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"

namespace {

const QString Backslash = QStringLiteral("\\");

// Rows whose Path begins with :fp, without regard to case.
const QString SubtreeCondition = QStringLiteral("UPPER(substr(Path, 1, length(:fp))) = UPPER(:fp)");

// The SQL has to select ID, Path and Expanded in this order, as the columns are read by position.
// The rows are collected before the function returns, so callers can change Tree while they walk
// the list.
QList<TFolderRow> ReadRows(AbsDatabase &db, const QString &sql, const QVariantMap &params)
{
    QList<TFolderRow> rows;
    ForEachRow(db, sql, params, [&rows](AbsQuery &q) {
        rows.append({q.fields(0).asLargeInt(), q.fields(1).asString(), q.fields(2).asBoolean()});
    });
    return rows;
}

// The path the row at rowPath gets when the folder at path moves under parentPath.
QString MovedPath(const QString &rowPath, const QString &path, const QString &parentPath)
{
    // Both paths end in a backslash, or parentPath is empty for the top level. With path "A\B\"
    // and parentPath "X\", the row "A\B\C\" becomes "X\B\C\": the first four characters are cut
    // and "X\B\" goes in front.
    const QStringList names = FolderPathNames(path);
    return parentPath + names.value(names.size() - 1) + Backslash + rowPath.mid(path.size());
}

} // namespace

QStringList FolderPathNames(const QString &path)
{
    // Empty parts are dropped, so the closing backslash adds no name and an empty path gives an
    // empty list.
    QStringList names = path.split(QLatin1Char('\\'));
    names.removeAll(QString());
    return names;
}

QString FolderPathOf(const QStringList &names)
{
    QString path;
    for (const QString &name : names)
        path += name + Backslash;
    return path;
}

QString CleanFolderName(const QString &typed)
{
    // The result can be empty, for instance when only dots were typed, so the caller has to check
    // it.
    QString name = SanitizePath(typed, false).trimmed();
    // A name of dots and blanks is no name: trailing dots and blanks go, in any mix.
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    return name.trimmed();
}

QList<TFolderRow> ReadFolderRows(AbsDatabase &db)
{
    return ReadRows(db, QStringLiteral("SELECT ID, Path, Expanded FROM Tree ORDER BY ID"), {});
}

// The folder's own row is included. A parent's path is the beginning of its children's paths and
// sorts before them, so ascending order gives parents first and descending order children first.
QList<TFolderRow> SubtreeFolderRows(AbsDatabase &db, const QString &path, bool descending)
{
    return ReadRows(db,
                    QStringLiteral("SELECT ID, Path, Expanded FROM Tree WHERE ") + SubtreeCondition +
                        (descending ? QStringLiteral(" ORDER BY Path DESC") : QStringLiteral(" ORDER BY Path")),
                    {{QStringLiteral("fp"), path}});
}

int LongestSubtreePath(AbsDatabase &db, const QString &path)
{
    // With no matching row MAX yields NULL, which toInt turns into 0.
    return db.queryValue(QStringLiteral("SELECT MAX(length(Path)) FROM Tree WHERE ") + SubtreeCondition,
                         {{QStringLiteral("fp"), path}})
        .toInt();
}

void AddFolderRow(AbsDatabase &db, const QString &path)
{
    db.execSql(QStringLiteral("INSERT INTO Tree (Path, Expanded) VALUES (:p, 0)"), {{QStringLiteral("p"), path}});
}

void StoreFolderExpanded(AbsDatabase &db, const QString &path, bool expanded)
{
    db.execSql(QStringLiteral("UPDATE Tree SET Expanded = :e WHERE Path = :p"),
               {{QStringLiteral("e"), expanded}, {QStringLiteral("p"), path}});
}

void RenameFolderRows(AbsDatabase &db, const QString &path, const QString &newName)
{
    // Index of the name to replace. For "A\B\" it is 1, so with the new name "X" the row "A\B\C\"
    // becomes "A\X\C\". The new name goes in as given and must hold no backslash. Rows are not
    // merged with a folder that already has the new path, as MoveFolderRows does.
    const int level = int(FolderPathNames(path).size()) - 1;
    // A path without names has no level to rename, and an empty one would match all rows.
    if (level < 0)
        return;
    for (const TFolderRow &row : SubtreeFolderRows(db, path)) {
        QStringList names = FolderPathNames(row.Path);
        if (level < names.size())
            names[level] = newName;
        db.execSql(QStringLiteral("UPDATE Tree SET Path = :p WHERE ID = :id"),
                   {{QStringLiteral("p"), FolderPathOf(names)}, {QStringLiteral("id"), row.Id}});
    }
}

int LongestPathAfterMove(AbsDatabase &db, const QString &path, const QString &parentPath)
{
    // Uses the same MovedPath as the move itself, so a caller can check the length before any row
    // changes.
    int longest = 0;
    for (const TFolderRow &row : SubtreeFolderRows(db, path))
        longest = std::max(longest, int(MovedPath(row.Path, path, parentPath).size()));
    return longest;
}

void MoveFolderRows(AbsDatabase &db, const QString &path, const QString &parentPath)
{
    // Parents before children, so that a merged folder's children meet the rows already moved.
    for (const TFolderRow &row : SubtreeFolderRows(db, path)) {
        // parentPath must lie outside the moved folder, or the subtree would end up below a path
        // that no longer has a row.
        const QString target = MovedPath(row.Path, path, parentPath);
        // Looks for another row that already has the target path in any case; the row's own ID is
        // left out so that it can't merge with itself.
        const QVariant existing = db.queryValue(
            QStringLiteral("SELECT ID FROM Tree WHERE UPPER(Path) = UPPER(:p) AND ID <> :id ORDER BY ID LIMIT 1"),
            {{QStringLiteral("p"), target}, {QStringLiteral("id"), row.Id}});
        if (existing.isValid()) {
            // The profiles go over to the existing folder before the row is deleted, or they would
            // refer to an ID that is gone.
            db.execSql(QStringLiteral("UPDATE Profiles SET Tree = :to WHERE Tree = :from"),
                       {{QStringLiteral("to"), existing.toLongLong()}, {QStringLiteral("from"), row.Id}});
            db.execSql(QStringLiteral("DELETE FROM Tree WHERE ID = :id"), {{QStringLiteral("id"), row.Id}});
        } else {
            db.execSql(QStringLiteral("UPDATE Tree SET Path = :p WHERE ID = :id"),
                       {{QStringLiteral("p"), target}, {QStringLiteral("id"), row.Id}});
        }
    }
}

void MoveProfilesToFolder(AbsDatabase &db, const QList<qint64> &profileIds, qint64 folderId)
{
    for (qint64 id : profileIds)
        db.execSql(QStringLiteral("UPDATE Profiles SET Tree = :t WHERE ID = :id"),
                   {{QStringLiteral("t"), folderId}, {QStringLiteral("id"), id}});
}

void DeleteProfileData(AbsDatabase &db, qint64 profileId)
{
    db.execSql(QStringLiteral("DELETE FROM Profiles WHERE ID = :id"), {{QStringLiteral("id"), profileId}});
    db.dropTable(ProfileTableName(u'Y', profileId));
    db.dropTable(ProfileTableName(u'Z', profileId));
    db.execSql(QStringLiteral("DELETE FROM Directories WHERE Profile = :id"), {{QStringLiteral("id"), profileId}});
}

bool DeleteFolderRows(AbsDatabase &db, const QString &path, const TFolderDeleteCallbacks &callbacks)
{
    auto stop = [&] { return callbacks.stopRequested && callbacks.stopRequested(); };
    // Children go before their parents, so a stop halfway leaves no folder without its parent.
    // What was deleted up to then stays deleted.
    for (const TFolderRow &row : SubtreeFolderRows(db, path, true)) {
        if (stop())
            return false;
        AbsQuery q;
        q.setDatabase(&db);
        q.setSql(QStringLiteral("SELECT ID, Description FROM Profiles WHERE Tree = :t ORDER BY Description"));
        q.setParam(QStringLiteral("t"), row.Id);
        q.open();
        // The profiles are read into a list and the query closed first, because the loop below
        // deletes from the table it reads.
        QList<QPair<qint64, QString>> profiles;
        for (; !q.eof(); q.next())
            profiles.append({q.fields(0).asLargeInt(), q.fields(1).asString()});
        q.close();
        for (const auto &profile : profiles) {
            if (stop())
                return false;
            if (callbacks.progress)
                callbacks.progress(profile.second);
            // The callback replaces DeleteProfileData, so it has to remove the profile's data
            // itself.
            if (callbacks.deleteProfile)
                callbacks.deleteProfile(profile.first);
            else
                DeleteProfileData(db, profile.first);
        }
        // Asked again after the last profile, so a stop requested during its deletion still keeps
        // the folder's row.
        if (stop())
            return false;
        // The default folder's row is never removed; it only loses its profiles.
        if (row.Id != 0)
            db.execSql(QStringLiteral("DELETE FROM Tree WHERE ID = :id"), {{QStringLiteral("id"), row.Id}});
    }
    return true;
}
