#include "platform/archive/StagedArchive.h"
#include "platform/FileNames.h"

#include "platform/AtomicFile.h"
#include "platform/archive/StagingRecord.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <zlib.h>

std::function<void(const QString &target)> StagedArchive::BeforeCommitHook;
std::function<void(const QString &target)> StagedArchive::BeforeSwapHook;
std::function<void(const QString &target)> StagedArchive::AfterPlaceHook;

namespace {

QMutex committedMutex;
QHash<QString, struct stat> committedStats; // absolute target -> its stat right after the commit

} // namespace

void RecordCommittedStat(const QString &target, const struct stat &st)
{
    QMutexLocker lock(&committedMutex);
    if (committedStats.size() > 4096)
        committedStats.clear(); // a forgotten one only costs a read of the archive's bytes later
    committedStats.insert(QFileInfo(target).absoluteFilePath(), st);
}

bool CommittedStatOf(const QString &target, struct stat &st)
{
    QMutexLocker lock(&committedMutex);
    const auto found = committedStats.constFind(QFileInfo(target).absoluteFilePath());
    if (found == committedStats.constEnd())
        return false;
    st = *found;
    return true;
}

namespace {

QString ErrnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

qint64 Ns(const struct timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Why the file at target (st, when it exists) is not the one the guard says was read, or "".
// withChange: the change time counts too (a rename of our own moves it, nothing else of ours does).
QString GuardMismatch(const QString &target, bool exists, const struct stat &st, const ArchiveReplaceGuard &guard,
                      bool withChange)
{
    if (!guard.Known)
        return exists ? QStringLiteral("%1 appeared while it was being written; it is kept").arg(target) : QString();
    if (!exists || !S_ISREG(st.st_mode))
        return QStringLiteral("%1 is gone since it was read").arg(target);
    if (quint64(st.st_dev) != guard.Device || quint64(st.st_ino) != guard.Inode)
        return QStringLiteral("another file has taken the name %1 since it was read; it is kept").arg(target);
    if (qint64(st.st_size) != guard.Size || Ns(st.st_mtim) != guard.ModifiedNs
        || (withChange && Ns(st.st_ctim) != guard.ChangedNs))
        return QStringLiteral("%1 was changed by another program since it was read; it is kept as it is now").arg(target);
    return QString();
}

bool CopyInto(int from, int to)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(to, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                if (w == 0)
                    errno = ENOSPC;
                return false;
            }
            done += w;
        }
    }
}

// The whole of from into to: in the kernel where it can, else through a buffer.
bool CopyWhole(int from, int to)
{
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
        if (n == 0)
            return true;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)
            return CopyInto(from, to); // both descriptors are still at the same point
        return false;
    }
}

// Whether the file system holding fd keeps no change time of its own (FAT, exFAT, and what
// runs through FUSE, exfat-fuse among them): there the change time follows the modification
// time, so a rewrite in place with its date put back leaves every part of the stamp as it was.
bool ChangeTimeUnkept(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return true;
    constexpr unsigned long kMsdos = 0x4d44, kExfat = 0x2011BAB0, kFuse = 0x65735546;
    const unsigned long type = static_cast<unsigned long>(fs.f_type);
    return type == kMsdos || type == kExfat || type == kFuse;
}

// The CRC-32 of the whole file behind fd, read from its start; false when it cannot be read.
bool CrcOfDescriptor(int fd, quint32 &crc)
{
    uLong sum = crc32(0, nullptr, 0);
    char buffer[1 << 16];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        sum = crc32(sum, reinterpret_cast<const Bytef *>(buffer), uInt(n));
        at += n;
    }
    crc = quint32(sum);
    return true;
}

bool CrcOfPath(const QByteArray &path, quint32 &crc)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool ok = CrcOfDescriptor(fd, crc);
    ::close(fd);
    return ok;
}

} // namespace

bool ChangeTimeUnkeptAt(const QString &path)
{
    int fd = ::open(FileNameBytes(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) // gone or not readable: its folder tells the file system
        fd = ::open(FileNameBytes(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0)
        return true;
    const bool unkept = ChangeTimeUnkept(fd);
    ::close(fd);
    return unkept;
}

bool CrcOfWholeFile(const QString &path, quint32 &crc)
{
    return CrcOfPath(FileNameBytes(path), crc);
}

bool SyncFile(const QString &path)
{
    const int fd = ::open(FileNameBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

void SyncFolderHolding(const QString &path)
{
    const int fd = ::open(FileNameBytes(QFileInfo(path).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool RenameNoReplace(const QString &from, const QString &to, int *err)
{
    const QByteArray a = FileNameBytes(from), b = FileNameBytes(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    int e = errno;
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
        // File systems without the flag: a hard link fails on an existing name just the same.
        if (::link(a.constData(), b.constData()) == 0) {
            ::unlink(a.constData());
            return true;
        }
        e = errno;
        if (e == EPERM || e == ENOTSUP || e == EOPNOTSUPP) {
            // No links either (FAT, exFAT): the narrow check-then-rename is all that is left.
            struct stat st {};
            if (::lstat(b.constData(), &st) == 0)
                e = EEXIST;
            else if (::rename(a.constData(), b.constData()) == 0)
                return true;
            else
                e = errno;
        }
    }
    if (err)
        *err = e;
    return false;
}

StagedArchive::StagedArchive(const QString &target, const QString &suffix) : target_(target), suffix_(suffix) {}

StagedArchive::~StagedArchive()
{
    Discard();
}

bool StagedArchive::FailChanged(const QString &why)
{
    changed_ = true;
    return Fail(why);
}

bool StagedArchive::Fail(const QString &why)
{
    error_ = why;
    Discard();
    return false;
}

void StagedArchive::Guard(const ArchiveReplaceGuard &guard)
{
    guarded_ = true;
    guard_ = guard;
}

bool StagedArchive::Prepare(Start start)
{
    Discard();
    error_.clear();
    changed_ = false;
    stampBlind_ = false;
    copiedCrcKnown_ = false;
    held_ = false;
    toolKnown_ = false;
    const QByteArray target = FileNameBytes(target_);
    struct stat st {};
    targetExisted_ = (guarded_ ? ::lstat(target.constData(), &st) : ::stat(target.constData(), &st)) == 0;
    if (guarded_) {
        if (QString why = GuardMismatch(target_, targetExisted_, st, guard_, true); !why.isEmpty())
            return FailChanged(why);
        stampBlind_ = targetExisted_ && ChangeTimeUnkeptAt(target_);
        // A second link moves the archive's change time: the old content is copied instead.
        if (start == Start::OldContent)
            start = Start::OldContentCopy;
    }
    if (targetExisted_ && !S_ISREG(st.st_mode))
        return Fail(QStringLiteral("%1 is not a regular file").arg(target_));
    targetDev_ = targetExisted_ ? st.st_dev : 0;
    targetIno_ = targetExisted_ ? st.st_ino : 0;
    mode_ = targetExisted_ ? (st.st_mode & 07777) : NewFileMode();
    const bool old = start == Start::OldContent || start == Start::OldContentCopy;
    if (old && !targetExisted_)
        return Fail(QStringLiteral("%1 does not exist").arg(target_));

    // Every staged name is in the program's record before the file is made: a killed run's
    // leftover is found by that record, never by its look.
    const QByteArray suffix = FileNameBytes(suffix_);
    const QByteArray stem = target + ".pgstage-";
    QByteArray name;
    if (start == Start::NoFile) {
        if (!ReserveStagedName(stem, suffix, true, name))
            return Fail(QStringLiteral("cannot note a file beside %1: %2").arg(target_, ErrnoText(errno)));
        staged_ = FileNameFromBytes(name);
        return true;
    }
    if (start == Start::OldContent) {
        // A second link to the archive: the writers used here never change a file in place.
        if (LinkStagedName(stem, suffix, target, true, name)) {
            staged_ = FileNameFromBytes(name);
            return true;
        }
        // No second link possible here: the staged file starts as a copy.
    }
    const int fd = CreateStagedFile(stem, suffix, mode_, true, name);
    if (fd < 0)
        return Fail(QStringLiteral("cannot create a file beside %1: %2").arg(target_, ErrnoText(errno)));
    staged_ = FileNameFromBytes(name);
    ::fchmod(fd, mode_);
    if (start == Start::EmptyFile) {
        ::close(fd);
        return true;
    }
    const int in = ::open(target.constData(), O_RDONLY | O_CLOEXEC);
    // Under a guard the copy is of the file that was read: checked through the descriptor it is
    // read by, before the first byte and after the last.
    QString changed;
    struct stat seen {};
    if (in >= 0 && guarded_ && ::fstat(in, &seen) == 0)
        changed = GuardMismatch(target_, true, seen, guard_, true);
    // The bytes copied are what the commit compares the file it swaps out with (and, where the
    // stamp cannot show a rewrite in place, the archive itself).
    if (in >= 0 && guarded_ && changed.isEmpty()) {
        stampBlind_ = ChangeTimeUnkept(in);
        if (!CrcOfDescriptor(in, copiedCrc_))
            changed = QStringLiteral("cannot read %1").arg(target_);
        else if (guard_.BytesKnown && copiedCrc_ != guard_.BytesCrc)
            changed = QStringLiteral("%1 was changed by another program since it was read; it is kept as it is now").arg(target_);
        copiedCrcKnown_ = true;
    }
    const bool copied = in >= 0 && changed.isEmpty() && (guarded_ ? CopyWhole(in, fd) : CopyInto(in, fd));
    const int copyErr = errno;
    if (copied && guarded_ && ::fstat(in, &seen) == 0)
        changed = GuardMismatch(target_, true, seen, guard_, true);
    if (copied && changed.isEmpty() && copiedCrcKnown_ && stampBlind_) {
        // The copy itself, read back: the archive did not change under the copy either.
        quint32 copy = 0;
        if (!CrcOfDescriptor(fd, copy) || copy != copiedCrc_)
            changed = QStringLiteral("%1 was changed by another program while it was copied; it is kept").arg(target_);
    }
    if (in >= 0)
        ::close(in);
    if (!changed.isEmpty()) {
        ::close(fd);
        return FailChanged(changed);
    }
    if (::close(fd) != 0 || !copied)
        return Fail(QStringLiteral("cannot copy %1: %2").arg(target_, ErrnoText(copyErr)));
    return true;
}

bool StagedArchive::Commit()
{
    if (staged_.isEmpty())
        return Fail(QStringLiteral("nothing staged for %1").arg(target_));
    if (BeforeCommitHook)
        BeforeCommitHook(target_);
    // A tool may have written a new file under the staged name: the record follows it, so that a
    // kill from here on still leaves a leftover the next run knows as its own.
    NoteStagedFile(FileNameBytes(staged_));
    if (!SyncFile(staged_))
        return Fail(QStringLiteral("cannot flush %1: %2").arg(staged_, ErrnoText(errno)));
    if (guarded_ && guard_.NewVersionCheck) {
        if (!held_ && !HoldForCheck(false))
            return false;
        if (QString why = guard_.NewVersionCheck(staged_); !why.isEmpty())
            return Fail(why);
    }
    if (held_) {
        if (QString why = HeldMismatch(); !why.isEmpty())
            return Fail(why);
    }
    const QByteArray target = FileNameBytes(target_);
    const QByteArray staged = FileNameBytes(staged_);
    struct stat mine {};
    if (::stat(staged.constData(), &mine) != 0)
        return Fail(QStringLiteral("%1 disappeared").arg(staged_));

    if (!guarded_ && targetExisted_ && mine.st_dev == targetDev_ && mine.st_ino == targetIno_) {
        // Nothing was rewritten: the staged name is still a link to the archive itself.
        Discard();
        return true;
    }
    // Tools write their output with a private mode; the archive keeps its own (or the usual one).
    if (!held_)
        ::chmod(staged.constData(), mode_);
    // Held open through the rename: its stamp right after it is the one of what was written.
    placedFd_ = ::open(staged.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (guarded_)
        return CommitGuarded();
    if (targetExisted_) {
        struct stat st {};
        if (::stat(target.constData(), &st) != 0 || st.st_dev != targetDev_ || st.st_ino != targetIno_)
            return Fail(QStringLiteral("%1 was changed by someone else meanwhile").arg(target_));
        if (::rename(FileNameBytes(staged_).constData(), target.constData()) != 0)
            return Fail(QStringLiteral("cannot rename %1 into place: %2").arg(staged_, ErrnoText(errno)));
    } else {
        int err = 0;
        if (!RenameNoReplace(staged_, target_, &err))
            return Fail(QStringLiteral("cannot rename %1 into place: %2").arg(staged_, ErrnoText(err)));
    }
    NotePlaced();
    ForgetStagedFile(staged);
    staged_.clear();
    RecordPlaced();
    SyncFolderHolding(target_);
    return true;
}

void StagedArchive::NotePlaced()
{
    placedKnown_ = placedFd_ >= 0 && ::fstat(placedFd_, &placed_) == 0;
}

bool StagedArchive::PlacedHoldsHeld() const
{
    if (!held_ || !heldCrcKnown_)
        return true;
    quint32 crc = 0;
    return placedFd_ >= 0 && CrcOfDescriptor(placedFd_, crc) && crc == heldCrc_;
}

void StagedArchive::RecordPlaced()
{
    if (AfterPlaceHook)
        AfterPlaceHook(target_);
    struct stat now {};
    // Only the file written stands at the name (another one put there at once is no write of ours).
    if (placedKnown_ && PlacedHoldsHeld() && ::lstat(FileNameBytes(target_).constData(), &now) == 0
        && now.st_dev == placed_.st_dev && now.st_ino == placed_.st_ino)
        RecordCommittedStat(target_, placed_);
    placedKnown_ = false;
    if (placedFd_ >= 0)
        ::close(placedFd_);
    placedFd_ = -1;
}

bool StagedArchive::CommitGuarded()
{
    const QByteArray target = FileNameBytes(target_);
    const QByteArray staged = FileNameBytes(staged_);
    if (guard_.LastLook) {
        if (QString why = guard_.LastLook(target_); !why.isEmpty())
            return FailChanged(why);
    }
    struct stat st {};
    const bool exists = ::lstat(target.constData(), &st) == 0;
    if (QString why = GuardMismatch(target_, exists, st, guard_, true); !why.isEmpty())
        return FailChanged(why);
    // Bytes the stamp cannot vouch for are compared themselves: the archive's before the rename
    // where the file system keeps no change time of its own, and everywhere the file swapped out
    // (the swap itself moves its change time).
    const bool bytesKnown = copiedCrcKnown_ || guard_.BytesKnown;
    const quint32 expected = copiedCrcKnown_ ? copiedCrc_ : guard_.BytesCrc;
    const auto sameBytes = [bytesKnown, expected](const QByteArray &path) {
        quint32 crc = 0;
        return !bytesKnown || (CrcOfPath(path, crc) && crc == expected);
    };
    if (guard_.Known && stampBlind_ && !sameBytes(target))
        return FailChanged(QStringLiteral("%1 was changed by another program since it was read; it is kept as it is now").arg(target_));
    if (BeforeSwapHook)
        BeforeSwapHook(target_);
    if (!guard_.Known) {
        int err = 0;
        if (!RenameNoReplace(staged_, target_, &err))
            return Fail(QStringLiteral("cannot rename %1 into place: %2").arg(staged_, ErrnoText(err)));
        NotePlaced();
    } else if (::renameat2(AT_FDCWD, staged.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0) {
        NotePlaced();
        // The two names swapped in one step: the old archive is now under the staged name, where
        // it is looked at once more. Another file (rewritten in place after the last look) goes
        // back under its name; the exchange moved the change time, the rest must be as read.
        struct stat old {};
        const bool same = ::lstat(staged.constData(), &old) == 0
                          && GuardMismatch(target_, true, old, guard_, false).isEmpty() && sameBytes(staged);
        if (!same) {
            if (::renameat2(AT_FDCWD, staged.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0)
                return FailChanged(QStringLiteral("%1 was changed by another program at the last instant; it is kept")
                                .arg(target_));
            // It cannot go back: it stays where it is, out of the record that would clear it.
            ForgetStagedFile(staged);
            const QString kept = staged_;
            staged_.clear();
            changed_ = true;
            error_ = QStringLiteral("%1 was changed by another program at the last instant; that file is kept as %2")
                         .arg(target_, kept);
            return false;
        }
        // The new version as it took the name, read through the file itself: written into after
        // the last look at it, it goes back and the archive with it.
        if (!PlacedHoldsHeld()) {
            if (::renameat2(AT_FDCWD, staged.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0)
                return Fail(NewVersionChangedText());
            ForgetStagedFile(staged);
            const QString kept = staged_;
            staged_.clear();
            error_ = NewVersionChangedText() + QStringLiteral("; the archive as it was is kept as %1").arg(kept);
            return false;
        }
        ::unlink(staged.constData());
    } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        // No exchange on this file system (exfat-fuse): the archive is set aside under a fresh
        // name, its bytes compared there, and only then does the new one take the name.
        if (!bytesKnown) {
            if (::rename(staged.constData(), target.constData()) != 0)
                return Fail(QStringLiteral("cannot rename %1 into place: %2").arg(staged_, ErrnoText(errno)));
            NotePlaced();
        } else {
            QByteArray aside;
            const qsizetype slash = target.lastIndexOf('/');
            if (!SetAsideRecorded(target, target.left(slash + 1) + ".pelagor-gone-", aside))
                return Fail(QStringLiteral("cannot set %1 aside: %2").arg(target_, ErrnoText(errno)));
            const QString asideName = FileNameFromBytes(aside);
            if (!sameBytes(aside)) {
                if (::RenameNoReplace(asideName, target_))
                    ForgetStagedFile(aside);
                return FailChanged(QStringLiteral("%1 was changed by another program at the last instant; it is kept")
                                       .arg(target_));
            }
            int err = 0;
            if (!::RenameNoReplace(staged_, target_, &err)) {
                // Another file took the name meanwhile: the old archive stays set aside, and its
                // record puts it back once the name is free.
                return Fail(QStringLiteral("cannot rename %1 into place: %2; the archive is kept as %3")
                                .arg(staged_, ErrnoText(err), asideName));
            }
            NotePlaced();
            if (!PlacedHoldsHeld()) {
                // The new version goes back under its staged name, the archive under its own.
                if (::RenameNoReplace(target_, staged_) && ::RenameNoReplace(asideName, target_)) {
                    ForgetStagedFile(aside);
                    return Fail(NewVersionChangedText());
                }
                return Fail(NewVersionChangedText() + QStringLiteral("; the archive as it was is kept as %1").arg(asideName));
            }
            ::unlink(aside.constData());
            ForgetStagedFile(aside);
        }
    } else {
        return Fail(QStringLiteral("cannot rename %1 into place: %2").arg(staged_, ErrnoText(errno)));
    }
    ForgetStagedFile(staged);
    staged_.clear();
    RecordPlaced();
    SyncFolderHolding(target_);
    return true;
}

bool StagedArchive::HoldForCheck(bool wholeBytes)
{
    held_ = false;
    if (staged_.isEmpty())
        return Fail(QStringLiteral("nothing staged for %1").arg(target_));
    const QByteArray staged = FileNameBytes(staged_);
    const int fd = ::open(staged.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd >= 0 && toolKnown_ && ::fstat(fd, &st) == 0
        && (quint64(st.st_dev) != toolDevice_ || quint64(st.st_ino) != toolInode_)) {
        ::close(fd);
        return Fail(NewVersionChangedText());
    }
    if (fd < 0 || ::fchmod(fd, mode_) != 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        return Fail(QStringLiteral("cannot read %1: %2").arg(staged_, ErrnoText(err)));
    }
    heldDevice_ = quint64(st.st_dev);
    heldInode_ = quint64(st.st_ino);
    heldSize_ = qint64(st.st_size);
    heldModifiedNs_ = Ns(st.st_mtim);
    heldChangedNs_ = Ns(st.st_ctim);
    // The CRC-32 is taken everywhere: the stamp cannot show a write between the last look at the
    // staged file and the rename (the rename moves the change time itself), its bytes can.
    heldBlind_ = ChangeTimeUnkept(fd);
    heldCrcKnown_ = (wholeBytes || heldBlind_) && CrcOfDescriptor(fd, heldCrc_);
    const bool read = heldCrcKnown_ || !(wholeBytes || heldBlind_);
    ::close(fd);
    if (!read)
        return Fail(QStringLiteral("cannot read %1").arg(staged_));
    held_ = true;
    return true;
}

QString StagedArchive::NewVersionChangedText() const
{
    return QStringLiteral("the new version of %1 was changed by another program before it took its place; the "
                          "archive is kept as it was")
        .arg(target_);
}

// Why the staged file is no longer the one HoldForCheck() saw, or "".
QString StagedArchive::HeldMismatch() const
{
    const QByteArray staged = FileNameBytes(staged_);
    struct stat st {};
    bool same = ::lstat(staged.constData(), &st) == 0 && S_ISREG(st.st_mode) && quint64(st.st_dev) == heldDevice_
                && quint64(st.st_ino) == heldInode_ && qint64(st.st_size) == heldSize_
                && Ns(st.st_mtim) == heldModifiedNs_ && Ns(st.st_ctim) == heldChangedNs_;
    quint32 crc = 0;
    if (same && heldBlind_)
        same = CrcOfPath(staged, crc) && crc == heldCrc_;
    return same ? QString() : NewVersionChangedText();
}

void StagedArchive::NoteWrittenByTool()
{
    struct stat st {};
    toolKnown_ = !staged_.isEmpty() && ::lstat(FileNameBytes(staged_).constData(), &st) == 0;
    toolDevice_ = quint64(st.st_dev);
    toolInode_ = quint64(st.st_ino);
}

void StagedArchive::Discard()
{
    if (!staged_.isEmpty()) {
        const QByteArray name = FileNameBytes(staged_);
        // Once the file made there is known, only that file is ours to remove: another program's
        // file put under the staged name (or swapped there by a rename that puts ours back)
        // stays, out of the record that would clear it, and the error says where.
        const bool known = held_ || toolKnown_;
        const quint64 device = held_ ? heldDevice_ : toolDevice_, inode = held_ ? heldInode_ : toolInode_;
        struct stat st {};
        if (known && ::lstat(name.constData(), &st) == 0 && (quint64(st.st_dev) != device || quint64(st.st_ino) != inode))
            error_ += QStringLiteral("; the file another program put at %1 is kept there").arg(staged_);
        else
            ::unlink(name.constData());
        ForgetStagedFile(name);
        staged_.clear();
    }
    held_ = false;
    toolKnown_ = false;
    placedKnown_ = false;
    if (placedFd_ >= 0)
        ::close(placedFd_);
    placedFd_ = -1;
}

bool IsStagedLeftoverName(const QString &fileName)
{
    // "<archive>.pgstage-XXXXXX[<suffix>]", with what the writers derive from it (libzip's
    // ".XXXXXX", 7-Zip's ".tmp"); the hidden temporaries of moves and copies, and a file set
    // aside on its way out.
    // Every file of a root is asked: the plain look comes first, the patterns only for the few
    // names that can match them.
    static const QRegularExpression staged(QStringLiteral("^.+\\.pgstage-[A-Za-z0-9]{6}(\\.[A-Za-z0-9]{1,8})*$"));
    static const QRegularExpression moving(QStringLiteral("^\\.pelagor-(move|copy|gone)-[A-Za-z0-9]{6}$"));
    if (fileName.contains(QLatin1String(".pgstage-"))) {
        // The bytes of a name that are not UTF-8 stand in the name as lone surrogates, which the
        // pattern cannot be matched against: the archive's own part of the name may hold them.
        QString probe = fileName;
        for (QChar &c : probe)
            if (c.isSurrogate())
                c = QLatin1Char('_');
        return staged.match(probe).hasMatch();
    }
    return fileName.startsWith(QLatin1String(".pelagor-")) && moving.match(fileName).hasMatch();
}
