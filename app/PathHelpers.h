#pragma once
// Path, file and folder helpers shared by every subsystem. None of them shows a message: failures
// come back as false, -1 or an empty text, except where an exception is named.
//
// File-system paths use "/". SanitizePath and the name helpers still understand "\" because names
// kept in databases and DATs use it as the folder separator inside a set.
#include <QString>
#include <QtGlobal>
#include <stdexcept>

// A file operation that had to stop (open, read or write failed).
class FileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// ---- Paths and names ----

// "" stays ""; otherwise appends "/" when the path contains "/" anywhere, else "\", unless the
// path already ends with it.
QString IncludeTrailingSlash(const QString &path);

// The name after the last "/" or "\" without its last extension ("a/b.tar.gz" gives "b.tar").
QString FileNameWithoutExt(const QString &path);
// The last extension of the name after the last "/", with its dot, lower-cased ("a/B.ZIP" gives
// ".zip"); "" when the name has none.
QString LowerExtension(const QString &path);

// Turns one path component into a valid file name: < > * / \ : ? " | tab, line feed, carriage
// return and the en dash become "-" ("%" too unless keepPercent), trailing dots are removed.
QString SanitizeFileName(const QString &name, bool keepPercent);

// The same for a relative path. With keepSeparators, "/" becomes "\" and the separators are
// cleaned up (doubled, blanks around, ".\", leading); without, every separator becomes "-".
QString SanitizePath(const QString &path, bool keepSeparators);

// A name for a new file that exists neither as a file nor as a folder: the path itself (with "?"
// as "-"), else folder + name + "(n)" + extension for n = 1, 2, ... Empty when a candidate's name
// is longer than 255 bytes, the whole path longer than the system's path limit, or n runs out.
QString MakeUniqueFileName(const QString &path);

// The absolute form of the path against the current folder; a trailing separator is kept. ""
// gives ""; a path that cannot be resolved comes back unchanged.
QString AbsolutePath(const QString &path);

// Linux has no short names: the path comes back unchanged.
QString ShortPathName(const QString &path);

// The user's desktop folder, else the home folder, with a trailing "/".
QString DesktopFolder();

// The deepest existing folder along an absolute path, with a trailing "/"; the desktop folder
// when the path is empty, relative, or nothing along it exists.
QString DeepestExistingFolder(const QString &path);

// Linux has one tree and no drive letters: true for "/" when the root file system can be read,
// false for anything else.
bool DriveExists(QChar drive);

// The desktop's default application for the file's type (an absolute executable path), or "".
QString FindExecutableFor(const QString &file);

// ---- Files ----

// True when the path names a file (not a folder). No wildcards: "*" and "?" are name characters.
bool FileExistsW(const QString &path);

// True when the path names a folder (links followed), by the path's bytes.
bool FolderExistsW(const QString &path);

// The file's size in bytes; -1 when it cannot be opened.
qint64 FileSize64(const QString &path);

// What the caller means to do with a file it asks FileIsLocked about.
enum class FileUse {
    Read,  // only read it (a DAT to import, a file to hash or copy from)
    Write, // change it where it stands (a database updated in place)
};

// False for a missing file. Linux has no share locks, so a file is "in use" only when it cannot
// be opened for what the caller means to do: for Read, when it cannot be opened for reading (a
// file on read-only media or without write permission is not in use); for Write, when it cannot
// be opened for reading and writing. The file and its mode are never changed to find out.
bool FileIsLocked(const QString &path, FileUse use);

// Last-write time in seconds since 1970-01-01 00:00 UTC; -1 when missing, a folder, or on failure.
qint64 FileDateUnix(const QString &path);

// Deletes a file even when it is read-only; false when no such file exists or it still exists.
bool DeleteFileForced(const QString &path);

// Moves the source onto the target, replacing it. True at once when both name the same file
// (device and inode). The old target is replaced only once the new content is in place; a move
// across file systems copies, flushes, renames into place and then deletes the source.
bool MoveFileReplacing(const QString &source, const QString &target);

// Copies the source onto the target, replacing it; false when the source is missing. True at once
// when both name the same file. The copy is written beside the target and renamed into place.
bool CopyFileReplacing(const QString &source, const QString &target);

// Copies the bytes into a newly created target in blocks, letting the window process events.
// Throws FileError when the source cannot be opened or read or the target created or written.
void CopyFileByStream(const QString &source, const QString &target);

// Creates or empties the file and writes count "0" characters; false when that failed.
bool CreateZeroFile(const QString &path, qint64 count);

// True for a regular file with an executable bit that is an ELF binary or a "#!" script.
bool IsExecutableFile(const QString &path);

// ---- Folders and drives ----

// True for an existing folder without any entry (hidden ones included).
bool FolderIsEmpty(const QString &folder);

// Whether files over 4 GiB fit: false for FAT file systems, a missing path or any failure; true
// for the others (ext4, btrfs, xfs, NTFS, exFAT, ...).
bool IsNtfsOrExfatDrive(const QString &path);

// Bytes an unprivileged writer may still use on the file system holding the path (a folder or
// file that exists); -1 when that cannot be told.
qint64 FreeBytesAt(const QString &path);
