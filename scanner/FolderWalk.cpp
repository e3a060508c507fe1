/*
 * Walks a folder tree depth first, in name order, and deletes, lists or passes on what matches the
 * mask, as the mode says. WalkFolder tidies the root path and starts WalkLevel, which calls itself
 * for sub-folders. Results leave through the callbacks, the list file or ToolLines, so these must
 * be set before the walk. One stop flag is passed by reference through the levels, while the
 * recursive choice is a copy for each level.
 */
#include "scanner/FolderWalk.h"
#include "platform/FileNames.h"

#include "app/CommandRunner.h"
#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/SharedAnswer.h"
#include "app/Umessage.h"
#include "scanner/ArchiveSlots.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A symbolic link counts as Other whatever it points to, because the kind comes from the entry
// itself.
enum class EntryKind { File, Folder, Other };

struct Entry
{
    QString name;
    EntryKind kind;
    bool isLink;
};

// The folder's entries sorted by name, with their kinds as they are (links not followed).
bool ReadEntries(const QString &folder, std::vector<Entry> &entries)
{
    const QByteArray native = FileNameBytes(folder);
    DIR *dir = ::opendir(native.constData());
    if (!dir)
        return false;
    // The descriptor belongs to dir and is closed with it; looking names up relative to it saves
    // building a full path for each entry.
    const int fd = ::dirfd(dir);
    while (dirent *item = ::readdir(dir)) {
        if (strcmp(item->d_name, ".") == 0 || strcmp(item->d_name, "..") == 0)
            continue;
        struct stat st {};
        // An entry that cannot be examined, such as one removed since it was read, is left out
        // without failing the folder.
        if (::fstatat(fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        EntryKind kind = S_ISDIR(st.st_mode) ? EntryKind::Folder
                         : S_ISREG(st.st_mode) ? EntryKind::File
                                               : EntryKind::Other;
        entries.push_back({FileNameFromBytes(item->d_name), kind, S_ISLNK(st.st_mode)});
    }
    ::closedir(dir);
    // Names that differ only in case are ordered by a second, case-sensitive comparison, so
    // "A.zip" comes before "a.zip" whatever order the system returns.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        const int order = QString::compare(a.name, b.name, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a.name < b.name;
    });
    return true;
}

bool RemoveEntry(const QString &path)
{
    return ::unlink(FileNameBytes(path).constData()) == 0;
}

} // namespace

bool WalkMaskMatches(const QString &mask, const QString &name)
{
    // "*.*" means every name here, even one without a dot, which the pattern built below would
    // refuse.
    if (mask.isEmpty() || mask == QLatin1String("*") || mask == QLatin1String("*.*"))
        return true;
    // One walk uses one mask for many names: keep the compiled pattern.
    thread_local QString lastMask;
    thread_local QRegularExpression pattern;
    if (mask != lastMask) {
        QString escaped;
        for (const QChar c : mask) {
            if (c == QLatin1Char('*'))
                escaped += QStringLiteral(".*");
            else if (c == QLatin1Char('?'))
                escaped += QLatin1Char('.');
            else
                escaped += QRegularExpression::escape(QString(c));
        }
        // The whole name has to match: "*.da?" becomes ".*\.da.", which accepts "X.DAT" but not
        // "x.data".
        pattern = QRegularExpression(QRegularExpression::anchoredPattern(escaped),
                                     QRegularExpression::CaseInsensitiveOption
                                         | QRegularExpression::DotMatchesEverythingOption);
        lastMask = mask;
    }
    return pattern.match(name).hasMatch();
}

bool TFolderWalk::WalkFolder(const QString &folder, const QString &mask, int mode, bool recursive)
{
    QString root = folder;
    // WalkLevel adds its own slash, so "/roms//" is cut to "/roms"; a lone "/" is kept.
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    bool stopped = false;
    // False means that the root could not be read or the walk was stopped; an unreadable
    // sub-folder goes unreported, as WalkLevel ignores the results of its inner calls.
    return WalkLevel(root, mask, mode, recursive, stopped) && !stopped;
}

bool TFolderWalk::CheckStop(bool &stopped)
{
    // Once set, the flag stays set and the callback is not asked again.
    if (!stopped && StopRequested && StopRequested())
        stopped = true;
    return stopped;
}

void TFolderWalk::WriteLine(const QString &path)
{
    if (ListFile && ListFile->device() && HasRawNameBytes(path)) {
        // A list file holds each name's own bytes (a text stream would write U+FFFD): its reader
        // gives them back with FileNameFromBytes.
        ListFile->flush();
        // These bytes bypass the text stream's buffer; without the flush before them, earlier
        // lines could land after this one.
        ListFile->device()->write(FileNameBytes(path) + '\n');
    } else if (ListFile) {
        *ListFile << path << '\n';
    }
    ++ListedFileCount;
}

bool TFolderWalk::LeftOffTheList(const QString &path)
{
    // A line break in a path would split it into two list entries. Such paths are held back only
    // when Unlisted is there to receive them.
    if (!Unlisted || !(path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r'))))
        return false;
    Unlisted(path);
    return true;
}

int TFolderWalk::AskRecurseQuestion(const QString &folder)
{
    if (AskRecurse)
        return AskRecurse(folder);
    return AskQuestion(GetLangText(49) + QLatin1Char(' ') + folder, true);
}

bool TFolderWalk::WalkLevel(const QString &folder, const QString &mask, int mode, bool recursive, bool &stopped)
{
    // The folder is read completely and closed before any entry is handled, so deletions do not
    // disturb the reading and deep trees hold no directories open.
    std::vector<Entry> entries;
    if (!ReadEntries(folder, entries))
        return false;
    for (const Entry &entry : entries) {
        const QString path = folder + QLatin1Char('/') + entry.name;
        if (mode == wmDelete) {
            // Links and special files are removed as entries; their targets are never touched.
            if (!WalkMaskMatches(mask, entry.name))
                continue;
            if (entry.kind == EntryKind::Folder && !entry.isLink) {
                // The inner call also removes the sub-folder itself if it ends up empty.
                if (recursive)
                    WalkLevel(path, mask, mode, recursive, stopped);
            } else {
                if (entry.kind == EntryKind::File && !entry.isLink)
                    DeleteFileForced(path);
                else
                    RemoveEntry(path);
            }
            continue;
        }
        if (entry.isLink || entry.kind == EntryKind::Other || !WalkMaskMatches(mask, entry.name))
            continue;
        // Returns true because stopping is no read failure; WalkFolder turns the flag into false.
        if (mode == wmListFiles && CheckStop(stopped))
            return true;
        if (entry.kind == EntryKind::File) {
            switch (mode) {
            case wmImportDats:
                if (AddDatFile)
                    AddDatFile(path);
                break;
            case wmListFiles:
                if (LeftOffTheList(path))
                    break;
                WriteLine(path);
                if (SetCurrentFile)
                    SetCurrentFile(path);
                break;
            case wmSevenZipList:
                if (Slots && Slots->OpenSevenZipArchive(path, Slots->SevenZip1))
                    ToolLines.append(path);
                break;
            case wmHeaderFiles:
                if (AddHeaderFile)
                    AddHeaderFile(entry.name);
                break;
            default:
                break;
            }
            continue;
        }
        // A sub-folder.
        if (mode == wmListFolders || mode == wmListFiles) {
            // Skipping the folder skips its whole subtree, whose paths would contain the same line
            // break.
            if ((mode == wmListFolders || recursive) && LeftOffTheList(path + QLatin1Char('/')))
                continue;
            if (mode == wmListFolders || recursive)
                WriteLine(path + QLatin1Char('/'));
            if (recursive)
                WalkLevel(path, mask, mode, recursive, stopped);
            if (stopped)
                return true;
            continue;
        }
        if (!recursive)
            continue;
        // A stored 2 enters this and later folders without asking, and -1 declines them without
        // asking. After any other value, such as 1, the question comes up again for the next
        // folder.
        const int remembered = SharedAnswer.load();
        int answer = remembered;
        if (remembered != 2 && remembered != -1) {
            answer = AskRecurseQuestion(path + QLatin1Char('/'));
            SharedAnswer = answer;
        }
        // Declining turns recursion off for the remaining sub-folders of this level only; the
        // parent level keeps its own setting.
        if (answer == 1 || answer == 2)
            WalkLevel(path, mask, mode, recursive, stopped);
        else
            recursive = false;
    }
    // Runs after the children are done, so emptied folders disappear from the bottom up, the root
    // included. A file outside the mask keeps its folder and those above it.
    if (mode == wmDelete && FolderIsEmpty(folder))
        ::rmdir(FileNameBytes(folder).constData());
    return true;
}
