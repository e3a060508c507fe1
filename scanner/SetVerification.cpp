// The check of what a scan run meets in the roots: set archives member by member, loose files and
// set folders against the set of their folder; the name fixes (extension, letter case) and the
// removal of emptied folders.
#include "scanner/RemovalGate.h"
#include "platform/archive/MemberNames.h"
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/ZipReader.h"
#include "scanner/ScanRun.h"
#include "platform/FileNames.h"

#include "app/CommandRunner.h"
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/PathHelpers.h"
#include "app/WorkFolders.h"
#include "platform/FileMoves.h"
#include "scanner/BitTexts.h"
#include "app/FailureCause.h"
#include "scanner/FileHashing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

struct TScanRun::TCandidate
{
    QString Crc;
    qint64 Size = 0;
    QString Md5, Sha1;
    QString Inverted;          // the complemented CRC, when worked out
    bool InvertedMatch = false; // the match rests on the complemented CRC
    bool SizesDiffer = false;
    bool NotEmpty = false;     // has bytes, or a CRC other than 0, for a ROM of no bytes
};

namespace {

const QString kLineBreak = QStringLiteral("\n\r");

// A ROM of no bytes: its size and CRC say nothing the other ROMs' do not, so only a member or
// file of no bytes (whose CRC is 0) is that ROM, never anything that merely has its name.
bool IsZeroByteRom(const TScanRomRow &row)
{
    return row.Space == 0 && row.Crc == QLatin1String("00000000");
}

bool CrcUsable(const QString &crc)
{
    return !crc.isEmpty() && crc != QLatin1String("00000000") && crc != QLatin1String("FFFFFFFF");
}

bool HashUsable(const QString &hash, int width)
{
    // Asked for every row of a profile: no text is built to compare with.
    return !hash.isEmpty()
           && (hash.size() != width || std::any_of(hash.cbegin(), hash.cend(), [](QChar c) { return c != QLatin1Char('0'); }));
}

QString FolderOf(const QString &path)
{
    return QFileInfo(path).absolutePath() + QLatin1Char('/');
}

QString ToStored(QString name)
{
    return name.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString ToDisk(QString name)
{
    return name.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// The last path component of a member ("a\b\c.bin" -> "c.bin").
QString MemberFileName(const QString &member)
{
    const qsizetype slash = member.lastIndexOf(QLatin1Char('\\'));
    return slash < 0 ? member : member.mid(slash + 1);
}

bool IsMountPoint(const QString &folder)
{
    struct stat self, parent;
    QString clean = QDir::cleanPath(folder);
    const QString up = QFileInfo(clean).absolutePath();
    if (::lstat(FileNameBytes(clean).constData(), &self) != 0
        || ::lstat(FileNameBytes(up).constData(), &parent) != 0)
        return true; // not sure: leave it
    return self.st_dev != parent.st_dev || clean == up;
}

} // namespace

// ---- Comparison ----

int StrongHashKind(const TScanRomRow &row)
{
    if (row.Type == 2)
        return 0;
    return HashUsable(row.Sha1, 40) ? 2 : HashUsable(row.Md5, 32) ? 1 : 0;
}

// Rows are grouped by size and CRC-32 once per run; only a group whose rows disagree on a
// stronger hash costs anything later.
unsigned MarkCrcTwins(std::vector<TScanRomRow> &rows)
{
    unsigned kinds = 0;
    struct TKey
    {
        quint32 Crc;
        qint64 Size;
        size_t At;
        bool Strong;
    };
    std::vector<TKey> keys;
    keys.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        TScanRomRow &row = rows[i];
        row.CrcTwin = false;
        row.CrcShared = false;
        const int strong = StrongHashKind(row);
        // A disk's SHA-1 is of its header: nothing to tell its bytes apart by.
        if (strong == 0 && row.Type == 2)
            continue;
        if (strong != 0)
            kinds |= strong == 2 ? hkSha1 : hkMd5;
        quint32 crc = 0;
        if (row.Crc.size() > 8 || !CrcUsable(row.Crc))
            continue;
        bool hex = true;
        for (const QChar c : std::as_const(row.Crc)) {
            const char16_t u = c.unicode();
            const int digit = u >= u'0' && u <= u'9' ? u - u'0'
                              : u >= u'A' && u <= u'F' ? u - u'A' + 10
                              : u >= u'a' && u <= u'f' ? u - u'a' + 10
                                                       : -1;
            hex = hex && digit >= 0;
            crc = crc << 4 | quint32(digit & 15);
        }
        if (hex)
            keys.push_back({crc, row.Space, i, strong != 0});
    }
    std::sort(keys.begin(), keys.end(), [](const TKey &a, const TKey &b) {
        return a.Crc != b.Crc ? a.Crc < b.Crc : a.Size < b.Size;
    });
    for (size_t first = 0; first < keys.size();) {
        size_t end = first + 1;
        while (end < keys.size() && keys[end].Crc == keys[first].Crc && keys[end].Size == keys[first].Size)
            ++end;
        bool differ = false, anyStrong = false, anyCrcOnly = false;
        for (size_t a = first; a < end; ++a) {
            anyStrong = anyStrong || keys[a].Strong;
            anyCrcOnly = anyCrcOnly || !keys[a].Strong;
        }
        for (size_t a = first; a < end && !differ; ++a)
            for (size_t b = a + 1; b < end && !differ; ++b) {
                if (!keys[a].Strong || !keys[b].Strong)
                    continue;
                const TScanRomRow &x = rows[keys[a].At], &y = rows[keys[b].At];
                const bool sha1s = HashUsable(x.Sha1, 40) && HashUsable(y.Sha1, 40);
                const bool md5s = HashUsable(x.Md5, 32) && HashUsable(y.Md5, 32);
                // Rows with no stronger hash in common (one gives a SHA-1, the other an MD5) may
                // be two dumps as well.
                differ = (sha1s && x.Sha1 != y.Sha1) || (md5s && x.Md5 != y.Md5) || (!sha1s && !md5s);
            }
        for (size_t a = first; a < end; ++a) {
            TScanRomRow &row = rows[keys[a].At];
            row.CrcTwin = differ && keys[a].Strong;
            row.CrcShared = anyStrong && !keys[a].Strong;
        }
        first = end;
    }
    return kinds;
}

int TScanRun::RootTypeOfRow(const TScanRomRow &row) const
{
    return row.Type >= 0 && row.Type <= 2 ? row.Type : -1;
}

QString TScanRun::RootOfType(int type) const
{
    switch (type) {
    case 0: return p.RomsPath;
    case 1: return p.SamplesPath;
    case 2: return p.ChdsPath;
    default: return QString();
    }
}

bool TScanRun::CompareCandidate(const TScanRomRow &row, TCandidate &c) const
{
    if (c.NotEmpty)
        return false;
    if (!CrcUsable(row.Crc))
        c.Crc = row.Crc;
    if (headerRules.Loaded()) {
        if (row.Space != 0 && c.Size != row.Space)
            c.Crc = QStringLiteral("@");
    } else if (c.Crc != row.Crc && c.Crc.size() == 8) {
        c.Inverted = InvertCrc(c.Crc);
    }
    const bool plain = c.Crc == row.Crc;
    c.InvertedMatch = !plain && !c.Inverted.isEmpty() && c.Inverted == row.Crc;
    c.SizesDiffer = row.Space != 0 && c.Size != row.Space;
    return (plain || c.InvertedMatch) && c.Md5 == row.Md5 && c.Sha1 == row.Sha1;
}

// The MD5 and SHA-1 the row asks for (and, with header rules, the CRC and size of the stripped
// copy). A hash that cannot be read raises, so it never reads as a match.
void TScanRun::ComputeHashes(const TScanRomRow &row, const QString &file, TCandidate &c, bool alsoWithRules)
{
    const bool crcUsable = CrcUsable(row.Crc);
    // A row with a CRC-32 twin is told from it by its strongest hash.
    const int strong = row.CrcTwin ? StrongHashKind(row) : 0;
    const bool needMd5 = HashUsable(row.Md5, 32) && row.Type != 2 && (p.ForceMd5 || !crcUsable || strong == 1);
    const bool needSha1 = HashUsable(row.Sha1, 40) && (row.Type == 2 || p.ForceSha1 || !crcUsable || strong == 2);
    QString hashFile = file;
    QString stripped;
    if (alsoWithRules && headerRules.Loaded()) {
        stripped = ApplyHeaderRules(file, headerRules);
        if (!stripped.isEmpty()) {
            hashFile = stripped;
            if (crcUsable)
                c.Crc = FileCrc32(stripped);
            if (row.Space != 0)
                c.Size = FileSize64(stripped);
        }
    }
    struct TRemove
    {
        QString path;
        ~TRemove()
        {
            if (!path.isEmpty())
                DeleteFileForced(path);
        }
    } removeStripped{stripped};
    if (needMd5) {
        c.Md5 = FileHashHex(hashFile, 0).toUpper();
        if (c.Md5.isEmpty())
            c.Md5 = QStringLiteral("@");
    }
    if (needSha1) {
        c.Sha1 = row.Type == 2 ? ChdHeaderSha1(hashFile) : FileHashHex(hashFile, 1).toUpper();
        if (c.Sha1.isEmpty())
            c.Sha1 = QStringLiteral("@");
    }
}

void TScanRun::AcceptInPlace(TScanRomRow &row, const TCandidate &c, const QString &file, const QString *member,
                             const QString &acceptedLine)
{
    SetHave(row, true);
    const bool inArchive = member != nullptr;
    // The text naming the copy is made only for a warning: most copies need none.
    const auto display = [&] { return inArchive ? file + QStringLiteral(" > ") + *member : file; };
    if (!c.InvertedMatch && c.SizesDiffer)
        Log(lekWarning, 3, GetLangText(323), display());
    if (c.InvertedMatch)
        Log(lekWarning, 19, GetLangText(131), display());
    if (inArchive && row.Type == 2)
        Log(lekWarning, 10, GetLangText(324), display());
    // Every copy in place keeps its line (not only the first): on Linux two names that differ
    // in case can both hold the ROM, and each must be found again next time.
    if (!acceptedLine.isEmpty())
        scanCache.AddAccepted(c.InvertedMatch ? acceptedLine + QLatin1Char('-') : acceptedLine);
}

// ---- Set archives ----

void TScanRun::VerifySetArchive(const QString &archivePath, const QString &extension,
                                const QString &containerExtension, int kind)
{
    QString path = archivePath;
    const QString name = FileNameWithoutExt(path);
    const TMemberListing listing = archiveSlots->SourceListing; // fixes below may reopen the slot
    const int count = listing.Count();
    // The look-ups made ahead for this archive's listing, when there are any.
    const TPrefetchedZip *ready = std::exchange(preparedCheck, nullptr);
    if (ready && (ready->Path != path || ready->RomAt.size() != size_t(count)))
        ready = nullptr;
    const std::vector<int> romsAhead = ready ? ready->RomAt : std::vector<int>();
    host.SetFileProgress(0, count);
    const int set = ready ? ready->SetAt : FindSetByKey(lists.Sets, name.toUpper());
    if (set < 0 || lists.Sets[size_t(set)].SetName != name) {
        VerifyFile(path, kind, false);
        return;
    }
    const qint64 setId = lists.Sets[size_t(set)].SetId;
    const QString gamename = lists.Sets[size_t(set)].SetName;
    const QString folder = ready ? ready->Folder : FolderOf(path);
    const bool multiVolume = kind == 1 ? archiveSlots->Zip1.MultiVolume : kind == 2 ? archiveSlots->RAR1.MultiVolume
                                                                             : archiveSlots->SevenZip1.MultiVolume;
    bool anyAccepted = false;
    std::vector<qint64> acceptedRows; // sorted
    qint64 archiveSize = -1;
    QString archiveIdentity;
    const QString keyPrefix = QString::number(setId) + QLatin1Char('*');

    for (int i = 0; i < count; ++i) {
        if (CheckStop())
            return;
        host.SetFileProgress(i, count);
        const QString &member = listing.Names[i];
        const int romAt = !romsAhead.empty() ? romsAhead[size_t(i)] : FindRomByKey(lists.Roms, keyPrefix + member.toUpper());
        bool handOver = false;
        if (romAt < 0) {
            if (member.endsWith(QLatin1Char('\\'))) {
                bool inside = i + 1 < count && listing.Names[i + 1].startsWith(member);
                for (size_t r = 0; !inside && r < rows.size(); ++r)
                    inside = rows[r].Romname.startsWith(member);
                if (inside)
                    continue;
            }
            handOver = true;
        } else {
            TScanRomRow *row = Row(lists.Roms[size_t(romAt)].RomId);
            if (!row)
                continue;
            TCandidate c;
            c.Crc = CrcUsable(row->Crc) ? listing.Crcs[i] : row->Crc;
            c.Size = row->Space != 0 ? listing.Sizes[i].toLongLong() : 0;
            c.NotEmpty = IsZeroByteRom(*row)
                         && (listing.Sizes[i].toLongLong() != 0 || listing.Crcs[i] != QLatin1String("00000000"));
            c.Md5 = row->Md5;
            c.Sha1 = row->Sha1;
            QString line;
            const bool fromListing =
                !headerRules.Loaded()
                && ((!p.ForceMd5 && !p.ForceSha1 && CrcUsable(row->Crc) && row->Type != 2 && !row->CrcTwin)
                    || (!HashUsable(row->Md5, 32) && !HashUsable(row->Sha1, 40)));
            if (!fromListing) {
                if (archiveSize < 0) {
                    archiveSize = FileSize64(path);
                    archiveIdentity = CacheIdentityOf(path);
                }
                line = AcceptedRomLine(gamename + QLatin1Char('\\') + member, archiveSize, archiveIdentity, row->Space,
                                       row->Crc, row->Md5, row->Sha1, true, false);
                bool inverted = false;
                if (scanCache.FindAccepted(line, &inverted)) {
                    ++counters.CacheRomHits;
                    c.Crc = inverted ? InvertCrc(row->Crc) : row->Crc;
                    c.Md5 = row->Md5;
                    c.Sha1 = row->Sha1;
                    if (headerRules.Loaded())
                        c.Size = row->Space;
                } else {
                    const QString target = archiveSlots->HandOutFolder();
                    bool extracted = false;
                    const int occurrence = listing.OccurrenceAt(i);
                    if (kind == 1)
                        extracted = archiveSlots->ExtractFromZip(archiveSlots->Zip1, member, 1, target, occurrence);
                    else if (kind == 2)
                        extracted = archiveSlots->ExtractFromRar(archiveSlots->RAR1, member, 1, target, occurrence);
                    else
                        extracted = archiveSlots->ExtractFromSevenZip(archiveSlots->SevenZip1, member, 1, target,
                                                                      occurrence);
                    const QString copy = target + MemberFileName(member);
                    if (!extracted) {
                        DeleteFileForced(copy);
                        LogArchiveEvent(path, archiveSlots->LastEvent, archiveSlots->LastError);
                        throw FileError("Cannot extract " + member.toStdString() + ": "
                                        + archiveSlots->LastError.toStdString());
                    }
                    ++counters.MembersExtracted;
                    ++counters.FilesHashed;
                    if (FileExistsW(copy)) {
                        ComputeHashes(*row, copy, c, true);
                    } else {
                        c.Crc = QStringLiteral("@");
                    }
                    DeleteFileForced(copy);
                }
            }
            const bool match = CompareCandidate(*row, c);
            const int type = RootTypeOfRow(*row);
            // A second entry for a ROM the archive already holds is an unneeded member.
            const bool inPlace = match && type >= 0 && folder == RootOfType(type)
                                 && (p.RootKind[size_t(type)] == kind || KeptInOwnFormat(p.RootKind[size_t(type)], kind))
                                 && !(c.InvertedMatch && c.SizesDiffer)
                                 && !multiVolume && member == row->Romname
                                 && !std::binary_search(acceptedRows.begin(), acceptedRows.end(), row->Id);
            if (inPlace) {
                if (!anyAccepted) {
                    anyAccepted = true;
                    if (p.RootKind[size_t(type)] != kind)
                        Log(lekWarning, 4, GetLangText(850),
                            path + kLineBreak + QLatin1Char(' ') + ToolNotAvailableMessage(QStringLiteral("rar")));
                    path = FixArchiveExtension(path, extension, kind - 1, containerExtension);
                    if (FileNameWithoutExt(path) != gamename)
                        path = FixNameCase(path, folder + gamename + containerExtension);
                    if (path != archivePath && !AllRootsPlain()) {
                        // Renamed: the next run meets it under its new name.
                        scanCache.WriteArchiveEntry(CacheKey(QFileInfo(path).fileName(), FileSize64(path),
                                                             CacheIdentityOf(path)),
                                                    kind, listing, archiveSlots->SourceMemberCount);
                    }
                }
                acceptedRows.insert(std::lower_bound(acceptedRows.begin(), acceptedRows.end(), row->Id), row->Id);
                AcceptInPlace(*row, c, path, &member, line);
            } else {
                handOver = true;
            }
        }
        if (handOver) {
            if (!onceMark) {
                onceMark = true;
                if (VerifyFile(path, kind, false))
                    return;
            }
        }
    }
}

// A root whose format cannot be written here (RAR: no compressor exists on Linux) keeps a set in
// the zip or 7z it is in: taking it out to rebuild it could only put it back.
bool TScanRun::KeptInOwnFormat(int rootKind, int kind)
{
    return rootKind == 2 && (kind == 1 || kind == 3);
}

// ---- Loose files, folders, and archives the set check did not accept ----

bool TScanRun::VerifyFile(const QString &inputPath, int kind, bool priorResult)
{
    host.SetFileProgress(0, 0);
    if (archiveSlots->Zip2.ZipSlotState > 0 && IsSameFile(archiveSlots->Zip2.FileName, inputPath)) {
        archiveSlots->Zip2.Reader.Close();
        archiveSlots->Zip2.ZipSlotState = 0;
    }
    QString path = inputPath;
    const bool folderEntry = path.endsWith(QLatin1Char('/'));
    if (!QFileInfo(path).isAbsolute())
        path = QFileInfo(path).absoluteFilePath() + (folderEntry ? QStringLiteral("/") : QString());

    const std::pair<int, bool> nodes[3] = {{0, p.ProfileHasRoms}, {1, p.ProfileHasSamples}, {2, p.ProfileHasChds}};
    for (const auto &[type, present] : nodes) {
        if (!present && type != 0)
            continue;
        const QString root = RootOfType(type);
        if (root.isEmpty() || !path.startsWith(root))
            continue;
        const QString rest = path.mid(root.size());
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        if (slash <= 0)
            continue;
        const QString setName = rest.left(slash);
        const int set = FindSetByKey(lists.Sets, setName.toUpper());
        if (set < 0)
            continue;
        const qint64 setId = lists.Sets[size_t(set)].SetId;
        const QString gamename = lists.Sets[size_t(set)].SetName;
        const int rootKind = p.RootKind[size_t(type)];

        // A second folder of the set beside the one of its own name (an earlier run made that
        // one): its files go where they belong one by one, and it goes once it is empty.
        const bool caseTwin = rootKind == 0 && setName != gamename
                              && IsCaseTwinOfSetFolder(root + setName + QLatin1Char('/'),
                                                       root + gamename + QLatin1Char('/'), setName);
        if (rootKind == 0 && rest.size() == slash + 1) {
            // The set folder itself.
            if (caseTwin)
                RemoveEmptyFolder(path);
            else if (setName != gamename)
                FixSetFolderCase(path, root + gamename + QLatin1Char('/'));
            return priorResult;
        }
        if (caseTwin)
            break;

        const QString member = ToStored(rest.mid(slash + 1));
        const int romAt = FindRomByKey(lists.Roms, QString::number(setId) + QLatin1Char('*') + member.toUpper());
        if (romAt < 0)
            continue;
        TScanRomRow *row = Row(lists.Roms[size_t(romAt)].RomId);
        if (!row)
            continue;

        TCandidate c;
        c.Md5 = row->Md5;
        c.Sha1 = row->Sha1;
        QString line;
        if (!CrcUsable(row->Crc)) {
            c.Crc = row->Crc;
        } else if (folderEntry) {
            c.Crc = QStringLiteral("00000000");
        }
        if (!folderEntry) {
            struct stat st;
            if (!LookBeforeReading(path, st))
                throw FileError("Cannot read " + path.toStdString());
            const qint64 size = st.st_size;
            c.Size = row->Space != 0 ? size : 0;
            c.NotEmpty = IsZeroByteRom(*row) && size != 0;
            line = AcceptedRomLine(setName + QLatin1Char('\\') + member, size, CacheIdentity(st), row->Space, row->Crc, row->Md5,
                                   row->Sha1, false, false);
            bool inverted = false;
            if (scanCache.FindAccepted(line, &inverted)) {
                ++counters.CacheRomHits;
                c.Crc = inverted ? InvertCrc(row->Crc) : row->Crc;
                c.Md5 = row->Md5;
                c.Sha1 = row->Sha1;
                if (headerRules.Loaded())
                    c.Size = row->Space;
            } else {
                ++counters.FilesHashed;
                if (CrcUsable(row->Crc)) {
                    c.Crc = TakePrefetchedCrc(path, ReadStampOf(path));
                    if (c.Crc.isEmpty())
                        c.Crc = FileCrc32(path);
                }
                ComputeHashes(*row, path, c, true);
            }
        }
        if (!CompareCandidate(*row, c))
            continue; // perhaps it belongs under another root
        const bool inPlace = RootOfType(RootTypeOfRow(*row)) == root && rootKind == 0 && kind == 0
                             && !(c.InvertedMatch && c.SizesDiffer);
        if (!inPlace)
            break;
        QString current = path;
        if (member != row->Romname) {
            // Only the letter case differs (the look-up ignores case).
            const QString wanted = root + setName + QLatin1Char('/') + ToDisk(row->Romname)
                                   + (folderEntry && !row->Romname.endsWith(QLatin1Char('\\')) ? QStringLiteral("/") : QString());
            const unsigned char answer =
                Ask(GetLangText(173) + kLineBreak + root + setName + QLatin1Char('/') + kLineBreak + ToDisk(member)
                        + kLineBreak + GetLangText(170) + kLineBreak + ToDisk(row->Romname),
                    dkFixCase);
            const QString detail = path + kLineBreak + QLatin1Char(' ') + GetLangText(170) + QLatin1Char(' ') + wanted;
            if (answer == kAnswerYes || answer == daYesToAll) {
                NoteFilesChanging();
                QString error;
                if (RemovalGate::RenameNoReplace(path, wanted, folderEntry ? TFileStamp() : ReadStampOf(path), &error)) {
                    Log(lekDone, 2, GetLangText(173), detail);
                    if (folderEntry)
                        NoteRenamedFolder(path, wanted);
                    else
                        FollowRename(path, wanted);
                    current = wanted;
                } else {
                    Log(lekError, 2, GetLangText(173), detail + kLineBreak + QLatin1Char(' ') + FailureCause(error));
                }
            } else {
                Log(lekWarning, 2, GetLangText(173), detail);
            }
        }
        if (current != path && !line.isEmpty())
            line = AcceptedRomLine(setName + QLatin1Char('\\') + row->Romname, FileSize64(current),
                                   CacheIdentityOf(current), row->Space, row->Crc, row->Md5, row->Sha1, false, false);
        AcceptInPlace(*row, c, current, nullptr, line);
        return priorResult;
    }

    // The file or folder still needs something.
    if (!folderEntry) {
        int fileKind = kind;
        if (AllRootsPlain() && fileKind == 0) {
            int opened = 0;
            if (OpenArchiveByExtension(path, opened))
                fileKind = opened;
        }
        const bool result = RebuildFile(path, fileKind);
        // A folder can only have been emptied when the file left it (and a root always stays).
        const QString folder = FolderOf(path);
        if (!PathTaken(path) && !roots.contains(folder) && InRoot(folder) && FolderIsEmpty(folder)) {
            onceMark = false;
            VerifyFile(folder, fileKind, result);
        }
        return result;
    }
    RemoveEmptyFolder(path);
    return priorResult;
}

bool TScanRun::RemoveEmptyFolder(const QString &folder)
{
    if (!FolderExistsW(folder) || !FolderIsEmpty(folder))
        return false;
    for (const QString &root : {p.RomsPath, p.SamplesPath, p.ChdsPath, p.BackupPath})
        if (!root.isEmpty() && folder == root)
            return false;
    // Only emptied folders inside a root go, and never a mount point.
    if (!InRoot(folder) || IsMountPoint(folder))
        return false;
    NoteFilesChanging();
    const bool removed = ::rmdir(FileNameBytes(QDir::cleanPath(folder)).constData()) == 0;
    if (removed)
        Log(lekDone, 11, GetLangText(365), folder);
    else
        Log(lekError, 11, GetLangText(365), folder + kLineBreak + QLatin1Char(' ') + FailureCauseOf(errno));
    return removed;
}

// ---- Name fixes ----

// How many ROMs of the set the archive is named after it holds (name, size and CRC-32 as listed);
// -1 when it cannot be listed.
int TScanRun::SetRomsHeldBy(const QString &archive)
{
    ArchiveListing listing = ListZipArchive(archive);
    if (!listing.ok)
        listing = ListSevenZipArchive(archive);
    if (!listing.ok)
        return -1;
    const QString name = FileNameWithoutExt(archive);
    const int set = FindSetByKey(lists.Sets, name.toUpper());
    if (set < 0 || lists.Sets[size_t(set)].SetName.compare(name, Qt::CaseInsensitive) != 0)
        return 0;
    const qint64 setId = lists.Sets[size_t(set)].SetId;
    QHash<QString, QList<QPair<quint32, quint64>>> members;
    for (const ArchiveMember &member : listing.members)
        if (!member.isFolder)
            members[MemberNameToListingName(member.name).toUpper()].append({member.crc, member.size});
    int held = 0;
    for (const TScanRomRow &row : rows) {
        if (ArchiveSetOf(row) != setId)
            continue;
        bool ok = false;
        const quint32 crc = row.Crc.toUInt(&ok, 16);
        for (const auto &[memberCrc, size] : members.value(row.Romname.toUpper()))
            if (qint64(size) == row.Space && (!ok || memberCrc == crc)) {
                ++held;
                break;
            }
    }
    return held;
}

QString TScanRun::FixArchiveExtension(const QString &path, const QString &extension, int readerKind,
                                      const QString &containerExtension)
{
    if (extension == containerExtension)
        return path;
    const QString wanted = FolderOf(path) + FileNameWithoutExt(path) + containerExtension;
    const QString detail = path + kLineBreak + QLatin1Char(' ') + GetLangText(170) + QLatin1Char(' ') + wanted;
    const unsigned char answer =
        Ask(GetLangText(169) + kLineBreak + path + kLineBreak + GetLangText(170) + kLineBreak + wanted, dkFixExtension);
    if (answer != kAnswerYes && answer != daYesToAll) {
        Log(lekWarning, 9, GetLangText(169), detail);
        return path;
    }
    if (PathTaken(wanted) && !IsSameFile(path, wanted)) {
        // On a file system that folds case (some give each spelling its own inode) the two
        // names are one file: nothing is in the way, and nothing may go.
        if (IsSameFileFolded(path, wanted)) {
            Log(lekWarning, 9, GetLangText(169),
                detail + kLineBreak + QStringLiteral(" ") + GetLangText(txFolderFoldsCase));
            return path;
        }
        // Another file holds the wanted name ("game.zip" beside "game.ZIP"). It is a candidate
        // too: the one that holds more of the set stays, and this file keeps its name when that
        // is the other one; else the other goes to the backup folder first, never overwritten.
        // What is read of the file in the way is what may leave for the backup folder.
        const TFileStamp inTheWay = StampOfFile(wanted);
        const int held = SetRomsHeldBy(path), heldInTheWay = SetRomsHeldBy(wanted);
        if (heldInTheWay >= held) {
            Log(lekWarning, 9, GetLangText(169),
                detail + kLineBreak + QStringLiteral(" ") + GetLangText(txHoldsAsMuchBothKept).arg(wanted));
            return path;
        }
        if (IsSameFile(archiveSlots->Zip1.FileName, wanted))
            archiveSlots->CloseSourceZip();
        if (MoveToBackup(wanted, inTheWay).isEmpty()) {
            Log(lekError, 8, GetLangText(169), detail + kLineBreak + QLatin1Char(' ') + LastMoveFailure());
            return path;
        }
        Log(lekWarning, 8, GetLangText(193), wanted);
    }
    if (!PathTaken(path)) {
        Log(lekError, 9, GetLangText(169), detail + kLineBreak + QLatin1Char(' ') + FailureCauseOf(ENOENT));
        return path;
    }
    if (readerKind == 0)
        archiveSlots->CloseSourceZip();
    NoteFilesChanging();
    QString error;
    if (!RemovalGate::RenameNoReplace(path, wanted, ReadStampOf(path), &error) || !PathTaken(wanted)) {
        Log(lekError, 9, GetLangText(169), detail + kLineBreak + QLatin1Char(' ') + FailureCause(error));
        return path;
    }
    FollowRename(path, wanted);
    // The slot follows the archive to its new name.
    if (readerKind == 0) {
        archiveSlots->Zip1.FileName = wanted;
    } else if (readerKind == 1) {
        archiveSlots->SlotArchivePaths[TArchiveSlots::SourceRar] = wanted;
        archiveSlots->RAR1.VolumePaths = QStringList{wanted};
    } else {
        archiveSlots->SlotArchivePaths[TArchiveSlots::SourceSevenZip] = wanted;
        archiveSlots->SevenZip1.VolumePaths = QStringList{wanted};
    }
    Log(lekDone, 9, GetLangText(169), detail);
    return wanted;
}

QString TScanRun::FixNameCase(const QString &path, const QString &wanted)
{
    const QString detail = path + kLineBreak + QLatin1Char(' ') + GetLangText(170) + QLatin1Char(' ') + wanted;
    const unsigned char answer =
        Ask(GetLangText(173) + kLineBreak + path + kLineBreak + GetLangText(170) + kLineBreak + wanted, dkFixCase);
    if (answer != kAnswerYes && answer != daYesToAll) {
        Log(lekWarning, 2, GetLangText(173), detail);
        return path;
    }
    NoteFilesChanging();
    QString error = FailureCauseOf(ENOENT);
    if (!PathTaken(path) || !RemovalGate::RenameNoReplace(path, wanted, ReadStampOf(path), &error)) {
        Log(lekError, 2, GetLangText(173), detail + kLineBreak + QLatin1Char(' ') + FailureCause(error));
        return path;
    }
    FollowRename(path, wanted);
    if (archiveSlots->Zip1.FileName == path)
        archiveSlots->Zip1.FileName = wanted;
    Log(lekDone, 2, GetLangText(173), detail);
    return wanted;
}
