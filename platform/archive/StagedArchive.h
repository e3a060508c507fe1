#pragma once
// A new version of an archive is built under a temporary name beside the archive and only takes
// its place once it is complete and flushed to disk. Until Commit() succeeds the archive keeps
// its old content (or stays absent); a killed process leaves at most a stray temporary file.
#include <QString>

#include <sys/types.h>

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
    bool Prepare(Start start);
    const QString &StagedPath() const { return staged_; }
    const QString &Target() const { return target_; }

    // Flushes the staged file and renames it into place. An archive that existed at Prepare() is
    // replaced only while it is still the same file; one that did not exist is never
    // overwritten when another file appeared meanwhile. The folder is flushed after the rename.
    bool Commit();
    // Removes the staged file; the archive stays as it was.
    void Discard();

    QString Error() const { return error_; }

private:
    bool Fail(const QString &why);

    QString target_;
    QString suffix_;
    QString staged_;
    bool targetExisted_ = false;
    dev_t targetDev_ = 0;
    ino_t targetIno_ = 0;
    mode_t mode_ = 0600;
    QString error_;
};

// Whether a file name is one of the temporary names the program gives files it is writing beside
// their targets (staged archives, the files their writers derive from them, moves and copies):
// one that a killed run left behind.
bool IsStagedLeftoverName(const QString &fileName);

// Flushes a file's data to disk (false when it cannot be opened or synced).
bool SyncFile(const QString &path);
// Flushes the folder holding path, so that a rename into it survives a power cut.
void SyncFolderHolding(const QString &path);
// rename() that never replaces an existing file (renameat2 RENAME_NOREPLACE, else link+unlink).
bool RenameNoReplace(const QString &from, const QString &to, int *err = nullptr);
