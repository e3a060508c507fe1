/*
 * Turns conflicts among a run's folders into lines of text for the user, where an empty list means
 * there is nothing to refuse. Paths first go through CanonicalFolder, which gives them one
 * spelling with a trailing slash, so FolderWithin can decide by comparing text. Each folder
 * travels with two forms: the user's spelling goes into the message, the canonical one into the
 * tests. The disk is consulted for links and existing folders, but nothing is written and no state
 * is kept between calls.
 */
#include "scanner/ScanFolderChecks.h"
#include "platform/FileNames.h"

#include <QDir>
#include <QFileInfo>

#include "app/CommandRunner.h"
#include "app/LangTexts.h"

// Walks up from the full path until a parent resolves, collecting the names it drops in tail. If
// /mnt/a links to /data and /mnt/a/new/x does not exist, tail grows to "x", then "new/x", and the
// result is "/data/new/x/".
QString CanonicalFolder(const QString &path)
{
    // An empty path would otherwise become the current directory; the callers take the empty
    // result as "not set".
    if (path.trimmed().isEmpty())
        return QString();
    QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // Resolve what exists; the missing tail is kept as written.
    QString head = clean;
    QString tail;
    while (!head.isEmpty()) {
        const QString canonical = CanonicalPathByName(head);
        if (!canonical.isEmpty()) {
            clean = tail.isEmpty() ? canonical : QDir::cleanPath(canonical + QLatin1Char('/') + tail);
            break;
        }
        const int cut = head.lastIndexOf(QLatin1Char('/'));
        // With "/new/x" and no "/new", the cut reaches 0 here and the cleaned path stands
        // unchanged.
        if (cut <= 0)
            break;
        tail = tail.isEmpty() ? head.mid(cut + 1) : head.mid(cut + 1) + QLatin1Char('/') + tail;
        head = head.left(cut);
    }
    return clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
}

bool FolderWithin(const QString &inner, const QString &outer)
{
    // Every string starts with the empty string, so without these tests an unset outer folder
    // would seem to hold everything.
    return !inner.isEmpty() && !outer.isEmpty() && inner.startsWith(outer);
}

namespace {

struct NamedFolder
{
    QString label; // the folder as the user wrote it
    QString canonical;
};

NamedFolder Named(const QString &path)
{
    return NamedFolder{path, CanonicalFolder(path)};
}

QString OverlapLine(const NamedFolder &a, const NamedFolder &b)
{
    return GetLangText(305) + QStringLiteral(": ") + a.label + QStringLiteral("  <>  ") + b.label;
}

void AddIfNested(QStringList &lines, const NamedFolder &a, const NamedFolder &b)
{
    if (a.canonical.isEmpty() || b.canonical.isEmpty())
        return;
    // Tested both ways, as either folder may be the outer one; equal folders match too.
    if (FolderWithin(a.canonical, b.canonical) || FolderWithin(b.canonical, a.canonical)) {
        const QString line = OverlapLine(a, b);
        if (!lines.contains(line))
            lines.append(line);
    }
}

} // namespace

QStringList ScanFolderOverlaps(const TScanFolders &folders)
{
    QStringList lines;
    QList<NamedFolder> roots;
    for (const QString &root : {folders.roms, folders.samples, folders.chds}) {
        const NamedFolder named = Named(root);
        if (named.canonical.isEmpty())
            continue;
        bool known = false;
        for (const NamedFolder &seen : roots)
            known = known || seen.canonical == named.canonical;
        if (!known)
            roots.append(named); // an unset root is the ROMs root: the same folder twice is fine
    }
    // Roots may lie inside one another (CHDs in /mame/chd beside the ROMs in /mame): the run
    // lists such a root once, under the outer one, and checks each file against every root
    // that holds it.

    const NamedFolder backup = Named(folders.backup);
    const NamedFolder extract = Named(folders.extractFolder);
    const NamedFolder program = Named(folders.programFolder);
    const NamedFolder work = Named(folders.workFolder);
    const NamedFolder cache = Named(folders.cacheFolder);
    // The program, work and cache folders are compared with the roots but not with one another, so
    // a cache inside the program folder gives no line.
    for (const NamedFolder &root : roots)
        for (const NamedFolder *other : {&backup, &extract, &program, &work, &cache})
            AddIfNested(lines, root, *other);
    AddIfNested(lines, backup, extract);

    // The open database would be moved to the backup like any unknown file.
    if (!folders.mainDatabaseFile.isEmpty()) {
        const QFileInfo info(folders.mainDatabaseFile);
        // Labelled with the file but tested by its folder, and one way: for /prog/db/main.db a
        // root /prog/ is reported, a root /prog/db/roms/ is not.
        const NamedFolder database{folders.mainDatabaseFile, CanonicalFolder(info.absolutePath())};
        for (const NamedFolder &root : roots)
            if (FolderWithin(database.canonical, root.canonical))
                lines.append(OverlapLine(root, database));
    }

    for (const QString &source : folders.rebuildSources) {
        const NamedFolder named = Named(source);
        if (named.canonical.isEmpty())
            continue;
        // One way as well: source /mame/ with root /mame/roms/ is reported, while source
        // /mame/new/ inside root /mame/ passes.
        for (const NamedFolder &root : roots)
            if (FolderWithin(root.canonical, named.canonical))
                lines.append(OverlapLine(named, root));
        // The backup folder may be rebuilt from (its files leave it only into sets); the
        // program's own folders may not.
        if (FolderWithin(program.canonical, named.canonical))
            lines.append(OverlapLine(named, program));
    }
    return lines;
}

QStringList DroppedFileRefusals(const QStringList &droppedFiles, const TScanFolders &folders)
{
    QStringList lines;
    const NamedFolder own[] = {Named(folders.programFolder), Named(folders.workFolder), Named(folders.cacheFolder),
                               Named(folders.extractFolder), Named(folders.backup)};
    for (const QString &file : droppedFiles) {
        const QFileInfo info(file);
        const QString canonical = CanonicalPathByName(info.absoluteFilePath());
        // A dropped link is judged by where its target lies; a path that does not resolve is
        // judged by the folder it was given with.
        const QString parent = CanonicalFolder(canonical.isEmpty() ? info.absolutePath() : QFileInfo(canonical).absolutePath());
        for (const NamedFolder &folder : own) {
            if (folder.canonical.isEmpty() || !FolderWithin(parent, folder.canonical))
                continue;
            const QString line = OverlapLine(NamedFolder{file, parent}, folder);
            if (!lines.contains(line))
                lines.append(line);
        }
    }
    return lines;
}

QStringList UnwritableContainerRoots(const QStringList &rootPaths, const QList<int> &codes, bool sevenZipAvailable)
{
    QStringList lines;
    for (int i = 0; i < rootPaths.size() && i < codes.size(); ++i) {
        if (rootPaths[i].isEmpty())
            continue;
        const int code = codes[i];
        // The tens digit is the container kind: 35 gives 3, while 5 or 40 gives 0 and so no line.
        const int kind = (code >= 10 && code <= 39) ? code / 10 : 0;
        QString why;
        if (kind == 3 && !sevenZipAvailable)
            why = ToolNotAvailableMessage(QStringLiteral("7zz")) + QStringLiteral(" (Debian package 7zip)");
        if (!why.isEmpty()) {
            const QString line = why + QStringLiteral(" ") + rootPaths[i];
            if (!lines.contains(line))
                lines.append(line);
        }
    }
    return lines;
}
