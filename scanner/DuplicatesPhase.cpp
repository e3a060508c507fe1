// The last matching phase of a scan: ROM rows still missing although the profile already holds
// a file with the same contents under another name or set (a duplicate), and rows no file can
// ever match because the DAT gives them no usable checksum (a bad dump). For each accepted case
// a file is prepared in a staging folder of its own and handed to the rebuild, which places it
// as exactly that row.
#include "scanner/ScanRun.h"
#include "platform/FileMoves.h"

#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/PathHelpers.h"
#include "library/HaveStatistics.h"
#include "platform/archive/MemberNames.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/PooledStatement.h"
#include "app/FailureCause.h"
#include "scanner/Rebuild.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <sqlite3.h>

namespace {

const QString kEmptyMd5 = QStringLiteral("D41D8CD98F00B204E9800998ECF8427E");
const QString kEmptySha1 = QStringLiteral("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");

// Placeholders leave this much room on the staging file system, so that filling one never
// fills the disk the rebuild is about to write to.
constexpr qint64 kFreeSpaceReserve = qint64(64) << 20;

// The key of a present row: every hash as stored.
QString PresentKey(const TScanRomRow &row, bool offlineList)
{
    const QString head = QString::number(row.Space) + QLatin1Char('-') + row.Crc + QLatin1Char('-');
    if (offlineList)
        return head + QStringLiteral("--");
    return head + row.Md5 + QLatin1Char('-') + row.Sha1 + QLatin1Char('-');
}

// The key of a missing row: digests that carry no information (all zeros, or those of empty
// input for an empty ROM) are left out, so that such a row reads as a bad dump.
QString MissingKey(const TScanRomRow &row, bool offlineList)
{
    const QString head = QString::number(row.Space) + QLatin1Char('-') + row.Crc + QLatin1Char('-');
    if (offlineList)
        return head + QStringLiteral("--");
    QString md5 = row.Md5;
    if (md5 == QString(32, QLatin1Char('0')) || (row.Space == 0 && md5 == kEmptyMd5))
        md5.clear();
    QString sha1 = row.Sha1;
    if (sha1 == QString(40, QLatin1Char('0')) || (row.Space == 0 && sha1 == kEmptySha1))
        sha1.clear();
    return head + md5 + QLatin1Char('-') + sha1 + QLatin1Char('-');
}

bool IsBadDumpKey(const QString &key)
{
    return key.contains(QLatin1String("----")) || key.contains(QLatin1String("-FFFFFFFF---"))
           || key.contains(QLatin1String("-00000000---"));
}

// Where a row lives: the archive (or the file of a folder root), and the member text shown
// after it (" > " + name for an archive, empty for a folder).
struct TLocation
{
    QString Path;
    QString Member;
    int Kind = 0; // container kind of the row's root
};

// The entry of a set archive that holds the reference row's bytes. The rebuild places what it is
// given as the missing row without checking it, so the entry must be the row's own: its exact
// name first, a case twin only when no entry carries that name, and in both cases one whose
// listed size and CRC are the row's (an archive may hold R.BIN and r.bin, or r.bin twice).
int ReferenceEntry(const TMemberListing &listing, const TScanRomRow &reference)
{
    const int first = listing.IndexOf(reference.Romname);
    if (first < 0)
        return -1;
    const QString size = QString::number(reference.Space);
    const bool crcKnown = reference.Crc.size() == 8;
    auto holdsRow = [&](int i) {
        return listing.Sizes[i] == size && (!crcKnown || QString::compare(listing.Crcs[i], reference.Crc, Qt::CaseInsensitive) == 0);
    };
    int twin = -1;
    for (int i = first; i < listing.Count() && QString::compare(listing.Names[i], reference.Romname, Qt::CaseInsensitive) == 0; ++i) {
        if (!holdsRow(i))
            continue;
        if (listing.Names[i] == reference.Romname)
            return i;
        if (twin < 0)
            twin = i;
    }
    return twin;
}

} // namespace

void TScanRun::RunDuplicatesPhase()
{
    // Samples never take part; rows the split mode leaves out neither.
    std::vector<int> order;
    order.reserve(rows.size());
    bool anyMissing = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TScanRomRow &row = rows[i];
        if (row.Type == 1 || (row.Merge && !includeMerge) || (row.Dupe && !includeDupe))
            continue;
        order.push_back(int(i));
        anyMissing = anyMissing || !row.Have;
    }
    if (!anyMissing)
        return;
    dupePhase = true;
    ShowActionStatus();

    // Equal hashes together, the present rows of a group first (rows are in ID order, which
    // stays the order among equals). An OfflineList profile compares sizes and CRCs only, so
    // its groups are not split by MD5 or SHA-1 texts either.
    // CRC texts of eight upper-case hexadecimal digits order as their values do: those are
    // compared as numbers, any other text as text.
    std::vector<qint64> crcValue(rows.size(), -1);
    for (const int at : order) {
        const QString &crc = rows[size_t(at)].Crc;
        if (crc.size() != 8)
            continue;
        qint64 value = 0;
        for (const QChar ch : crc) {
            const char16_t u = ch.unicode();
            const int digit = u >= '0' && u <= '9' ? u - '0' : u >= 'A' && u <= 'F' ? u - 'A' + 10 : -1;
            if (digit < 0) {
                value = -1;
                break;
            }
            value = value * 16 + digit;
        }
        crcValue[size_t(at)] = value;
    }
    std::stable_sort(order.begin(), order.end(), [this, &crcValue](int a, int b) {
        const TScanRomRow &x = rows[size_t(a)], &y = rows[size_t(b)];
        const qint64 cx = crcValue[size_t(a)], cy = crcValue[size_t(b)];
        if (cx >= 0 && cy >= 0) {
            if (cx != cy)
                return cx < cy;
        } else if (const int c = x.Crc.compare(y.Crc)) {
            return c < 0;
        }
        if (!offlineList) {
            if (const int c = x.Md5.compare(y.Md5))
                return c < 0;
            if (const int c = x.Sha1.compare(y.Sha1))
                return c < 0;
        }
        return x.Have && !y.Have;
    });
    // What was present when the phase began: rows the phase fills do not become references.
    std::vector<char> had(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        had[i] = rows[size_t(order[i])].Have ? 1 : 0;

    size_t start = 0;
    while (start < order.size() && had[start])
        ++start;
    if (start > 0)
        --start; // the row before the first missing one may be its reference
    if (CheckStop())
        return;

    const bool byMaster = splitMode == smNotSplit;
    QHash<qint64, QString> setNames;
    auto gamename = [&](qint64 setId) {
        const auto it = setNames.constFind(setId);
        if (it != setNames.constEnd())
            return *it;
        TPooledStatement q(*p.Db, QStringLiteral("SELECT Gamename FROM %1 WHERE ID = ?1").arg(setTable));
        sqlite3_bind_int64(q.get(), 1, setId);
        QString name = sqlite3_step(q.get()) == SQLITE_ROW ? ColumnText(q.get(), 0) : QString();
        sqlite3_reset(q.get());
        setNames.insert(setId, name);
        return name;
    };
    static const QString containerExt[4] = {QString(), QStringLiteral(".zip"), QStringLiteral(".rar"),
                                            QStringLiteral(".7z")};
    auto locate = [&](const TScanRomRow &row) {
        TLocation at;
        const int type = RootTypeOfRow(row);
        const QString root = RootOfType(type < 0 ? 0 : type);
        at.Kind = p.RootKind[size_t(type < 0 ? 0 : type)];
        const QString set = gamename(byMaster ? row.Setnamemaster : row.Setname);
        if (at.Kind >= 1 && at.Kind <= 3) {
            at.Path = root + set + containerExt[at.Kind];
            at.Member = QStringLiteral(" > ") + row.Romname;
        } else {
            at.Path = root + set + QLatin1Char('/') + QString(row.Romname).replace(QLatin1Char('\\'), QLatin1Char('/'));
        }
        return at;
    };

    // A fresh staging folder for each prepared file, beside the extraction folders but never
    // inside them: their slots wipe and reuse their own folders.
    const QString stagingParent = QDir::cleanPath(TArchiveSlots::TemporaryFolder() + QStringLiteral("..")) + QLatin1Char('/');
    QDir().mkpath(stagingParent);

    // The placeholder of a bad dump: as many "0" characters as the row's size.
    auto prepareBadDump = [&](const TScanRomRow &row, const TLocation &target, const QString &folder) {
        const QString file = folder + QStringLiteral("/baddump");
        const qint64 free = FreeBytesAt(folder);
        if (free >= 0 && row.Space > free - kFreeSpaceReserve) {
            Log(lekError, row.Type == 2 ? 20 : 19, GetLangText(420),
                target.Path + target.Member + QStringLiteral("\n\r ") + FailureCauseOf(ENOSPC));
            return QString();
        }
        if (!CreateZeroFile(file, row.Space)) {
            const int err = errno;
            DeleteFileForced(file);
            Log(lekError, row.Type == 2 ? 20 : 19, GetLangText(420),
                target.Path + target.Member + QStringLiteral("\n\r ") + FailureCauseOf(err));
            return QString();
        }
        return file;
    };

    // A copy of the reference row's file (never a link to it: the rebuild may move or rewrite
    // what it is given).
    auto prepareCopy = [&](const TScanRomRow &reference, const TLocation &source, const QString &folder) {
        TArchiveSlots &sourceSlots = *archiveSlots;
        QString prepared;
        if (source.Kind == 0) {
            const QString file = folder + QLatin1Char('/') + QFileInfo(source.Path).fileName();
            if (FileExistsW(source.Path) && CopyFileReplacing(source.Path, file))
                prepared = file;
            return prepared;
        }
        bool opened = false;
        if (source.Kind == 1)
            opened = sourceSlots.OpenZipArchive(source.Path, sourceSlots.Zip1);
        else if (source.Kind == 2)
            opened = sourceSlots.OpenRarArchive(source.Path, sourceSlots.RAR1);
        else
            opened = sourceSlots.OpenSevenZipArchive(source.Path, sourceSlots.SevenZip1);
        const int index = opened ? ReferenceEntry(sourceSlots.SourceListing, reference) : -1;
        if (index >= 0) {
            // The entry as the archive stores it: its exact name and which of its equal names.
            const QString member = sourceSlots.SourceListing.Names[index];
            const int occurrence = sourceSlots.SourceListing.OccurrenceAt(index);
            bool extracted = false;
            if (source.Kind == 1)
                extracted = sourceSlots.ExtractFromZip(sourceSlots.Zip1, member, 1, folder, occurrence);
            else if (source.Kind == 2)
                extracted = sourceSlots.ExtractFromRar(sourceSlots.RAR1, member, 1, folder, occurrence);
            else
                extracted = sourceSlots.ExtractFromSevenZip(sourceSlots.SevenZip1, member, 1, folder, occurrence);
            const QString file = folder + QLatin1Char('/') + QFileInfo(SafeRelativePath(member)).fileName();
            if (extracted && FileExistsW(file))
                prepared = file;
        }
        sourceSlots.CloseSourceZip();
        return prepared;
    };

    const int maximum = int(order.size());
    int position = int(start) - 1;
    host.SetOverallProgress(std::max(position, 0), maximum);
    // The last present row met; its key is made only when a missing row is compared with it.
    const TScanRomRow *referenceRow = nullptr;
    const TScanRomRow *referenceKeyRow = nullptr;
    QString referenceKey;
    for (size_t i = start; i < order.size(); ++i) {
        TScanRomRow &row = rows[size_t(order[i])];
        if (row.Romname.isEmpty() || row.Romname.back() != QLatin1Char('\\')) {
            host.SetCurrentFile(QString());
            CurrentFile.clear();
            if (had[i]) {
                referenceRow = &row;
            } else {
                const QString key = MissingKey(row, offlineList);
                const bool badDump = IsBadDumpKey(key);
                if (!badDump && referenceRow && referenceKeyRow != referenceRow) {
                    referenceKey = PresentKey(*referenceRow, offlineList);
                    referenceKeyRow = referenceRow;
                }
                // A row without any usable hash is a bad dump, never a copy of another such row:
                // equal sizes alone say nothing about the contents.
                const TScanRomRow *reference = !badDump && referenceRow && key == referenceKey ? referenceRow : nullptr;
                if (badDump || reference) {
                    const TLocation target = locate(row);
                    QString prepared, display;
                    std::unique_ptr<QTemporaryDir> staging;
                    auto stagingFolder = [&] {
                        staging = std::make_unique<QTemporaryDir>(stagingParent + QStringLiteral("pelagor-dupe-XXXXXX"));
                        return staging->isValid() ? staging->path() : QString();
                    };
                    if (badDump) {
                        display = target.Member;
                        const unsigned char answer = Ask(GetLangText(421) + QStringLiteral("\n\r") + GetLangText(422)
                                                             + QStringLiteral("\n\r") + target.Path + target.Member,
                                                         dkBadDump);
                        if (answer == kAnswerYes || answer == daYesToAll) {
                            const QString folder = stagingFolder();
                            if (!folder.isEmpty())
                                prepared = prepareBadDump(row, target, folder);
                        } else {
                            Log(lekWarning, row.Type == 2 ? 20 : 19, GetLangText(420), target.Path + target.Member);
                        }
                    } else {
                        const TLocation source = locate(*reference);
                        display = source.Member;
                        const unsigned char answer =
                            Ask(GetLangText(423) + QStringLiteral("\n\r") + source.Path + source.Member
                                    + QStringLiteral("\n\r") + GetLangText(424) + QStringLiteral("\n\r") + target.Path
                                    + target.Member,
                                dkDuplicate);
                        if (answer == kAnswerYes || answer == daYesToAll) {
                            host.SetCurrentFile(source.Path);
                            CurrentFile = source.Path;
                            const QString folder = stagingFolder();
                            if (!folder.isEmpty())
                                prepared = prepareCopy(*reference, source, folder);
                        } else {
                            Log(lekWarning, 18, GetLangText(423),
                                source.Path + source.Member + QStringLiteral("\n\r") + QLatin1Char(' ') + GetLangText(424)
                                    + QLatin1Char(' ') + target.Path + target.Member);
                        }
                    }
                    if (!prepared.isEmpty() && PathTaken(prepared)) {
                        TRebuildRequest request;
                        request.File = prepared;
                        request.Kind = 0;
                        request.Nested = true;
                        request.TargetRomId = row.Id;
                        request.DuplicateDisplay = display;
                        try {
                            RebuildRecognisedFile(*this, request);
                        } catch (const std::exception &) {
                            // One row's failure does not end the phase; the prepared copy goes
                            // with its staging folder.
                        }
                        archiveSlots->CloseSourceZip();
                    }
                    // The staging folder and whatever is left in it go here.
                }
            }
        }
        if (CheckStop())
            break;
        if (position < maximum)
            ++position;
        host.SetOverallProgress(position, maximum);
    }
    host.SetCurrentFile(QString());
    CurrentFile.clear();
    // The archives written for this phase are committed before the counters are read.
    if (SettleRebuild)
        SettleRebuild();
}
