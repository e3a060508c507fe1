#include "scanner/HandOverJournal.h"

#include "app/LangTexts.h"
#include "app/WorkFolders.h"
#include "platform/AtomicFile.h"
#include "platform/FileMoves.h"
#include "platform/FileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Paths are kept as their bytes (base64), so that any file name comes back exactly.
QByteArray PathField(const QString &path)
{
    return FileNameBytes(path).toBase64();
}

QString PathOf(const QByteArray &field)
{
    return FileNameFromBytes(QByteArray::fromBase64(field));
}

bool StatOf(const QString &path, struct stat &st)
{
    return ::stat(FileNameBytes(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// An absolute path with nothing to resolve: no ".", "..", empty part or trailing "/".
bool PlainAbsolute(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) && path.size() > 1 && QDir::cleanPath(path) == path
           && !path.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

// The same for a folder, which may end in "/".
bool PlainFolder(const QString &folder)
{
    return PlainAbsolute(folder.endsWith(QLatin1Char('/')) && folder.size() > 1 ? folder.chopped(1) : folder);
}

QString WithSlash(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    return clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
}

// The entries of one backup folder, read once however many notes name it: by identity, and by
// the names the backup folder gives a file ("name", "name(n).ext").
struct TBackupListing
{
    bool Exists = false;
    quint64 Device = 0;
    QHash<QPair<quint64, quint64>, QString> ByIdentity;
    QHash<QString, QStringList> ByName; // the name a file had before the backup folder numbered it
};

TBackupListing ListBackupFolder(const QString &folder)
{
    TBackupListing out;
    struct stat fst;
    if (::stat(FileNameBytes(folder).constData(), &fst) != 0 || !S_ISDIR(fst.st_mode))
        return out;
    out.Exists = true;
    out.Device = quint64(fst.st_dev);
    DIR *dir = ::opendir(FileNameBytes(folder).constData());
    if (!dir)
        return out;
    while (dirent *d = ::readdir(dir)) {
        const QString name = FileNameFromBytes(d->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const QString path = folder + name;
        struct stat st;
        if (::lstat(FileNameBytes(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        out.ByIdentity.insert(qMakePair(quint64(st.st_dev), quint64(st.st_ino)), path);
        // "base(n).ext" is also "base.ext" numbered by the backup folder.
        QString plain = name;
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString base = dot > 0 ? name.left(dot) : name;
        if (base.endsWith(QLatin1Char(')'))) {
            const qsizetype open = base.lastIndexOf(QLatin1Char('('));
            bool number = false;
            if (open > 0)
                base.mid(open + 1, base.size() - open - 2).toInt(&number);
            if (number)
                plain = base.left(open) + (dot > 0 ? name.mid(dot) : QString());
        }
        out.ByName[plain].append(path);
        if (plain != name)
            out.ByName[name].append(path);
    }
    ::closedir(dir);
    return out;
}

} // namespace

QString THandOverJournal::DefaultPath()
{
    return QDir(ProgramFolder()).filePath(QStringLiteral("handover.lst"));
}

THandOverJournal::THandOverJournal(const QString &path) : path(path)
{
}

std::vector<THandOverJournal::TEntry> THandOverJournal::Read() const
{
    std::vector<TEntry> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() != 6 && f.size() != 7)
            continue; // an empty line, or one cut short
        TEntry e;
        e.Original = PathOf(f[0]);
        e.BackupFolder = PathOf(f[1]);
        e.Device = f[2].toULongLong();
        e.Inode = f[3].toULongLong();
        e.Size = f[4].toLongLong();
        e.Modified = f[5].toLongLong();
        if (f.size() > 6)
            e.FolderDevice = f[6].toULongLong();
        if (!e.Original.isEmpty())
            out.push_back(e);
    }
    return out;
}

bool THandOverJournal::Write(const std::vector<TEntry> &entries) const
{
    if (entries.empty())
        return !QFileInfo::exists(path) || QFile::remove(path);
    QByteArray text;
    for (const TEntry &e : entries)
        text += PathField(e.Original) + '\t' + PathField(e.BackupFolder) + '\t' + QByteArray::number(e.Device) + '\t'
                + QByteArray::number(e.Inode) + '\t' + QByteArray::number(e.Size) + '\t'
                + QByteArray::number(e.Modified) + '\t' + QByteArray::number(e.FolderDevice) + '\n';
    return ReplaceFileContents(path, text);
}

bool THandOverJournal::Note(const QString &original, const QString &backupFolder)
{
    struct stat st, folder;
    if (!StatOf(original, st)
        || ::stat(FileNameBytes(QFileInfo(original).absolutePath()).constData(), &folder) != 0)
        return false;
    std::vector<TEntry> entries = Read();
    TEntry e;
    e.Original = original;
    e.BackupFolder = backupFolder;
    e.Device = quint64(st.st_dev);
    e.Inode = quint64(st.st_ino);
    e.Size = qint64(st.st_size);
    e.Modified = qint64(st.st_mtim.tv_sec);
    e.FolderDevice = quint64(folder.st_dev);
    entries.push_back(e);
    return Write(entries);
}

void THandOverJournal::Forget(const QString &original)
{
    std::vector<TEntry> entries = Read();
    std::vector<TEntry> kept;
    for (const TEntry &e : entries)
        if (e.Original != original)
            kept.push_back(e);
    if (kept.size() != entries.size())
        Write(kept);
}

std::vector<THandOverJournal::TFinished> THandOverJournal::FinishLeftOvers(const QStringList &backupFolders,
                                                                          const QStringList &roots)
{
    std::vector<TFinished> out;
    const std::vector<TEntry> entries = Read();
    if (entries.empty())
        return out;
    QStringList trustedBackups, trustedRoots;
    for (const QString &folder : backupFolders)
        if (!folder.isEmpty())
            trustedBackups << WithSlash(folder);
    for (const QString &root : roots)
        if (!root.isEmpty())
            trustedRoots << WithSlash(root);
    auto insideRoot = [&](const QString &file) {
        for (const QString &root : std::as_const(trustedRoots))
            if (file.startsWith(root))
                return true;
        return false;
    };

    std::vector<TEntry> kept;
    QHash<QString, TBackupListing> listings;
    for (const TEntry &e : entries) {
        TFinished done;
        done.Original = e.Original;
        auto keep = [&](const QString &why) {
            done.Kept = true;
            done.Error = why;
            kept.push_back(e);
            out.push_back(done);
        };
        // A note of folders of its own making (a ".." or a path to resolve) finishes nothing.
        if (!PlainAbsolute(e.Original) || !PlainFolder(e.BackupFolder)) {
            done.Error = GetLangText(txNoteNamesNoPlainPath);
            out.push_back(done);
            continue;
        }
        const QString backup = WithSlash(e.BackupFolder);
        // Another profile's hand-over: finished by a run over its own folders.
        if (!trustedBackups.contains(backup) || !insideRoot(e.Original)) {
            kept.push_back(e);
            continue;
        }
        // Its place is taken (it never moved, it went back, or its set was written there): the
        // copy in the backup folder, if any, stays there. A folder in its place is none of
        // those: the file waits for its name.
        struct stat place;
        const bool placeTaken = ::lstat(FileNameBytes(e.Original).constData(), &place) == 0;
        const bool folderInPlace = placeTaken && S_ISDIR(place.st_mode);
        if (placeTaken && !folderInPlace)
            continue;
        // The folder it goes back into must be the one it came from: there, inside the root, and
        // on its device. Nothing is made.
        const QString folder = QFileInfo(e.Original).absolutePath();
        struct stat fst;
        if (::stat(FileNameBytes(folder).constData(), &fst) != 0 || !S_ISDIR(fst.st_mode)) {
            keep(GetLangText(txFolderNotThere).arg(folder));
            continue;
        }
        if (e.FolderDevice != 0 && quint64(fst.st_dev) != e.FolderDevice) {
            keep(GetLangText(txFolderOnOtherDevice).arg(folder));
            continue;
        }
        const QString real = QFileInfo(folder).canonicalFilePath();
        if (real.isEmpty() || !insideRoot(WithSlash(real))) {
            keep(GetLangText(txFolderLeadsOutOfRoot).arg(folder));
            continue;
        }
        if (!listings.contains(backup))
            listings.insert(backup, ListBackupFolder(backup));
        const TBackupListing &listing = listings[backup];
        if (!listing.Exists) {
            keep(GetLangText(txBackupFolderNotThere).arg(backup));
            continue;
        }
        // The same file by identity, or, moved across file systems, a copy with its name, size
        // and date.
        done.Moved = listing.ByIdentity.value(qMakePair(e.Device, e.Inode));
        if (done.Moved.isEmpty() && listing.Device != e.Device) {
            for (const QString &candidate : listing.ByName.value(QFileInfo(e.Original).fileName())) {
                struct stat st;
                if (StatOf(candidate, st) && qint64(st.st_size) == e.Size && qint64(st.st_mtim.tv_sec) == e.Modified
                    && quint64(st.st_dev) != e.Device) {
                    done.Moved = candidate;
                    break;
                }
            }
        }
        if (done.Moved.isEmpty())
            continue; // not in the backup folder: nothing of it is there to put back
        if (folderInPlace) {
            keep(QStringLiteral("a folder took its name"));
            continue;
        }
        done.PutBack = MoveFileNoReplace(done.Moved, e.Original, &done.Error);
        if (!done.PutBack) {
            keep(done.Error);
            continue;
        }
        out.push_back(done);
    }
    if (kept.size() != entries.size())
        Write(kept);
    return out;
}
