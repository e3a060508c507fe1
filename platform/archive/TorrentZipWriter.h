#pragma once
// TorrentZip: a zip written so that the same members always give the same bytes. Members sorted
// by name (ASCII letters folded to lower case, ties by raw bytes), each deflated at level 9 with
// zlib's default parameters, fixed date and time 1996-12-24 23:32, no extra fields but Zip64 where
// sizes need it, and the comment "TORRENTZIPPED-" + the CRC-32 of the central directory.
#include <QByteArray>
#include <QList>
#include <QString>

struct ArchiveReplaceGuard;

struct TorrentZipSource
{
    QByteArray name; // stored name bytes, "/" separators; a folder entry ends with "/"
    QString file;    // the content; empty for a folder entry
};

// The member order of a TorrentZip.
bool TorrentZipNameLess(const QByteArray &a, const QByteArray &b);

// True when the zip ends with a TorrentZip comment whose CRC matches its central directory.
bool IsTorrentZipped(const QString &zipPath);

// Writes a new TorrentZip at target from files (a folder entry is dropped when another member
// lies inside it). The archive is written beside the target, flushed and renamed into place; an
// existing target is replaced only then.
bool WriteTorrentZipFromFiles(const QString &target, const QList<TorrentZipSource> &members, QString *error = nullptr);

// Writes target as a TorrentZip of what an update adding these files would leave: the members the
// zip holds now (when it exists) and the added files, each added one replacing the first entry
// stored under exactly its name. The same bytes as adding the files and TorrentZipping the result
// afterwards, in one write. An existing target must be a readable zip with entries (else nothing
// is touched); it is replaced only while it is still the same file (with a guard: still what the
// guard says was read), and a missing one is never written over a file that appeared meanwhile.
// A zip whose listing does not span the whole file is never rewritten.
bool WriteTorrentZipUpdate(const QString &target, const QList<TorrentZipSource> &added, QString *error = nullptr,
                           const ArchiveReplaceGuard *guard = nullptr);

// Kept: left as it is on purpose (bytes a rewrite would lose, links, encryption); the error
// says why.
enum class TorrentZipOutcome { AlreadyDone, Rewritten, Failed, Kept };
// Rewrites an existing zip as a TorrentZip with the same members (their data inflated, checked
// against the stored CRC and deflated again). A zip that is already TorrentZipped is left alone.
// On failure the zip is untouched; with a guard it is replaced only while it is what was read.
TorrentZipOutcome TorrentZipArchive(const QString &zipPath, QString *error = nullptr,
                                    const ArchiveReplaceGuard *guard = nullptr);
