#pragma once
// The two fills of the builder table: from a folder tree (loose files, sub-folders and the
// members of zip, 7z and rar archives) and from a profile's set and ROM tables. Both run on a
// worker thread over a connection of their own and write every row in one transaction.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

class AbsDatabase;

// The texts a fill puts into its error lines, taken on the user-interface thread.
struct TBuilderFillTexts
{
    QString fileInUse = QStringLiteral("File is in use");            // 180
    QString errorReading = QStringLiteral("Error reading file");     // 181
    QString emptyFolder = QStringLiteral("Ignored empty directory"); // 352
    QString stopped = QStringLiteral("Send to builder process stopped by user"); // 392
    // "%1" the file; its name is no text a DAT can hold.
    QString nameLeftOut = QStringLiteral("%1: the name is not valid UTF-8 or holds a line break, tab or other "
                                         "control character; it is left out of the DAT"); // 730
};

struct TBuilderFolderOptions
{
    bool md5 = false;      // MD5Gen
    bool sha1 = false;     // SHA1Gen
    bool members = true;   // CompressGen: list archive members instead of hashing the archive
    int hashThreads = 0;   // files hashed at once; 0: one per processor
    QString listFile;      // the walk's list ("files.pgt"); deleted at the end
    TBuilderFillTexts texts;
};

struct TBuilderFillResult
{
    QStringList errors;
    bool stopped = false;
    qint64 rows = 0;
};

// Hashes the folder tree under root (a folder path, trailing "/" or not) into the open builder
// database, whose table must be empty. stop is polled before every line and member and by the
// walk; progress gets the file name of the entry in hand (may be empty). A root that is not a
// folder leaves the table empty and reports nothing.
TBuilderFillResult FillBuilderFromFolder(AbsDatabase &db, const QString &root, const TBuilderFolderOptions &options,
                                         const std::atomic<bool> &stop,
                                         const std::function<void(const QString &)> &progress);

// Copies the profile's sets and ROM rows, as its split mode includes them, from the main
// database file into the open builder database (whose table must be empty): sets in name order,
// each with its ROM rows in name order. A stop leaves the table empty.
TBuilderFillResult FillBuilderFromProfile(AbsDatabase &db, const QString &mainDatabaseFile, qint64 profileId,
                                          int splitMode, const std::atomic<bool> &stop,
                                          const TBuilderFillTexts &texts = {});

// True when the name holds a control character (line feed, carriage return, tab, ...): no line
// of a list and no attribute of a DAT carries it as it is (XML readers turn a tab or line break
// in an attribute into a blank, and the others are not XML at all).
bool NameHoldsControlCharacter(const QString &name);
// The name for a warning on one line: bytes that are not UTF-8 and control characters are
// written as \xHH.
QString OneLineFileName(const QString &name);

// The name of a file without its folder and its last extension ("game.zip" -> "game").
QString BuilderNameWithoutExtension(const QString &fileName);
// The path relative to the container: the container's path removed from the front of the line
// (never from inside it), separators written as "\".
QString BuilderRelativeName(const QString &line, const QString &containerPath);
