#pragma once
// The two archive slots of the main window: the source slot (the archive being scanned or read)
// and the destination slot (the set archive being written). Each slot holds one zip, one rar and
// one 7z archive and keeps one listing of the members of the archive it holds: member paths
// with "\" separators (folders end with "\"), sorted without regard to case, their CRC-32 as 8
// upper-case hexadecimal digits and their sizes as decimal text, folders "00000000" and "0".
//
// Single members are extracted through an extraction folder per slot that serves later
// requests for the same archive. The slots are used by one thread at a time.
#include "platform/archive/ArchiveEvents.h"
#include "platform/archive/ArchiveListing.h"
#include "platform/archive/ZipReader.h"
#include "scanner/RemovalGate.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// The three parallel lists of one slot; entry i of Crcs and Sizes belongs to Names[i].
struct TMemberListing
{
    QStringList Names;
    QStringList Crcs;
    QStringList Sizes;
    // The component whose archive the lists were filled from; Clear() forgets it, so that a
    // destination open is only skipped while the lists still belong to that archive.
    const void *Owner = nullptr;
    // The archive as it was looked at before the lists were read from it (nothing known for lists
    // from a cache filled without a look): what was read of it, for the removal gate.
    TFileStamp Stamp;

    void Clear();
    int Count() const { return int(Names.size()); }
    // Position of name (compared without regard to case), or -1.
    int IndexOf(const QString &name) const;
    // Position of the entry stored as the occurrence-th (0 first) file under exactly this name.
    int IndexOfEntry(const QString &name, int occurrence) const;
    // How many file entries before position i carry exactly its name: 0 for the first one. With
    // the archive's order kept among equal names, it tells which stored entry position i is.
    int OccurrenceAt(int i) const;
    // Some file name is listed more than once (exactly, or differing only in case).
    bool HasRepeatedNames() const;
    // Inserts at the sorted position unless the name is already listed; false then.
    bool Add(const QString &name, const QString &crc, const QString &size);
    bool Remove(const QString &name);
    void RemoveAt(int i);
    // Fills the lists from an archive's members: folders get a trailing "\", every parent folder
    // of a member is added once. Every file entry is listed, also one whose name an earlier entry
    // carries already (exactly or in another case): entries of equal names keep the archive's
    // order. Returns the number of file members listed.
    int Fill(const QList<ArchiveMember> &members);
};

// The slot a component belongs to is the last character of its name ("Zip1" -> 1).
struct TArchiveComponent
{
    explicit TArchiveComponent(const QString &name) : Name(name) {}
    QString Name;
    int Slot() const { return Name.endsWith(QLatin1Char('2')) ? 2 : 1; }
    bool MultiVolume = false; // the listed archive is part of a multi-volume set
};

struct TZipComponent : TArchiveComponent
{
    using TArchiveComponent::TArchiveComponent;
    ZipReader Reader;
    QString FileName;
    int ZipSlotState = 0; // 0 closed, 1 open for reading, 2 open for reading and writing
};

struct TRarComponent : TArchiveComponent
{
    using TArchiveComponent::TArchiveComponent;
    // What the last listing reported.
    bool FirstVolume = true;
    bool SelfExtracting = false;
    bool EncryptedFiles = false;
    bool EncryptedHeaders = false;
    QStringList VolumePaths;
};

struct TSevenZipComponent : TArchiveComponent
{
    using TArchiveComponent::TArchiveComponent;
    bool Encrypted = false; // set by the listing when any member is encrypted
    QStringList VolumePaths;
};

class TArchiveSlots
{
public:
    TArchiveSlots();
    ~TArchiveSlots();
    TArchiveSlots(const TArchiveSlots &) = delete;
    TArchiveSlots &operator=(const TArchiveSlots &) = delete;

    TZipComponent Zip1{QStringLiteral("Zip1")};
    TZipComponent Zip2{QStringLiteral("Zip2")};
    TRarComponent RAR1{QStringLiteral("RAR1")};
    TRarComponent RAR2{QStringLiteral("RAR2")};
    TSevenZipComponent SevenZip1{QStringLiteral("SevenZip1")};
    TSevenZipComponent SevenZip2{QStringLiteral("SevenZip2")};

    TMemberListing SourceListing;
    TMemberListing DestListing;
    QStringList &SourceMemberNames = SourceListing.Names;
    QStringList &SourceMemberCrcs = SourceListing.Crcs;
    QStringList &SourceMemberSizes = SourceListing.Sizes;
    QStringList &DestMemberNames = DestListing.Names;
    QStringList &DestMemberCrcs = DestListing.Crcs;
    QStringList &DestMemberSizes = DestListing.Sizes;
    int SourceMemberCount = 0; // file members (not folders) listed into the source slot

    // The path last given to each rar and 7z component.
    enum TSlotPath { SourceRar = 0, DestRar = 1, SourceSevenZip = 2, DestSevenZip = 3 };
    QString SlotArchivePaths[4];
    // The last rar or 7z archive listed into the destination slot, with its file date.
    struct
    {
        QString Path;
        qint64 Date = -1;
    } LastDestArchive;

    // Why the last open or extraction failed, for the caller's log. Never shown from here.
    // Extraction of an archive with a member whose name would leave the folder: refused whole
    // (false), or that member alone is passed over (true, set for scan and rebuild runs).
    bool SkipUnsafeNames = false;

    QString LastError;
    // The archive event that ended it (None for refusals of the slot's own: a missing, empty or
    // self-extracting archive); ArchiveEventText gives its log line.
    ArchiveEvent LastEvent = ArchiveEvent::None;

    bool OpenZipArchive(const QString &path, TZipComponent &zip);
    bool OpenRarArchive(const QString &path, TRarComponent &rar);
    bool OpenSevenZipArchive(const QString &path, TSevenZipComponent &sevenZip);
    void CloseSourceZip();

    // Put one member (as listed) into destinationFolder under its file name; copyFlag 1 copies
    // it out of the extraction folder, any other value moves it. True when the file is there.
    // occurrence picks which of several entries stored under exactly that name (0 the first).
    bool ExtractFromZip(TZipComponent &zip, const QString &member, int copyFlag,
                        const QString &destinationFolder, int occurrence = 0);
    // needed: every member (listing names) the caller will ask for from this archive. Then the
    // archive is never extracted whole: one run of the tool takes out the needed members that
    // are not out yet, and nothing else; a needed member the disk cannot create is passed over
    // with its reason while the others come out. Without it the whole archive comes out.
    bool ExtractFromSevenZip(TSevenZipComponent &sevenZip, const QString &member, int copyFlag,
                             const QString &destinationFolder, int occurrence = 0,
                             const QSet<QString> *needed = nullptr);
    bool ExtractFromRar(TRarComponent &rar, const QString &member, int copyFlag,
                        const QString &destinationFolder, int occurrence = 0);
    // The extraction-folder step shared by the three above: true when the member could be
    // served from what an earlier request extracted. extractFolder receives the slot's folder.
    bool UseExtractCache(const QString &componentName, const QString &archivePath, int copyFlag,
                         QString &extractFolder, const QString &destinationFolder, const QString &member);
    // Forgets both extraction slots, removes the "EXT", "1" and "2" folders of the temporary
    // folder and closes the destination zip.
    void ClearExtractFolders();

    // The temporary folder the extraction folders live in (Deftempdir, with a trailing "/").
    static QString TemporaryFolder();
    // Where a caller without a folder of its own has single members put (the destinationFolder
    // above): a folder apart from the slots' folders, so that a member named "1" or "2" never
    // meets them. Made when missing; ClearExtractFolders removes it with the others.
    static QString HandOutFolder();
    // The listing that belongs to a component's slot.
    TMemberListing &ListingOf(const TArchiveComponent &component);

private:
    struct TExtractedArchive
    {
        QString Path;
        qint64 Size = -1;
        qint64 ModifiedNs = -1;
        quint64 Device = 0, Inode = 0;
        qint64 ChangedNs = -1;
        bool OneByOne = false; // its whole extraction failed: members come out one at a time
        // Only the members asked for were taken out: the folder answers for those in Written
        // alone. Tried were in a run of the tool already (whatever came of it); Refused says why
        // a member cannot be created here at all.
        bool Partial = false;
        QSet<QString> Written;
        QSet<QString> Tried;
        QHash<QString, QString> Refused;
    };
    static TExtractedArchive StampOf(const QString &archivePath);
    static bool SameStamp(const TExtractedArchive &a, const TExtractedArchive &b);
    bool ExtractWholeSevenZip(TSevenZipComponent &sevenZip, const QString &archivePath, const QString &member,
                              int copyFlag, const QString &destinationFolder);
    bool ExtractNeededSevenZip(TSevenZipComponent &sevenZip, const QString &archivePath, const QString &member,
                               int copyFlag, const QString &destinationFolder, const QSet<QString> &needed);
    // The listing the tool may be run on, or false with LastError and LastEvent set.
    bool ListForExtraction(const QString &archivePath, ArchiveListing &listing);
    // One run of the tool over the named members (listing names) into the slot's folder; what
    // came out whole is added to remembered.Written. Refused: the archive cannot be read this
    // way (LastError and LastEvent set); WholeWay: it holds names that would leave the folder
    // and such names are not skipped, which the whole-archive way refuses as it always does.
    // Nothing was run then.
    enum class TNamedRun { Ran, Refused, WholeWay };
    TNamedRun TakeOutNamed(const QString &archivePath, const QString &extractFolder, const QStringList &names,
                      TExtractedArchive &remembered);
    bool ExtractsOneByOne(int slot, const QString &archivePath) const;
    static QStringList SevenZipVolumesOf(const QString &archivePath);
    TExtractedArchive ExtractSlotArchive[2];

    // Common start of opening a rar or 7z: true when the destination slot still holds this
    // archive's listing (nothing to do); otherwise the slot's listing is cleared for the new one.
    bool ReuseOrResetListing(const QString &path, bool destination, TSlotPath destSlot, TSlotPath sourceSlot,
                             bool &sourceMultiVolume, qint64 &date);
    bool FinishExtraction(const QString &extractFolder, const QString &member, int copyFlag,
                          const QString &destinationFolder);
    bool ExtractWithSevenZipTool(const QString &archivePath, const QStringList &volumes,
                                 const QString &extractFolder);
    // A later entry of a repeated name, written straight to the destination folder.
    bool ExtractRepeatedEntry(const QString &archivePath, const QStringList &volumes, zip_t *zip,
                              const QString &member, int occurrence, int copyFlag, const QString &destinationFolder);
    bool ListWithSevenZipTool(const QString &path, ArchiveListing &listing);
};

// The archive path as 7zz must be given it: paths holding its wildcard characters ("*", "?")
// are reached through links with plain names in aliasFolder (created when needed).
QString SevenZipToolArchiveArgument(const QString &path, const QStringList &volumes, const QString &aliasFolder);
