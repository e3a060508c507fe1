#include "views/BuilderFill.h"
#include "platform/FileNames.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTextStream>
#include <QThread>

#include <sqlite3.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "app/PathHelpers.h"
#include "library/MainDatabase.h"
#include "platform/archive/MemberNames.h"
#include "platform/db/AbsDatabase.h"
#include "scanner/ArchiveHashing.h"
#include "scanner/ArchiveSlots.h"
#include "scanner/FileHashing.h"
#include "scanner/FolderWalk.h"
#include "views/BuilderTable.h"

namespace {

const QString FolderCrc = QStringLiteral("00000000");
// Lines read from the list and whose plain files are hashed together.
constexpr int LinesPerBatch = 512;

enum class TLineKind { Skip, Folder, Plain, Zip, Rar, SevenZip };

struct TLine
{
    QString path;
    bool folderLine = false;
    bool exists = false;     // an existing file (or folder for a folder line)
    bool hashed = false;     // hashes below were computed ahead
    TFileHashes hashes;
    QString hashError;       // the ahead hashing failed
};

bool IsFolder(const QString &path)
{
    struct stat st {};
    return ::stat(FileNameBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const QString &path)
{
    struct stat st {};
    return ::stat(FileNameBytes(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString UpperExtension(const QString &path)
{
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    const int dot = int(path.lastIndexOf(QLatin1Char('.')));
    return dot > slash ? path.mid(dot).toUpper() : QString();
}

bool ArchiveByName(const QString &path)
{
    const QString ext = UpperExtension(path);
    return ext == QLatin1String(".ZIP") || ext == QLatin1String(".RAR") || ext == QLatin1String(".7Z");
}

QString FileNameOf(const QString &path)
{
    QString p = path;
    if (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

// The folder part with its trailing "/".
QString FolderPartOf(const QString &line)
{
    if (line.endsWith(QLatin1Char('/')))
        return line;
    return line.left(line.lastIndexOf(QLatin1Char('/')) + 1);
}

unsigned KindsOf(const TBuilderFolderOptions &o, bool crc)
{
    return (crc ? unsigned(hkCrc) : 0u) | (o.md5 ? unsigned(hkMd5) : 0u) | (o.sha1 ? unsigned(hkSha1) : 0u);
}

// Hashes the plain files of a batch on several threads; each keeps its own hasher.
void HashAhead(std::vector<TLine> &lines, const std::vector<size_t> &todo, unsigned kinds, int threads,
               const std::atomic<bool> &stop)
{
    if (todo.empty())
        return;
    std::atomic<size_t> next{0};
    auto work = [&] {
        THasher hasher(false);
        for (size_t i = next++; i < todo.size(); i = next++) {
            if (stop.load())
                return;
            TLine &line = lines[todo[i]];
            try {
                line.hashes = hasher.HashFile(line.path, kinds);
                line.hashed = true;
            } catch (const std::exception &e) {
                line.hashError = QString::fromUtf8(e.what());
            }
        }
    };
    const int count = std::max(1, std::min<int>(threads, int(todo.size())));
    std::vector<std::thread> pool;
    pool.reserve(size_t(count - 1));
    for (int t = 1; t < count; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread &t : pool)
        t.join();
}

class TFolderFill
{
public:
    TFolderFill(AbsDatabase &db, const TBuilderFolderOptions &o, const std::atomic<bool> &stop,
                const std::function<void(const QString &)> &progress)
        : writer(db), options(o), stop(stop), progress(progress)
    {
    }

    void Run(const QString &rootFolder, TBuilderFillResult &result);

private:
    void ProcessLine(TLine &line);
    void AddArchiveMembers(const QString &line, const QString &name, TLineKind kind);
    void Error(const QString &text) { result->errors << text; }
    // A name that is not UTF-8 would reach the DAT only as its marked text, and one holding a
    // tab or line break read back with a blank: names no file has.
    bool LeftOutForItsName(const QString &name, const QString &shown);
    void LeftOut(const QString &shown);

    TBuilderTableWriter writer;
    const TBuilderFolderOptions &options;
    const std::atomic<bool> &stop;
    const std::function<void(const QString &)> &progress;
    TBuilderFillResult *result = nullptr;
    TArchiveSlots archives;
    THasher hasher;
    QString root;
    qint64 currentContainer = 0;
    QString containerPath;
    QString leftOutFolder; // a folder (or archive) left out for its name, with its trailing "/"
};

bool TFolderFill::LeftOutForItsName(const QString &name, const QString &shown)
{
    if (!HasRawNameBytes(name) && !NameHoldsControlCharacter(name))
        return false;
    LeftOut(shown);
    return true;
}

void TFolderFill::LeftOut(const QString &shown)
{
    Error(QString(options.texts.nameLeftOut).replace(QStringLiteral("%1"), OneLineFileName(shown)));
}

void TFolderFill::Run(const QString &rootFolder, TBuilderFillResult &r)
{
    result = &r;
    root = IncludeTrailingSlash(rootFolder);
    if (!IsFolder(root))
        return;

    // 1. The walk writes every file and sub-folder (with a trailing "/", before its contents).
    QFile list(options.listFile);
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileError(("Cannot create " + options.listFile).toStdString());
    {
        QTextStream out(&list);
        out.setEncoding(QStringConverter::Utf8);
        TFolderWalk walk;
        walk.ListFile = &out;
        walk.StopRequested = [this] { return stop.load(); };
        // A line break would split the name into two lines, two paths no file has.
        walk.Unlisted = [this](const QString &path) { LeftOut(path); };
        walk.WalkFolder(root, QStringLiteral("*.*"), wmListFiles, true);
        out.flush();
    }
    list.close();

    // 2. Every line in list order; plain files of a batch are hashed ahead on all cores.
    if (!list.open(QIODevice::ReadOnly))
        throw FileError(("Cannot read " + options.listFile).toStdString());
    // Read as bytes: a name that is not UTF-8 comes back as the walk found it.
    auto readLine = [&list] {
        QByteArray line = list.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        return FileNameFromBytes(line);
    };
    const int threads = options.hashThreads > 0 ? options.hashThreads : std::max(1, QThread::idealThreadCount());
    while (!list.atEnd() && !stop.load()) {
        std::vector<TLine> batch;
        std::vector<size_t> todo;
        batch.reserve(LinesPerBatch);
        while (int(batch.size()) < LinesPerBatch && !list.atEnd()) {
            TLine line;
            line.path = readLine();
            if (line.path.isEmpty())
                continue;
            line.folderLine = line.path.endsWith(QLatin1Char('/'));
            if (!line.folderLine && IsRegularFile(line.path)) {
                line.exists = true;
                if (!options.members || !ArchiveByName(line.path))
                    todo.push_back(batch.size());
            }
            batch.push_back(std::move(line));
        }
        HashAhead(batch, todo, KindsOf(options, true), threads, stop);
        for (TLine &line : batch) {
            if (stop.load())
                break;
            try {
                ProcessLine(line);
            } catch (const std::exception &) {
                const bool locked = FileIsLocked(line.path, FileUse::Read);
                Error((locked ? options.texts.fileInUse : options.texts.errorReading) + QLatin1Char(' ') + line.path);
            }
        }
    }
    list.close();

    // 3. A trailing container without children goes.
    writer.DropEmptyContainer();
    if (stop.load()) {
        r.stopped = true;
        Error(options.texts.stopped);
    }
    r.rows = writer.RowCount();
}

void TFolderFill::ProcessLine(TLine &line)
{
    const QString &path = line.path;
    if (progress)
        progress(FileNameOf(path));
    // What lies below a folder left out goes with it, without a line of its own.
    if (!leftOutFolder.isEmpty() && path.startsWith(leftOutFolder))
        return;
    if (LeftOutForItsName(path.mid(root.size()), path)) {
        if (line.folderLine)
            leftOutFolder = path;
        return;
    }

    // Kind.
    TLineKind kind = TLineKind::Skip;
    if (line.folderLine) {
        if (IsFolder(path))
            kind = TLineKind::Folder;
    } else if (line.exists) {
        kind = TLineKind::Plain;
        if (options.members && ArchiveByName(path)) {
            const QString ext = UpperExtension(path);
            bool opened = false;
            TArchiveComponent *component = nullptr;
            if (ext == QLatin1String(".ZIP")) {
                opened = archives.OpenZipArchive(path, archives.Zip1);
                component = &archives.Zip1;
                kind = TLineKind::Zip;
            } else if (ext == QLatin1String(".RAR")) {
                opened = archives.OpenRarArchive(path, archives.RAR1);
                component = &archives.RAR1;
                kind = TLineKind::Rar;
            } else {
                opened = archives.OpenSevenZipArchive(path, archives.SevenZip1);
                component = &archives.SevenZip1;
                kind = TLineKind::SevenZip;
            }
            // A volume of a multi-volume set is hashed as the file it is.
            if (component->MultiVolume) {
                kind = TLineKind::Plain;
            } else if (!opened) {
                Error(options.texts.errorReading + QLatin1Char(' ') + path);
                return;
            }
        }
    }
    if (kind == TLineKind::Skip)
        return;

    // Name and hashes.
    const bool isFolder = kind == TLineKind::Folder;
    const bool isArchive = kind == TLineKind::Zip || kind == TLineKind::Rar || kind == TLineKind::SevenZip;
    QString name, crc, md5, sha1;
    qint64 space = 0;
    if (isFolder) {
        name = FileNameOf(path);
    } else if (kind == TLineKind::Plain) {
        name = FileNameOf(path);
        if (!line.hashed) {
            if (!line.hashError.isEmpty())
                throw FileError(line.hashError.toStdString());
            line.hashes = hasher.HashFile(path, KindsOf(options, true));
        }
        space = line.hashes.Size;
        crc = line.hashes.Crc;
        md5 = line.hashes.Md5;
        sha1 = line.hashes.Sha1;
    } else {
        name = BuilderNameWithoutExtension(FileNameOf(path));
    }

    // Position: directly in the root, or below the container in hand.
    QString relative = path.mid(root.size());
    if (relative.endsWith(QLatin1Char('/')))
        relative.chop(1);
    if (!relative.contains(QLatin1Char('/'))) {
        currentContainer = 0;
        containerPath = FolderPartOf(path);
        if (isArchive)
            containerPath += name + QLatin1Char('/');
    } else if (isArchive) {
        name = BuilderRelativeName(FolderPartOf(path) + name, containerPath) + QLatin1Char('\\');
        crc = FolderCrc;
    } else {
        name = BuilderRelativeName(path, containerPath);
        if (isFolder)
            crc = FolderCrc;
    }

    if (currentContainer == 0) {
        if (isFolder && FolderIsEmpty(path)) {
            Error(options.texts.emptyFolder + QLatin1Char(' ') + path);
            return;
        }
        if (kind == TLineKind::Plain) {
            writer.DropEmptyContainer();
            const QString base = BuilderNameWithoutExtension(name);
            currentContainer = writer.AddContainer(base, base, containerPath);
        }
    }

    if (currentContainer == 0) {
        // A top-level folder or archive becomes a container; what lies below it, its children.
        writer.DropEmptyContainer();
        currentContainer = writer.AddContainer(name, name, containerPath);
        name.clear();
    } else if (!isArchive || !name.isEmpty()) {
        writer.AddChild(name, space, crc, md5, sha1, containerPath, 0);
    }

    if (isArchive)
        AddArchiveMembers(path, name, kind);
}

void TFolderFill::AddArchiveMembers(const QString &line, const QString &name, TLineKind)
{
    const TMemberListing &listing = archives.SourceListing;
    // MD5 and SHA-1 of the members come from one streamed pass over the archive; the CRC-32 of
    // each member stays the one its headers store. Names repeat, also in other letter case: a
    // member's hashes are those of the entry stored under exactly its name, as the how-many-th
    // of that name the listing holds it.
    QHash<QString, QList<TMemberHashes>> streamed;
    const unsigned kinds = KindsOf(options, false);
    if (kinds != 0) {
        QString error;
        HashArchiveMembers(line, kinds, true, hasher,
                           [&](const TMemberHashes &m) { streamed[MemberNameToListingName(m.Name)].append(m); },
                           error);
    }
    for (int i = 0; i < listing.Count(); ++i) {
        if (stop.load())
            return;
        const QString &member = listing.Names[i];
        if (LeftOutForItsName(member, line + QStringLiteral(" > ") + member))
            continue;
        QString md5, sha1;
        if (kinds != 0 && !member.endsWith(QLatin1Char('\\'))) {
            const auto it = streamed.constFind(member);
            const int occurrence = listing.OccurrenceAt(i);
            if (it == streamed.cend() || occurrence >= it->size() || !it->at(occurrence).Error.isEmpty()) {
                Error(options.texts.errorReading + QLatin1Char(' ') + line + QStringLiteral(" > ") + member);
                return;
            }
            md5 = it->at(occurrence).Hashes.Md5;
            sha1 = it->at(occurrence).Hashes.Sha1;
        }
        writer.AddChild(name + member, listing.Sizes[i].toLongLong(), listing.Crcs[i], md5, sha1, containerPath, 0);
    }
}

// Rows of the profile fill, written by set operations: the kept ROM rows of every set, sets in
// name order and rows in name order inside each, numbered as the list needs them.
void CopyProfileRows(AbsDatabase &db, qint64 profileId, int splitMode)
{
    const QString y = QStringLiteral("pgx.") + ProfileTableName(u'Y', profileId);
    const QString z = QStringLiteral("pgx.") + ProfileTableName(u'Z', profileId);
    const int mode = splitMode == 0 || splitMode == 2 ? splitMode : 1;
    const QString key = mode == 0 ? QStringLiteral("Setnamemaster") : QStringLiteral("Setname");
    const QString kept = mode == 0 ? QStringLiteral("IFNULL(r.Dupe, 0) = 0")
                         : mode == 1 ? QStringLiteral("IFNULL(r.Merge, 0) = 0")
                                     : QStringLiteral("1");
    db.execSql(QStringLiteral("DROP TABLE IF EXISTS temp.BS"));
    db.execSql(QStringLiteral("DROP TABLE IF EXISTS temp.BR"));
    // Sets in name order; the set's position breaks ties of equal names.
    db.execSql(QStringLiteral("CREATE TEMP TABLE BS AS SELECT ROW_NUMBER() OVER (ORDER BY Gamename COLLATE UNOCASE, "
                              "rowid) AS sn, ID, Description, Gamename FROM %1")
                   .arg(y));
    db.execSql(QStringLiteral("CREATE INDEX temp.BS_ID ON BS (ID)"));
    // Each kept ROM row under the first set with its key, numbered inside the set. The ROM table is
    // read once in its own order, each row finding its set in the small set list: through the
    // key's index every row would be a seek of its own.
    db.execSql(QStringLiteral(
        "CREATE TEMP TABLE BR AS SELECT s.sn AS sn, ROW_NUMBER() OVER (PARTITION BY s.sn ORDER BY r.Romname COLLATE "
        "UNOCASE, r.rowid) AS cn, r.Romname AS Romname, r.Space AS Space, r.CRC AS CRC, "
        "CASE WHEN LENGTH(r.MD5) = 32 THEN r.MD5 END AS MD5, CASE WHEN LENGTH(r.SHA1) = 40 THEN r.SHA1 END AS SHA1, "
        "CAST(IFNULL(r.Type, 0) AS INTEGER) AS Type FROM %1 r NOT INDEXED CROSS JOIN (SELECT MIN(sn) AS sn, ID FROM BS "
        "GROUP BY ID) s ON s.ID = r.%2 WHERE %3")
                   .arg(z, key, kept));
    // Per set with rows: its container's CONT and its position among the containers.
    db.execSql(QStringLiteral("DROP TABLE IF EXISTS temp.BC"));
    db.execSql(QStringLiteral(
        "CREATE TEMP TABLE BC AS SELECT sn, n, SUM(n + 1) OVER (ORDER BY sn ROWS UNBOUNDED PRECEDING) - n AS cont, "
        "ROW_NUMBER() OVER (ORDER BY sn) AS root FROM (SELECT sn, COUNT(*) AS n FROM BR GROUP BY sn)"));
    db.execSql(QStringLiteral("CREATE INDEX temp.BC_sn ON BC (sn)"));
    db.execSql(QStringLiteral(
        "INSERT INTO Profiles (rowid, CONT, ROOTCONT, CHILDCONT, Filename, Space, CRC, MD5, SHA1, Path, Origin, "
        "Type, Description) SELECT c.cont, c.cont, c.root, 0, s.Gamename, 0, NULL, NULL, NULL, NULL, 0, 0, s.Description "
        "FROM BC c JOIN BS s ON s.sn = c.sn ORDER BY c.cont"));
    // BR's rows lie in the order the numbering left them, (set, number), which is CONT order: read
    // in it, they are appended without a sort of every row with all its columns. (The rows carry
    // their rowid, so another order could only be slower, never different.)
    db.execSql(QStringLiteral(
        "INSERT INTO Profiles (rowid, CONT, ROOTCONT, CHILDCONT, Filename, Space, CRC, MD5, SHA1, Path, Origin, "
        "Type, Description) SELECT c.cont + r.cn, c.cont + r.cn, c.root, r.cn, r.Romname, CAST(ROUND(IFNULL(r.Space, 0)) AS INTEGER), "
        "r.CRC, r.MD5, r.SHA1, NULL, c.cont, r.Type, NULL FROM BR r CROSS JOIN BC c ON c.sn = r.sn ORDER BY r.rowid"));
    // Every row starts checked. The rows are numbered 1..n without a gap: the numbers are counted
    // out instead of read from every row with its names.
    const qint64 rows = db.queryValue(QStringLiteral("SELECT IFNULL(MAX(rowid), 0) FROM Profiles")).toLongLong();
    db.execSql(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 WHERE :n > 0 UNION ALL SELECT i + 1 FROM n WHERE i < :n) "
                              "INSERT OR REPLACE INTO Checks (CONT, Checked) SELECT i, 1 FROM n"),
               {{QStringLiteral("n"), rows}});
    db.execSql(QStringLiteral("DROP TABLE temp.BC"));
    db.execSql(QStringLiteral("DROP TABLE temp.BR"));
    db.execSql(QStringLiteral("DROP TABLE temp.BS"));
}

int StopHandler(void *flag)
{
    return static_cast<const std::atomic<bool> *>(flag)->load() ? 1 : 0;
}

} // namespace

bool NameHoldsControlCharacter(const QString &name)
{
    for (const QChar c : name)
        if (c.unicode() < 0x20)
            return true;
    return false;
}

QString OneLineFileName(const QString &name)
{
    const QString readable = ReadableFileName(name);
    if (!NameHoldsControlCharacter(readable))
        return readable;
    QString out;
    out.reserve(readable.size() + 8);
    for (const QChar c : readable) {
        if (c.unicode() < 0x20)
            out += QStringLiteral("\\x") + QStringLiteral("%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

QString BuilderNameWithoutExtension(const QString &fileName)
{
    const QString name = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    return dot > 0 ? name.left(dot) : name;
}

QString BuilderRelativeName(const QString &line, const QString &containerPath)
{
    QString relative = !containerPath.isEmpty() && line.startsWith(containerPath) ? line.mid(containerPath.size()) : line;
    relative.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return relative;
}

TBuilderFillResult FillBuilderFromFolder(AbsDatabase &db, const QString &root, const TBuilderFolderOptions &options,
                                         const std::atomic<bool> &stop,
                                         const std::function<void(const QString &)> &progress)
{
    TBuilderFillResult result;
    db.startTransaction();
    try {
        TFolderFill fill(db, options, stop, progress);
        fill.Run(root, result);
    } catch (...) {
        // Whatever was appended so far stays, as after a stop.
    }
    if (!options.listFile.isEmpty())
        QFile::remove(options.listFile);
    db.createIndexes(QStringLiteral("Profiles"));
    if (db.inTransaction())
        db.commit(true);
    return result;
}

TBuilderFillResult FillBuilderFromProfile(AbsDatabase &db, const QString &mainDatabaseFile, qint64 profileId,
                                          int splitMode, const std::atomic<bool> &stop, const TBuilderFillTexts &texts)
{
    TBuilderFillResult result;
    // The statements check the stop request while they run.
    sqlite3_progress_handler(db.handle(), 20000, StopHandler, const_cast<std::atomic<bool> *>(&stop));
    bool failed = false;
    try {
        db.execSql(QStringLiteral("ATTACH DATABASE :f AS pgx"), {{QStringLiteral("f"), mainDatabaseFile}});
        db.execSql(QStringLiteral("PRAGMA temp_store = FILE"));
        db.startTransaction();
        CopyProfileRows(db, profileId, splitMode);
        db.createIndexes(QStringLiteral("Profiles"));
        db.commit(true);
    } catch (...) {
        sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
        if (db.inTransaction())
            db.rollback();
        failed = true;
    }
    sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
    try {
        db.execSql(QStringLiteral("DETACH DATABASE pgx"));
    } catch (...) {
    }
    if (failed && !stop.load())
        throw DbError(QStringLiteral("The profile's tables could not be read"));
    if (stop.load()) {
        // A stopped profile fill leaves the list empty.
        result.stopped = true;
        result.errors << texts.stopped;
        try {
            db.emptyTable(QStringLiteral("Profiles"));
            db.emptyTable(QStringLiteral("Checks"));
        } catch (...) {
        }
        return result;
    }
    result.rows = db.queryValue(QStringLiteral("SELECT COUNT(*) FROM Profiles")).toLongLong();
    return result;
}
