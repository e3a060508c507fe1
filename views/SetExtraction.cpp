#include "views/SetExtraction.h"

#include <QDir>
#include <QFileInfo>

#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/WorkFolders.h"
#include "platform/FileMoves.h"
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
        // Names in an archive are matched without regard to case: the entry found here is the
        // one to take out, under whatever case the archive stores it.
        const int i = archives.SourceListing.IndexOf(romName);
        if (i < 0)
            return false;
        memberName = archives.SourceListing.Names.at(i);
        return true;
    }
    return FileExistsW(path + ToFileSystem(romName));
}

bool TSetExtraction::ObtainMember(const QString &romName)
{
    QString folder;
    try {
        folder = ExtractFolder();
    } catch (const FileError &) {
        return false;
    }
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
        available = FileExistsW(path + ToFileSystem(romName));

    QString extracted;
    if (member) {
        try {
            extracted = ExtractFolder() + LastPart(memberName);
        } catch (const FileError &) {
            available = false;
        }
    }
    if (available) {
        const QString source = member ? extracted : path + ToFileSystem(romName);
        const QString detail = member ? QStringLiteral(" > ") + romName : QString();
        const QString wanted = TargetFor(set, path, romName);
        bool ok = false;
        bool skipped = false;
        if (Contained(wanted) && MakeFolder(QFileInfo(wanted).path())) {
            const QString target = MakeUniqueFileName(wanted);
            if (!target.isEmpty() && Contained(target)) {
                if (member) {
                    ok = MoveFileNoReplace(source, target);
                } else if (!copiedFiles.contains(source.toUpper())) {
                    ok = CopyFileNoReplace(source, target);
                    copiedFiles << source.toUpper();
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
