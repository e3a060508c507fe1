// What of a rebuilt file was used, and the offers to delete it. Runs after the call's commits:
// a source goes only once every ROM taken from it is safely in its target.
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/PathHelpers.h"
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/ZipReader.h"
#include "scanner/RebuildCall.h"

#include <QFileInfo>

namespace {

const QString kLineBreak = QStringLiteral("\n\r");

// An archive with no file left in it (only folder entries) goes whole.
bool RemoveEmptiedArchive(const QString &path)
{
    return DeleteFileForced(path);
}

} // namespace

// An item is used when a row this call wrote or found right from it is present now.
void TRebuildCall::MarkUsed(const TRebuildItem &item)
{
    bool used = false;
    for (qint64 id : item.RowsDone) {
        const TScanRomRow *row = run.Row(id);
        used = used || (row && row->Have);
    }
    if (!used)
        return;
    if (item.Member)
        usedSources.append(item.Name);
    else if (item.Index == -1)
        wholeArchiveUsed = true;
    else
        usedSources.append(file);
}

QString TRebuildCall::DeleteQuestion(const QString &display) const
{
    return GetLangText(318) + kLineBreak + display + kLineBreak + GetLangText(319);
}

// The file entries the archive really holds: its listing merges names that differ only in case.
int TRebuildCall::RealFileCount() const
{
    ArchiveListing listing;
    if (kind == 1)
        listing = ListZipArchive(file);
    else if (kind == 3)
        listing = ListSevenZipArchive(file);
    else
        return -1;
    if (!listing.ok)
        return -1;
    int files = 0;
    for (const ArchiveMember &member : listing.members)
        files += member.isFolder ? 0 : 1;
    return files;
}

bool TRebuildCall::DeleteMember(const QString &member)
{
    if (kind == 1)
        return DeleteFromZip(shelf, shelf.Zip1, member, RemoveEmptiedArchive);
    if (kind == 2)
        return DeleteFromRar(shelf, shelf.RAR1, member, RemoveEmptiedArchive);
    if (kind == 3)
        return DeleteFromSevenZip(shelf, shelf.SevenZip1, member, RemoveEmptiedArchive);
    return false;
}

// One entry the user agreed to delete: the source file itself (no member) or one member by its
// exact name; a multi-volume archive keeps its members.
void TRebuildCall::DeleteEntry(const QString &member, const QString &display, bool multiVolume)
{
    bool deleted = false;
    if (member.isEmpty())
        deleted = DeleteFileForced(file);
    else if (!multiVolume)
        deleted = DeleteMember(member);
    if (deleted)
        run.Log(lekDone, 4, GetLangText(318), display);
    else if (multiVolume)
        run.Log(lekWarning, 4, GetLangText(385), display);
    else
        run.Log(lekError, 4, GetLangText(318), display);
}

void TRebuildCall::OfferDeletion()
{
    struct TEntry
    {
        QString member; // empty: the file itself
    };
    std::vector<TEntry> entries;
    if (kind == 0) {
        if (!usedSources.isEmpty())
            entries.push_back({});
    } else if (usedSources.isEmpty()) {
        if (wholeArchiveUsed)
            entries.push_back({});
    } else {
        for (const QString &member : std::as_const(usedSources))
            entries.push_back({member});
    }
    // Later files may have used the source slot meanwhile: the archive goes back in.
    if (!entries.empty()) {
        bool reopened = true;
        if (kind == 1)
            reopened = shelf.OpenZipArchive(file, shelf.Zip1);
        else if (kind == 2)
            reopened = shelf.OpenRarArchive(file, shelf.RAR1);
        else if (kind == 3)
            reopened = shelf.OpenSevenZipArchive(file, shelf.SevenZip1);
        if (!reopened)
            entries.clear();
    }
    const bool multiVolume = kind == 1 ? shelf.Zip1.MultiVolume : kind == 2 ? shelf.RAR1.MultiVolume
                                       : kind == 3 ? shelf.SevenZip1.MultiVolume : false;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (run.CheckStop())
            break;
        const TEntry &entry = entries[i];
        QString display = file;
        if (entry.member.isEmpty())
            shelf.CloseSourceZip();
        else
            display = file + QStringLiteral(" > ") + entry.member;
        const unsigned char answer = run.Ask(DeleteQuestion(display), dkDeleteUnneeded);
        if (answer != kAnswerYes && answer != daYesToAll) {
            run.Log(lekWarning, 4, GetLangText(318), display);
            continue;
        }
        const int remaining = int(entries.size() - i);
        if (answer == daYesToAll && !entry.member.isEmpty() && remaining == shelf.SourceMemberCount
            && RealFileCount() == remaining) {
            // Every file of the archive was used: it goes in one step.
            bool deleted = false;
            if (!multiVolume) {
                shelf.CloseSourceZip();
                deleted = DeleteFileForced(file);
            }
            for (size_t j = i; j < entries.size(); ++j) {
                const QString shown = file + QStringLiteral(" > ") + entries[j].member;
                if (multiVolume)
                    run.Log(lekWarning, 4, GetLangText(385), shown);
                else
                    run.Log(deleted ? lekDone : lekError, 4, GetLangText(318), shown);
            }
            break;
        }
        DeleteEntry(entry.member, display, multiVolume);
    }
    shelf.CloseSourceZip();
    usedSources.clear();
}

// The items the header-rule phase used, offered one by one.
void TRebuildCall::OfferHeaderRuleSources()
{
    if (!headerRuleSources.isEmpty() && kind == 1)
        shelf.OpenZipArchive(file, shelf.Zip1);
    const bool multiVolume = kind == 1 ? shelf.Zip1.MultiVolume : kind == 2 ? shelf.RAR1.MultiVolume
                                       : kind == 3 ? shelf.SevenZip1.MultiVolume : false;
    const QString prefix = file + QStringLiteral(" > ");
    for (const QString &display : std::as_const(headerRuleSources)) {
        if (run.CheckStop())
            break;
        const QString member = display.startsWith(prefix) ? display.mid(prefix.size()) : QString();
        if (member.isEmpty())
            shelf.CloseSourceZip();
        const unsigned char answer = run.Ask(DeleteQuestion(display), dkDeleteUnneeded);
        if (answer != kAnswerYes && answer != daYesToAll) {
            run.Log(lekWarning, 4, GetLangText(318), display);
            continue;
        }
        DeleteEntry(member, display, multiVolume);
    }
    shelf.CloseSourceZip();
    headerRuleSources.clear();
}
