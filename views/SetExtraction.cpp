#include "views/SetExtraction.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <dirent.h>

#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "platform/FileMoves.h"
#include "platform/FileNames.h"
#include "scanner/ArchiveSlots.h"
#include "scanner/ScanFolderChecks.h"

namespace {

QString ToFileSystem(const QString &datName)
{
    return QString(datName).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString LastPart(const QString &datName)
{
    return datName.section(QLatin1Char('\\'), -1);
}

QString ErrorReading()
{
    return GetLangText(181) + QStringLiteral(" : ");
}

QString Amp(const QString &text)
{
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Whether a file or folder of that kind stands at the path (a link is followed).
bool IsKind(const QString &path, bool folder)
{
    return folder ? FolderExistsW(path) : FileExistsW(path);
}

// The name in folder, of the kind wanted, that is name itself or differs from it only in letter
// case: the exact one when it is there, else the first of the others in the order of their
// bytes, so that the same file is found every time. Empty when there is none.
QString NameInFolder(const QString &folder, const QString &name, bool wantFolder)
{
    if (IsKind(folder + name, wantFolder))
        return name;
    QStringList twins;
    DIR *dir = ::opendir(FileNameBytes(folder).constData());
    if (!dir)
        return {};
    while (const dirent *item = ::readdir(dir)) {
        const QString entry = FileNameFromBytes(item->d_name);
        if (entry.compare(name, Qt::CaseInsensitive) == 0 && IsKind(folder + entry, wantFolder))
            twins << entry;
    }
    ::closedir(dir);
    std::sort(twins.begin(), twins.end(), [](const QString &a, const QString &b) { return FileNameBytes(a) < FileNameBytes(b); });
    return twins.value(0);
}

// The file below folder (with its trailing "/") that holds the ROM of this DAT name, element by
// element as NameInFolder finds it; the DAT form ("\" between elements), or empty.
QString FileInFolder(const QString &folder, const QString &datName)
{
    const QStringList parts = datName.split(QLatin1Char('\\'));
    QString found;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        const QString part = NameInFolder(folder + ToFileSystem(found), parts[i], !last);
        if (part.isEmpty())
            return {};
        found += last ? part : part + QLatin1Char('\\');
    }
    return found;
}

} // namespace

bool IsSafeDatRelativeName(const QString &name)
{
    if (name.isEmpty() || name.contains(QChar(0)))
        return false;
    QString unified = ToFileSystem(name);
    if (unified.endsWith(QLatin1Char('/')))
        unified.chop(1);
    const QStringList parts = unified.split(QLatin1Char('/'));
    if (parts.first().size() >= 2 && parts.first().at(1) == QLatin1Char(':') && parts.first().at(0).isLetter())
        return false;
    for (const QString &part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

TSetExtraction::TSetExtraction(TArchiveSlots &archiveSlots, const QString &dest, bool copy, bool perSet)
    : archives(archiveSlots), destination(IncludeTrailingSlash(dest)), copyWhole(copy), subfolders(perSet && !copy)
{
    destinationCanonical = CanonicalFolder(destination);
}

void TSetExtraction::Begin()
{
    currentArchive.clear();
    state = -1;
    Count = 0;
    Missing[0] = Missing[1] = Missing[2] = false;
    archives.ClearExtractFolders();
}

void TSetExtraction::End()
{
    archives.ClearExtractFolders();
    for (int type = 0; type < 3; ++type)
        if (Missing[type])
            Error(GetLangText(157 + type));
    archives.CloseSourceZip();
}

void TSetExtraction::Error(const QString &text)
{
    Errors << text;
}

void TSetExtraction::ExtractSet(const TExtractionSet &set)
{
    copiedFiles.clear();
    for (const TExtractionRom &rom : set.Roms) {
        if (StopRequested && StopRequested())
            return;
        ExtractRom(set, rom);
        if (PumpEvents)
            PumpEvents();
    }
}

bool TSetExtraction::Contained(const QString &path) const
{
    const QString parent = QFileInfo(path).path();
    return FolderWithin(CanonicalFolder(parent), destinationCanonical);
}

bool TSetExtraction::MakeFolder(const QString &folder)
{
    // Checked before (a link inside the destination must not lead the creation elsewhere) and
    // after (what now exists resolves inside).
    if (!FolderWithin(CanonicalFolder(folder), destinationCanonical))
        return false;
    if (!QDir().mkpath(folder))
        return false;
    return FolderWithin(CanonicalFolder(folder), destinationCanonical);
}

bool TSetExtraction::OpenSource(const QString &path, bool &same)
{
    if (copyWhole) {
        if (FileExistsW(path)) {
            state = 0;
            currentArchive = path;
        }
        return state != -1;
    }
    const QChar last = path.isEmpty() ? QChar() : path.back().toUpper();
    if (last == QLatin1Char('P') || last == QLatin1Char('R') || last == QLatin1Char('Z')) {
        same = true;
        bool opened = false;
        if (last == QLatin1Char('P'))
            opened = archives.OpenZipArchive(path, archives.Zip1);
        else if (last == QLatin1Char('R'))
            opened = archives.OpenRarArchive(path, archives.RAR1);
        else
            opened = archives.OpenSevenZipArchive(path, archives.SevenZip1);
        if (opened) {
            state = last == QLatin1Char('P') ? 1 : last == QLatin1Char('R') ? 2 : 3;
            currentArchive = path;
        }
    } else if (QFileInfo(path).isDir()) {
        state = 0;
    }
    return state != -1;
}

bool TSetExtraction::Present(const QString &path, const QString &romName, QString &memberName)
{
    memberName = romName;
    if (state >= 1) {
        // The entry stored under exactly the ROM's name holds its bytes; one in another letter
        // case stands in only when there is none (an archive may hold both R.BIN and r.bin).
        // The entry found is the one taken out, under whatever case the archive stores it.
        int i = archives.SourceListing.IndexOfEntry(romName, 0);
        if (i < 0)
            i = archives.SourceListing.IndexOf(romName);
        if (i < 0)
            return false;
        memberName = archives.SourceListing.Names.at(i);
        return true;
    }
    // A plain folder is read as an archive is: the file of exactly the ROM's name, else one whose
    // name differs only in letter case.
    if (copyWhole)
        return FileExistsW(path);
    memberName = FileInFolder(path, romName);
    return !memberName.isEmpty();
}

bool TSetExtraction::ObtainMember(const QString &romName)
{
    const QString folder = archives.HandOutFolder();
    switch (state) {
    case 1:
        return archives.ExtractFromZip(archives.Zip1, romName, 0, folder);
    case 2:
        return archives.ExtractFromRar(archives.RAR1, romName, 0, folder);
    case 3:
        return archives.ExtractFromSevenZip(archives.SevenZip1, romName, 0, folder);
    default:
        return false;
    }
}

QString TSetExtraction::TargetFor(const TExtractionSet &set, const QString &path, const QString &romName) const
{
    if (copyWhole)
        return destination + QFileInfo(path).fileName();
    if (subfolders)
        return destination + set.SetName + QLatin1Char('/') + ToFileSystem(romName);
    return destination + ToFileSystem(romName);
}

void TSetExtraction::ExtractRom(const TExtractionSet &set, const TExtractionRom &rom)
{
    const int type = rom.Type >= 0 && rom.Type <= 2 ? rom.Type : 0;
    QString romName = rom.RomName;
    const QString path = set.SetPaths[type];
    if (set.Folders[type].isEmpty() || !QFileInfo(set.Folders[type]).isDir()) {
        Missing[type] = true;
        return;
    }
    // Names from a DAT are joined to paths only when they cannot lead anywhere else.
    if (path == QLatin1String("*") || path.isEmpty() || (subfolders && !IsSafeDatRelativeName(set.SetName))) {
        Error(ErrorReading() + set.Folders[type] + set.SetName + QStringLiteral(" (unsafe set name)"));
        return;
    }
    if (!copyWhole && !IsSafeDatRelativeName(romName)) {
        Error(ErrorReading() + path + QStringLiteral(" > ") + romName + QStringLiteral(" (unsafe file name)"));
        return;
    }
    bool same = path == currentArchive;
    if (!same)
        state = -1;
    if (state == -1)
        OpenSource(path, same);
    if (copyWhole && state == 0)
        romName.clear();
    QString memberName = romName;
    if (state != -1 && !Present(path, romName, memberName)) {
        state = -1;
        same = false;
    }
    if (state == -1) {
        if (same && FileExistsW(path))
            Error(ErrorReading() + path);
        return;
    }
    if (ShowLine) {
        const QString upper = copyWhole ? QFileInfo(path).fileName() : set.SetName;
        if (upper != shownUpper) {
            shownUpper = upper;
            ShowLine(1, Amp(upper));
        }
        ShowLine(2, Amp(romName));
    }
    const bool member = state >= 1;
    const bool folderEntry = romName.endsWith(QLatin1Char('\\'));
    bool available = false;
    if (copyWhole)
        available = true;
    else if (folderEntry)
        available = false;
    else if (member)
        available = ObtainMember(memberName);
    else
        available = FileExistsW(path + ToFileSystem(memberName));

    const QString extracted = member ? archives.HandOutFolder() + LastPart(memberName) : QString();
    if (available) {
        const QString source = member ? extracted : path + ToFileSystem(memberName);
        const QString detail = member ? QStringLiteral(" > ") + romName : QString();
        const QString wanted = TargetFor(set, path, romName);
        bool ok = false;
        bool skipped = false;
        if (Contained(wanted) && MakeFolder(QFileInfo(wanted).path())) {
            const QString target = MakeUniqueFileName(wanted);
            if (!target.isEmpty() && Contained(target)) {
                if (member) {
                    ok = MoveFileNoReplace(source, target);
                } else if (!copiedFiles.contains(source)) {
                    // Names that differ only in case are different files here: only the same
                    // file, found again for another ROM name, is passed over.
                    ok = CopyFileNoReplace(source, target);
                    copiedFiles << source;
                } else {
                    skipped = true;
                }
                if (!skipped)
                    ok = ok && FileExistsW(target);
            }
        }
        if (ok)
            ++Count;
        else if (!skipped)
            Error(ErrorReading() + path + detail);
    } else if (folderEntry && !copyWhole) {
        const QString folder = destination + ToFileSystem(romName);
        if (!MakeFolder(folder))
            Error(ErrorReading() + path + QStringLiteral(" > ") + romName);
    } else {
        Error(ErrorReading() + path);
    }
    if (member && !extracted.isEmpty() && FileExistsW(extracted))
        DeleteFileForced(extracted);
}
