#include "scanner/ArchiveSlots.h"
#include "app/LangTexts.h"
#include "platform/FileNames.h"

#include "app/CommandRunner.h"
#include "app/PathHelpers.h"
#include "platform/FileMoves.h"
#include "app/WorkFolders.h"
#include "platform/archive/ArchiveExtractor.h"
#include "platform/archive/MemberNames.h"
#include "platform/archive/RarHeaderReader.h"
#include "platform/archive/SevenZipReader.h"
#include "scanner/FileHashing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace {

const QString kFolderCrc = QStringLiteral("00000000");
const QString kFolderSize = QStringLiteral("0");
const QString kSevenZipSuccess = QStringLiteral("Everything is Ok");

bool LessNoCase(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

bool SameFile(const QString &a, const QString &b)
{
    struct stat sa {}, sb {};
    if (::stat(FileNameBytes(a).constData(), &sa) != 0 || ::stat(FileNameBytes(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The name a member gets in the destination folder: the last element of its path.
QString MemberFileName(const QString &member)
{
    const int cut = std::max(member.lastIndexOf(QLatin1Char('\\')), member.lastIndexOf(QLatin1Char('/')));
    return member.mid(cut + 1);
}

// The 7-Zip fallback never sees an archive with names that would leave the folder.
bool HasUnsafeZipName(zip_t *zip)
{
    if (!zip)
        return false;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(zip, zip_uint64_t(i), 0);
        if (!name || SafeRelativePath(QString::fromUtf8(name)).isEmpty())
            return true;
    }
    return false;
}

// The first file entry listed under member is there and stored with a method libzip decodes.
bool ZipEntryDecodable(zip_t *zip, const QString &member)
{
    if (!zip)
        return false;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *stored = zip_get_name(zip, zip_uint64_t(i), 0);
        if (!stored || QByteArray(stored).endsWith('/') || MemberNameToListingName(QString::fromUtf8(stored)) != member)
            continue;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_METHOD))
            return false;
        return zip_compression_method_supported(st.comp_method, 0) != 0;
    }
    return false;
}

// One run of 7zz on an archive: the switches, the archive (through links with plain names where
// its path would not reach the tool as it is), then the member names. The captured output is
// handed back when asked for; it and the links are the program's work files and go afterwards.
// True when the tool started and printed its success line.
bool RunSevenZipOnArchive(const QString &tool, const QStringList &switches, const QString &archivePath,
                          const QStringList &volumes, const QStringList &names = {}, QByteArray *output = nullptr)
{
    const QString alias = WorkFolder() + QStringLiteral("7z-alias");
    const QString argument = SevenZipToolArchiveArgument(archivePath, volumes, alias);
    DeleteFileForced(MameDatFile());
    const CommandResult run =
        RunHiddenCommand(tool, switches + QStringList{QStringLiteral("--"), argument} + names, false, true, false);
    const bool ok = run.started && CapturedOutputHasLine(kSevenZipSuccess);
    if (output) {
        QFile file(MameDatFile());
        if (file.open(QIODevice::ReadOnly))
            *output = file.readAll();
    }
    DeleteFileForced(MameDatFile());
    RemoveTree(alias);
    return ok;
}

bool AnyFileWithoutCrc(const ArchiveListing &listing)
{
    for (const ArchiveMember &member : listing.members)
        if (!member.isFolder && !member.hasCrc && member.size > 0)
            return true;
    return false;
}

} // namespace

// ---- TMemberListing ----

void TMemberListing::Clear()
{
    Names.clear();
    Crcs.clear();
    Sizes.clear();
    Owner = nullptr;
    Stamp = TFileStamp();
}

int TMemberListing::IndexOf(const QString &name) const
{
    auto it = std::lower_bound(Names.cbegin(), Names.cend(), name, LessNoCase);
    if (it != Names.cend() && QString::compare(*it, name, Qt::CaseInsensitive) == 0)
        return int(it - Names.cbegin());
    return -1;
}

int TMemberListing::IndexOfEntry(const QString &name, int occurrence) const
{
    const int first = IndexOf(name);
    if (first < 0)
        return -1;
    int seen = 0;
    for (int i = first; i < Count() && QString::compare(Names[i], name, Qt::CaseInsensitive) == 0; ++i)
        if (Names[i] == name && seen++ == occurrence)
            return i;
    return -1;
}

int TMemberListing::OccurrenceAt(int i) const
{
    int earlier = 0;
    for (int j = i - 1; j >= 0 && QString::compare(Names[j], Names[i], Qt::CaseInsensitive) == 0; --j)
        earlier += Names[j] == Names[i] ? 1 : 0;
    return earlier;
}

bool TMemberListing::HasRepeatedNames() const
{
    for (int i = 1; i < Count(); ++i)
        if (QString::compare(Names[i - 1], Names[i], Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void TMemberListing::RemoveAt(int i)
{
    Names.removeAt(i);
    Crcs.removeAt(i);
    Sizes.removeAt(i);
}

bool TMemberListing::Add(const QString &name, const QString &crc, const QString &size)
{
    auto it = std::lower_bound(Names.cbegin(), Names.cend(), name, LessNoCase);
    if (it != Names.cend() && QString::compare(*it, name, Qt::CaseInsensitive) == 0)
        return false;
    const qsizetype at = it - Names.cbegin();
    Names.insert(at, name);
    Crcs.insert(at, crc);
    Sizes.insert(at, size);
    return true;
}

bool TMemberListing::Remove(const QString &name)
{
    const int at = IndexOf(name);
    if (at < 0)
        return false;
    Names.removeAt(at);
    Crcs.removeAt(at);
    Sizes.removeAt(at);
    return true;
}

int TMemberListing::Fill(const QList<ArchiveMember> &members)
{
    struct Row
    {
        QString name;
        QString crc;
        QString size;
        bool file;
    };
    std::vector<Row> rows;
    rows.reserve(size_t(members.size()) * 2);
    for (const ArchiveMember &member : members) {
        QString name = MemberNameToListingName(member.name);
        if (name.isEmpty())
            continue;
        if (member.isFolder) {
            if (!name.endsWith(QLatin1Char('\\')))
                name += QLatin1Char('\\');
            rows.push_back({name, kFolderCrc, kFolderSize, false});
        } else {
            rows.push_back({name, member.hasCrc ? CrcText(member.crc) : kFolderCrc,
                            QString::number(member.size), true});
        }
        for (qsizetype cut = name.indexOf(QLatin1Char('\\')); cut >= 0 && cut < name.size() - 1;
             cut = name.indexOf(QLatin1Char('\\'), cut + 1))
            rows.push_back({name.left(cut + 1), kFolderCrc, kFolderSize, false});
    }
    // Stable, so that of two equal names the one met first in the archive stays.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return LessNoCase(a.name, b.name); });
    Clear();
    Names.reserve(qsizetype(rows.size()));
    Crcs.reserve(qsizetype(rows.size()));
    Sizes.reserve(qsizetype(rows.size()));
    int files = 0;
    QString lastFolder;
    for (const Row &row : rows) {
        // A folder is listed once; every file entry is kept, so that nothing the archive holds
        // is hidden behind an earlier entry of the same name.
        if (!row.file) {
            if (!lastFolder.isNull() && QString::compare(lastFolder, row.name, Qt::CaseInsensitive) == 0)
                continue;
            lastFolder = row.name;
        }
        Names.append(row.name);
        Crcs.append(row.crc);
        Sizes.append(row.size);
        files += row.file ? 1 : 0;
    }
    return files;
}

// ---- TArchiveSlots ----

TArchiveSlots::TArchiveSlots() = default;

TArchiveSlots::~TArchiveSlots() = default;

TMemberListing &TArchiveSlots::ListingOf(const TArchiveComponent &component)
{
    return component.Slot() == 2 ? DestListing : SourceListing;
}

QString TArchiveSlots::TemporaryFolder()
{
    // The slots' folders "1" and "2" live inside the program's own "EXT" folder, not beside it:
    // the temporary folder is the user's choice and may hold folders of those names.
    try {
        const QString extract = ExtractFolder(); // Deftempdir + "EXT/"
        if (!extract.isEmpty())
            return extract;
    } catch (const std::exception &) {
    }
    return WorkFolder() + QStringLiteral("EXT/");
}

QString TArchiveSlots::HandOutFolder()
{
    const QString folder = TemporaryFolder() + QStringLiteral("out/");
    MakeFolderPath(folder);
    return folder;
}

bool TArchiveSlots::OpenZipArchive(const QString &path, TZipComponent &zip)
{
    LastError.clear();
    LastEvent = ArchiveEvent::None;
    const bool destination = &zip == &Zip2;
    if (destination) {
        if (Zip2.ZipSlotState > 0 && Zip2.FileName == path && DestListing.Owner == &Zip2)
            return true;
        DestListing.Clear();
        Zip2.Reader.Close();
        Zip2.ZipSlotState = 0;
    } else {
        if (Zip2.ZipSlotState > 0 && (Zip2.FileName.compare(path, Qt::CaseInsensitive) == 0 || SameFile(Zip2.FileName, path))) {
            Zip2.Reader.Close();
            Zip2.ZipSlotState = 0;
        }
        Zip1.Reader.Close();
        Zip1.ZipSlotState = 0;
        SourceListing.Clear();
        SourceMemberCount = 0;
    }
    ListingOf(zip).Stamp = StampOfFile(path);
    zip.FileName = path;
    zip.MultiVolume = false;
    auto refuse = [&](const QString &why, ArchiveEvent event = ArchiveEvent::None) {
        zip.Reader.Close();
        zip.ZipSlotState = 0;
        ListingOf(zip).Clear();
        if (!destination)
            SourceMemberCount = 0;
        LastError = why;
        LastEvent = event;
        return false;
    };
    if (!FileExistsW(path))
        return refuse(QStringLiteral("missing file"));
    if (IsExecutableFile(path))
        return refuse(QStringLiteral("self-extracting archive"));
    if (!zip.Reader.Open(path)) {
        zip.MultiVolume = zip.Reader.MultiVolume();
        return refuse(zip.Reader.Error(), zip.MultiVolume ? ArchiveEvent::Volume : ArchiveEvent::FileFailure);
    }
    // Bytes in front of the archive (a stub, another archive): read like any zip, but never
    // written into.
    if (destination && zip.Reader.SelfExtracting())
        return refuse(QStringLiteral("self-extracting archive"));
    const ArchiveListing listing = zip.Reader.List();
    if (!listing.ok)
        return refuse(listing.error, EventOfListing(listing));
    if (listing.encryptedData)
        return refuse(QStringLiteral("encrypted archive"), ArchiveEvent::Password);
    const int files = ListingOf(zip).Fill(listing.members);
    if (ListingOf(zip).Count() == 0)
        return refuse(QStringLiteral("empty archive"));
    if (!destination)
        SourceMemberCount = files;
    else
        DestListing.Owner = &Zip2;
    zip.ZipSlotState = 1;
    return true;
}

void TArchiveSlots::CloseSourceZip()
{
    Zip1.Reader.Close();
    Zip1.ZipSlotState = 0;
}

bool TArchiveSlots::ReuseOrResetListing(const QString &path, bool destination, TSlotPath destSlot,
                                        TSlotPath sourceSlot, bool &sourceMultiVolume, qint64 &date)
{
    if (destination) {
        date = FileDateUnix(path);
        if (date != -1 && LastDestArchive.Path == path && LastDestArchive.Date == date
            && (DestListing.Owner == &RAR2 || DestListing.Owner == &SevenZip2))
            return true;
        DestListing.Clear();
        SlotArchivePaths[destSlot] = path;
    } else {
        sourceMultiVolume = false;
        SourceListing.Clear();
        SlotArchivePaths[sourceSlot] = path;
        SourceMemberCount = 0;
    }
    // Looked at before it is listed: the stamp the listing stands for.
    (destination ? DestListing : SourceListing).Stamp = StampOfFile(path);
    return false;
}

bool TArchiveSlots::OpenRarArchive(const QString &path, TRarComponent &rar)
{
    LastError.clear();
    LastEvent = ArchiveEvent::None;
    const bool destination = &rar == &RAR2;
    qint64 date = -1;
    if (ReuseOrResetListing(path, destination, DestRar, SourceRar, RAR1.MultiVolume, date))
        return true;
    ArchiveListing listing = ListRarArchive(path);
    rar.FirstVolume = listing.firstVolume;
    rar.SelfExtracting = listing.selfExtracting;
    rar.EncryptedFiles = listing.encryptedData;
    rar.EncryptedHeaders = listing.encryptedHeaders;
    rar.VolumePaths = listing.volumePaths;
    if (!destination)
        RAR1.MultiVolume = listing.multiVolume;
    auto refuse = [&](const QString &why) {
        ListingOf(rar).Clear();
        if (!destination)
            SourceMemberCount = 0;
        LastError = why;
        LastEvent = EventOfListing(listing);
        return false;
    };
    if (listing.multiVolume && !listing.firstVolume)
        return refuse(QStringLiteral("not the first volume of a multi-volume set"));
    if (listing.selfExtracting)
        return refuse(QStringLiteral("self-extracting archive"));
    if (listing.encryptedHeaders || listing.encryptedData)
        return refuse(QStringLiteral("encrypted archive"));
    if (!listing.ok)
        return refuse(listing.error);
    // Archives that keep BLAKE2 hashes instead of CRCs: read the data once to know them.
    if (AnyFileWithoutCrc(listing) && !FillMissingCrcs(listing)) {
        refuse(QStringLiteral("cannot read the data of members without a stored CRC"));
        LastEvent = ArchiveEvent::FileFailure;
        return false;
    }
    const int files = ListingOf(rar).Fill(listing.members);
    if (ListingOf(rar).Count() == 0)
        return refuse(QStringLiteral("empty archive"));
    if (!destination)
        SourceMemberCount = files;
    else
        DestListing.Owner = &RAR2;
    LastDestArchive.Path = path;
    LastDestArchive.Date = date;
    return true;
}

bool TArchiveSlots::ListWithSevenZipTool(const QString &path, ArchiveListing &listing)
{
    const QString tool = Extract7zTool();
    if (tool.isEmpty()) {
        listing.error = ToolNotAvailableMessage(QStringLiteral("7zz"));
        return false;
    }
    const QStringList volumes = listing.volumePaths.isEmpty() ? QStringList{path} : listing.volumePaths;
    QByteArray text;
    RunSevenZipOnArchive(tool, {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-p")}, path, volumes, {},
                         &text);
    listing = ParseSevenZipToolListing(text);
    listing.volumePaths = volumes;
    return listing.ok;
}

bool TArchiveSlots::OpenSevenZipArchive(const QString &path, TSevenZipComponent &sevenZip)
{
    LastError.clear();
    LastEvent = ArchiveEvent::None;
    sevenZip.Encrypted = false;
    const bool destination = &sevenZip == &SevenZip2;
    qint64 date = -1;
    if (ReuseOrResetListing(path, destination, DestSevenZip, SourceSevenZip, SevenZip1.MultiVolume, date))
        return true;
    ArchiveListing listing = ListSevenZipArchive(path);
    if (listing.unsupported && !listing.selfExtracting)
        ListWithSevenZipTool(path, listing);
    sevenZip.Encrypted = listing.encryptedData || listing.encryptedHeaders;
    sevenZip.VolumePaths = listing.volumePaths;
    if (!destination)
        SevenZip1.MultiVolume = listing.multiVolume;
    auto refuse = [&](const QString &why) {
        ListingOf(sevenZip).Clear();
        if (!destination)
            SourceMemberCount = 0;
        LastError = why;
        LastEvent = EventOfListing(listing);
        return false;
    };
    if (!listing.ok)
        return refuse(listing.error);
    if (listing.selfExtracting)
        return refuse(QStringLiteral("self-extracting archive"));
    if (sevenZip.Encrypted)
        return refuse(QStringLiteral("encrypted archive"));
    const int files = ListingOf(sevenZip).Fill(listing.members);
    if (ListingOf(sevenZip).Count() == 0)
        return refuse(QStringLiteral("empty archive"));
    if (!destination) {
        SourceMemberCount = files;
    } else {
        DestListing.Owner = &SevenZip2;
        LastDestArchive.Path = path;
        LastDestArchive.Date = date;
    }
    return true;
}

// ---- Extraction ----

bool TArchiveSlots::UseExtractCache(const QString &componentName, const QString &archivePath, int copyFlag,
                                    QString &extractFolder, const QString &destinationFolder,
                                    const QString &member)
{
    const int slot = componentName.endsWith(QLatin1Char('2')) ? 2 : 1;
    extractFolder = TemporaryFolder() + QString::number(slot) + QLatin1Char('/');
    MakeFolderPath(extractFolder);
    const TExtractedArchive current = StampOf(archivePath);
    TExtractedArchive &remembered = ExtractSlotArchive[slot - 1];
    // Where only some members were taken out, the folder answers for those alone.
    const bool same = SameStamp(remembered, current) && (!remembered.Partial || remembered.Written.contains(member));
    if (same && FinishExtraction(extractFolder, member, copyFlag, destinationFolder))
        return true;
    remembered = current; // a fresh start: also no longer member by member
    MakeFreshFolder(extractFolder);
    return false;
}

bool TArchiveSlots::FinishExtraction(const QString &extractFolder, const QString &member, int copyFlag,
                                     const QString &destinationFolder)
{
    const QString relative = SafeRelativePath(member);
    const QString name = MemberFileName(member);
    if (relative.isEmpty() || name.isEmpty())
        return false;
    const QString source = extractFolder + relative;
    if (!FileExistsW(source))
        return false;
    const QString target = IncludeTrailingSlash(destinationFolder) + name;
    const bool done = copyFlag == 1 ? CopyFileReplacing(source, target) : MoveFileReplacing(source, target);
    return done && FileExistsW(target);
}

bool TArchiveSlots::ExtractWithSevenZipTool(const QString &archivePath, const QStringList &volumes,
                                            const QString &extractFolder)
{
    const QString tool = Extract7zTool();
    if (tool.isEmpty()) {
        LastError = ToolNotAvailableMessage(QStringLiteral("7zz"));
        return false;
    }
    QString cause;
    if (!MakeFreshFolder(extractFolder, &cause)) {
        LastError = QStringLiteral("cannot prepare %1: %2").arg(extractFolder, cause);
        return false;
    }
    // No password is given and standard input is empty: an encrypted member fails at once.
    // The folder is fresh, so "skip existing" only matters for a name stored twice: the first
    // copy stays, the one the listing describes.
    bool ok = RunSevenZipOnArchive(tool,
                                   {QStringLiteral("x"), QStringLiteral("-aos"), QStringLiteral("-p"),
                                    QStringLiteral("-o") + extractFolder, QStringLiteral("-i!*"), QStringLiteral("-r")},
                                   archivePath, volumes);
    if (ok) {
        // Whatever the tool wrote is checked: links and special files are removed.
        const ExtractResult check = CheckExtractedTree(extractFolder.endsWith(QLatin1Char('/')) ? extractFolder.chopped(1) : extractFolder);
        ok = check.ok;
    } else {
        LastError = QStringLiteral("7-Zip could not extract %1").arg(archivePath);
        // Without a password an encrypted member fails too, but the listing refused those first.
        LastEvent = ArchiveEvent::FileFailure;
    }
    if (!ok)
        MakeFreshFolder(extractFolder);
    return ok;
}

bool TArchiveSlots::ExtractRepeatedEntry(const QString &archivePath, const QStringList &volumes, zip_t *zip,
                                         const QString &member, int occurrence, int,
                                         const QString &destinationFolder)
{
    const QString name = MemberFileName(member);
    if (name.isEmpty() || SafeRelativePath(member).isEmpty()) {
        // Only this entry is unusable: no event for the archive.
        LastError = (GetLangText(txUnsafeName) + QStringLiteral(": %1")).arg(member);
        return false;
    }
    const QString target = IncludeTrailingSlash(destinationFolder) + name;
    // Short, so that a member whose own name is near the system's limit still comes out.
    const QString temporary = IncludeTrailingSlash(destinationFolder) + QStringLiteral(".entry-")
                              + QString::number(::getpid());
    DeleteFileForced(temporary);
    QString error;
    bool ok = false;
    ArchiveEvent event = ArchiveEvent::None;
    if (zip) {
        const zip_int64_t count = zip_get_num_entries(zip, 0);
        int seen = 0;
        zip_int64_t index = -1;
        for (zip_int64_t i = 0; i < count && index < 0; ++i) {
            const char *stored = zip_get_name(zip, zip_uint64_t(i), 0);
            if (stored && !QByteArray(stored).endsWith('/')
                && MemberNameToListingName(QString::fromUtf8(stored)) == member && seen++ == occurrence)
                index = i;
        }
        if (index < 0)
            error = QStringLiteral("%1 holds no entry %2 #%3").arg(archivePath, member).arg(occurrence + 1);
        else
            ok = ExtractZipEntryTo(zip, quint64(index), temporary, error, &event);
    } else {
        ok = ExtractLibarchiveEntryTo(volumes, member, occurrence, temporary, error);
    }
    // The extraction folder is the program's: a file of that name from an earlier request goes.
    if (ok && ::rename(FileNameBytes(temporary).constData(), FileNameBytes(target).constData()) != 0) {
        // The bytes were read whole: only this entry's name cannot be made here.
        const int err = errno;
        DeleteFileForced(temporary);
        LastError = QStringLiteral("cannot create %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(err)));
        return false;
    }
    if (!ok) {
        DeleteFileForced(temporary);
        LastError = error;
        LastEvent = event != ArchiveEvent::None ? event : ArchiveEvent::FileFailure;
    }
    return ok;
}

bool TArchiveSlots::ExtractFromZip(TZipComponent &zip, const QString &member, int copyFlag,
                                   const QString &destinationFolder, int occurrence)
{
    LastError.clear();
    LastEvent = ArchiveEvent::None;
    const QString archivePath = zip.FileName;
    if (SafeRelativePath(member).isEmpty()) {
        // Only this entry is unusable: no event for the archive.
        LastError = (GetLangText(txUnsafeName) + QStringLiteral(": %1")).arg(member);
        return false;
    }
    // Only the member asked for comes out, on its own: an entry of the archive that the disk
    // cannot create (a name too long, a path too deep, a folder of the member's name) never
    // stands in the way of the others. Methods libzip does not decode go the 7-Zip way below.
    {
        if (zip.ZipSlotState == 1)
            zip.Reader.Close();
        if (!zip.Reader.IsOpen()) {
            zip.ZipSlotState = 0;
            if (zip.Reader.Open(archivePath))
                zip.ZipSlotState = 1;
        }
        if (occurrence > 0 && !zip.Reader.IsOpen()) {
            LastError = zip.Reader.Error();
            return false;
        }
        // Where unsafe names refuse the whole archive, the whole-archive way below says so.
        if (occurrence > 0
            || (!zip.Reader.SelfExtracting() && ZipEntryDecodable(zip.Reader.Handle(), member)
                && (SkipUnsafeNames || !HasUnsafeZipName(zip.Reader.Handle()))))
            return ExtractRepeatedEntry(archivePath, {}, zip.Reader.Handle(), member, occurrence, copyFlag,
                                        destinationFolder);
    }
    QString folder;
    if (UseExtractCache(zip.Name, archivePath, copyFlag, folder, destinationFolder, member))
        return true;
    const int formerState = zip.ZipSlotState;
    bool ok = false;
    ExtractResult result;
    // A read-only handle is reopened: the file may have been replaced since it was listed.
    if (zip.ZipSlotState == 1)
        zip.Reader.Close();
    if (!zip.Reader.IsOpen()) {
        zip.ZipSlotState = 0;
        if (zip.Reader.Open(archivePath))
            zip.ZipSlotState = 1;
    }
    if (zip.Reader.IsOpen())
        result = ExtractZipEntries(zip.Reader.Handle(), folder, SkipUnsafeNames ? UnsafeNames::Skip : UnsafeNames::Refuse);
    else
        result.error = zip.Reader.Error();
    if (result.ok) {
        ok = FinishExtraction(folder, member, copyFlag, destinationFolder);
    } else if (!result.refused && result.event != ArchiveEvent::DiskFull && result.unsafe.isEmpty()
               && !HasUnsafeZipName(zip.Reader.Handle())) {
        // Methods libzip does not decode (and damaged central directories) get a second chance
        // through 7-Zip; a full disk does not.
        zip.Reader.Close();
        ok = ExtractWithSevenZipTool(archivePath, {archivePath}, folder)
             && FinishExtraction(folder, member, copyFlag, destinationFolder);
        zip.ZipSlotState = 0;
        if (formerState > 0 && zip.Reader.Open(archivePath))
            zip.ZipSlotState = formerState;
    }
    if (!ok && LastError.isEmpty())
        LastError = result.error;
    if (!ok && LastEvent == ArchiveEvent::None)
        LastEvent = result.event != ArchiveEvent::None ? result.event : ArchiveEvent::FileFailure;
    if (zip.ZipSlotState == 0)
        zip.Reader.Close();
    return ok;
}

bool TArchiveSlots::ExtractFromSevenZip(TSevenZipComponent &sevenZip, const QString &member, int copyFlag,
                                        const QString &destinationFolder, int occurrence,
                                        const QSet<QString> *needed)
{
    LastError.clear();
    LastEvent = ArchiveEvent::None;
    const QString archivePath = SlotArchivePaths[sevenZip.Slot() == 2 ? DestSevenZip : SourceSevenZip];
    if (occurrence > 0) {
        QStringList volumes = SevenZipVolumePaths(archivePath);
        return ExtractRepeatedEntry(archivePath, volumes.isEmpty() ? QStringList{archivePath} : volumes, nullptr,
                                    member, occurrence, copyFlag, destinationFolder);
    }
    if (needed)
        return ExtractNeededSevenZip(sevenZip, archivePath, member, copyFlag, destinationFolder, *needed);
    return ExtractWholeSevenZip(sevenZip, archivePath, member, copyFlag, destinationFolder);
}

bool TArchiveSlots::ListForExtraction(const QString &archivePath, ArchiveListing &listing)
{
    // Refuse before the tool runs: encrypted members. Archives our reader cannot decode are
    // checked through the tool's own listing.
    listing = ListSevenZipArchive(archivePath);
    if (listing.unsupported)
        ListWithSevenZipTool(archivePath, listing);
    if (!listing.ok) {
        LastError = listing.error;
        LastEvent = EventOfListing(listing);
        return false;
    }
    if (listing.encryptedData || listing.encryptedHeaders) {
        LastError = QStringLiteral("encrypted archive");
        LastEvent = ArchiveEvent::Password;
        return false;
    }
    return true;
}

bool TArchiveSlots::ExtractWholeSevenZip(TSevenZipComponent &sevenZip, const QString &archivePath,
                                         const QString &member, int copyFlag, const QString &destinationFolder)
{
    QString folder;
    const int slot = sevenZip.Slot();
    if (ExtractsOneByOne(slot, archivePath))
        return ExtractRepeatedEntry(archivePath, SevenZipVolumesOf(archivePath), nullptr, member, 0, copyFlag,
                                    destinationFolder);
    if (UseExtractCache(sevenZip.Name, archivePath, copyFlag, folder, destinationFolder, member))
        return true;
    // Names that would leave the folder are checked below.
    ArchiveListing listing;
    if (!ListForExtraction(archivePath, listing))
        return false;
    const QStringList volumes = SevenZipVolumesOf(archivePath);
    if (SafeRelativePath(member).isEmpty()) {
        // Only this entry is unusable: no event for the archive.
        LastError = (GetLangText(txUnsafeName) + QStringLiteral(": %1")).arg(member);
        return false;
    }
    const QString unsafe = FirstUnsafeMemberName(listing);
    if (!unsafe.isEmpty() && !SkipUnsafeNames) {
        LastError = (GetLangText(txUnsafeName) + QStringLiteral(": %1")).arg(unsafe);
        LastEvent = ArchiveEvent::FileFailure;
        return false;
    }
    if (!unsafe.isEmpty()) {
        // The tool is never given an archive with names that leave the folder: the entries with
        // plain names come out through our own reader, the others are passed over.
        const ExtractResult result = ExtractWithLibarchive(volumes, folder, UnsafeNames::Skip);
        if (!result.ok) {
            LastError = result.error;
            LastEvent = result.event != ArchiveEvent::None ? result.event : ArchiveEvent::FileFailure;
            MakeFreshFolder(folder);
            return false;
        }
        return FinishExtraction(folder, member, copyFlag, destinationFolder);
    }
    if (ExtractWithSevenZipTool(archivePath, volumes, folder))
        return FinishExtraction(folder, member, copyFlag, destinationFolder);
    // The whole archive did not come out: one entry the disk cannot create (a name longer than
    // the file system allows, a folder where a file is) stops the tool for all. Each member asked
    // for is then taken out on its own, for as long as the archive stays as it is; one that cannot
    // be created fails alone and says why.
    if (LastEvent != ArchiveEvent::FileFailure)
        return false;
    LastError.clear();
    LastEvent = ArchiveEvent::None;
    ExtractSlotArchive[slot - 1].OneByOne = true;
    return ExtractRepeatedEntry(archivePath, volumes, nullptr, member, 0, copyFlag, destinationFolder);
}

bool TArchiveSlots::ExtractNeededSevenZip(TSevenZipComponent &sevenZip, const QString &archivePath,
                                          const QString &member, int copyFlag, const QString &destinationFolder,
                                          const QSet<QString> &needed)
{
    const int slot = sevenZip.Slot();
    const QString folder = TemporaryFolder() + QString::number(slot) + QLatin1Char('/');
    if (SafeRelativePath(member).isEmpty()) {
        // Only this entry is unusable: no event for the archive.
        LastError = (GetLangText(txUnsafeName) + QStringLiteral(": %1")).arg(member);
        return false;
    }
    const TExtractedArchive current = StampOf(archivePath);
    TExtractedArchive &remembered = ExtractSlotArchive[slot - 1];
    const bool same = SameStamp(remembered, current);
    // What an earlier whole extraction of this very archive left still serves.
    if (same && !remembered.Partial && !remembered.OneByOne && !remembered.Path.isEmpty()
        && FinishExtraction(folder, member, copyFlag, destinationFolder))
        return true;
    if (!same || !remembered.Partial) {
        remembered = current;
        remembered.Partial = true;
        QString cause;
        if (!MakeFreshFolder(folder, &cause)) {
            remembered = TExtractedArchive{};
            LastError = QStringLiteral("cannot prepare %1: %2").arg(folder, cause);
            return false;
        }
    }
    auto serve = [&]() {
        if (!remembered.Written.contains(member))
            return false;
        if (FinishExtraction(folder, member, copyFlag, destinationFolder)) {
            if (copyFlag != 1)
                remembered.Written.remove(member); // moved out: no longer here to serve
            return true;
        }
        remembered.Written.remove(member);
        return false;
    };
    if (serve())
        return true;
    if (!remembered.Tried.contains(member)) {
        // Every needed member not asked for yet goes into the same run: a solid archive is
        // decoded once for all of them.
        QStringList names{member};
        for (const QString &name : needed)
            if (name != member && !remembered.Tried.contains(name))
                names << name;
        switch (TakeOutNamed(archivePath, folder, names, remembered)) {
        case TNamedRun::Refused:
            remembered = TExtractedArchive{};
            return false;
        case TNamedRun::WholeWay:
            remembered = TExtractedArchive{};
            return ExtractWholeSevenZip(sevenZip, archivePath, member, copyFlag, destinationFolder);
        case TNamedRun::Ran:
            break;
        }
        if (serve())
            return true;
    }
    if (const auto why = remembered.Refused.constFind(member); why != remembered.Refused.cend()) {
        // Only this entry cannot be created here: no event for the archive.
        LastError = *why;
        return false;
    }
    // The run did not bring it out: it is taken out on its own, which says why it cannot be.
    return ExtractRepeatedEntry(archivePath, SevenZipVolumesOf(archivePath), nullptr, member, 0, copyFlag,
                                destinationFolder);
}

TArchiveSlots::TNamedRun TArchiveSlots::TakeOutNamed(const QString &archivePath, const QString &extractFolder,
                                                     const QStringList &names, TExtractedArchive &remembered)
{
    ArchiveListing listing;
    if (!ListForExtraction(archivePath, listing))
        return TNamedRun::Refused;
    // Where names that leave the folder refuse the whole archive, the whole-archive way says so.
    // Otherwise they are never named to the tool, and what it brings out is checked against its
    // CRC-32 below: the tool may write an escaping name as the plain name it strips it to.
    const bool unsafeNames = !FirstUnsafeMemberName(listing).isEmpty();
    if (unsafeNames && !SkipUnsafeNames)
        return TNamedRun::WholeWay;
    const QString tool = Extract7zTool();
    if (tool.isEmpty()) {
        LastError = ToolNotAvailableMessage(QStringLiteral("7zz"));
        return TNamedRun::Refused;
    }
    // The first file entry of each name (the one occurrence 0 stands for), how many entries carry
    // it, and every folder the stored names pass through: naming a folder to the tool would
    // bring out all it holds.
    QHash<QString, const ArchiveMember *> first;
    QHash<QString, int> entries;
    QSet<QString> folders;
    for (const ArchiveMember &m : std::as_const(listing.members)) {
        QString stored = m.name;
        while (stored.endsWith(QLatin1Char('/')))
            stored.chop(1);
        for (qsizetype cut = stored.indexOf(QLatin1Char('/')); cut > 0; cut = stored.indexOf(QLatin1Char('/'), cut + 1))
            folders.insert(stored.left(cut));
        if (m.isFolder) {
            folders.insert(stored);
            continue;
        }
        const QString name = MemberNameToListingName(m.name);
        if (!first.contains(name))
            first.insert(name, &m);
        ++entries[name];
    }
    const QByteArray folderBytes = FileNameBytes(extractFolder);
    long nameMax = ::pathconf(folderBytes.constData(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = 255;
    QStringList toolNames;
    QStringList expected;
    for (const QString &name : names) {
        remembered.Tried.insert(name);
        const ArchiveMember *m = first.value(name);
        const QString relative = SafeRelativePath(name);
        // Links, folders and names the tool would read as a folder come out on their own (or
        // are refused there), never through the run.
        if (!m || m->isLink || relative.isEmpty() || folders.contains(m->name))
            continue;
        bool creatable = folderBytes.size() + FileNameBytes(relative).size() < PATH_MAX;
        for (const QString &part : relative.split(QLatin1Char('/')))
            creatable = creatable && FileNameBytes(part).size() <= nameMax;
        if (!creatable) {
            remembered.Refused.insert(name, QStringLiteral("cannot create %1: %2")
                                                .arg(extractFolder + relative, QString::fromLocal8Bit(std::strerror(ENAMETOOLONG))));
            continue;
        }
        toolNames << m->name;
        expected << name;
    }
    if (toolNames.isEmpty())
        return TNamedRun::Ran;

    const QStringList volumes = listing.volumePaths.isEmpty() ? SevenZipVolumesOf(archivePath) : listing.volumePaths;
    // -spd: names are names, never wildcards; -ssc: compared with their case; -r-: a name stands
    // for that path alone; "--": a name may start with "-" or "@". "Skip existing" keeps the
    // first of two entries stored under one name, the one the listing describes. The names go
    // as arguments, in their own bytes; only a list past what one command line may hold is
    // split (each part decodes the archive again). The system counts each argument's pointer
    // too, and its limit follows the stack size: a part takes half of it at most.
    const long argumentMax = ::sysconf(_SC_ARG_MAX);
    const qsizetype argumentBytesPerRun = std::min<qsizetype>(1 << 20, (argumentMax > 0 ? argumentMax : 131072) / 2);
    bool ok = true;
    for (qsizetype at = 0; at < toolNames.size();) {
        QStringList part;
        qsizetype bytes = 0;
        auto cost = [](const QString &name) { return FileNameBytes(name).size() + 1 + qsizetype(sizeof(char *)); };
        while (at < toolNames.size() && (part.isEmpty() || bytes + cost(toolNames[at]) < argumentBytesPerRun)) {
            bytes += cost(toolNames[at]);
            part << toolNames[at++];
        }
        ok = RunSevenZipOnArchive(tool,
                                  {QStringLiteral("x"), QStringLiteral("-aos"), QStringLiteral("-p"),
                                   QStringLiteral("-o") + extractFolder, QStringLiteral("-spd"), QStringLiteral("-ssc"),
                                   QStringLiteral("-r-")},
                                  archivePath, volumes, part)
             && ok;
    }
    // Whatever the tool wrote is checked: links and special files are removed.
    const ExtractResult check = CheckExtractedTree(extractFolder.endsWith(QLatin1Char('/')) ? extractFolder.chopped(1) : extractFolder);
    ok = ok && check.ok;
    // A member counts as out when it is there with its listed size. When the run failed (a
    // member it could not create or read), when a name is stored twice, or when the archive
    // holds names that leave the folder, its CRC-32 must
    // match too: the folder never answers for bytes it cannot vouch for.
    for (int i = 0; i < expected.size(); ++i) {
        const QString &name = expected[i];
        const ArchiveMember *m = first.value(name);
        const QString path = extractFolder + SafeRelativePath(name);
        struct stat info {};
        bool whole = ::lstat(FileNameBytes(path).constData(), &info) == 0 && S_ISREG(info.st_mode)
                     && quint64(info.st_size) == m->size;
        if (whole && (!ok || unsafeNames || entries.value(name) > 1)) {
            try {
                whole = m->hasCrc ? FileCrc32(path).compare(CrcText(m->crc), Qt::CaseInsensitive) == 0 : m->size == 0;
            } catch (const std::exception &) {
                whole = false;
            }
        }
        if (whole)
            remembered.Written.insert(name);
        else if (::lstat(FileNameBytes(path).constData(), &info) == 0 && !S_ISDIR(info.st_mode))
            DeleteFileForced(path); // what did not come out whole is not kept
    }
    return TNamedRun::Ran;
}

bool TArchiveSlots::ExtractsOneByOne(int slot, const QString &archivePath) const
{
    const TExtractedArchive &remembered = ExtractSlotArchive[slot - 1];
    return remembered.OneByOne && remembered.Size >= 0 && SameStamp(remembered, StampOf(archivePath));
}

QStringList TArchiveSlots::SevenZipVolumesOf(const QString &archivePath)
{
    const QStringList volumes = SevenZipVolumePaths(archivePath);
    return volumes.isEmpty() ? QStringList{archivePath} : volumes;
}

TArchiveSlots::TExtractedArchive TArchiveSlots::StampOf(const QString &archivePath)
{
    // The archive is known by its path and also by its identity, size and times, so that an
    // archive that changed or was replaced since it was extracted is extracted again.
    TExtractedArchive current;
    current.Path = archivePath;
    struct stat info {};
    if (::stat(FileNameBytes(archivePath).constData(), &info) == 0) {
        current.Size = info.st_size;
        current.ModifiedNs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
        current.Device = quint64(info.st_dev);
        current.Inode = quint64(info.st_ino);
        current.ChangedNs = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    }
    return current;
}

bool TArchiveSlots::SameStamp(const TExtractedArchive &a, const TExtractedArchive &b)
{
    return a.Path == b.Path && a.Size == b.Size && a.ModifiedNs == b.ModifiedNs && a.Device == b.Device
           && a.Inode == b.Inode && a.ChangedNs == b.ChangedNs;
}

bool TArchiveSlots::ExtractFromRar(TRarComponent &rar, const QString &member, int copyFlag,
                                   const QString &destinationFolder, int occurrence)
{
    LastError.clear();
    LastEvent = ArchiveEvent::None;
    const QString archivePath = SlotArchivePaths[rar.Slot() == 2 ? DestRar : SourceRar];
    if (occurrence > 0) {
        const ArchiveListing listing = ListRarArchive(archivePath);
        return ExtractRepeatedEntry(archivePath, listing.volumePaths.isEmpty() ? QStringList{archivePath} : listing.volumePaths,
                                    nullptr, member, occurrence, copyFlag, destinationFolder);
    }
    QString folder;
    if (UseExtractCache(rar.Name, archivePath, copyFlag, folder, destinationFolder, member))
        return true;
    const ArchiveListing listing = ListRarArchive(archivePath);
    if (listing.encryptedData || listing.encryptedHeaders || (listing.multiVolume && !listing.firstVolume)
        || !listing.ok) {
        LastEvent = EventOfListing(listing);
        LastError = LastEvent == ArchiveEvent::Password ? QStringLiteral("encrypted archive")
                    : listing.multiVolume && !listing.firstVolume
                        ? QStringLiteral("not the first volume of a multi-volume set")
                        : listing.error;
        return false;
    }
    if (listing.selfExtracting) {
        LastError = QStringLiteral("self-extracting archive");
        return false;
    }
    const QString unsafe = FirstUnsafeMemberName(listing);
    if (!unsafe.isEmpty() && !SkipUnsafeNames) {
        LastError = (GetLangText(txUnsafeName) + QStringLiteral(": %1")).arg(unsafe);
        LastEvent = ArchiveEvent::FileFailure;
        return false;
    }
    if (SafeRelativePath(member).isEmpty()) {
        // Only this entry is unusable: no event for the archive.
        LastError = (GetLangText(txUnsafeName) + QStringLiteral(": %1")).arg(member);
        return false;
    }
    const ExtractResult result = ExtractWithLibarchive(listing.volumePaths, folder, UnsafeNames::Skip);
    if (!result.ok) {
        LastError = result.error;
        LastEvent = result.event != ArchiveEvent::None ? result.event : ArchiveEvent::FileFailure;
        return false;
    }
    return FinishExtraction(folder, member, copyFlag, destinationFolder);
}

void TArchiveSlots::ClearExtractFolders()
{
    ExtractSlotArchive[0] = TExtractedArchive{};
    ExtractSlotArchive[1] = TExtractedArchive{};
    // "EXT" with the slots' folders "1" and "2" inside it; a folder the program did not make is
    // never emptied, and links inside are removed, not followed.
    const QString folder = TemporaryFolder();
    if (IsProgramExtractFolder(folder))
        RemoveTree(folder);
    Zip2.Reader.Close();
    Zip2.ZipSlotState = 0;
}

QString SevenZipToolArchiveArgument(const QString &path, const QStringList &volumes, const QString &aliasFolder)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!absolute.contains(QLatin1Char('*')) && !absolute.contains(QLatin1Char('?')) && !HasRawNameBytes(absolute))
        return absolute;
    // 7-Zip expands "*" and "?" in archive names itself, and a tool's arguments can only carry
    // UTF-8: links with plain names avoid both.
    static const QRegularExpression volumeSuffix(QStringLiteral("(\\.7z\\.\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    auto suffixOf = [](const QString &file) {
        QRegularExpressionMatch m = volumeSuffix.match(file);
        if (m.hasMatch())
            return m.captured(1);
        const QString ext = QFileInfo(file).suffix();
        return ext.isEmpty() || ext.contains(QLatin1Char('*')) || ext.contains(QLatin1Char('?'))
                   ? QString() : QLatin1Char('.') + ext;
    };
    MakeFreshFolder(aliasFolder);
    QString first;
    for (const QString &volume : volumes.isEmpty() ? QStringList{path} : volumes) {
        const QString link = aliasFolder + QStringLiteral("/archive") + suffixOf(volume);
        ::symlink(FileNameBytes(QFileInfo(volume).absoluteFilePath()).constData(), FileNameBytes(link).constData());
        if (first.isEmpty())
            first = link;
    }
    return first;
}
