/*
 * Looks up a profile's folders in the Directories table by the pair Profile and Type; the three
 * plain look-ups share StoredFolder, while ProfileFolder does its own because it also adds a
 * missing row.
 */
#include "app/ProfileFolders.h"

#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/UData.h"

namespace {

QString StoredFolder(qint64 profileId, const QString &type)
{
    AbsTable &dirs = DataModule1->TDirectories;
    if (!dirs.locate(QStringLiteral("Profile;Type"), QVariantList{profileId, type}))
        return QString();
    return dirs.fieldByName(QStringLiteral("Path")).asString();
}

} // namespace

QString ProfileRomsFolder(qint64 profileId)
{
    return StoredFolder(profileId, QStringLiteral("0"));
}

QString ProfileSamplesFolder(qint64 profileId)
{
    return StoredFolder(profileId, QStringLiteral("1"));
}

QString ProfileChdsFolder(qint64 profileId)
{
    return StoredFolder(profileId, QStringLiteral("2"));
}

QString ProfileFolder(qint64 profileId)
{
    AbsTable &dirs = DataModule1->TDirectories;
    if (dirs.locate(QStringLiteral("Profile;Type"), QVariantList{profileId, QStringLiteral("B")}))
        return IncludeTrailingSlash(dirs.fieldByName(QStringLiteral("Path")).asString());
    // The added row fixes the folder for this profile: a later change of Defbackuppath does not
    // reach it, since the next call finds the row and returns its Path.
    dirs.append();
    dirs.fieldByName(QStringLiteral("Path")).setAsString(Defbackuppath);
    dirs.fieldByName(QStringLiteral("Profile")).setAsLargeInt(profileId);
    dirs.fieldByName(QStringLiteral("Type")).setAsString(QStringLiteral("B"));
    dirs.fieldByName(QStringLiteral("Compression")).setAsInteger(0);
    dirs.post();
    return Defbackuppath;
}
