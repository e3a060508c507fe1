/*
 * Supplies the DAT import with handlers that open, extract from and close archives and that walk
 * folders. The three archive handlers share one static slot, so one archive is current at a time,
 * and its Kind, set on opening, selects the extraction call. Opening must therefore come before
 * extraction, and closing resets the slot. The folder walk builds its own walker and leaves that
 * state alone.
 */
#include "scanner/DatArchiveAccess.h"

#include <QFileInfo>

#include "app/Uprocessing.h"
#include "library/DatImportFrontEnd.h"
#include "scanner/ArchiveSlots.h"
#include "scanner/FolderWalk.h"

namespace {

// The source slot the import reads archives with; which of its three components holds the
// archive now.
struct TImportSlot
{
    // A member whose name would leave the folder is passed over alone (the front-end reports
    // it); the archive's other DATs still come out.
    TImportSlot() { Slots.SkipUnsafeNames = true; }
    TArchiveSlots Slots;
    int Kind = 0; // 0 none, 1 zip, 2 rar, 3 7z
};

TImportSlot &ImportSlot()
{
    static TImportSlot slot;
    return slot;
}

bool OpenArchive(const QString &archive, QStringList &members)
{
    TImportSlot &s = ImportSlot();
    // Cleared first, so that after a failed open ExtractMember finds no kind and returns an empty
    // path.
    s.Kind = 0;
    if (s.Slots.OpenZipArchive(archive, s.Slots.Zip1))
        s.Kind = 1;
    else if (s.Slots.OpenRarArchive(archive, s.Slots.RAR1))
        s.Kind = 2;
    else if (s.Slots.OpenSevenZipArchive(archive, s.Slots.SevenZip1))
        s.Kind = 3;
    if (s.Kind == 0)
        return false;
    members = s.Slots.SourceListing.Names;
    return true;
}

QString ExtractMember(const QString &member, const QString &folder)
{
    TImportSlot &s = ImportSlot();
    bool ok = false;
    switch (s.Kind) {
    case 1: ok = s.Slots.ExtractFromZip(s.Slots.Zip1, member, 0, folder); break;
    case 2: ok = s.Slots.ExtractFromRar(s.Slots.RAR1, member, 0, folder); break;
    case 3: ok = s.Slots.ExtractFromSevenZip(s.Slots.SevenZip1, member, 0, folder); break;
    default: break;
    }
    if (!ok)
        return {};
    QString target = folder;
    if (!target.endsWith(QLatin1Char('/')))
        target += QLatin1Char('/');
    // Only the part after the last backslash is used: "sub\a.dat" extracted to "/tmp/x" is looked
    // for as "/tmp/x/a.dat".
    target += member.section(QLatin1Char('\\'), -1);
    return QFileInfo::exists(target) ? target : QString();
}

void CloseArchive()
{
    TImportSlot &s = ImportSlot();
    s.Slots.CloseSourceZip();
    s.Slots.ClearExtractFolders();
    s.Slots.SourceListing.Clear();
    s.Slots.DestListing.Clear();
    s.Kind = 0;
}

bool WalkFolder(const QString &folder, const std::function<void(const QString &)> &addFile)
{
    TFolderWalk walk;
    walk.AddDatFile = addFile;
    walk.StopRequested = [] { return ProcessingStopRequested(); };
    QString dir = folder;
    // A lone "/" is kept, since cutting it would leave an empty path.
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return walk.WalkFolder(dir, QStringLiteral("*.*"), wmImportDats, true);
}

} // namespace

void InstallDatArchiveAccess()
{
    DatArchiveAccess.OpenArchive = OpenArchive;
    DatArchiveAccess.ExtractMember = ExtractMember;
    DatArchiveAccess.CloseArchive = CloseArchive;
    DatArchiveAccess.WalkFolder = WalkFolder;
}
