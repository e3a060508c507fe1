#pragma once
// The few operations that move or rename a user's file. None of them ever replaces another file:
// a name that is taken by a different file makes the move fail and both files stay as they were.
// Killed at any instant, they leave the file under its old name, under its new name, or (across
// file systems) under both; never under neither.
//
// "The same file" is the same device and inode, never a comparison of names: on Linux
// "game.ZIP" and "game.zip" can be two different files.
#include <QString>
#include <functional>

// True when both paths exist and name the same file (device and inode). Links are not followed.
bool IsSameFile(const QString &a, const QString &b);

// True when something (file, folder, link, even a dangling one) stands at the path.
bool PathTaken(const QString &path);

// Renames a file or folder inside one file system without replacing anything at the target.
// A rename onto another name of the same file (a case change on a file system that folds case)
// is done. False (error says why) when the target is taken by a different file, when the source
// is missing, or when the file systems differ.
bool RenameNoReplace(const QString &from, const QString &to, QString *error = nullptr);

// Moves a file to a new name without replacing anything, also across file systems: there it
// copies into a temporary file beside the target, flushes it, checks its size, links it into
// place (failing when the name was taken meanwhile), and only then deletes the source.
// Regular files only across file systems; a rename inside one file system takes folders too.
bool MoveFileNoReplace(const QString &from, const QString &to, QString *error = nullptr);

// Copies a regular file to a name that must be free: the copy is written beside the target under
// a temporary name, flushed, checked for its size and linked into place; a name taken meanwhile
// makes it fail and nothing is replaced. The source is never changed.
// crc (optional) receives the CRC-32 of the bytes as they were written.
bool CopyFileNoReplace(const QString &from, const QString &to, QString *error = nullptr, quint32 *crc = nullptr);
// The same, with the flushed copy's bytes judged before they take the name: accept gets their
// CRC-32 and size and says why they may not ("" when they may). A copy refused is removed, and
// the name stays free (error holds the refusal).
bool CopyFileNoReplaceIf(const QString &from, const QString &to, const std::function<QString(quint32, qint64)> &accept,
                         QString *error = nullptr, quint32 *crc = nullptr);

// Moves the file into the backup folder (created when missing) under a name that is free there:
// its own name, else name + "(n)" + extension. Returns the new path, or "" when nothing was
// moved (the file is then still where it was; error says why).
QString MoveFileToBackup(const QString &path, const QString &backupFolder, QString *error = nullptr);
// The same with a flushed copy of the file (see CopyFileNoReplace); the file stays where it is.
// crc (optional) receives the CRC-32 of the bytes the copy holds.
QString CopyFileToBackup(const QString &path, const QString &backupFolder, QString *error = nullptr,
                         quint32 *crc = nullptr);

// Whether the two paths name one file as the file system sees it: the same device and inode, or,
// on the same device, names that differ only in letter case inside one folder whose file system
// folds case (exFAT, FAT, some network shares give each spelling its own inode). Whether a folder
// folds case is asked of the folder: its listing holds both spellings when it tells them apart.
// Links are not followed in the last name. Meant for decisions that keep a file: a folder that
// cannot be listed counts as folding case.
bool IsSameFileFolded(const QString &a, const QString &b);
// The same for two folders, links followed all the way.
bool IsSameFolderFolded(const QString &a, const QString &b);

// Test seam: when set, it answers for every folder whether names that differ only in case are
// one name there, in place of the folder's listing.
extern bool (*FolderFoldsCaseOverride)(const QString &folder);

// Creates the folder and each missing parent, by the path's bytes (a name need not be UTF-8).
// True when the folder exists afterwards.
bool MakeFolderPath(const QString &path);

// Test seam: when set, a move across file systems calls it after the copy was written and
// flushed, before it is linked into place; returning false makes the move fail there (as a
// crash at that instant would leave things, minus the temporary file, which is removed).
extern bool (*FileMovesCopyCheckpoint)(const QString &temporaryCopy);

// Writes every byte to the descriptor, going on after short or interrupted writes; false on an
// error (errno says which).
bool WriteFully(int fd, const char *data, qint64 size);
