#pragma once
// Causes that archive readers, tools and downloads give in their own English words (a listing's
// error, a write's refusal, a fetch's failure), in the user's language for log lines and windows.
#include <QString>

// Texts of causes and of the messages around them (every language has them too).
enum TCauseText : int {
    txcEmptyArchive = 648,
    txcNotA7z = 649,
    txcNotAZip = 650,
    txcNotARar = 651,
    txcHeaderCutShort = 652,
    txcHeaderDamaged = 653,
    txcHeaderCrc = 654,
    txcHeaderBeyondEnd = 655,
    txcNoArchiveHeader = 656,
    txcEncryptedArchive = 657,
    txcSelfExtracting = 658,
    txcNotFirstVolume = 659,
    txcMissingFile = 660,
    txcNoCrcMembers = 661,
    txcFormNotHandled = 662,
    txcMoreThanAllowed = 663,
    txcCannotOpen = 664,              // "%1" the file
    txcToolCannotList = 665,
    txcVolumeMissing = 666,           // "%1" the volume
    txcVolumeDamaged = 667,           // "%1" the volume
    txcPathCannotBeListed = 668,      // "%1" the archive
    txcVolumesOrEncrypted = 669,      // "%1" the archive
    txcVolumesEncryptedOrStub = 670,
    txcHoldsLinks = 671,
    txcNoStagingFolder = 672,
    txcMembersExtracted = 673,        // "%1" of "%2"
    txc7ZipFailed = 674,              // "%1" the exit code, "%2" the tool's words
    txcUnlistedBytesKept = 675,       // "%1" the archive, "%2" where the bytes are
    txcBetweenStreams = 676,          // "%1" a count of bytes
    txcCountInFront = 677,            // "%1" a count of bytes
    txcStartHeaderMisfit = 678,
    txcBytesBehindEnd = 679,          // "%1" a count of bytes
    txcDataBehindEndRecord = 680,
    txcZip64LocatorElsewhere = 681,
    txcBetweenZip64Records = 682,
    txcBetweenDirectoryAndEnd = 683,
    txcEndRecordMisfit = 684,
    txcBytesNoEntryLists = 685,       // "%1" a count of bytes, "%2" the offset
    txcEntriesOverlap = 686,          // "%1" the offset
    txcLocalHeaderMissing = 687,      // "%1" the offset
    txcEntryIntoDirectory = 688,
    txcHeadersUnreadable = 689,
    txcAppearedWhileWrittenKept = 690, // "%1" the archive or file, up to txcCannotWriteWhy
    txcGoneSinceRead = 691,
    txcNameTakenKept = 692,
    txcChangedSinceReadKept = 693,
    txcChangedWhileCopiedKept = 694,
    txcChangedAtLastInstantKept = 695,
    txcChangedAtLastInstantKeptAs = 696, // "%2" the name it is kept under
    txcCannotRenameIntoPlace = 697,   // "%2" why
    txcCannotRenameKeptAs = 698,      // "%2" why, "%3" the name the archive is kept under
    txcDoesNotExist = 699,
    txcNotARegularFile = 808,
    txcCannotRead = 809,
    txcCannotCopy = 810,              // "%2" why
    txcCannotSetAside = 811,          // "%2" why
    txcCannotWriteWhy = 812,          // "%2" why
    txcHoldsNoMember = 813,           // "%1" the archive, "%2" the member
    txcMembersSameName = 814,         // "%1" the archive, "%2" a count, "%3" the name
    txcDeleteTakesOthers = 815,       // "%1" the archive, "%2" the member
    txcEmptyZip = 816,                // "%1" the archive
    txcNotReadAsZip = 817,            // "%1" the archive, "%2" why
    txcSameFileAs = 818,              // "%1" the other file
    txcLiesInRoot = 819,              // "%1" the root
    txcCopySizeSource = 820,          // "%1" written, "%2" the source's
    txcCopyCrcSource = 821,
    txcCopySizeRom = 822,
    txcCopyCrcRom = 823,
    txcNoMemberAfterWrite = 824,      // "%1" the member
    txcNoWritePermission = 825,
    txcNoCatalogueAddress = 826,
    txcCatalogueNotHttp = 827,
    txcCatalogueNotZip = 828,         // "%1" why
    txcCatalogueUnsafeName = 829,     // "%1" the name
    txcCatalogueEmpty = 830,
    txcCatalogueTooLarge = 831,
    txcCatalogueNotExtracted = 832,   // "%1" why
    txcCatalogueListMissing = 833,
    txcCatalogueListUnreadable = 834,
    txcCatalogueUnreadable = 835,     // "%1" why
    txcDownloadError = 836,           // "%1" the address, "%2" why
    txcProfileGone = 837,
    txcNoVersionAddress = 838,
    txcNoDatAddress = 839,
    txcNoRoomForDat = 840,
    txcPictureCrcKept = 841,          // "%1" the expected CRC, "%2" the file
    txcCannotWrite = 842,             // "%1" the file
    txcNoPictureAddress = 843,
    txcPasswordsInSecretService = 844,
    txcPasswordsInFile = 845,         // "%1" the file
    txcRootHoldsProgramFolder = 846,  // "%1" the root, "%2" the program's folder
    txcKeepAwakeReason = 847,
    txcFileLargerThan = 848,          // "%1" a count of bytes
    txcHttpStatus = 849,              // "%1" the status
    txcNewVersionUnreadable = 963,    // "%1" the archive
    txcNewVersionChanged = 964,       // "%1" the archive
    txcNewVersionNotAsWritten = 912,  // "%1" the archive, "%2" the member, "%3" what differs
    txcSizeWhereRead = 913,           // "%1" bytes held, "%2" bytes read
    txcCrcWhereRead = 914,            // "%1" CRC-32 held, "%2" CRC-32 read
    txcNoSuchMember = 915,
    txcNotHttpAddress = 980,          // "%1" the address
    txcNotHttp = 981,
    txcNoDiskSpaceFor = 982,          // "%1" the file
    txcNoFreeFileName = 983,
    txcDownloaderUnavailable = 984,
    txcMoreDataThanDeclared = 758,    // "%1" the member, "%2" a count of bytes
};

// The cause in the current language: a cause worded as one of the table's English texts (with its
// placeholders filled in) becomes that text, its parts in turn; any other text, such as a library's
// own message or a system error, comes back as it is. An English user reads the cause unchanged.
QString CauseText(const QString &cause);

// Lets the archive event lines (platform/archive) and the keep-awake reason take their words from
// the table.
void InstallCauseTexts();
