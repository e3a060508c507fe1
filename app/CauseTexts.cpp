/*
 * Turns an English cause into the user's language by matching it against a table of wordings. The
 * first use compiles the table into anchored patterns; a cause is then tried against them in table
 * order, and the first match supplies the text. The captured parts go through the same search, so
 * a cause quoted inside another is translated too. Whatever matches nothing comes back unchanged.
 * InstallCauseTexts hands this wording to the platform code, which takes it through hooks.
 */
#include "app/CauseTexts.h"

#include "app/LangTexts.h"
#include "app/Settings.h"
#include "platform/KeepAwakeReason.h"
#include "platform/archive/ArchiveEvents.h"

#include <QList>
#include <QRegularExpression>

namespace {

// The English words of readers, tools and downloads, "%1".."%3" standing for what varies, and the
// text each becomes. Several wordings may share a text: a reader's technical detail that a user
// cannot act on reads as the plain fact behind it.
const struct
{
    // Order counts, since the first match wins: a narrow wording has to stand before a broader one
    // that would also fit. "cannot read the data of members without a stored CRC" comes before
    // "cannot read %1", and the rename cause ending in "kept as %3" before the one ending in "%2".
    // Matching is case-sensitive and covers the whole cause, so an entry has to repeat its
    // source's wording to the letter.
    const char *english;
    // A text number for GetLangText. Its text has to use the same placeholders as the English
    // wording, because the parts are handed over by those numbers.
    int text;
} kCauses[] = {
    {"empty archive", txcEmptyArchive},
    {"not a 7z archive", txcNotA7z},
    {"Not a zip archive", txcNotAZip},
    {"not a rar archive", txcNotARar},
    {"truncated header", txcHeaderCutShort},
    {"header ends early", txcHeaderCutShort},
    {"compressed header ends early", txcHeaderCutShort},
    {"archive truncated", txcHeaderCutShort},
    {"damaged header", txcHeaderDamaged},
    {"damaged file header", txcHeaderDamaged},
    {"damaged archive header", txcHeaderDamaged},
    {"damaged compressed header", txcHeaderDamaged},
    {"count out of range", txcHeaderDamaged},
    {"bad property size", txcHeaderDamaged},
    {"bad pack stream count", txcHeaderDamaged},
    {"bad coder count", txcHeaderDamaged},
    {"bad stream count", txcHeaderDamaged},
    {"folder without output", txcHeaderDamaged},
    {"bad bind pairs", txcHeaderDamaged},
    {"folder list expected", txcHeaderDamaged},
    {"bad folder count", txcHeaderDamaged},
    {"unpack sizes expected", txcHeaderDamaged},
    {"stream sizes missing", txcHeaderDamaged},
    {"stream sizes exceed folder", txcHeaderDamaged},
    {"unknown streams record", txcHeaderDamaged},
    {"bad LZMA properties", txcHeaderDamaged},
    {"encoded header without data", txcHeaderDamaged},
    {"no packed header", txcHeaderDamaged},
    {"header too large", txcHeaderDamaged},
    {"bad file count", txcHeaderDamaged},
    {"names missing", txcHeaderDamaged},
    {"more files than streams", txcHeaderDamaged},
    {"unexpected header record", txcHeaderDamaged},
    {"header out of range", txcHeaderDamaged},
    {"unknown header kind", txcHeaderDamaged},
    {"header nested too deeply", txcHeaderDamaged},
    {"Zip archive inconsistent", txcHeaderDamaged},
    {"header CRC error", txcHeaderCrc},
    {"start header CRC error", txcHeaderCrc},
    {"file header CRC error", txcHeaderCrc},
    {"CRC error", txcHeaderCrc},
    {"header beyond the end of the archive (missing volume?)", txcHeaderBeyondEnd},
    {"packed header beyond the end of the archive", txcHeaderBeyondEnd},
    {"no archive header", txcNoArchiveHeader},
    {"encrypted archive", txcEncryptedArchive},
    {"self-extracting archive", txcSelfExtracting},
    {"not the first volume of a multi-volume set", txcNotFirstVolume},
    {"not the first volume", txcNotFirstVolume},
    {"it is part of a multi-volume archive", txcNotFirstVolume},
    {"missing file", txcMissingFile},
    {"cannot read the data of members without a stored CRC", txcNoCrcMembers},
    {"alternative coder methods", txcFormNotHandled},
    {"external folder list", txcFormNotHandled},
    {"header coder not handled", txcFormNotHandled},
    {"external names", txcFormNotHandled},
    {"external attributes", txcFormNotHandled},
    {"LZMA decoder unavailable", txcFormNotHandled},
    {"more items than allowed", txcMoreThanAllowed},
    {"too many streams", txcMoreThanAllowed},
    {"header larger than allowed", txcMoreThanAllowed},
    {"dictionary larger than allowed", txcMoreThanAllowed},
    {"more members than allowed", txcMoreThanAllowed},
    {"too many volumes", txcMoreThanAllowed},
    {"cannot open %1", txcCannotOpen},
    {"the 7-Zip tool could not list the archive", txcToolCannotList},
    {"missing volume %1", txcVolumeMissing},
    {"damaged volume %1", txcVolumeDamaged},
    {"%1 cannot be listed", txcPathCannotBeListed},
    {"cannot be listed", txCannotBeRead},
    {"%1 is a multi-volume or encrypted archive", txcVolumesOrEncrypted},
    {"multi-volume, encrypted or self-extracting archive", txcVolumesEncryptedOrStub},
    {"the archive holds links or special files", txcHoldsLinks},
    {"the archive holds links", txcHoldsLinks},
    {"cannot create a staging folder", txcNoStagingFolder},
    {"%1 of %2 members could be extracted", txcMembersExtracted},
    {"7-Zip failed (exit code %1): %2", txc7ZipFailed},
    {"%1 holds bytes its listing does not show (%2): it is kept as it is", txcUnlistedBytesKept},
    {"%1 bytes between its packed streams", txcBetweenStreams},
    {"it cannot be read", txCannotBeRead},
    {"bytes in front of the archive", txDataInFront},
    {"%1 bytes in front of the archive", txcCountInFront},
    {"a start header that does not fit the file", txcStartHeaderMisfit},
    {"%1 bytes behind its end", txcBytesBehindEnd},
    {"%1 bytes behind its end block", txcBytesBehindEnd},
    {"data behind its end record", txcDataBehindEndRecord},
    {"a Zip64 locator that points elsewhere", txcZip64LocatorElsewhere},
    {"bytes between its Zip64 end record and its locator", txcBetweenZip64Records},
    {"bytes between its central directory and its end record", txcBetweenDirectoryAndEnd},
    {"an end record that does not fit the file", txcEndRecordMisfit},
    {"%1 bytes no entry lists at offset %2", txcBytesNoEntryLists},
    {"entries that overlap at offset %1", txcEntriesOverlap},
    {"an entry whose local header is missing at offset %1", txcLocalHeaderMissing},
    {"an entry that runs into its central directory", txcEntryIntoDirectory},
    {"headers that cannot be read", txcHeadersUnreadable},
    {"%1 appeared while it was being written; it is kept", txcAppearedWhileWrittenKept},
    {"%1 is gone since it was read", txcGoneSinceRead},
    {"%1 disappeared", txcGoneSinceRead},
    {"another file has taken the name %1 since it was read; it is kept", txcNameTakenKept},
    {"%1 was changed by another program since it was read; it is kept as it is now", txcChangedSinceReadKept},
    {"%1 was changed by someone else meanwhile", txcChangedSinceReadKept},
    {"%1 was changed by another program while it was copied; it is kept", txcChangedWhileCopiedKept},
    {"%1 was changed by another program at the last instant; it is kept", txcChangedAtLastInstantKept},
    {"%1 was changed by another program at the last instant; that file is kept as %2", txcChangedAtLastInstantKeptAs},
    {"the new version of %1 does not read back as it was written; the archive is kept as it was", txcNewVersionUnreadable},
    {"the new version of %1 was changed by another program before it took its place; the archive is kept as it was",
     txcNewVersionChanged},
    {"the new version of %1 does not hold %2 as it was written (%3); the archive is kept as it was",
     txcNewVersionNotAsWritten},
    {"%1 bytes, where %2 were read", txcSizeWhereRead},
    {"the CRC-32 %1, where %2 was read", txcCrcWhereRead},
    {"no such member", txcNoSuchMember},
    {"cannot rename %1 into place: %2; the archive is kept as %3", txcCannotRenameKeptAs},
    {"cannot rename %1 into place: %2", txcCannotRenameIntoPlace},
    {"%1 does not exist", txcDoesNotExist},
    {"%1 is not a regular file", txcNotARegularFile},
    {"cannot read %1", txcCannotRead},
    {"cannot copy %1: %2", txcCannotCopy},
    {"cannot set %1 aside: %2", txcCannotSetAside},
    {"cannot write %1: %2", txcCannotWriteWhy},
    {"cannot flush %1: %2", txcCannotWriteWhy},
    {"cannot create a file beside %1: %2", txcCannotWriteWhy},
    {"%1 holds no member %2", txcHoldsNoMember},
    {"%1 holds %2 members named %3; none is deleted", txcMembersSameName},
    {"%1: deleting %2 would take other members with it; none is deleted", txcDeleteTakesOthers},
    {"%1 is an empty zip", txcEmptyZip},
    {"%1 cannot be read as a zip: %2", txcNotReadAsZip},
    {"it is the same file as %1", txcSameFileAs},
    {"it lies in the root %1", txcLiesInRoot},
    {"the written copy has %1 bytes, its source %2", txcCopySizeSource},
    {"the written copy has the CRC-32 %1, its source %2", txcCopyCrcSource},
    {"the written copy has %1 bytes, the ROM %2", txcCopySizeRom},
    {"the written copy has the CRC-32 %1, the ROM %2", txcCopyCrcRom},
    {"the archive holds no member %1 after the write", txcNoMemberAfterWrite},
    {"no permission to write there", txcNoWritePermission},
    {"Error downloading URL: %1 (%2)", txcDownloadError},
    {"cancelled", 147}, // "Stopped",
    {"the file is larger than %1 bytes", txcFileLargerThan},
    {"HTTP status %1", txcHttpStatus},
    {"Not an http(s) address: %1", txcNotHttpAddress},
    {"not an http(s) address", txcNotHttp},
    {"Not enough free disk space for %1", txcNoDiskSpaceFor},
    {"No free file name", txcNoFreeFileName},
    {"curl unavailable", txcDownloaderUnavailable},
    {"%1 holds more data than its header declares (%2 bytes)", txcMoreDataThanDeclared},
};

// One table row, ready for matching. The captured groups are counted from left to right, while
// places keeps the placeholder number of each, so a wording may name its placeholders in another
// order.
struct CausePattern
{
    QRegularExpression match;
    QList<int> places;   // which placeholder each captured part fills
    int text;
};

// Builds one pattern for each table row, in the table's order. "cannot copy %1: %2" becomes,
// leaving out the escapes, ^cannot copy (.+?): (.+?)$ with places 1 and 2.
QList<CausePattern> BuildPatterns()
{
    // One digit only: "%12" would be read as placeholder 1 followed by a literal 2.
    static const QRegularExpression placeholder(QStringLiteral("%([1-9])"));
    QList<CausePattern> patterns;
    for (const auto &c : kCauses) {
        const QString english = QString::fromUtf8(c.english);
        QString expression = QStringLiteral("^");
        CausePattern pattern;
        // Where the literal text after the last placeholder begins.
        qsizetype at = 0;
        for (auto it = placeholder.globalMatch(english); it.hasNext();) {
            const auto found = it.next();
            // The literal stretch is escaped so that brackets and dots, as in "(exit code %1)",
            // match themselves. Each part takes as little as it can but at least one character:
            // "cannot write a: b: c" splits into "a" and "b: c", and "cannot open " with nothing
            // after it does not match.
            expression += QRegularExpression::escape(english.mid(at, found.capturedStart() - at))
                          + QStringLiteral("(.+?)");
            pattern.places.append(found.captured(1).toInt());
            at = found.capturedEnd();
        }
        // The rest of the wording, or all of it when it has no placeholder. The closing anchor
        // keeps "%1 bytes behind its end" from taking a cause that goes on with "block".
        expression += QRegularExpression::escape(english.mid(at)) + QStringLiteral("$");
        // Without this option a dot stops at a line break, and a part that runs over several
        // lines, such as a tool's message, would keep the cause from matching.
        pattern.match = QRegularExpression(expression, QRegularExpression::DotMatchesEverythingOption);
        pattern.match.optimize(); // compiled here, once, not by the first of several threads matching
        pattern.text = c.text;
        patterns.append(std::move(pattern));
    }
    return patterns;
}

// Translates a cause and, one level deeper, each of its parts. "7-Zip failed (exit code 2): cannot
// open a.7z" gives the parts "2" and "cannot open a.7z"; the first matches nothing and stays, the
// second becomes the text of txcCannotOpen around "a.7z", and both then go into the text of
// txc7ZipFailed.
QString Translated(const QString &cause, int depth)
{
    // Built at the first call and only read afterwards; C++ makes threads that arrive meanwhile
    // wait until the list is complete.
    static const QList<CausePattern> patterns = BuildPatterns();
    // Depths 0 to 3 are translated; a part nested deeper stays in its own words, which bounds the
    // recursion.
    if (cause.isEmpty() || depth > 3)
        return cause;
    for (const CausePattern &pattern : patterns) {
        const auto found = pattern.match.match(cause);
        if (!found.hasMatch())
            continue;
        // Fetched at each call, so the patterns do not depend on the language and need no
        // rebuilding when it changes. An empty text gives the English cause back instead of a
        // blank message, and no later pattern is tried.
        QString text = GetLangText(pattern.text);
        if (text.isEmpty())
            return cause;
        // The parts are filled in all at once, so that a part holding "%2" stays as it is.
        QStringList parts(3);
        // Group 0 is the whole match, hence the + 1; placeholder numbers start at 1, hence the -
        // 1. There is room for three parts, so a table wording must not go beyond "%3".
        for (qsizetype i = 0; i < pattern.places.size(); ++i)
            parts[pattern.places[i] - 1] = Translated(found.captured(int(i) + 1), depth + 1);
        // The number of parts picks the call, which takes them from the front of the list: a
        // wording with two placeholders has to use "%1" and "%2", not "%1" and "%3".
        switch (pattern.places.size()) {
        case 0:
            return text;
        case 1:
            return text.arg(parts[0]);
        case 2:
            return text.arg(parts[0], parts[1]);
        default:
            return text.arg(parts[0], parts[1], parts[2]);
        }
    }
    return cause;
}

} // namespace

QString CauseText(const QString &cause)
{
    // Checked before Translated is entered, so without a translated language in use the patterns
    // are not even built.
    if (Lang <= 0 || Lang > LanguageCount())
        return cause;
    return Translated(cause, 0);
}

void InstallCauseTexts()
{
    ArchiveCauseWording = CauseText;
    // The text is looked up whenever a reason is asked for, not fixed at the time of installing.
    KeepAwakeReasonWording = [] { return GetLangText(txcKeepAwakeReason); };
}
