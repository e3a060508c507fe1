#pragma once
// A new version of an archive is built under a temporary name beside the archive and only takes
// its place once it is complete and flushed to disk. Until Commit() succeeds the archive keeps
// its old content (or stays absent); a killed process leaves at most a stray temporary file.
#include <QString>

#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

// What a caller read of an archive it is about to replace: the file's stamp taken before its
// bytes were read (Known false: no file stood at the name then), and the removal rules' last look
// at the name, made right before the new archive takes it ("" lets the rename happen, else the
// cause). An archive that is no longer what was read is kept as it is.
struct ArchiveReplaceGuard
{
    bool Known = false;
    quint64 Device = 0;
    quint64 Inode = 0;
    qint64 Size = -1;
    qint64 ModifiedNs = -1;
    qint64 ChangedNs = -1;
    // Where the file system keeps no change time of its own, a rewrite in place with its date put
    // back leaves the stamp as it was: there the CRC-32 of the archive's bytes, taken with the
    // stamp before they were read (BytesKnown false: not taken), is what the staged copy and the
    // archive at the commit are compared with.
    bool BytesKnown = false;
    quint32 BytesCrc = 0;
    std::function<QString(const QString &target)> LastLook;
    // What the new version must hold before it takes the archive's place, read back from the
    // staged file once it is written and flushed ("" lets the commit go on, else the cause). The
    // file read back is the one put in place: a write into it afterwards fails the commit.
    std::function<QString(const QString &staged)> NewVersionCheck;
};

class StagedArchive
{
public:
    enum class Start {
        EmptyFile,  // the staged file exists and is empty (libzip treats it as a new archive)
        NoFile,     // the name is reserved but no file exists (a tool creates it)
        OldContent, // the staged file holds the archive's current bytes
        OldContentCopy, // the same, always as a copy of its own (the caller may change it)
    };

    // suffix ends the temporary name (tools that choose the format by extension need one).
    explicit StagedArchive(const QString &target, const QString &suffix = QString());
    ~StagedArchive(); // an uncommitted staged file is removed
    StagedArchive(const StagedArchive &) = delete;
    StagedArchive &operator=(const StagedArchive &) = delete;

    // Picks a free name in the target's folder and sets the staged file up as asked. With
    // OldContent the staged name is a second link to the archive where the file system allows
    // it (the writers used here never change a file in place: they write a new file and rename
    // it over their input), else a full copy.
    //
    // After Guard() the archive must still be what the guard says was read, and a staged file
    // with the old content is always a copy of its own, read through one descriptor that is
    // checked before and after: a second link would move the archive's change time, which is
    // what shows a rewrite in place with its date put back.
    bool Prepare(Start start);
    // Set before Prepare(): the archive is replaced only while it is still what was read.
    void Guard(const ArchiveReplaceGuard &guard);
    const QString &StagedPath() const { return staged_; }
    const QString &Target() const { return target_; }

    // Flushes the staged file and renames it into place. An archive that existed at Prepare() is
    // replaced only while it is still the same file; one that did not exist is never
    // overwritten when another file appeared meanwhile. The folder is flushed after the rename.
    // With a guard, the old archive is swapped out rather than renamed over, and one that turns
    // out to be another file than the one read at that last instant is swapped back.
    bool Commit();
    // The staged file as it stands now is what the caller is about to check by its bytes (a
    // tool's test of every stream, say): Commit() puts it in place only while it is still that
    // file, by its stamp, and where the file system keeps no change time of its own, by its
    // CRC-32 too. Sets the archive's mode on it first (a later change would move the stamp).
    // wholeBytes false: the stamp alone where the file system keeps a change time of its own (a
    // check that reads only part of the file, a directory, needs no more).
    bool HoldForCheck(bool wholeBytes = true);
    // A tool has just written the staged file: the file now under the staged name is the one it
    // made. From here on another file put under that name is never taken, nor removed.
    void NoteWrittenByTool();
    // Removes the staged file; the archive stays as it was.
    void Discard();

    QString Error() const { return error_; }
    // The file system keeps no change time of its own: the stamp cannot show a rewrite in place,
    // and what the staged copy holds was checked by its bytes only as a whole (a caller that
    // deletes an entry confirms that entry's bytes in the copy).
    bool StampBlind() const { return stampBlind_; }
    // The last failure was a refusal: the archive is no longer the file that was read. Trying
    // again would start from the other program's version.
    bool ArchiveChanged() const { return changed_; }

private:
    bool Fail(const QString &why);
    bool FailChanged(const QString &why);
    bool CommitGuarded();
    void NotePlaced();
    void RecordPlaced();
    // The file put in place still holds what HoldForCheck() read (true when nothing was held).
    bool PlacedHoldsHeld() const;
    QString NewVersionChangedText() const;
    QString HeldMismatch() const;

    QString target_;
    QString suffix_;
    QString staged_;
    bool targetExisted_ = false;
    dev_t targetDev_ = 0;
    ino_t targetIno_ = 0;
    mode_t mode_ = 0600;
    QString error_;
    bool guarded_ = false;
    ArchiveReplaceGuard guard_;
    // The CRC-32 of the old content as it was copied: the file the commit swaps out (and, where
    // the file system's stamp cannot show a rewrite in place, the archive before that) must
    // still hold those bytes.
    bool changed_ = false;
    bool stampBlind_ = false;
    bool copiedCrcKnown_ = false;
    quint32 copiedCrc_ = 0;
    // What HoldForCheck() saw of the staged file.
    bool held_ = false;
    quint64 heldDevice_ = 0, heldInode_ = 0;
    // What NoteWrittenByTool() saw under the staged name.
    bool toolKnown_ = false;
    quint64 toolDevice_ = 0, toolInode_ = 0;
    qint64 heldSize_ = -1, heldModifiedNs_ = -1, heldChangedNs_ = -1;
    bool heldCrcKnown_ = false;
    bool heldBlind_ = false; // no change time of its own: the look before the commit reads the bytes
    quint32 heldCrc_ = 0;
    // The staged file, open through the rename that puts it in place, and its stat right after.
    int placedFd_ = -1;
    bool placedKnown_ = false;
    struct stat placed_ {};

public:
    // Test seam: called as Commit() starts, after the staged file was made and written (a file
    // rewritten there is the race the guard must catch).
    static std::function<void(const QString &target)> BeforeCommitHook;
    // Test seam: called after the last look, right before the new archive takes the name (a
    // rewrite there is seen only by its bytes in the file swapped out).
    static std::function<void(const QString &target)> BeforeSwapHook;
    // Test seam: called right after the new archive took the name (a write there comes after
    // everything the writer checked).
    static std::function<void(const QString &target)> AfterPlaceHook;
};

// The stat of the archive a commit put at target, taken right after the rename through the file
// written (false: no commit of this process put a file there). While the archive still has it,
// it holds what its writer wrote (and checked, where the writer checks it).
bool CommittedStatOf(const QString &target, struct stat &st);
void RecordCommittedStat(const QString &target, const struct stat &st);

// Whether a file name is one of the temporary names the program gives files it is writing beside
// their targets (staged archives, the files their writers derive from them, moves and copies):
// one that a killed run left behind.
bool IsStagedLeftoverName(const QString &fileName);

// Whether the file system holding path keeps no change time of its own (FAT, exFAT, FUSE).
bool ChangeTimeUnkeptAt(const QString &path);
// The CRC-32 of the whole file (links are not followed); false when it cannot be read.
bool CrcOfWholeFile(const QString &path, quint32 &crc);

// Flushes a file's data to disk (false when it cannot be opened or synced).
bool SyncFile(const QString &path);
// Flushes the folder holding path, so that a rename into it survives a power cut.
void SyncFolderHolding(const QString &path);
// rename() that never replaces an existing file (renameat2 RENAME_NOREPLACE, else link+unlink).
bool RenameNoReplace(const QString &from, const QString &to, int *err = nullptr);
