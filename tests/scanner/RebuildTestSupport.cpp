/*
 * Builds the files and archives the rebuild tests start from, and takes the SHA-1 inventory they
 * are checked against. ExpectAllPresent looks up the hash of each input in AllSha1s, which walks
 * the folders with FilesBelow and opens zips and 7zs through StoredMembers, so a ROM counts as
 * kept whether it lies loose or in an archive. The file-size limit and the exFAT mount are undone
 * by their destructors, so whatever depends on them has to end first. The fixtures set up in
 * layers: the scan run, the installed rebuild, then the source folder inside dir.
 */
#include "tests/scanner/RebuildTestSupport.h"

#include "platform/archive/MemberStreams.h"
#include "platform/archive/ZipReader.h"
#include "scanner/Rebuild.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <sys/mount.h>
#include <unistd.h>

namespace scanrun_test {

QByteArray Sha1(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// The CRC-32 of the bytes plus four more is affine in those 32 bits: the bits that give the
// wanted CRC-32 are found by elimination over GF(2).
QByteArray WithCrc(const QByteArray &bytes, quint32 crc)
{
    // Lowest byte first, the same order in which the tail found is appended at the end. If the two
    // differed, the elimination would solve for other bytes than those written.
    const auto crcWith = [&bytes](quint32 tail) {
        QByteArray all = bytes;
        for (int i = 0; i < 4; ++i)
            all.append(char(tail >> (8 * i)));
        return Crc(all);
    };
    // The CRC-32 with four zero bytes is the constant part. XORed out of the rows and of the
    // wanted value, it leaves a purely linear system.
    const quint32 base = crcWith(0);
    // Row i: the change of the CRC-32 that bit i of the tail makes, and which tail bits it is.
    std::vector<std::pair<quint32, quint32>> rows;
    for (int bit = 0; bit < 32; ++bit)
        rows.push_back({crcWith(1u << bit) ^ base, 1u << bit});
    quint32 wanted = crc ^ base, tail = 0;
    // From the top bit down. The row chosen for a bit is taken out and the bit cleared from the
    // remaining rows, so no later row can disturb a bit of wanted already settled. Four appended
    // bytes reach each CRC-32 value exactly once, so each bit finds its pivot and wanted ends at
    // 0.
    for (int bit = 31; bit >= 0; --bit) {
        const quint32 mask = 1u << bit;
        auto pivot = std::find_if(rows.begin(), rows.end(), [mask](const auto &r) { return (r.first & mask) != 0; });
        if (pivot == rows.end())
            continue;
        // Copied first, because the erase invalidates the iterator.
        const auto chosen = *pivot;
        rows.erase(pivot);
        for (auto &r : rows)
            if (r.first & mask) {
                r.first ^= chosen.first;
                r.second ^= chosen.second;
            }
        if (wanted & mask) {
            wanted ^= chosen.first;
            tail ^= chosen.second;
        }
    }
    QByteArray out = bytes;
    for (int i = 0; i < 4; ++i)
        out.append(char(tail >> (8 * i)));
    return out;
}

// A 7z of the entries made by 7zz in copy mode (-mx0): the data of the first entry starts at 32.
bool SevenZip(const QString &archive, const QList<QPair<QByteArray, QByteArray>> &entries)
{
    const QString folder = NewTempDir();
    QStringList names;
    for (const auto &[name, bytes] : entries) {
        // 7zz gets the bare names, so the members are stored without the path of the temporary
        // folder.
        WriteFile(folder + "/" + QString::fromUtf8(name), bytes);
        names << QString::fromUtf8(name);
    }
    QDir().mkpath(QFileInfo(archive).absolutePath());
    return RunTool("7zz", QStringList{"a", "-t7z", "-mx0", archive} + names, folder);
}

bool WaitForChangeTimeTick(const QString &path, const QString &probe)
{
    struct stat before {};
    if (::stat(QFile::encodeName(path).constData(), &before) != 0)
        return false;
    for (int i = 0; i < 100000; ++i) {
        WriteFile(probe, QByteArray::number(i));
        // Zeroed, so that a stat that fails reads as time 0 and the loop simply tries again.
        struct stat p {};
        ::stat(QFile::encodeName(probe).constData(), &p);
        // Nanoseconds decide only within the same second: 11 s + 5 ns is later than 10 s + 900 ns.
        if (p.st_ctim.tv_sec > before.st_ctim.tv_sec
            || (p.st_ctim.tv_sec == before.st_ctim.tv_sec && p.st_ctim.tv_nsec > before.st_ctim.tv_nsec))
            return true;
    }
    return false;
}

QByteArray Noise(int size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    // Xorshift never leaves the state 0; the + 1 keeps seed 0 from starting there. Seed 0 gives x
    // = 1, then 0x2001, 0x2001 and 0x42021, so the first byte is 0x21.
    quint32 x = seed * 2654435761u + 1;
    for (char &c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return out;
}

bool PythonZip(const QString &archive, const QList<QPair<QByteArray, QByteArray>> &entries)
{
    QTemporaryDir work;
    // After the archive in sys.argv[1] come pairs of name and data file, from index 2. The bytes
    // travel in files because an argument cannot hold a NUL; the warning silenced is zipfile's
    // about repeated names.
    QStringList arguments{QStringLiteral("-c"),
                          QStringLiteral("import sys, zipfile, warnings\n"
                                         "warnings.simplefilter('ignore')\n"
                                         "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                         "for i in range(2, len(sys.argv), 2):\n"
                                         "    z.writestr(sys.argv[i], open(sys.argv[i + 1], 'rb').read())\n"
                                         "z.close()\n"),
                          archive};
    // Data files are numbered, not named after their entries, so two entries of the same name keep
    // their own bytes.
    int n = 0;
    for (const auto &[name, bytes] : entries)
        arguments << QString::fromUtf8(name) << pelagor::test::WriteFile(work.filePath(QString::number(++n)), bytes);
    QDir().mkpath(QFileInfo(archive).absolutePath());
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("python3"), arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList FilesBelow(const QStringList &folders)
{
    QStringList out;
    for (const QString &folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            out.append(it.next());
    }
    return out;
}

QList<QPair<QString, QByteArray>> StoredMembers(const QString &archive)
{
    QList<QPair<QString, QByteArray>> out;
    auto visit = [&out](const TStreamedMember &member, TByteSource &data) {
        QByteArray bytes;
        char buffer[65536];
        for (qint64 got; (got = data.Read(buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, got);
        out.append({member.name, bytes});
        return true;
    };
    QString error;
    // The comparison minds case: "X.ZIP" takes the libarchive branch. A zip that does not open
    // gives an empty list.
    if (archive.endsWith(QLatin1String(".zip"))) {
        ZipReader zip;
        if (zip.Open(archive))
            StreamZipMembers(zip, zip.List(), visit, error);
    } else {
        StreamLibarchiveMembers({archive}, visit, error);
    }
    return out;
}

std::multiset<QByteArray> AllSha1s(const QStringList &folders)
{
    // Equal files count separately. An archive adds its own hash and one per member, so a zip of
    // two ROMs gives three; an archive inside an archive is hashed but not opened.
    std::multiset<QByteArray> out;
    for (const QString &path : FilesBelow(folders)) {
        out.insert(Sha1(ReadFile(path)));
        if (path.endsWith(QLatin1String(".zip")) || path.endsWith(QLatin1String(".7z")))
            for (const auto &[name, bytes] : StoredMembers(path))
                out.insert(Sha1(bytes));
    }
    return out;
}

TFileSizeLimit::TFileSizeLimit(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &old);
    // Must come before the limit drops: by default SIGXFSZ ends the process, while ignored it lets
    // the write fail with EFBIG. Both settings hold for the whole process and are inherited by
    // tools started meanwhile.
    formerHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // The soft limit alone is lowered; an unprivileged process could not raise the hard one again
    // in the destructor.
    limited.rlim_cur = bytes;
    ok = setrlimit(RLIMIT_FSIZE, &limited) == 0;
}

TFileSizeLimit::~TFileSizeLimit()
{
    // The limit goes back while the signal is still ignored.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, formerHandler);
}

bool TExfatMount::Mount(const QString &folder, qint64 bytes, QString &why)
{
    const auto run = [&why](const QString &program, const QStringList &arguments, QByteArray *out = nullptr) {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            why = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError()).trimmed()
                  + process.errorString();
            return false;
        }
        if (out)
            *out = process.readAllStandardOutput().trimmed();
        return true;
    };
    for (const char *tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()
            && !QFileInfo::exists(QStringLiteral("/sbin/") + QString::fromLatin1(tool))) {
            why = QString::fromLatin1(tool) + QStringLiteral(" is not installed (exfatprogs, exfat-fuse)");
            return false;
        }
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        why = QStringLiteral("/dev/fuse is missing");
        return false;
    }
    const QString image = folder + QStringLiteral("/exfat.img");
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes)) {
        why = QStringLiteral("cannot make the image");
        return false;
    }
    file.close();
    if (!run(QStringLiteral("mkfs.exfat"), {image}))
        return false;
    QString device = image;
    if (::geteuid() == 0) {
        // As root exfat-fuse wants a block device.
        QByteArray loop;
        if (!run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}, &loop))
            return false;
        // Kept before the mount is tried, so the destructor detaches the device even when mounting
        // fails. mountPoint is set only after success.
        loopDevice = device = QString::fromLocal8Bit(loop);
    }
    const QString at = folder + QStringLiteral("/exfat");
    QDir().mkpath(at);
    if (!run(QStringLiteral("mount.exfat-fuse"), {device, at}))
        return false;
    mountPoint = at;
    return true;
}

bool OnExfatIfAsked(bool onExfat, TExfatMount &exfat, QString &dir, QString &why)
{
    if (!onExfat)
        return true;
    // The image, 32 << 20 = 33554432 bytes, is made in the old dir. dir changes only on success,
    // and exfat has to outlive its use.
    if (!exfat.Mount(dir, 32 << 20, why))
        return false;
    dir = exfat.Path();
    return true;
}

TExfatMount::~TExfatMount()
{
    // The mount goes before the loop device it stands on. Where umount2 is refused, as for an
    // ordinary user, fusermount does it.
    if (!mountPoint.isEmpty()
        && ::umount2(QFile::encodeName(mountPoint).constData(), 0) != 0)
        QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), mountPoint});
    if (!loopDevice.isEmpty())
        QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), loopDevice});
}

bool RewriteInPlaceWithDatePutBack(const QString &path, const QString &from)
{
    const QString reference = from + QStringLiteral(".date");
    // notrunc keeps inode and length, so both files must be equally long: a shorter from would
    // leave old bytes at the end, a longer one would grow the file.
    const bool ok = RunTool(QStringLiteral("touch"), {QStringLiteral("-r"), path, reference})
                    && RunTool(QStringLiteral("dd"), {QStringLiteral("if=") + from, QStringLiteral("of=") + path,
                                                      QStringLiteral("conv=notrunc"), QStringLiteral("status=none")})
                    && RunTool(QStringLiteral("touch"), {QStringLiteral("-r"), reference, path});
    QFile::remove(reference);
    return ok;
}

void RebuildInstalledFixture::SetUp()
{
    ScanRunFixture::SetUp();
    InstallRebuild();
}

void RebuildInstalledFixture::TearDown()
{
    // Cleared here so that a hook set by one test cannot run in the next.
    RebuildFileHook = nullptr;
    ScanRunFixture::TearDown();
}

QByteArray StoredRarHelloWorld()
{
    TArchiveSlots shelf;
    if (!shelf.OpenRarArchive(RarFixture("read_format_rar5_stored.rar"), shelf.RAR1))
        return QByteArray();
    const QString folder = NewTempDir(QStringLiteral("rarmember"));
    if (!shelf.ExtractFromRar(shelf.RAR1, QStringLiteral("helloworld.txt"), 1, folder))
        return QByteArray();
    return ReadFile(folder + QStringLiteral("/helloworld.txt"));
}

void RebuildFixture::SetUp()
{
    RebuildInstalledFixture::SetUp();
    source = dir + QStringLiteral("/source/");
    QDir().mkpath(source);
}

TScanRunParams RebuildFixture::RebuildParams(int rootKind)
{
    TScanRunParams p = Params(rootKind);
    p.RebuildMode = true;
    p.ScanAfterRebuild = true;
    p.RebuildSources = {source};
    p.RootLevel = {1, 1, 1};
    return p;
}

void RebuildFixture::ExpectAllPresent(const QList<QByteArray> &inputs, const QStringList &more)
{
    // One surviving copy is enough for several equal inputs; the check is on presence, not on
    // number.
    const std::multiset<QByteArray> present = AllSha1s(QStringList{source, roms, backup} + more);
    for (const QByteArray &bytes : inputs)
        EXPECT_GT(present.count(Sha1(bytes)), 0u) << "lost: " << bytes.left(40).toStdString();
}

void RebuildFixture::Fresh()
{
    // Backup and cache are removed but not made again, so the next case starts without them.
    for (const QString &folder : {roms, backup, source, cache})
        QDir(folder).removeRecursively();
    QDir().mkpath(roms);
    QDir().mkpath(source);
}

QByteArray RebuildFixture::InSet(int rootKind, const QString &set, const QString &member)
{
    // An empty result can also mean a member of no bytes. When an archive holds the name twice,
    // the first in stored order is returned.
    if (rootKind == 0)
        return QFileInfo::exists(roms + set + "/" + member) ? ReadFile(roms + set + "/" + member) : QByteArray();
    for (const auto &[name, bytes] : StoredMembers(roms + set + (rootKind == 1 ? ".zip" : ".7z")))
        if (name == member)
            return bytes;
    return QByteArray();
}

} // namespace scanrun_test
