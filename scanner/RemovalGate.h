#pragma once
// The one gate a user's bytes pass before they leave: every deletion of a file or of an archive
// entry, every move of a file out of a root or a source, and every rename onto a name in a
// user's folder that the scanner and the rebuild do goes through one of the functions below.
//
// Each call says what was read of the file (its stamp: device, inode, size, modification and
// change time in ns, and whether its bytes were read in this run) and, for a deletion, where its
// bytes are now (the copies). The gate compares both with the disk at that instant and refuses
// (nothing changes, the cause is returned for the caller's log) when
//   - the file is no longer the one that was read: another inode, another size, another
//     modification time, or another change time (a rewrite in place with the date put back still
//     moves the change time; no user tool can set that back);
//   - its bytes were not read in this run and what was read comes from a record (a cache) whose
//     identity is not exactly the file's now: a cache may say what a file holds, never alone
//     that it may go;
//   - a copy elsewhere cannot be shown: it is missing, it is the file itself (another name or a
//     link of the same inode), its size differs, or (an archive entry) its archive no longer
//     holds that entry with that CRC-32.
//
// Work files the program made itself (extraction and staging copies in its private work folder,
// its own cache files) are not the user's and do not come here.
#include "platform/archive/StagedArchive.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class TArchiveSlots;
struct stat;

// A file's identity and state at one instant. Links are not followed.
struct TFileStamp
{
    bool Known = false; // false: nothing (or not a regular file) stood at the path
    quint64 Device = 0;
    quint64 Inode = 0;
    qint64 Size = -1;
    qint64 ModifiedNs = -1;
    qint64 ChangedNs = -1;

    // Device, inode, size and both times equal.
    bool SameAs(const TFileStamp &other) const;
};

// The stamp the file has now.
TFileStamp StampOfFile(const QString &path);
// The stamp of what a look (lstat, or fstat of a file opened without following links) saw;
// nothing known unless it is a regular file.
TFileStamp StampOfStat(const struct stat &st);

// What was read of the file (or of the archive holding the entry) that is to go.
struct TReadRecord
{
    // The file when this run read it (for an entry: the archive when its listing and the
    // entry's bytes were read).
    TFileStamp Stamp;
    // Its bytes (the entry's bytes) were read whole in this run and matched Crc.
    bool BytesReadThisRun = false;
    // Otherwise what is known of them comes from a record of an earlier run: the identity noted
    // with that record. The bytes may go only when it is exactly the file's now.
    TFileStamp Recorded;
    // CRC-32 as hexadecimal text: of the entry, or of the whole file. Empty for an archive going
    // whole as its entries (the copies of its entries then stand for its bytes). A file set
    // aside for its unlink is compared with it (or, an archive, its entries with the copies).
    QString Crc;
    // The strongest hash that proved the bytes (SHA-1, else MD5; both empty: the CRC-32 was the
    // proof). A file whose identity moved after it was read (StampMoved), or whose file system
    // keeps no change time of its own, is compared by it, as set aside, before it goes: a dump of
    // the same size and CRC-32 written over it is told apart.
    QString Sha1, Md5;
    // Stamp is not the one taken before the bytes were read: the file's identity moved since, and
    // its bytes were proven again by that hash.
    bool StampMoved = false;
};

// Where the bytes of what is to go are now.
struct TKeptCopy
{
    QString Path;     // a file (a backup, a set's file) or a committed set archive
    QString Entry;    // that archive's entry ("\" separators); empty: Path itself is the copy
    qint64 Size = -1; // the size the copy must have (-1: any)
    QString Crc;      // the entry's CRC-32 (archives); empty: not compared
};

// One removal: a file, or one entry of an archive.
struct TRemoval
{
    QString Path; // the file, or the archive the entry is in
    // An entry: its stored name ("\" separators) and which of the entries of exactly that name
    // it is (0 the first). Entries are removed by position, never by name alone.
    bool IsEntry = false;
    QString EntryName;
    int Occurrence = 0;
    TReadRecord Read;
    // Every copy must be shown; none at all is a refusal for a file deleted outright.
    std::vector<TKeptCopy> Copies;
};

namespace RemovalGate {

// Why the removal may not happen now ("" when it may). Touches nothing.
QString Refusal(const TRemoval &removal);

// Deletes the file after Refusal() said nothing. False (cause says why, the file is kept) when
// refused or when the file system refused.
bool DeleteFile(const TRemoval &removal, QString *cause = nullptr);

// Deletes one archive entry of the source slot's archive (kind 1 zip, 2 rar, 3 7z), by its name
// and occurrence, after Refusal() said nothing. An archive left with no file entry goes whole,
// still only while it is the file that was read. False (cause says why) when refused or when
// the archive could not be changed; the archive is then as it was.
bool DeleteEntry(const TRemoval &removal, TArchiveSlots &shelf, int kind, QString *cause = nullptr);

// Moves a file out of a root or a source into the backup folder. read, when Known, is what was
// examined of the file: a file that differs from it now is kept. After the move the gate shows
// the file at its new name (the same inode, or the same size after a copy across file systems).
// Returns the new path, or "" (cause says why; the file is where it was).
QString MoveToBackup(const QString &path, const QString &backupFolder, const TFileStamp &read = {},
                     QString *cause = nullptr);

// Renames a user's file to a name that must be free (no file is ever replaced), or moves it back
// where it was (from the backup folder). read, when Known, must still be what the file is.
bool RenameNoReplace(const QString &from, const QString &to, const TFileStamp &read = {},
                     QString *cause = nullptr);
bool MoveNoReplace(const QString &from, const QString &to, const TFileStamp &read = {},
                   QString *cause = nullptr);

// A rename over a user's archive (a member deleted or added, a TorrentZip or Torrent7z pass) is a
// replacement: the commit carries this guard, made from the archive's stamp taken before its
// bytes were read (not Known: no file stood there). The archive is replaced only while it is
// still that file, compared with the disk as the staged copy is made and again right before the
// rename; a changed archive is kept and the commit fails with the cause.
ArchiveReplaceGuard ReplacementGuard(const TFileStamp &read);
// The same for an archive about to be read whole and rewritten (the TorrentZip and Torrent7z
// passes): its stamp now and the CRC-32 of its bytes. A rewrite in place with its date put back
// right before the new archive takes the name is seen by its bytes in the file swapped out, and
// where the file system keeps no change time of its own, in the archive before that.
ArchiveReplaceGuard ReplacementGuardBeforeReading(const QString &archive);
// Adds the CRC-32 of the archive's bytes to a guard, right before a writer reads the archive it
// replaces.
void NoteBytesBeforeReading(ArchiveReplaceGuard &guard, const QString &archive);

// The program's own write of a set archive was committed (and checked, where its writer checks
// what it wrote): at this stamp, taken right after the commit, its listing stands for its bytes.
// A copy in any other archive, or in this one at another stamp, is shown only by the entry's
// bytes read at the gate.
void NoteWrittenArchive(const QString &archive, const TFileStamp &stamp);

// Whether a zip holds bytes that copies of its members would not keep: an archive comment (but the
// TorrentZip one the program writes itself), an entry's comment, or an extra field other than
// those that carry time stamps, owner ids and Zip64 sizes (central or local). what names the
// first one found. Such a zip may go to the backup folder, never be deleted.
bool ZipHoldsOwnBytes(const QString &path, QString *what = nullptr);

// Test seam: called after the last look, right before the removal itself (a file put under the
// name there, or bytes written into it, is the race no look can close; the removal must still
// not take it).
extern std::function<void(const QString &path)> BeforeRemovalHook;

} // namespace RemovalGate
