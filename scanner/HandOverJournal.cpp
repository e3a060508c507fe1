#include "scanner/HandOverJournal.h"

#include "app/WorkFolders.h"
#include "platform/AtomicFile.h"
#include "platform/FileMoves.h"
#include "platform/FileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
        if (f.size() != 6)
            continue; // an empty line, or one cut short
        TEntry e;
        e.Original = PathOf(f[0]);
        e.BackupFolder = PathOf(f[1]);
        e.Device = f[2].toULongLong();
        e.Inode = f[3].toULongLong();
        e.Size = f[4].toLongLong();
        e.Modified = f[5].toLongLong();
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
                + QByteArray::number(e.Modified) + '\n';
    return ReplaceFileContents(path, text);
}

bool THandOverJournal::Note(const QString &original, const QString &backupFolder)
{
    struct stat st;
    if (!StatOf(original, st))
        return false;
    std::vector<TEntry> entries = Read();
    TEntry e;
    e.Original = original;
    e.BackupFolder = backupFolder;
    e.Device = quint64(st.st_dev);
    e.Inode = quint64(st.st_ino);
    e.Size = qint64(st.st_size);
    e.Modified = qint64(st.st_mtim.tv_sec);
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

// The moved file among the names the backup folder gives it (the name, else "name(n).ext"): the
// same file by identity, or, moved across file systems, a copy with its size and date.
QString THandOverJournal::FindMoved(const TEntry &entry) const
{
    const QString name = QFileInfo(entry.Original).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const QString folder = QDir::cleanPath(entry.BackupFolder) + QLatin1Char('/');
    QStringList candidates;
    if (DIR *dir = ::opendir(FileNameBytes(folder).constData())) {
        while (dirent *d = ::readdir(dir)) {
            const QString found = FileNameFromBytes(d->d_name);
            if (found == name
                || (found.startsWith(base + QLatin1Char('(')) && found.endsWith(QLatin1Char(')') + extension)))
                candidates.append(folder + found);
        }
        ::closedir(dir);
    }
    QString copy;
    for (const QString &candidate : std::as_const(candidates)) {
        struct stat st;
        if (!StatOf(candidate, st))
            continue;
        if (quint64(st.st_dev) == entry.Device && quint64(st.st_ino) == entry.Inode)
            return candidate;
        if (copy.isEmpty() && qint64(st.st_size) == entry.Size && qint64(st.st_mtim.tv_sec) == entry.Modified
            && quint64(st.st_dev) != entry.Device)
            copy = candidate;
    }
    return copy;
}

std::vector<THandOverJournal::TFinished> THandOverJournal::FinishLeftOvers()
{
    std::vector<TFinished> out;
    const std::vector<TEntry> entries = Read();
    if (entries.empty())
        return out;
    for (const TEntry &e : entries) {
        // Its place is taken (it never moved, it went back, or its set was written there): the
        // copy in the backup folder, if any, stays there.
        if (PathTaken(e.Original))
            continue;
        TFinished done;
        done.Original = e.Original;
        done.Moved = FindMoved(e);
        if (done.Moved.isEmpty())
            continue;
        MakeFolderPath(QFileInfo(e.Original).absolutePath());
        done.PutBack = MoveFileNoReplace(done.Moved, e.Original, &done.Error);
        out.push_back(done);
    }
    Write({});
    return out;
}
