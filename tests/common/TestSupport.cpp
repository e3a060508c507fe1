/*
 * Helpers that the tests share: new folders and files, free ports, outside tools, readings of
 * memory and painted colours, and guard objects that make the system refuse something or speak
 * German for a while. A guard changes the state of the process, the thread or a folder in its
 * constructor and puts it back in its destructor, so guards on the same state must end in reverse
 * order. When the machine does not allow the change, a guard records that in its members instead
 * of failing, and the test has to look there before it relies on it.
 */
#include "tests/common/TestSupport.h"
#include "tests/common/PeakMemory.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QTreeView>
#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pelagor::test {
namespace {
QString g_root;
// One counter for all hints, atomic so that threads get different numbers too.
std::atomic<int> g_counter{0};
}

void SetTestRoot(const QString &root) { g_root = root; }
QString TestRoot() { return g_root; }

// SetTestRoot must have been called before: with an empty root the folder would land directly
// below "/". The first two calls with "blk" and "target" give blk1 and target2.
QString NewTempDir(const QString &hint)
{
    const QString dir = g_root + QStringLiteral("/") + hint + QString::number(++g_counter);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// Creates missing parent folders and replaces an existing file. The path is returned whether or
// not the file could be opened.
QString WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return path;
}

QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened and an empty one both give an empty array.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

quint16 FreePort(const QString &ip)
{
    // The system picks the port and the probe frees it again on return. Nothing reserves it
    // afterwards, so it should be used soon. If listening fails the result is 0.
    QTcpServer probe;
    probe.listen(QHostAddress(ip), 0);
    return probe.serverPort();
}

ReadOnlyFolder::ReadOnlyFolder(const QString &folder) : native(QFile::encodeName(folder))
{
    // Mode bits stop an ordinary user from writing but not root, for whom the folder needs a
    // read-only mount.
    if (::geteuid() != 0) {
        ready = ::chmod(native.constData(), 0555) == 0;
        if (!ready)
            why = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    if (::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) != 0) {
        why = QStringLiteral("bind mount: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // A bind mount takes the read-only flag only in a second, remounting call. Noting the first
    // one here lets the destructor undo it even if the second fails.
    mounted = true;
    if (::mount(nullptr, native.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        why = QStringLiteral("read-only remount: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    ready = true;
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    // MNT_DETACH takes the mount away even while something below it is still open. Without a mount
    // the folder gets mode 0755, whatever it had before.
    if (mounted)
        ::umount2(native.constData(), MNT_DETACH);
    else if (ready)
        ::chmod(native.constData(), 0755);
}

namespace {
// The two capabilities that let root pass over file permissions, as bits 1 and 2 of the first
// capability word: 2 | 4 = 6.
constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
}

PermissionsBind::PermissionsBind()
{
    // Permissions already bind an ordinary user, so there is nothing to drop or restore.
    if (::geteuid() != 0) {
        ready = true;
        return;
    }
    // Per thread: the raw calls, which change only the calling thread's sets.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface fills two 32-bit words per set, so the array needs both entries
    // although only the first is changed.
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        why = QStringLiteral("capget: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    savedEffective = data[0].effective;
    // Only the effective set loses the bits. They stay in the permitted set, which is what allows
    // the destructor to raise them again.
    data[0].effective &= ~kOverrides;
    if (::syscall(SYS_capset, &header, data) != 0) {
        why = QStringLiteral("capset: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    dropped = true;
    ready = true;
}

PermissionsBind::~PermissionsBind()
{
    if (!dropped)
        return;
    // Must run in the thread that built the object, since the calls reach only their own thread.
    // The sets are read afresh and only the effective word is replaced.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) == 0) {
        data[0].effective = savedEffective;
        ::syscall(SYS_capset, &header, data);
    }
}

GermanSystemMessages::GermanSystemMessages()
    : savedLanguage(qgetenv("LANGUAGE")), hadLanguage(qEnvironmentVariableIsSet("LANGUAGE"))
{
    // Copied at once, because a later setlocale call may overwrite the string returned.
    const char *messages = std::setlocale(LC_MESSAGES, nullptr);
    savedMessages = messages ? QByteArray(messages) : QByteArray("C");
    const char *characters = std::setlocale(LC_CTYPE, nullptr);
    savedCharacters = characters ? QByteArray(characters) : QByteArray("C");
    const QByteArray english = std::strerror(ENOENT);
    // LANGUAGE counts for every message locale but plain "C"; and in UTF-8, as on a German
    // desktop, not spelt out in ASCII.
    qputenv("LANGUAGE", "de");
    if (!std::setlocale(LC_MESSAGES, "de_DE.UTF-8"))
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // Without German message texts on the machine the message stays as it was, and ready stays
    // false.
    ready = QByteArray(std::strerror(ENOENT)) != english;
}

GermanSystemMessages::~GermanSystemMessages()
{
    // An unset variable and an empty one read the same through qgetenv, so the flag decides which
    // is restored.
    if (hadLanguage)
        qputenv("LANGUAGE", savedLanguage);
    else
        qunsetenv("LANGUAGE");
    std::setlocale(LC_MESSAGES, savedMessages.constData());
    std::setlocale(LC_CTYPE, savedCharacters.constData());
}

QString FixturesDir()
{
    // A checkout whose shared/ folder is not beside it (a second worktree) names it here.
    const QByteArray override = qgetenv("PELAGOR_FIXTURES_DIR");
    // The environment goes before the path built in; with neither the result is empty.
    if (!override.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(override));
#ifdef PELAGOR_FIXTURES_DIR
    return QDir::cleanPath(QStringLiteral(PELAGOR_FIXTURES_DIR));
#else
    return QString();
#endif
}

QColor PaintedColumnColour(QTreeView *view, int column)
{
    const QImage shot = view->viewport()->grab().toImage();
    // The middle of the column: at position 100 and width 60, x is 130. The clamp keeps a column
    // scrolled out of view inside the picture. The pixel lies 4 above the lower edge, so rows
    // reaching that far down would give their own colour.
    const int x = view->header()->sectionViewportPosition(column) + view->header()->sectionSize(column) / 2;
    return shot.pixelColor(std::clamp(x, 0, shot.width() - 1), shot.height() - 4);
}

namespace {
qint64 StatusKb(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // From "VmRSS:   1234 kB" this takes 1234. A field that is not there gives -1.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}
} // namespace

qint64 PeakMemoryGrowthKb(const std::function<void()> &run)
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5"); // resets the peak mark to the present size
        clear.close();
    }
    // The present size before and the peak after: 50000 held before and a peak of 80000 give
    // 30000, even if run released everything again.
    const qint64 before = StatusKb("VmRSS:");
    run();
    return StatusKb("VmHWM:") - before;
}

bool RunTool(const QString &program, const QStringList &arguments, const QString &folder)
{
    QProcess process;
    // A tool that asks for input meets the end of file at once instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    // False also when the tool cannot be started or needs more than 60 seconds.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool Installed(const char *tool)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty();
}

// Writes a zip whose member unpacks to realSize bytes while its headers state declaredSize and
// crc. The body is repeated and cut: "ab" with size 5 becomes "ababa". An empty body, or a
// declared size beyond 32 bits, makes the script fail, and the result is then an empty string.
QString WriteLyingZip(const QString &path, const QString &member, const QByteArray &body, qint64 realSize,
                      qint64 declaredSize, quint32 crc, const QList<QPair<QString, QByteArray>> &honest)
{
    // The member is written last, so the last central record is its own. Checksum and size are
    // patched there and in the local header, so both agree on the false values; the honest members
    // stay untouched.
    static const char *script = R"(
import struct, sys, zipfile
path, name, body, real, declared, crc = sys.argv[1], sys.argv[2], bytes.fromhex(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6], 16)
honest = sys.argv[7:]
data = (body * (real // len(body) + 1))[:real]
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(0, len(honest), 2):
        z.writestr(honest[i], bytes.fromhex(honest[i + 1]))
    z.writestr(name, data)
    local = z.getinfo(name).header_offset
raw = bytearray(open(path, 'rb').read())
central = raw.rfind(b'PK\x01\x02')
for at in (local + 14, central + 16):
    struct.pack_into('<I', raw, at, crc)
for at in (local + 22, central + 24):
    struct.pack_into('<I', raw, at, declared)
open(path, 'wb').write(raw)
)";
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Bytes travel as hex because arguments are text. The order must match sys.argv in the script,
    // with the honest names and bytes in pairs at the end.
    QStringList arguments{QStringLiteral("-c"), QString::fromLatin1(script), path, member,
                          QString::fromLatin1(body.toHex()), QString::number(realSize),
                          QString::number(declaredSize), QString::number(crc, 16)};
    for (const auto &[name, bytes] : honest)
        arguments << name << QString::fromLatin1(bytes.toHex());
    return RunTool(QStringLiteral("python3"), arguments) ? path : QString();
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    savedCurrent = limit.rlim_cur;
    changed = true;
    // By default this signal ends the process; ignored, a write beyond the limit just fails with
    // an error the code under test can handle.
    savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes. The hard one stays, so the old value can be set again without
    // privileges.
    limit.rlim_cur = rlim_t(bytes);
    set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    // Goes by changed, not set: the signal handler was replaced even if the new limit was refused.
    if (!changed)
        return;
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = rlim_t(savedCurrent);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Comes after the limit is raised, so that no write still meets the low limit with the old
    // handler in place.
    std::signal(SIGXFSZ, savedHandler);
}

} // namespace pelagor::test
