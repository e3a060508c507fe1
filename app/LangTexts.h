#pragma once
// The numbered interface texts in the program's 14 languages.
//
// The table is a resource (":/lang/lang.txt"): UTF-16LE with a byte-order mark, CR LF line ends, a
// heading line, "{", one block per language opened by a "//" comment line, and "}". A text line is
// the identifier in decimal, a comma and the text in double quotes; the identifier is the language
// number times 1000 plus the text number (English 1..647, Spanish 1001..1647, ... Tagalog
// 13001..13647); the program's own later texts are numbered from 750 in each language.
#include <QByteArray>
#include <QList>
#include <QString>

// The highest language number (13, Tagalog); languages are 0..LanguageCount().
int LanguageCount();

// The language's own name, for the language number plus 1 (1 "English" .. 14 "Tagalog"); empty for
// any other argument.
QString LanguageName(int numberPlusOne);

// Texts of our own, after the table's original ones (every language has them too).
enum TOwnText : int {
    txLine = 700,              // "line" (as in "line 12: ...")
    txNotXml = 701,
    txNoHeaderFound = 702,
    txHeaderHasNoName = 703,
    txHeaderNotClosed = 704,
    txNoGamesSection = 705,
    txNoSetFound = 706,
    txNoRomFound = 707,
    txPermissionDenied = 708,
    txDiskReadOnly = 709,
    txNoSpaceLeft = 710,
    txQuotaUsedUp = 711,
    txFileSizeLimit = 712,
    txDiskReadWriteError = 713,
    txNoLongerThere = 714,
    txInUse = 715,
    txFolderNotEmpty = 716,
    txFileWhereFolder = 717,
    txReasonUnknown = 718,
    txUnsafeName = 719,
    txIsMissing = 720,         // "%1 is missing"
    txKeptInPlaceInterrupted = 721,
    txKeptInPlaceNotRebuilt = 722,
    txResultIncomplete = 723,  // "%1" unreadable files or folders
    txRarNotPossible = 724,
    txWriteFailed = 725,
    txCannotBeRead = 726,
    txCannotGoBackTo = 727,    // "%1" the path the file came from
    txMaskNeedsProgram = 728,
    txMaskHint = 729,
    txNameNotUtf8 = 730,       // "%1" the file, left out of a built DAT
    txFileIsEmpty = 731,
    txGzipNotDat = 732,
    txDatDamagedOpensInside = 733, // "%1" what opens, "%2" what is still open
    txDatDamagedCloses = 734,      // "%1" the closing tag, "%2" what is open
    txDatDamagedClosesNothing = 735, // "%1" the closing tag
    txFileEndsInLine = 736,       // a DAT cut short in the middle of its last line
    txDatDamagedCutOff = 737,     // "%1" the element cut off inside a value
    txNoHomePage = 860,
    txLeftByInterruptedWrite = 861,
    txKeptBecause = 862,               // "%1" why
    txCannotGoBackNowNoteKept = 863,   // "%1" the path the file came from, "%2" why
    txNoteKeptForLaterRun = 864,       // "%1" what failed
    txCannotNoteMoveIn = 865,          // "%1" the note file
    txRunStoppedDatabase = 866,        // "%1" the cause
    txCannotGoBackFolderTookName = 867,
    txCopyInArchiveUnreadable = 868,   // "%1" the archive, "%2" why
    txCopyInArchiveChanged = 869,
    txArchiveLacksEntry = 870,         // "%1" the archive, "%2" the entry
    txCopyNotThere = 871,
    txCopyIsSameFile = 872,
    txCopyOtherSize = 873,
    txCopyUnreadable = 874,
    txCopyLacksBytes = 875,
    txGoneSinceReadKept = 876,
    txNeverReadKept = 877,
    txNameTakenSinceReadKept = 878,
    txChangedSinceReadKept = 879,
    txBytesNotReadKept = 880,
    txNoCopyShownKept = 881,
    txReasonKept = 882,                // "%1" why
    txNotAStagedName = 883,
    txNotTheStagedFile = 884,
    txOnlyNameLeftOf = 885,
    txNoteNamesNoPlainPath = 886,
    txFolderNotThere = 887,
    txFolderOnOtherDevice = 888,
    txFolderLeadsOutOfRoot = 889,
    txBackupFolderNotThere = 890,
    txBytesNotAsCachedKept = 891,
    txDataInFrontReadOnly = 892,
    txFolderFoldsCase = 893,
    txHoldsAsMuchBothKept = 894,       // "%1" the file holding the wanted name
    txMemberChangedKept = 895,
    txWouldBeLeftEmptyKept = 896,      // "%1" the archive
    txDataInFront = 897,
    txPutBackInterrupted = 898,
    txArchiveNotWholeKept = 899,       // "%1" the archive
    txArchiveEncrypted = 900,          // "%1" the archive, for every archive event up to 904
    txArchiveNeedsVolume = 901,
    txArchiveMemberFailed = 902,
    txArchiveDiskFull = 903,
    txArchiveMemberReplaced = 904,
    txToolNotInstalled = 905,          // "%1" the tool
    txRarRootHint = 906,               // "%1" why RAR archives are not written
    txDonateText = 907,
    txCreditsDevelopers = 908,
    txCreditsSeeHomePage = 909,
    txCreditsTranslators = 910,
    txCreditsTesters = 911,
    txOwnBytesCopiedToBackup = 926,    // a set zip with comments or unknown extra fields before a TorrentZip write
    txOwnBytesNoBackupCopy = 927,
    txFileEndsBeforeClosed = 940,      // "%1" what is left open: "<datafile>", "game (", ...
    txLineTooLong = 941,               // "%1" the limit in MiB
    txNoGamesElement = 942,
    txNoGameFound = 943,
    txSkippedName = 944,               // "%1" the name
    txDatImportWarningIn = 945,
    txKeptOwnBytesInZip = 960,         // a used zip with comments or unknown extra fields
    txKeptOwnBytesRewrite = 946,       // a zip with comments or unknown extra fields is not rewritten
    txStopping = 947,                  // the Stop button while a confirmed stop ends the writes under way
    txStoppingWrites = 948,            // the status line meanwhile
    txStopDroppedWrites = 949,         // "%1" the number of set archives never written
    txWorkFolderUnusable = 950,        // "%1" the work folder, "%2" the cause
    txWorkFolderHeld = 951,            // "%1" the program folder, "%2" the work folder
    txHeaderRulesNotLoadedAsk = 961,   // "%1" the rule file
    txHeaderRulesNotLoadedNoFix = 962,
};

// The archive event lines (platform/archive) take their wording from the text table.
void InstallArchiveEventTexts();

// "line n: what" in the current language.
QString AtLine(qint64 line, const QString &what);

// The text of a number in the current language (the setting Lang, read at every call), else the
// English text, else "". Numbers outside 1..999 give "". The first call builds the table from the
// resource through the work file "lang.pgt" and throws FileError (app/PathHelpers.h) when the
// resource is missing or the work file cannot be written; a later call then tries again.
// Safe to call from any thread.
QString GetLangText(int id);

// One text line of a table file.
struct LangLine
{
    int id = 0;
    QString text;
};

// The text lines of a table file's bytes, in file order (duplicates kept). The byte-order mark
// selects the encoding (UTF-8 without one). Lines without a comma directly followed by a double
// quote, and lines whose identifier is not an integer in 0..14000, are left out.
QList<LangLine> ParseLangTable(const QByteArray &bytes);

// The table straight from the program's own copy, without the work file: only for telling the
// user why the work folder cannot be used.
void LoadLangTableFromProgram();

// Replaces the text table with the one in bytes, without touching the resource or the work
// folder (tests and tools); a later line of the same identifier wins.
void LoadLangTable(const QByteArray &bytes);

// Forgets the text table, so that the next GetLangText builds it from the resource again (tests).
void ResetLangTable();
