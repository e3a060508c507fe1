#pragma once
// Torrent7z: a 7z archive written so that the same members always give the same bytes, with the
// Torrent7z footer that lets checkers recognise it. One solid LZMA stream (fixed parameters: lc 3,
// lp 0, pb 2, 16 MiB dictionary, BT4 match finder, nice length 273), members in TorrentZip name
// order, no times and no attributes, an uncompressed header, then the footer: the CRC-32 of a
// 302-byte block (the first and the last 128 bytes of the archive, its length, and the footer
// with FF FF FF FF in place of the CRC) followed by the 34-byte Torrent7z signature.
#include <QByteArray>
#include <QList>
#include <QString>

struct ArchiveReplaceGuard;

struct Torrent7zSource
{
    QByteArray name; // UTF-8, "/" separators; a folder entry ends with "/"
    QString file;    // the content; empty for a folder entry
};

// Writes a new Torrent7z at target from files; written beside the target, flushed, renamed (with
// a guard: over an existing target only while it is what the guard says was read).
bool WriteTorrent7zFromFiles(const QString &target, const QList<Torrent7zSource> &members, QString *error = nullptr,
                             const ArchiveReplaceGuard *guard = nullptr);

// The bytes the footer adds after the 7z archive itself.
constexpr int kTorrent7zFooterSize = 4 + 34;

// Whether the 34 bytes are the signature a Torrent7z footer ends with (its flag byte may differ).
bool IsTorrent7zSignature(const QByteArray &signature);

// True when the file ends with a Torrent7z footer whose CRC matches the archive.
bool HasValidTorrent7zFooter(const QString &path);
