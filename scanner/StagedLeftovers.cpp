#include "scanner/StagedLeftovers.h"

#include "app/LangTexts.h"
#include "app/WorkFolders.h"
#include "platform/FileNames.h"
#include "platform/archive/StagedArchive.h"
#include "platform/archive/StagingRecord.h"
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/ZipReader.h"

#include <QFile>
#include <QHash>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

bool SameIdentity(const struct stat &st, quint64 device, quint64 inode)
{
    return device != 0 && quint64(st.st_dev) == device && quint64(st.st_ino) == inode;
}

qint64 ChangedNs(const struct stat &st)
{
    return qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

// The end of a name a writer derives from the staged one: libzip's ".XXXXXX", 7-Zip's ".tmp".
bool IsToolEnding(const QByteArray &rest)
{
    if (rest.size() < 2 || rest.size() > 9 || rest[0] != '.')
        return false;
    for (qsizetype i = 1; i < rest.size(); ++i) {
        const char c = rest[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

QByteArray FolderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return path.left(slash > 0 ? slash : 1);
}

// Puts a file set aside by a removal back under its own name; nothing when it is gone already.
std::optional<TStagedLeftover> PutBack(const TStagedEntry &e)
{
    const QByteArray path = FileNameBytes(e.Path), back = FileNameBytes(e.PutBack);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return std::nullopt;
    TStagedLeftover done{e.Path};
    if (!IsStagedLeftoverName(e.Path.mid(e.Path.lastIndexOf(QLatin1Char('/')) + 1)) || FolderOf(back) != FolderOf(path)
        || back.endsWith('/'))
        done.Why = GetLangText(txNotAStagedName);
    else if (!IsRecordedFile(e.Path, e.Device, e.Inode, e.Born))
        done.Why = GetLangText(txNotTheStagedFile);
    else if (::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, back.constData(), RENAME_NOREPLACE) == 0)
        return TStagedLeftover{e.PutBack, false, true, QString()};
    else
        done.Why = GetLangText(txCannotGoBackTo).arg(e.PutBack) + QStringLiteral(": ") + ErrnoText(errno);
    return done;
}

// The listing of an archive of a kind a tool rewrites a staged second name into.
ArchiveListing ListOf(const QString &path)
{
    QFile file;
    QByteArray head;
    if (OpenFileForReading(file, path)) // by the bytes of its name: a source's name need not be UTF-8
        head = file.read(6);
    if (head.startsWith("PK"))
        return ListZipArchive(path);
    if (head == QByteArray("7z\xBC\xAF\x27\x1C", 6))
        return ListSevenZipArchive(path);
    return ArchiveListing();
}

// A tool rewriting a staged second name of an archive (a member deletion) writes a new file and
// renames it over that name: a run killed before the new identity was noted leaves a file the
// record does not know. It goes only when it is plainly that rewrite: made after the record, by
// this user, in the folder recorded, while the archive it was made from is still the recorded
// file and holds every member of it, by name, size and CRC. The bytes are all in that archive.
bool RewrittenFromItsArchive(const TStagedEntry &e, const struct stat &st)
{
    if (e.LinkOf.isEmpty() || !e.ToolFiles || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || quint64(st.st_dev) != e.FolderDevice || ChangedNs(st) < e.Since
        || !IsRecordedFile(e.LinkOf, e.Device, e.Inode, e.Born))
        return false;
    struct stat fst {};
    if (::stat(FolderOf(FileNameBytes(e.Path)).constData(), &fst) != 0 || !SameIdentity(fst, e.FolderDevice, e.FolderInode))
        return false;
    const ArchiveListing rewritten = ListOf(e.Path), from = ListOf(e.LinkOf);
    if (!rewritten.ok || !from.ok || rewritten.encryptedHeaders || rewritten.multiVolume)
        return false;
    for (const ArchiveMember &m : rewritten.members) {
        if (m.isFolder && m.size == 0)
            continue;
        bool held = false;
        for (const ArchiveMember &f : from.members)
            held = held
                   || (f.name == m.name && f.size == m.size && m.hasCrc && f.hasCrc && f.crc == m.crc && !f.isFolder
                       && !f.isLink && !m.isLink);
        if (!held)
            return false;
    }
    return true;
}

// A name reserved for a writer that makes the file itself (7-Zip creating a new archive): the
// program never made a file there, and the record has no identity for one until the writer is
// done. A run killed while the writer was at work leaves the writer's file under that name. It
// goes on the evidence the writer's derived temporary files go on (a regular file made after the
// record, by this user, in the very folder recorded), and, where the file system keeps birth
// times, only when born after the record: a user's older file moved onto the name stays.
bool MadeUnderItsReservedName(const TStagedEntry &e, const struct stat &st)
{
    if (e.Device != 0 || !e.ToolFiles || !e.LinkOf.isEmpty() || !e.PutBack.isEmpty() || !S_ISREG(st.st_mode)
        || st.st_uid != ::geteuid() || quint64(st.st_dev) != e.FolderDevice || ChangedNs(st) < e.Since)
        return false;
    const QByteArray path = FileNameBytes(e.Path);
    struct stat fst {};
    if (::stat(FolderOf(path).constData(), &fst) != 0 || !SameIdentity(fst, e.FolderDevice, e.FolderInode))
        return false;
    struct statx stx {};
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &stx) != 0
        || stx.stx_ino != quint64(st.st_ino))
        return false;
    return !(stx.stx_mask & STATX_BTIME) || qint64(stx.stx_btime.tv_sec) * 1000000000 + stx.stx_btime.tv_nsec >= e.Since;
}

} // namespace

// The one place that removes the program's own staged leftovers. Each goes only when:
// - the record names it, under a name of the form the program stages under, and the file there is, by device, inode and birth time, the one recorded (a second
//   name of an archive goes only while that archive still is the recorded file: the bytes keep
//   their other name);
// - or a tool wrote it from a recorded staged file: named after it (plus ".XXXXXX" or ".tmp"), in
//   the very folder recorded (device and inode), owned by this user, and made after the record;
// - or a tool rewrote a recorded second name of an archive, and every member of what it wrote is
//   still in that archive;
// - or a tool made the file under a name reserved for it, on the evidence of its derived files
//   (birth time included where kept).
// A user's file that a removal had set aside (renamed, not yet unlinked) is never removed here:
// it goes back under its own name, in the same folder, when it is the file recorded and that
// name is free, and otherwise stays where it is.
std::vector<TStagedLeftover> RemoveStagedLeftovers()
{
    ProgramFolder(); // the record lives there
    std::vector<TStagedLeftover> out;
    const std::vector<TStagedEntry> entries = StagedLeftOverEntries();
    std::vector<QString> settled;
    QHash<QByteArray, QList<QByteArray>> listings; // folder -> its names, read once
    for (const TStagedEntry &e : entries) {
        const QByteArray path = FileNameBytes(e.Path);
        if (!e.PutBack.isEmpty()) {
            if (std::optional<TStagedLeftover> done = PutBack(e))
                out.push_back(*done);
            settled.push_back(e.Path);
            continue;
        }
        bool settle = true;
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0) {
            TStagedLeftover done{e.Path};
            if (!IsStagedLeftoverName(e.Path.mid(e.Path.lastIndexOf(QLatin1Char('/')) + 1))) {
                done.Why = GetLangText(txNotAStagedName);
            } else if (!IsRecordedFile(e.Path, e.Device, e.Inode, e.Born) && !RewrittenFromItsArchive(e, st)
                       && !MadeUnderItsReservedName(e, st)) {
                done.Why = GetLangText(txNotTheStagedFile);
            } else if (!e.LinkOf.isEmpty() && !IsRecordedFile(e.LinkOf, e.Device, e.Inode, e.Born)) {
                done.Why = GetLangText(txOnlyNameLeftOf).arg(e.LinkOf);
            } else if (::unlink(path.constData()) == 0) {
                done.Removed = true;
            } else {
                done.Why = ErrnoText(errno);
                settle = false; // tried again next time
            }
            out.push_back(done);
        }
        if (e.ToolFiles) {
            const QByteArray folder = FolderOf(path);
            const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
            struct stat fst {};
            if (::stat(folder.constData(), &fst) == 0 && SameIdentity(fst, e.FolderDevice, e.FolderInode)) {
                if (!listings.contains(folder)) {
                    QList<QByteArray> names;
                    if (DIR *dir = ::opendir(folder.constData())) {
                        while (dirent *d = ::readdir(dir))
                            names.append(QByteArray(d->d_name));
                        ::closedir(dir);
                    }
                    listings.insert(folder, names);
                }
                for (const QByteArray &found : listings.value(folder)) {
                    if (!found.startsWith(name) || !IsToolEnding(found.mid(name.size())))
                        continue;
                    const QByteArray derived = folder + '/' + found;
                    struct stat dst {};
                    if (::lstat(derived.constData(), &dst) != 0 || !S_ISREG(dst.st_mode)
                        || quint64(dst.st_dev) != e.FolderDevice || dst.st_uid != ::geteuid() || ChangedNs(dst) < e.Since)
                        continue;
                    TStagedLeftover done{FileNameFromBytes(derived)};
                    if (::unlink(derived.constData()) == 0) {
                        done.Removed = true;
                    } else {
                        done.Why = ErrnoText(errno);
                        settle = false;
                    }
                    out.push_back(done);
                }
            }
        }
        if (settle)
            settled.push_back(e.Path);
    }
    SettleStagedEntries(settled);
    return out;
}
