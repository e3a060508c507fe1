#include "platform/archive/StagingRecord.h"

#include "platform/AtomicFile.h"
#include "platform/FileNames.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

// The record is a log: each change is one line appended under the lock ("+" an entry, "=" the
// identity a staged file has now, "-" an entry done with), so that making a staged file costs one
// small write instead of a rewrite of the whole record. Every line starts on a line of its own:
// one cut short by a crash is passed over without taking the next with it. The log is written
// anew with just its standing entries once it grows large, and at the start of a run.
constexpr qint64 CompactAbove = 256 * 1024;

QByteArray Fields(const TStagedEntry &e)
{
    return Field(e.Path) + '\t' + QByteArray::number(e.FolderDevice) + '\t' + QByteArray::number(e.FolderInode) + '\t'
           + QByteArray::number(e.Device) + '\t' + QByteArray::number(e.Inode) + '\t' + QByteArray::number(e.Since)
           + '\t' + QByteArray::number(e.Pid) + '\t' + QByteArray::number(e.PidStarted) + '\t' + Field(e.LinkOf)
           + '\t' + (e.ToolFiles ? "1" : "0") + '\t' + QByteArray::number(e.Born) + '\t' + Field(e.PutBack);
}

QByteArray KeyFields(const QString &path, qint64 pid, qint64 started)
{
    return Field(path) + '\t' + QByteArray::number(pid) + '\t' + QByteArray::number(started);
}

QByteArray AddLine(const TStagedEntry &e)
{
    return "\n+\t" + Fields(e) + '\n';
}

QByteArray NoteLine(const TStagedEntry &e)
{
    return "\n=\t" + KeyFields(e.Path, e.Pid, e.PidStarted) + '\t' + QByteArray::number(e.Device) + '\t'
           + QByteArray::number(e.Inode) + '\t' + QByteArray::number(e.Born) + '\n';
}

QByteArray DropLine(const TStagedEntry &e)
{
    return "\n-\t" + KeyFields(e.Path, e.Pid, e.PidStarted) + '\n';
}

// The fields of an entry from f[at] on: eleven, or twelve with the name a file goes back to.
bool ParseEntry(const QList<QByteArray> &f, qsizetype at, TStagedEntry &e)
{
    if (f.size() - at != 11 && f.size() - at != 12)
        return false;
    e.Path = PathOf(f[at]);
    e.FolderDevice = f[at + 1].toULongLong();
    e.FolderInode = f[at + 2].toULongLong();
    e.Device = f[at + 3].toULongLong();
    e.Inode = f[at + 4].toULongLong();
    e.Since = f[at + 5].toLongLong();
    e.Pid = f[at + 6].toLongLong();
    e.PidStarted = f[at + 7].toLongLong();
    e.LinkOf = PathOf(f[at + 8]);
    e.ToolFiles = f[at + 9] == "1";
    e.Born = f[at + 10].toLongLong();
    if (f.size() - at == 12)
        e.PutBack = PathOf(f[at + 11]);
    return e.Path.startsWith(QLatin1Char('/'));
}

// The entries the log stands for, in the order they were made.
std::vector<TStagedEntry> Replay(const QByteArray &text)
{
    std::vector<TStagedEntry> entries;
    QHash<QByteArray, size_t> at; // key fields -> index in entries
    std::vector<bool> gone;
    QList<QByteArray> lines = text.split('\n');
    // Every line is written with its end: a last one without it was cut short (a record truncated
    // by hand), and its last field may read as a shorter name than the one written.
    if (!text.endsWith('\n'))
        lines.removeLast();
    for (const QByteArray &line : std::as_const(lines)) {
        const QList<QByteArray> f = line.split('\t');
        TStagedEntry e;
        if (f.size() == 11 || (f.size() == 13 && f[0] == "+")) {
            // Lines of eleven fields alone are entries written before the record became a log.
            if (!ParseEntry(f, f.size() == 11 ? 0 : 1, e))
                continue;
            const QByteArray key = KeyFields(e.Path, e.Pid, e.PidStarted);
            const auto it = at.constFind(key);
            if (it != at.constEnd() && !gone[*it]) {
                entries[*it] = e;
            } else {
                at.insert(key, entries.size());
                entries.push_back(e);
                gone.push_back(false);
            }
        } else if ((f.size() == 7 && f[0] == "=") || (f.size() == 4 && f[0] == "-")) {
            const auto it = at.constFind(f[1] + '\t' + f[2] + '\t' + f[3]);
            if (it == at.constEnd() || gone[*it])
                continue;
            if (f[0] == "-") {
                gone[*it] = true;
                continue;
            }
            TStagedEntry &found = entries[*it];
            found.Device = f[4].toULongLong();
            found.Inode = f[5].toULongLong();
            found.Born = f[6].toLongLong();
            found.LinkOf.clear(); // a file of its own now
        }
    }
    std::vector<TStagedEntry> out;
    for (size_t i = 0; i < entries.size(); ++i)
        if (!gone[i])
            out.push_back(entries[i]);
    return out;
}

QByteArray ReadAll(const QString &file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Holds the lock every process of the program takes to change the record: the lock is on the
// program folder itself, so that the record can be replaced while it is held.
class RecordLock
{
public:
    explicit RecordLock(const QString &file)
    {
        const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
        fd_ = ::open(FileNameBytes(slash > 0 ? file.left(slash) : QStringLiteral("/")).constData(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~RecordLock()
    {
        if (fd_ >= 0) {
            const int err = errno;
            ::close(fd_); // lets go of the lock
            errno = err;
        }
    }
    RecordLock(const RecordLock &) = delete;
    RecordLock &operator=(const RecordLock &) = delete;

private:
    int fd_ = -1;
};

// Writes the record anew with its standing entries, less those settled (done with by a run that
// cleared leftovers); this process's live entries always stay. A record with nothing left goes.
// Called with the lock held.
bool CompactRecord(const QString &file, const QSet<QString> &settled, const std::vector<TStagedEntry> &live)
{
    const QByteArray old = ReadAll(file);
    QByteArray text;
    for (const TStagedEntry &e : Replay(old)) {
        bool keep = !settled.contains(e.Path);
        for (size_t i = 0; !keep && IsOwn(e) && i < live.size(); ++i)
            keep = live[i].Path == e.Path;
        if (keep)
            text += AddLine(e);
    }
    if (text.isEmpty())
        return old.isEmpty() || ::unlink(FileNameBytes(file).constData()) == 0 || errno == ENOENT;
    if (text == old)
        return true;
    errno = 0;
    const bool ok = ReplaceFileContents(file, text);
    if (!ok && errno == 0)
        errno = EIO;
    return ok;
}

// Appends one change to the record; false (errno) when it is not wholly there.
bool AppendToRecord(const QString &file, const QByteArray &line, const std::vector<TStagedEntry> &live)
{
    if (file.isEmpty())
        return true;
    RecordLock lock(file);
    const int fd = ::open(FileNameBytes(file).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            ::close(fd);
            errno = err;
            return false;
        }
        done += n;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    if (size > CompactAbove)
        CompactRecord(file, {}, live); // the change is in already; a failure here leaves the log long
    return true;
}

bool AddEntry(const TStagedEntry &e)
{
    std::lock_guard<std::mutex> guard(recordMutex);
    liveEntries.push_back(e);
    if (AppendToRecord(recordFile, AddLine(e), liveEntries))
        return true;
    const int err = errno;
    liveEntries.pop_back();
    errno = err;
    return false;
}

void DropLive(const QString &path)
{
    std::lock_guard<std::mutex> guard(recordMutex);
    for (auto it = liveEntries.begin(); it != liveEntries.end(); ++it) {
        if (it->Path == path) {
            const QByteArray line = DropLine(*it);
            liveEntries.erase(it);
            // Not written, the entry only waits for the next run: its file is gone or in place.
            AppendToRecord(recordFile, line, liveEntries);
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

namespace {

// Gives the existing file at `of` a new name (stem + 6 random letters or digits + suffix), recorded
// with the file's identity before the name exists: a second name (a hard link), or, moving it,
// a name it is set aside under, from which it goes back to `of`.
bool NameExistingFile(const QByteArray &of, const QByteArray &stem, const QByteArray &suffix, bool toolFiles, bool move,
                      QByteArray &path)
{
    quint64 device = 0, inode = 0;
    qint64 born = 0;
    if (!IdentityOf(AT_FDCWD, of.constData(), device, inode, born))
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
        (move ? e.PutBack : e.LinkOf) = FileNameFromBytes(of);
        if (!AddEntry(e))
            return false;
        int made = move ? ::renameat2(AT_FDCWD, of.constData(), AT_FDCWD, name.constData(), RENAME_NOREPLACE)
                        : ::link(of.constData(), name.constData());
        if (made != 0 && move && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
            // No such rename on this file system (exfat-fuse): the fresh random name, looked at
            // right before, is taken with a plain rename.
            struct stat st {};
            if (::lstat(name.constData(), &st) == 0)
                errno = EEXIST;
            else
                made = ::rename(of.constData(), name.constData());
        }
        if (made == 0) {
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

} // namespace

bool LinkStagedName(const QByteArray &stem, const QByteArray &suffix, const QByteArray &linkOf, bool toolFiles,
                    QByteArray &path)
{
    return NameExistingFile(linkOf, stem, suffix, toolFiles, false, path);
}

bool SetAsideRecorded(const QByteArray &path, const QByteArray &stem, QByteArray &aside)
{
    return NameExistingFile(path, stem, QByteArray(), false, true, aside);
}

bool NoteStagedFile(const QByteArray &path)
{
    quint64 device = 0, inode = 0;
    qint64 born = 0;
    if (!IdentityOf(AT_FDCWD, path.constData(), device, inode, born))
        return false;
    const QString name = FileNameFromBytes(path);
    std::lock_guard<std::mutex> guard(recordMutex);
    for (TStagedEntry &e : liveEntries) {
        if (e.Path != name)
            continue;
        if (e.Device == device && e.Inode == inode && e.Born == born)
            return true;
        e.Device = device;
        e.Inode = inode;
        e.Born = born;
        e.LinkOf.clear(); // a file of its own now
        return AppendToRecord(recordFile, NoteLine(e), liveEntries);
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
    for (const TStagedEntry &e : Replay(ReadAll(recordFile))) {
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
    std::lock_guard<std::mutex> guard(recordMutex);
    if (recordFile.isEmpty())
        return;
    RecordLock lock(recordFile);
    CompactRecord(recordFile, settled, liveEntries);
}
