#include "scanner/SevenZipUpdate.h"
#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "platform/FileMoves.h"
#include "platform/FileNames.h"
#include "platform/ProcessNames.h"

#include "app/CommandRunner.h"
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/StagedArchive.h"
#include "platform/archive/Torrent7zWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kSuccessLine = QByteArrayLiteral("Everything is Ok");
// Names per run: keeps each command line far below the system's argument limit.
constexpr int kNamesPerRun = 400;

bool HasLine(const QByteArray &output, const QByteArray &line)
{
    for (QByteArray l : output.split('\n')) {
        if (l.endsWith('\r'))
            l.chop(1);
        if (l == line)
            return true;
    }
    return false;
}

// The tool picks the archive's type by the name's extension and only warns when that is wrong
// (a 7z named ".zip"): a 7z is named by its signature.
QStringList TypeOfSignature(const QString &path)
{
    if (!StartsAsSevenZip(path))
        return {};
    return {QStringLiteral("-t7z")};
}

QString BytesOutsideStreamsText(const QString &path, qint64 bytes)
{
    return QStringLiteral("%1 holds bytes its listing does not show (%2 bytes between its packed streams): it is kept as it is")
        .arg(path)
        .arg(bytes);
}

// The archive's file members as listed; false when it cannot be listed.
bool ListFileEntries(const QString &path, QList<ArchiveMember> &entries, QString &error)
{
    ArchiveListing listing = ListSevenZipArchive(path);
    if (!listing.ok && listing.unsupported) {
        const SevenZipRun run = RunSevenZipTool(QStringList{QStringLiteral("l"), QStringLiteral("-slt")} + TypeOfSignature(path)
                                                + QStringList{QStringLiteral("--"), path});
        listing = ParseSevenZipToolListing(run.output);
    }
    if (!listing.ok) {
        error = listing.error.isEmpty() ? QStringLiteral("%1 cannot be listed").arg(path) : listing.error;
        return false;
    }
    if (listing.multiVolume || listing.encryptedData || listing.encryptedHeaders) {
        error = QStringLiteral("%1 is a multi-volume or encrypted archive").arg(path);
        return false;
    }
    // 7-Zip rewrites an archive from its streams: bytes between them would not be carried over.
    if (listing.bytesOutsideStreams > 0) {
        error = BytesOutsideStreamsText(path, listing.bytesOutsideStreams);
        return false;
    }
    for (const ArchiveMember &m : listing.members)
        if (!m.isFolder)
            entries << m;
    return true;
}

// Exact stored names of the archive's file members; false when it cannot be listed.
bool ListFileMembers(const QString &path, QStringList &files, QString &error)
{
    QList<ArchiveMember> entries;
    if (!ListFileEntries(path, entries, error))
        return false;
    for (const ArchiveMember &m : std::as_const(entries))
        files << m.name;
    return true;
}

// The CRC-32 of each file entry, by stored name, in a form two listings compare by (a member of
// no bytes may list none).
QHash<QString, QList<quint32>> CrcsByName(const QList<ArchiveMember> &entries)
{
    QHash<QString, QList<quint32>> out;
    for (const ArchiveMember &m : entries)
        out[m.name].append(m.hasCrc ? m.crc : 0);
    for (QList<quint32> &crcs : out)
        std::sort(crcs.begin(), crcs.end());
    return out;
}

// The archive the tool read is the whole file: bytes before it (an offset) or behind it (a tail,
// another file appended) are not its members, and the tool still tests and lists it as sound.
// The one tail allowed is a valid Torrent7z footer, which the archive's own bytes make again.
bool SevenZipSpansTheFile(const QByteArray &listingOutput, const QString &path)
{
    struct stat info {};
    if (::stat(FileNameBytes(path).constData(), &info) != 0)
        return false;
    int archives = 0;
    qint64 physical = -1, tail = 0;
    bool inArchive = false;
    for (QByteArray line : listingOutput.split('\n')) {
        line = line.trimmed();
        if (line == "----------")
            break;
        if (line == "--") {
            inArchive = true;
            continue;
        }
        if (!inArchive || line.isEmpty() || line == "WARNINGS:" || line == "There are data after the end of archive")
            continue;
        const int eq = line.indexOf(" = ");
        if (eq < 0 || line.startsWith("Offset = "))
            return false; // a warning or an error of another kind, or bytes in front
        if (line.startsWith("Path = "))
            ++archives;
        else if (line.startsWith("Physical Size = "))
            physical = line.mid(eq + 3).toLongLong();
        else if (line.startsWith("Tail Size = "))
            tail = line.mid(eq + 3).toLongLong();
    }
    if (archives != 1 || physical <= 0)
        return false;
    if (tail == 0)
        return physical == qint64(info.st_size);
    return tail == kTorrent7zFooterSize && physical + tail == qint64(info.st_size) && HasValidTorrent7zFooter(path);
}

} // namespace

bool StartsAsSevenZip(const QString &path)
{
    static const char kSignature[] = {'7', 'z', '\xBC', '\xAF', '\x27', '\x1C'};
    char head[sizeof kSignature] = {};
    const int fd = ::open(FileNameBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    return got == ssize_t(sizeof head) && std::memcmp(head, kSignature, sizeof head) == 0;
}

bool SevenZipHoldsNothingOutsideItsStreams(const ArchiveListing &listing, const QString &path, QString *why)
{
    if (listing.bytesOutsideStreams <= 0)
        return true;
    if (why)
        *why = BytesOutsideStreamsText(path, listing.bytesOutsideStreams);
    return false;
}

bool SevenZipEndsWithItsHeader(const QString &path, QString *why)
{
    auto refuse = [&](const QString &text) {
        if (why)
            *why = QStringLiteral("%1 holds bytes its listing does not show (%2): it is kept as it is").arg(path, text);
        return false;
    };
    const int fd = ::open(FileNameBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    unsigned char start[32] = {};
    char tail[kTorrent7zFooterSize] = {};
    struct stat st {};
    const bool read = ::fstat(fd, &st) == 0 && ::pread(fd, start, sizeof start, 0) == ssize_t(sizeof start)
                      && (st.st_size < off_t(sizeof start + sizeof tail)
                          || ::pread(fd, tail, sizeof tail, st.st_size - off_t(sizeof tail)) == ssize_t(sizeof tail));
    ::close(fd);
    if (!read || !S_ISREG(st.st_mode))
        return refuse(QStringLiteral("it cannot be read"));
    static const unsigned char kSignature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    if (std::memcmp(start, kSignature, sizeof kSignature) != 0)
        return refuse(QStringLiteral("bytes in front of the archive"));
    auto le64 = [&](int at) {
        quint64 value = 0;
        for (int i = 7; i >= 0; --i)
            value = (value << 8) | start[at + i];
        return value;
    };
    // The start header says where the archive's last header lies; the archive ends with it.
    const quint64 offset = le64(12), length = le64(20);
    const quint64 size = quint64(st.st_size);
    if (offset > size || length > size || 32 + offset + length > size)
        return refuse(QStringLiteral("a start header that does not fit the file"));
    const quint64 end = 32 + offset + length;
    if (end == size)
        return true;
    // A Torrent7z footer that no longer matches is the format's own mark, made anew by the pass:
    // its whole signature (the flag byte differs between writers), not just the name at its end.
    if (size - end == quint64(kTorrent7zFooterSize) && IsTorrent7zSignature(QByteArray(tail + 4, sizeof tail - 4)))
        return true;
    return refuse(QStringLiteral("%1 bytes behind its end").arg(size - end));
}

bool SevenZipHoldsOnly(const QString &path, const QSet<QString> &names, QString &why)
{
    why = GetLangText(txArchiveNotWholeKept).arg(path);
    const QStringList type = TypeOfSignature(path);
    if (!RunSevenZipTool(QStringList{QStringLiteral("t"), QStringLiteral("-p")} + type + QStringList{QStringLiteral("--"), path}).ok)
        return false;
    const QByteArray output =
        RunSevenZipTool(QStringList{QStringLiteral("l"), QStringLiteral("-slt")} + type + QStringList{QStringLiteral("--"), path})
            .output;
    const ArchiveListing listing = ParseSevenZipToolListing(output);
    if (!listing.ok || !SevenZipSpansTheFile(output, path))
        return false;
    // Inside the archive too: bytes between its streams, which 7-Zip tests as sound.
    if (ListSevenZipArchive(path).bytesOutsideStreams > 0)
        return false;
    for (const ArchiveMember &m : listing.members)
        if (!m.isFolder && !names.contains(m.name))
            return false;
    why.clear();
    return true;
}

SevenZipRun RunSevenZipTool(const QStringList &arguments, const QString &workingFolder)
{
    SevenZipRun run;
    const QString tool = Extract7zTool();
    if (tool.isEmpty()) {
        run.error = ToolNotAvailableMessage(QStringLiteral("7zz"));
        return run;
    }
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    // The tool works on a staged copy that only this process can commit: killed, this process
    // takes the tool with it, so that nothing is written beside the user's archive afterwards
    // (what was staged before is in the record the next run cleans up by).
    SetProgramByNameBytes(process, tool, arguments, workingFolder, true);
    process.start();
    if (!process.waitForStarted(30000)) {
        run.error = process.errorString();
        return run;
    }
    process.waitForFinished(-1);
    run.output = process.readAllStandardOutput();
    const QByteArray errors = process.readAllStandardError();
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && HasLine(run.output, kSuccessLine);
    if (!run.ok)
        run.error = QStringLiteral("7-Zip failed (exit code %1): %2")
                        .arg(process.exitCode())
                        .arg(QString::fromLocal8Bit(errors.right(2000)).trimmed());
    return run;
}

std::function<void(const QString &staged)> SevenZipArchiveUpdate::AfterToolHook;

SevenZipArchiveUpdate::SevenZipArchiveUpdate(const QString &target) : target_(QFileInfo(target).absoluteFilePath()) {}

void SevenZipArchiveUpdate::SetOptions(int level, bool solid, bool multiThread)
{
    level_ = level;
    solid_ = solid;
    multiThread_ = multiThread;
}

void SevenZipArchiveUpdate::AddFile(const QString &baseFolder, const QString &relativeName)
{
    adds_.append({baseFolder, relativeName});
}

void SevenZipArchiveUpdate::DeleteMember(const QString &memberName, const QString &expectedCrc)
{
    deletes_.append(memberName);
    if (!expectedCrc.isEmpty())
        expectedCrcs_.insert(memberName, expectedCrc);
}

SevenZipArchiveUpdate::Result SevenZipArchiveUpdate::Fail(const QString &why)
{
    error_ = why;
    return Result::Failed;
}

SevenZipArchiveUpdate::Result SevenZipArchiveUpdate::Commit()
{
    error_.clear();
    const bool exists = PathTaken(target_);
    if (!exists && !deletes_.isEmpty())
        return Fail(QStringLiteral("%1 does not exist").arg(target_));
    for (const auto &add : adds_)
        if (!FileExistsW(QDir(add.first).filePath(add.second)))
            return Fail(GetLangText(txIsMissing).arg(QDir(add.first).filePath(add.second)));
    QHash<QString, int> entries; // stored name -> how many file entries carry it
    QHash<QString, QList<quint32>> oldCrcs;
    if (exists) {
        QList<ArchiveMember> listed;
        if (!ListFileEntries(target_, listed, error_))
            return Result::Failed;
        QStringList files;
        for (const ArchiveMember &m : std::as_const(listed))
            files << m.name;
        oldCrcs = CrcsByName(listed);
        for (const QString &name : std::as_const(files))
            ++entries[name];
        QSet<QString> gone;
        for (const QString &name : deletes_) {
            const int held = entries.value(name);
            if (held == 0)
                return Fail(QStringLiteral("%1 holds no member %2").arg(target_, name));
            // 7-Zip deletes by name: with two entries of one name, the other one would go too.
            if (held > 1)
                return Fail(QStringLiteral("%1 holds %2 members named %3; none is deleted").arg(target_).arg(held).arg(name));
            gone.insert(name);
        }
        // Emptied only when every file entry is among the deleted ones, counted entry by entry.
        if (adds_.isEmpty() && gone.size() >= files.size()) {
            if (!SevenZipHoldsOnly(target_, gone, error_))
                return Result::Failed;
            return Result::Emptied;
        }
    }
    if (adds_.isEmpty() && deletes_.isEmpty())
        return Result::Written;

    // 7zz refuses to change an archive followed by a Torrent7z footer: the change is made to a
    // copy without the footer (the result is a plain 7z, until the next Torrent7z pass).
    const bool footer = exists && HasValidTorrent7zFooter(target_);
    StagedArchive staged(target_);
    if (guarded_)
        staged.Guard(guard_);
    const StagedArchive::Start start = !exists ? StagedArchive::Start::NoFile
                                       : footer ? StagedArchive::Start::OldContentCopy
                                                : StagedArchive::Start::OldContent;
    if (!staged.Prepare(start)) {
        archiveChanged_ = staged.ArchiveChanged();
        return Fail(staged.Error());
    }
    if (footer
        && ::truncate(FileNameBytes(staged.StagedPath()).constData(), FileSizeByName(staged.StagedPath()) - kTorrent7zFooterSize) != 0)
        return Fail(QStringLiteral("cannot prepare %1").arg(staged.StagedPath()));
    // -spd: no wildcards in names; -ssc: names compare with their case; "--": a name may start
    // with "-" or "@".
    const QStringList common{QStringLiteral("-t7z"), QStringLiteral("-spd"), QStringLiteral("-ssc"), QStringLiteral("-y")};
    if (!expectedCrcs_.isEmpty()) {
        // The copy may be of a version written after the listing was read (where the stamp
        // cannot show it): a member that holds other bytes now is not deleted.
        ArchiveListing copy = ListSevenZipArchive(staged.StagedPath());
        if (!copy.ok && copy.unsupported)
            copy = ParseSevenZipToolListing(RunSevenZipTool({QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-t7z"),
                                                             QStringLiteral("--"), staged.StagedPath()})
                                                .output);
        if (!copy.ok)
            return Fail(copy.error.isEmpty() ? QStringLiteral("%1 cannot be listed").arg(target_) : copy.error);
        QStringList tested;
        for (auto it = expectedCrcs_.cbegin(); it != expectedCrcs_.cend(); ++it) {
            bool ok = false;
            const quint32 expected = it.value().toUInt(&ok, 16);
            bool holds = false;
            for (const ArchiveMember &m : std::as_const(copy.members))
                if (!m.isFolder && m.name == it.key())
                    holds = ok && (m.hasCrc ? m.crc == expected : m.size == 0 && expected == 0); // no CRC: empty
            if (!holds) {
                archiveChanged_ = true;
                return Fail(QStringLiteral("%1 was changed by another program since it was read: its member %2 holds other "
                                           "bytes now; it is kept as it is")
                                .arg(target_, it.key()));
            }
            tested << it.key();
        }
        if (staged.StampBlind()) {
            for (qsizetype at = 0; at < tested.size(); at += kNamesPerRun) {
                const SevenZipRun run = RunSevenZipTool(QStringList{QStringLiteral("t"), QStringLiteral("-p")} + common
                                                        + QStringList{QStringLiteral("--"), staged.StagedPath()}
                                                        + tested.mid(at, kNamesPerRun));
                if (!run.ok) {
                    archiveChanged_ = true;
                    return Fail(QStringLiteral("%1 was changed by another program since it was read: %2 no longer "
                                               "holds what its listing says; it is kept as it is")
                                    .arg(target_, tested.mid(at, kNamesPerRun).join(QStringLiteral(", "))));
                }
            }
        }
    }
    for (qsizetype at = 0; at < deletes_.size(); at += kNamesPerRun) {
        const SevenZipRun run = RunSevenZipTool(QStringList{QStringLiteral("d")} + common
                                                + QStringList{QStringLiteral("--"), staged.StagedPath()}
                                                + deletes_.mid(at, kNamesPerRun));
        if (!run.ok)
            return Fail(run.error);
    }
    if (!deletes_.isEmpty()) {
        // 7-Zip deletes a name together with everything stored below it as below a folder (a
        // file "x.bin" beside "x.bin/y.bin"): the copy must hold every other file entry still.
        QStringList left;
        if (!ListFileMembers(staged.StagedPath(), left, error_))
            return Result::Failed;
        QHash<QString, int> kept = entries;
        for (const QString &name : std::as_const(deletes_))
            kept.remove(name);
        QHash<QString, int> found;
        for (const QString &name : std::as_const(left))
            ++found[name];
        if (found != kept)
            return Fail(QStringLiteral("%1: deleting %2 would take other members with it; none is deleted")
                            .arg(target_, deletes_.join(QStringLiteral(", "))));
    }
    const QStringList options{QStringLiteral("-mx%1").arg(level_ >= 0 && level_ <= 9 ? level_ : 9),
                              solid_ ? QStringLiteral("-ms=on") : QStringLiteral("-ms=off"),
                              multiThread_ && ProcessorCount() > 1 ? QStringLiteral("-mmt=on") : QStringLiteral("-mmt=off")};
    for (qsizetype at = 0; at < adds_.size();) {
        // One run per base folder (7zz stores names relative to its working folder).
        const QString base = adds_[at].first;
        QStringList names;
        while (at < adds_.size() && adds_[at].first == base && names.size() < kNamesPerRun)
            names << adds_[at++].second;
        const SevenZipRun run = RunSevenZipTool(QStringList{QStringLiteral("a")} + common + options
                                                    + QStringList{QStringLiteral("--"), staged.StagedPath()} + names,
                                                base);
        if (!run.ok)
            return Fail(run.error);
    }
    staged.NoteWrittenByTool();
    if (AfterToolHook)
        AfterToolHook(staged.StagedPath());
    // The listing of what 7zz wrote reads right even where another program wrote into the file
    // while the tool made it, and the set and its sources rely on it: every stream is tested
    // (those of the members that were there before are copied into the new file too), and only
    // the file that was tested takes the archive's place.
    if (!staged.HoldForCheck())
        return Fail(staged.Error());
    const QString notAsWritten =
        QStringLiteral("the new version of %1 does not read back as it was written; the archive is kept as it was").arg(target_);
    // The staged file goes with the failure, unless it is another program's (the error says where).
    const auto failNotAsWritten = [&] {
        staged.Discard();
        return Fail(notAsWritten + staged.Error());
    };
    if (!RunSevenZipTool({QStringLiteral("t"), QStringLiteral("-p"), QStringLiteral("-t7z"), QStringLiteral("--"),
                          staged.StagedPath()})
             .ok)
        return failNotAsWritten();
    // The file tested must also be the one the change made: another sound 7z put under the staged
    // name before the test holds other members, and the archive's own would go with the old file.
    // Every member kept holds the bytes it held (by its CRC-32), an added one is there, and
    // nothing else is.
    QList<ArchiveMember> made;
    QString unlisted;
    if (!ListFileEntries(staged.StagedPath(), made, unlisted))
        return failNotAsWritten();
    QHash<QString, QList<quint32>> expected = oldCrcs;
    for (const QString &name : std::as_const(deletes_))
        expected.remove(name);
    QSet<QString> added;
    for (const auto &add : std::as_const(adds_))
        added.insert(add.second);
    QHash<QString, QList<quint32>> found = CrcsByName(made);
    for (const QString &name : std::as_const(added)) {
        if (!found.remove(name))
            return failNotAsWritten();
        expected.remove(name);
    }
    if (found != expected)
        return failNotAsWritten();
    if (!staged.Commit()) {
        archiveChanged_ = staged.ArchiveChanged();
        return Fail(staged.Error());
    }
    adds_.clear();
    deletes_.clear();
    expectedCrcs_.clear();
    return Result::Written;
}
