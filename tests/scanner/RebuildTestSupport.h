#pragma once
// What the rebuild tests share: bytes to rebuild, the SHA-1 inventory of folders and the
// archives in them, a file-size limit that makes writes fail, and fixtures with the rebuild
// installed (one of them with a source folder and the parameters of a rebuild from it).
#include "tests/scanner/ScanRunTestSupport.h"

#include <sys/resource.h>

namespace scanrun_test {

QByteArray Sha1(const QByteArray &bytes);

// Bytes that do not compress, the same for the same seed.
QByteArray Noise(int size, quint32 seed);

// A 7z of the entries made by 7zz in copy mode (-mx0): the data of the first entry starts at 32.
bool SevenZip(const QString &archive, const QList<QPair<QByteArray, QByteArray>> &entries);

// The bytes followed by the four bytes that make their CRC-32 the one given: another dump of
// the same size and CRC-32 as any data four bytes longer than these bytes.
QByteArray WithCrc(const QByteArray &bytes, quint32 crc);

// A zip written by Python's zipfile, its entries (names may repeat) in the order given. False
// when Python did not write it.
bool PythonZip(const QString &archive, const QList<QPair<QByteArray, QByteArray>> &entries);

// Another program writes the bytes of from into the file itself and puts its date back (dd
// conv=notrunc, touch -r): name, size and modification time stay as they were. False when a tool
// failed.
bool RewriteInPlaceWithDatePutBack(const QString &path, const QString &from);

// Waits until the change time the file system gives now is later than the file's, by writing
// probe (a file of the test's own): a write made afterwards shows in the file's stamp. False
// when the file cannot be looked at or the clock did not move.
bool WaitForChangeTimeTick(const QString &path, const QString &probe);

// The one file of the RAR sample read_format_rar5_stored.rar (helloworld.txt), taken out by the
// program's own extraction; empty when it could not be.
QByteArray StoredRarHelloWorld();

// Every file below the folders (hidden and system ones too).
QStringList FilesBelow(const QStringList &folders);

// Every member of an archive as stored (name and bytes), in stored order.
QList<QPair<QString, QByteArray>> StoredMembers(const QString &archive);

// The SHA-1 of every file below the folders and of every member of every zip and 7z there.
std::multiset<QByteArray> AllSha1s(const QStringList &folders);

// Lowers the file-size limit for the scope: every write of a file past it fails (also for
// root, unlike a read-only folder).
class TFileSizeLimit
{
public:
    explicit TFileSizeLimit(rlim_t bytes);
    ~TFileSizeLimit();
    bool ok = false;

private:
    struct rlimit old {};
    void (*formerHandler)(int) = nullptr;
};

// A fresh exFAT file system mounted through exfat-fuse (as root: on a loop device), the kind of
// file system that folds letter case and gives each spelling of a name its own inode. Unmounted
// and detached when it goes.
class TExfatMount
{
public:
    // Makes an image of the given size in the folder and mounts it at Path(); false (why says
    // what was missing or refused) when this machine cannot.
    bool Mount(const QString &folder, qint64 bytes, QString &why);
    ~TExfatMount();
    QString Path() const { return mountPoint; }

private:
    QString mountPoint, loopDevice;
};

// A test's folder: dir itself, or (onExfat) an exFAT file system mounted in it, which keeps no
// change time of its own and has no exchange of names. False (why says) where it cannot be
// mounted.
bool OnExfatIfAsked(bool onExfat, TExfatMount &exfat, QString &dir, QString &why);

// A scan run with the rebuild installed, as the scan window runs it.
class RebuildInstalledFixture : public ScanRunFixture
{
protected:
    void SetUp() override;
    void TearDown() override;
};

// Rebuilds from the folder "source" into the ROMs root.
class RebuildFixture : public RebuildInstalledFixture
{
protected:
    void SetUp() override;
    TScanRunParams RebuildParams(int rootKind);

    // Every input is still somewhere, compared by SHA-1: in the sources, the roots or the backup.
    void ExpectAllPresent(const QList<QByteArray> &inputs, const QStringList &more = {});
    // Empty roots, backup, source and caches for the next case.
    void Fresh();
    // What the set holds under the member's name in a root of that kind (0 folder, 1 zip, 3 7z);
    // empty when nothing.
    QByteArray InSet(int rootKind, const QString &set, const QString &member);

    QString source;
};

} // namespace scanrun_test
