#include "platform/archive/StagingRecord.h"

#include "platform/AtomicFile.h"
#include "platform/FileNames.h"

#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

std::mutex recordMutex;
QString recordFile;
std::vector<TStagedEntry> liveEntries; // this process's staged files that still exist

// The start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat): with the
// pid it tells a running process from a later one that got the same number. -1 when none runs.
qint64 StartTimeOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // A killed process its parent has not collected yet (Z) or one on its way out (X) does no
    // more work: its staged files are leftovers like those of any dead run.
    if (!fields.isEmpty() && (fields[0] == "Z" || fields[0] == "X" || fields[0] == "x"))
        return -1;
    // After the name come field 3 (state) onwards: field 22 is the 20th of these.
    return fields.size() > 19 ? fields[19].toLongLong() : -1;
}

qint64 OwnPid()
{
    static const qint64 pid = qint64(::getpid());
    return pid;
}

qint64 OwnStarted()
{
    static const qint64 started = StartTimeOf(OwnPid());
    return started;
}

// The clock the kernel stamps files with: a file made after this reading never carries an
// earlier change time (the precise clock can run a tick ahead of those stamps).
qint64 NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool IsOwn(const TStagedEntry &e)
{
    return e.Pid == OwnPid() && e.PidStarted == OwnStarted();
}

QByteArray Field(const QString &path)
{
    return FileNameBytes(path).toBase64();
}

QString PathOf(const QByteArray &field)
{
    return FileNameFromBytes(QByteArray::fromBase64(field));
}

// Device, inode and birth time of a file (by path, links not followed; or by descriptor).
bool IdentityOf(int fd, const char *path, quint64 &device, quint64 &inode, qint64 &born, bool *regular = nullptr)
{
    struct statx stx {};
    if (::statx(fd, path, path[0] ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_BTIME, &stx) != 0)
        return false;
    device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    inode = stx.stx_ino;
    born = (stx.stx_mask & STATX_BTIME) ? qint64(stx.stx_btime.tv_sec) * 1000000000 + stx.stx_btime.tv_nsec : 0;
    if (regular)
        *regular = S_ISREG(stx.stx_mode);
    return true;
}

QByteArray Line(const TStagedEntry &e)
{
    return Field(e.Path) + '\t' + QByteArray::number(e.FolderDevice) + '\t' + QByteArray::number(e.FolderInode) + '\t'
           + QByteArray::number(e.Device) + '\t' + QByteArray::number(e.Inode) + '\t' + QByteArray::number(e.Since)
           + '\t' + QByteArray::number(e.Pid) + '\t' + QByteArray::number(e.PidStarted) + '\t' + Field(e.LinkOf)
           + '\t' + (e.ToolFiles ? "1" : "0") + '\t' + QByteArray::number(e.Born) + '\n';
}

std::vector<TStagedEntry> ReadRecord(const QString &file)
{
    std::vector<TStagedEntry> out;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : in.readAll().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() != 11)
            continue; // an empty line, or one cut short
        TStagedEntry e;
        e.Path = PathOf(f[0]);
        e.FolderDevice = f[1].toULongLong();
        e.FolderInode = f[2].toULongLong();
        e.Device = f[3].toULongLong();
        e.Inode = f[4].toULongLong();
        e.Since = f[5].toLongLong();
        e.Pid = f[6].toLongLong();
        e.PidStarted = f[7].toLongLong();
        e.LinkOf = PathOf(f[8]);
        e.ToolFiles = f[9] == "1";
        e.Born = f[10].toLongLong();
        if (e.Path.startsWith(QLatin1Char('/')))
            out.push_back(e);
    }
    return out;
}

// Rewrites the record: the entries of other processes as they stand (less those settled), then
// this process's live ones. The lock file keeps two processes from writing over each other's
// entries (the lock is taken on the program folder itself). Called without recordMutex (file and
// entries are given). A record with nothing in it goes.
bool WriteRecordFile(const QString &file, const std::vector<TStagedEntry> &own, const QSet<QString> &settled)
{
    if (file.isEmpty())
        return true;
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    const int lock = ::open(FileNameBytes(slash > 0 ? file.left(slash) : QStringLiteral("/")).constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    QByteArray text, old;
    {
        QFile in(file);
        if (in.open(QIODevice::ReadOnly))
            old = in.readAll();
    }
    for (const TStagedEntry &e : ReadRecord(file))
        if (!IsOwn(e) && !settled.contains(e.Path))
            text += Line(e);
    for (const TStagedEntry &e : own)
        text += Line(e);
    bool ok = true;
    if (text.isEmpty() && !old.isEmpty()) {
        ok = ::unlink(FileNameBytes(file).constData()) == 0 || errno == ENOENT;
    } else if (text != old) {
        errno = 0;
        ok = ReplaceFileContents(file, text);
        if (!ok && errno == 0)
            errno = EIO;
    }
    const int err = errno;
    if (lock >= 0)
        ::close(lock); // lets go of the lock
    errno = err;
    return ok;
}

// Threads that change the record at the same time share one write: each change is numbered, and
// a write covers every change made before it began.
std::condition_variable recordWritten;
quint64 changesMade = 0;    // numbers the changes to liveEntries
quint64 changesWritten = 0; // every change up to this one is in the file
quint64 changesFailed = 0;  // the last write that failed covered the changes up to this one
int failedErrno = 0;
bool writing = false;

// Makes the changes up to `change` durable; false (errno) when the write that covered it failed.
bool WriteChanges(std::unique_lock<std::mutex> &lock, quint64 change, const QSet<QString> &settled = {})
{
    while (changesWritten < change || !settled.isEmpty()) {
        if (changesFailed >= change && changesWritten < change && settled.isEmpty()) {
            errno = failedErrno;
            return false;
        }
        if (writing) {
            recordWritten.wait(lock);
            continue;
        }
        writing = true;
        const quint64 upTo = changesMade;
        const QString file = recordFile;
        const std::vector<TStagedEntry> own = liveEntries;
        lock.unlock();
        const bool ok = WriteRecordFile(file, own, settled);
        const int err = errno;
        lock.lock();
        writing = false;
        if (ok) {
            changesWritten = std::max(changesWritten, upTo);
        } else {
            changesFailed = std::max(changesFailed, upTo);
            failedErrno = err;
        }
        recordWritten.notify_all();
        if (!settled.isEmpty()) // one write, whatever came of it
            return ok;
        if (!ok && upTo >= change) {
            errno = err;
            return false;
        }
    }
    return true;
}

bool AddEntry(const TStagedEntry &e)
{
    std::unique_lock<std::mutex> lock(recordMutex);
    liveEntries.push_back(e);
    if (recordFile.isEmpty() || WriteChanges(lock, ++changesMade))
        return true;
    const int err = errno;
    for (auto it = liveEntries.begin(); it != liveEntries.end(); ++it) {
        if (it->Path == e.Path) {
            liveEntries.erase(it);
            break;
        }
    }
    errno = err;
    return false;
}

void DropLive(const QString &path)
{
    std::lock_guard<std::mutex> guard(recordMutex);
    for (auto it = liveEntries.begin(); it != liveEntries.end(); ++it) {
        if (it->Path == path) {
            liveEntries.erase(it);
            return;
        }
    }
}

QByteArray RandomPart()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray out(6, Qt::Uninitialized);
    for (char &c : out)
        c = letters[QRandomGenerator::global()->bounded(62)];
    return out;
}

// A new entry for a name in stem's folder, not yet written.
bool NewEntry(const QByteArray &name, bool toolFiles, TStagedEntry &e)
{
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? name.left(slash) : slash == 0 ? QByteArray("/") : QByteArray(".");
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0)
        return false;
    e = TStagedEntry();
    e.Path = FileNameFromBytes(name);
    e.FolderDevice = quint64(st.st_dev);
    e.FolderInode = quint64(st.st_ino);
    e.Since = NowNs();
    e.Pid = OwnPid();
    e.PidStarted = OwnStarted();
    e.ToolFiles = toolFiles;
    return true;
}

bool FreeName(const QByteArray &name)
{
    struct stat st {};
    return ::lstat(name.constData(), &st) != 0 && errno == ENOENT;
}

} // namespace

void SetStagingRecordFile(const QString &path)
{
    std::lock_guard<std::mutex> guard(recordMutex);
    recordFile = path;
}

QString StagingRecordFile()
{
    std::lock_guard<std::mutex> guard(recordMutex);
    return recordFile;
}

int CreateStagedFile(const QByteArray &stem, const QByteArray &suffix, mode_t mode, bool toolFiles, QByteArray &path)
{
    const qsizetype slash = stem.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? stem.left(slash) : slash == 0 ? QByteArray("/") : QByteArray(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = stem + RandomPart() + suffix;
        if (!FreeName(name))
            continue;
        TStagedEntry e;
        if (!NewEntry(name, toolFiles, e))
            return -1;
        // Made without a name first where the file system allows it: its identity is in the
        // record before the name shows in the user's folder.
        int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) {
            IdentityOf(fd, "", e.Device, e.Inode, e.Born);
            if (!AddEntry(e)) {
                const int err = errno;
                ::close(fd);
                errno = err;
                return -1;
            }
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
                path = name;
                return fd;
            }
            const int err = errno;
            ::close(fd);
            DropLive(e.Path);
            if (err == EEXIST)
                continue;
            // No way to name it (no /proc): made by name below.
        }
        e.Device = e.Inode = 0;
        e.Born = 0;
        if (!AddEntry(e))
            return -1;
        fd = ::open(name.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
        if (fd < 0) {
            const int err = errno;
            DropLive(e.Path);
            if (err == EEXIST)
                continue;
            errno = err;
            return -1;
        }
        path = name;
        NoteStagedFile(name);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

bool ReserveStagedName(const QByteArray &stem, const QByteArray &suffix, bool toolFiles, QByteArray &path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = stem + RandomPart() + suffix;
        if (!FreeName(name))
            continue;
        TStagedEntry e;
        if (!NewEntry(name, toolFiles, e) || !AddEntry(e))
            return false;
        path = name;
        return true;
    }
    errno = EEXIST;
    return false;
}

bool LinkStagedName(const QByteArray &stem, const QByteArray &suffix, const QByteArray &linkOf, bool toolFiles,
                    QByteArray &path)
{
    quint64 device = 0, inode = 0;
    qint64 born = 0;
    if (!IdentityOf(AT_FDCWD, linkOf.constData(), device, inode, born))
        return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = stem + RandomPart() + suffix;
        if (!FreeName(name))
            continue;
        TStagedEntry e;
        if (!NewEntry(name, toolFiles, e))
            return false;
        e.Device = device;
        e.Inode = inode;
        e.Born = born;
        e.LinkOf = FileNameFromBytes(linkOf);
        if (!AddEntry(e))
            return false;
        if (::link(linkOf.constData(), name.constData()) == 0) {
            path = name;
            return true;
        }
        const int err = errno;
        DropLive(e.Path);
        if (err != EEXIST) {
            errno = err;
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

bool NoteStagedFile(const QByteArray &path)
{
    quint64 device = 0, inode = 0;
    qint64 born = 0;
    if (!IdentityOf(AT_FDCWD, path.constData(), device, inode, born))
        return false;
    const QString name = FileNameFromBytes(path);
    std::unique_lock<std::mutex> lock(recordMutex);
    for (TStagedEntry &e : liveEntries) {
        if (e.Path != name)
            continue;
        if (e.Device == device && e.Inode == inode && e.Born == born)
            return true;
        e.Device = device;
        e.Inode = inode;
        e.Born = born;
        e.LinkOf.clear(); // a file of its own now
        return recordFile.isEmpty() || WriteChanges(lock, ++changesMade);
    }
    return false;
}

void ForgetStagedFile(const QByteArray &path)
{
    DropLive(FileNameFromBytes(path));
}

bool IsRecordedFile(const QString &path, quint64 device, quint64 inode, qint64 born)
{
    quint64 d = 0, i = 0;
    qint64 b = 0;
    bool regular = false;
    return device != 0 && IdentityOf(AT_FDCWD, FileNameBytes(path).constData(), d, i, b, &regular) && regular
           && d == device && i == inode && (born == 0 || b == born);
}

std::vector<TStagedEntry> StagedLeftOverEntries()
{
    std::lock_guard<std::mutex> guard(recordMutex);
    std::vector<TStagedEntry> out;
    if (recordFile.isEmpty())
        return out;
    for (const TStagedEntry &e : ReadRecord(recordFile)) {
        if (IsOwn(e)) {
            bool live = false;
            for (const TStagedEntry &mine : liveEntries)
                live = live || mine.Path == e.Path;
            if (live)
                continue;
        } else if (e.PidStarted >= 0 && StartTimeOf(e.Pid) == e.PidStarted) {
            continue; // another instance of the program, still at work
        }
        out.push_back(e);
    }
    return out;
}

void SettleStagedEntries(const std::vector<QString> &paths)
{
    QSet<QString> settled;
    for (const QString &p : paths)
        settled.insert(p);
    std::unique_lock<std::mutex> lock(recordMutex);
    if (settled.isEmpty() || recordFile.isEmpty())
        return;
    WriteChanges(lock, changesMade, settled);
}
