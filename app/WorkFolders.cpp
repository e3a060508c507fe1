/*
 * Works out the program folder once and remembers it, and picks a private work folder that is
 * checked again at each request. Most other paths are built by appending a name to one of these
 * two, relying on their trailing slash. Finding the program folder also sets the staging record
 * file, so the two change together, and both remembered paths share one mutex. Extraction folders
 * go through a separate claim step, where a marker file tells the program's folders from the
 * user's.
 */
#include "app/WorkFolders.h"
#include "platform/FileNames.h"

#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "platform/SingleInstance.h"
#include "platform/archive/StagingRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Guards both strings below; an empty string means the folder has not been chosen yet.
QMutex cacheMutex;
QString cachedProgramFolder;
QString cachedWorkFolder;

// File-system paths always get "/", whatever they contain.
QString WithSlash(const QString &path)
{
    // Empty stays empty: adding a slash would turn "no folder" into "/", the root, and callers
    // test for empty.
    if (path.isEmpty() || path.endsWith(u'/'))
        return path;
    return path + u'/';
}

QString WithoutSlash(QString path)
{
    // Stops at one character so that the root "/" survives; "/tmp//" becomes "/tmp".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

bool IsWritableFolder(const QString &path)
{
    const QByteArray native = FileNameBytes(path);
    struct stat st {};
    // Creating a file in a folder needs search permission as well as write permission, hence both
    // bits.
    return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(native.constData(), W_OK | X_OK) == 0;
}

QString ExecutableFolder()
{
    if (QCoreApplication::instance() != nullptr)
        return QCoreApplication::applicationDirPath();
    // Without an application object Qt cannot give the folder, so the link to the running binary
    // is resolved and its last part cut: "/opt/p/prog" gives "/opt/p".
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
}

QString FindProgramFolder()
{
    const QString home = qEnvironmentVariable("PELAGOR_HOME");
    if (!home.isEmpty()) {
        // A relative value is resolved against the current folder at this moment, so a later
        // change of folder does not move the remembered path.
        const QString path = QDir::cleanPath(QDir(home).absolutePath());
        QDir().mkpath(path);
        return WithSlash(path);
    }
    const QString exeFolder = ExecutableFolder();
    if (!exeFolder.isEmpty() && IsWritableFolder(exeFolder))
        return WithSlash(QDir::cleanPath(exeFolder));
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    const QString path = QDir::cleanPath(data + QStringLiteral("/pelagor"));
    QDir().mkpath(path);
    return WithSlash(path);
}

QString SubFolder(const QString &name, bool create)
{
    // The name must bring its own trailing slash, because nothing adds one here.
    const QString path = ProgramFolder() + name;
    if (create)
        QDir().mkpath(path);
    return path;
}

// A folder that only this user can reach: a real folder (not a link), owned by us. A folder of
// ours with a wider mode is narrowed to 0700 through an open descriptor, so a link swapped in
// meanwhile cannot redirect the chmod.
bool MakePrivate(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    // The mask includes the set-id and sticky bits, so 02700, as inherited from a set-group-id
    // parent, is also reset. IsStillPrivate() demands exactly 0700.
    if (ok && (st.st_mode & 07777) != 0700)
        ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

// Still the folder we chose: a real folder of ours, mode 0700.
bool IsStillPrivate(const QString &folder)
{
    struct stat st {};
    // The slash has to go first: lstat on "name/" would follow a link instead of reporting it.
    const QByteArray native = FileNameBytes(WithoutSlash(folder));
    return ::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

} // namespace

QString ProgramFolder()
{
    QMutexLocker lock(&cacheMutex);
    if (cachedProgramFolder.isEmpty()) {
        cachedProgramFolder = FindProgramFolder();
        // What the program stages beside the user's files is written down here first.
        SetStagingRecordFile(cachedProgramFolder + QStringLiteral("staged.lst"));
    }
    return cachedProgramFolder;
}

QString CacheFolder()
{
    return SubFolder(QStringLiteral("cache/"), true);
}

QString DatFolder()
{
    return SubFolder(QStringLiteral("DAT/"), true);
}

QString HeadersFolder()
{
    const QString path = SubFolder(QStringLiteral("headers/"), true);
    // Testing the result rather than mkpath also catches a plain file standing under that name.
    if (!QFileInfo(path).isDir())
        throw FileError(("Cannot create the folder " + path).toStdString());
    return path;
}

QString DownloadsFolder()
{
    return SubFolder(QStringLiteral("downloads/"), false);
}

QString RequestsListFile()
{
    return ProgramFolder() + QStringLiteral("Requests.lst");
}

QString DefaultBackupFolder()
{
    return ProgramFolder() + QStringLiteral("backup/");
}

QString TempFolder()
{
    return WithSlash(QDir::tempPath());
}

QString ResolvePrivateWorkFolder(const QString &tempRoot)
{
    const QString root = WithoutSlash(tempRoot);
    // An empty root would otherwise put the folder directly under "/".
    if (root.isEmpty())
        return {};
    const QString fixedName = root + QStringLiteral("/pelagor-") + QString::number(::geteuid());
    const QByteArray fixed = FileNameBytes(fixedName);
    // An existing name is no failure: it is normally the folder of an earlier run, and
    // MakePrivate() decides whether it can be used. For user 1000 under "/tmp" it is
    // "/tmp/pelagor-1000".
    if (::mkdir(fixed.constData(), 0700) == 0 || errno == EEXIST) {
        if (MakePrivate(fixed))
            return WithSlash(fixedName);
    }
    // The name is taken by someone else (or by a link): never write there; use a fresh folder.
    QByteArray pattern = fixed + "-XXXXXX";
    // mkdtemp replaces the X's inside the buffer and creates the folder with mode 0700, so pattern
    // holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return WithSlash(FileNameFromBytes(pattern));
}

QString WorkFolder()
{
    QMutexLocker lock(&cacheMutex);
    // Checked on every call, so a folder that was removed or had its mode changed is chosen again.
    // The new path may differ from one handed out earlier.
    if (!cachedWorkFolder.isEmpty() && IsStillPrivate(cachedWorkFolder))
        return cachedWorkFolder;
    QString folder = ResolvePrivateWorkFolder(QDir::tempPath());
    if (folder.isEmpty()) {
        // The temporary folder is unusable (TMPDIR names a missing folder, a full disk, ...).
        if (cachedProgramFolder.isEmpty()) {
            // ProgramFolder() cannot be called here: it would lock the non-recursive cacheMutex a
            // second time and hang. Its lookup is repeated instead, and both places must stay
            // alike.
            cachedProgramFolder = FindProgramFolder();
            SetStagingRecordFile(cachedProgramFolder + QStringLiteral("staged.lst"));
        }
        folder = ResolvePrivateWorkFolder(cachedProgramFolder);
    }
    // If both roots fail, the empty result is stored, which makes the next call try again.
    cachedWorkFolder = folder;
    return folder;
}

std::unique_ptr<SingleInstance> StartProgramInstance(const QString &key)
{
    auto instance = std::make_unique<SingleInstance>(key, ProgramFolder());
    if (!instance->BecomePrimary())
        return nullptr;
    // WorkFolder() may create a folder, so it is called only after the program folder's lock is
    // won.
    if (!instance->HoldAlso(WorkFolder()))
        return nullptr;
    return instance;
}

QString TmpRootFolder()
{
    const QString path = WorkFolder() + QStringLiteral("TMP/");
    QDir().mkpath(path);
    return path;
}

QString ExtractFolder()
{
    if (!Deftempdir.isEmpty()) {
        Deftempdir = WithSlash(Deftempdir);
        if (QDir::isAbsolutePath(Deftempdir))
            QDir().mkpath(Deftempdir);
    }
    // A relative path is refused because its meaning depends on the current folder. The
    // writability test also catches a failed mkpath above.
    if (Deftempdir.isEmpty() || !QDir::isAbsolutePath(Deftempdir) || !IsWritableFolder(Deftempdir))
        Deftempdir = TmpRootFolder();
    const QString path = Deftempdir + QStringLiteral("EXT/");
    // A folder of that name that the program did not make is the user's: it is left alone and
    // the program extracts into a folder of its own inside the private work folder.
    const QString own = WorkFolder() + QStringLiteral("TMP/EXT/");
    // The two are equal when Deftempdir is the program's own TMP folder; only then may an unmarked
    // folder be adopted.
    if (ClaimExtractFolder(path, path == own))
        return path;
    if (own != path && ClaimExtractFolder(own, true))
        return own;
    throw FileError(("Cannot create the folder " + path).toStdString());
}

namespace {

const char kExtractMarker[] = ".pelagor-extract";

bool IsRealFolder(const QByteArray &native)
{
    struct stat st {};
    return ::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool IsProgramExtractFolder(const QString &folder)
{
    // The slash serves to append the marker's name and is chopped off for the folder test, so that
    // a link is seen as a link. The folder name must not be empty.
    const QByteArray native = FileNameBytes(WithSlash(folder));
    struct stat marker {};
    return IsRealFolder(native.chopped(1))
           && ::lstat((native + kExtractMarker).constData(), &marker) == 0 && S_ISREG(marker.st_mode);
}

bool ClaimExtractFolder(const QString &folder, bool adoptExisting)
{
    const QString path = WithSlash(folder);
    const QByteArray native = FileNameBytes(path).chopped(1);
    QDir().mkpath(QFileInfo(native.constData()).absolutePath());
    // Plain mkdir for the last level tells whether this very call made the folder, which mkpath
    // would not reveal.
    const bool created = ::mkdir(native.constData(), 0700) == 0;
    if (!created && !IsRealFolder(native))
        return false;
    if (!created && !adoptExisting)
        return IsProgramExtractFolder(path);
    if (IsProgramExtractFolder(path))
        return true;
    // O_EXCL refuses any existing entry, so nothing already there is opened or overwritten. The
    // marker stays empty; only its presence as a regular file counts.
    const int fd = ::open((FileNameBytes(path) + kExtractMarker).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    // Looking again gives the answer, so a marker that could not be written yields false.
    return IsProgramExtractFolder(path);
}

QString WorkFile(const QString &name)
{
    return WorkFolder() + name;
}

QString WorkDbFile(const QString &id)
{
    return WorkFolder() + id + QStringLiteral(".pgt");
}

QString ProfilesViewDbFile()
{
    return WorkFile(QStringLiteral("profiles.pgt"));
}

QString UpdaterDbFile()
{
    return WorkFile(QStringLiteral("updater.pgt"));
}

QString UpdatesDbFile()
{
    return WorkFile(QStringLiteral("updates.pgt"));
}

QString ConstructorDbFile()
{
    return WorkFile(QStringLiteral("constructor.pgt"));
}

QString PeersDbFile()
{
    return WorkFile(QStringLiteral("peers.pgt"));
}

QString HeadersDbFile()
{
    return WorkFile(QStringLiteral("headers.pgt"));
}

void ResetFolderCache()
{
    QMutexLocker lock(&cacheMutex);
    cachedProgramFolder.clear();
    cachedWorkFolder.clear();
    // Cleared with the folders, since the record's path was derived from the forgotten program
    // folder; the next lookup sets it again.
    SetStagingRecordFile(QString());
}
