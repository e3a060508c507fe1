#pragma once
// The pieces of the peer dialogue that both ends share: its limits, the block framing of file
// bodies, the scrambled lines, the reading of sizes and addresses, and the mapping of a name a
// peer sends to a name that can only ever be one file inside its folder.
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <algorithm>
#include <optional>

constexpr int PeerTimeoutMs = 5000;        // connects, and every line or block a side waits for
constexpr int PeerBlockSize = 32768;       // the sender's block; the receiver refuses longer ones
constexpr int PeerMaxLineLength = 65536;   // a scrambled line longer than this is hostile
constexpr int PeerMaxNameBytes = 255;      // a received file's name, in UTF-8 bytes
// How long a receiver holds the connection of a requested file once the check of its bytes (which
// reads the whole file) has begun: when it passes, the sender is told the file was not kept. The
// sender waits a little longer, so that it always hears the receiver's word.
inline qint64 PeerVerdictHoldMs(qint64 size, int timeoutMs)
{
    return qint64(timeoutMs) * 6 + std::max<qint64>(size, 0) / 16384; // 16 MB a second at the least
}
// After the last byte of a requested file the receiver writes PeerVerdictWaiting now and then
// while the file waits for a free checker (each one gives the sender its whole wait again), and
// PeerVerdictKept before it closes in order once the file was kept. A reset, or a close without
// PeerVerdictKept, says the file was not kept.
inline constexpr char PeerVerdictWaiting[] = "W";
inline constexpr char PeerVerdictKept[] = "K";

// The four bytes of a block's length, big-endian.
QByteArray PeerBlockHeader(quint32 length);
quint32 ReadPeerBlockHeader(const char *bytes);

// The number of blocks a body of `size` bytes travels in (0 for an empty file).
qint64 PeerBlockCount(qint64 size);

// A decimal byte count as a peer writes it: digits only (no sign, no blanks), at most 64 bits.
// Anything else, negative sizes included, is refused.
std::optional<qint64> ParsePeerSize(const QByteArray &text);

// The IPv4 text of a peer address, also for the IPv4-mapped form ("::ffff:10.0.0.7" gives
// "10.0.0.7"); empty for an IPv6 peer.
QString PeerIPv4Text(const QHostAddress &address);

// Text -> UTF-8 -> scrambled with the session key, and back (nullopt when there is no key or the
// line is not a scrambled line).
std::optional<QByteArray> ScramblePeerText(const QString &text);
std::optional<QString> UnscramblePeerText(const QByteArray &line);

// A name sent by a peer made into one file name: separators, characters no file name should hold
// and control characters become "-", leading and trailing dots go (so "." and ".." leave
// nothing, and no name arrives hidden), and the
// result is cut to 255 UTF-8 bytes keeping its extension where it can. Empty when nothing usable
// is left: the caller refuses such a name.
QString ReceivedFileName(const QString &name);
