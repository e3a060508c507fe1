/*
 * Builds what the peer engine's tests run on: peers with a home folder and Peers table of their
 * own, raw sockets to talk to them, and a zip whose directory repeats one entry. MakeTestPeer
 * fills and closes the table before it builds the engine on that file, then starts listening.
 * RawConnect and ReadUntilClosed work as a pair, from a chosen source address to the bytes that
 * came back. The zip is made with libzip and then patched as raw bytes.
 */
#include "PeerTestSupport.h"

#include <QFile>
#include <zip.h>

#include "online/LineScrambler.h"
#include "online/PeersTable.h"
#include "platform/db/AbsDatabase.h"
#include "tests/common/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QTest>

std::unique_ptr<TestPeer> MakeTestPeer(const QString &nickname, const QString &ip,
                                       const QList<QPair<QString, QString>> &listed, const PeerEngineOptions &extra,
                                       bool everywhere)
{
    auto peer = std::make_unique<TestPeer>();
    peer->nickname = nickname;
    peer->ip = ip;
    peer->home = pelagor::test::NewTempDir(nickname);
    peer->downloads = peer->home + QStringLiteral("/downloads/");
    peer->peersFile = peer->home + QStringLiteral("/peers.pgt");
    {
        AbsDatabase db;
        CreatePeersTable(db, peer->peersFile);
        QList<UserListEntry> users;
        for (const auto &entry : listed)
            users.append({entry.first, entry.second, 10001});
        ApplyUserList(db, true, nickname, ip, users);
        db.close();
    }
    PeerEngineOptions options = extra;
    options.downloadsFolder = peer->downloads;
    options.peersFile = peer->peersFile;
    // Only the listening address widens with everywhere; localAddress below stays ip.
    options.listenAddress = everywhere ? QHostAddress(QHostAddress::Any) : QHostAddress(ip);
    options.localAddress = QHostAddress(ip);
    peer->engine = std::make_unique<PeerEngine>(options);
    // Port 0 lets the system pick a free port, so TestPeer::target() asks the engine for the real
    // one.
    peer->engine->listen(0);
    return peer;
}

QStringList FilesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // QDirIterator promises no order, so sorting keeps comparisons stable.
    files.sort();
    return files;
}

std::unique_ptr<QTcpSocket> RawConnect(const QString &from, const QString &ip, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    // Binding comes before connecting, so the other side sees from as the source address.
    socket->bind(QHostAddress(from));
    socket->connectToHost(ip, port);
    socket->waitForConnected(60000);
    return socket;
}

QByteArray ReadUntilClosed(QTcpSocket &socket, int timeoutMs, bool *closed)
{
    QByteArray data;
    QDeadlineTimer deadline(timeoutMs);
    bool gone = false;
    while (!deadline.hasExpired()) {
        if (socket.state() != QAbstractSocket::ConnectedState) {
            gone = true;
            break;
        }
        socket.waitForReadyRead(20);
        data += socket.readAll();
        // Lets an engine living in this same thread answer while the loop waits.
        QCoreApplication::processEvents();
    }
    // Picks up bytes still buffered when the loop ended.
    data += socket.readAll();
    if (closed)
        *closed = gone;
    return data;
}

void UseTestSessionKey()
{
    SetSessionKey("k3y!");
}

namespace {

quint32 Le32(const QByteArray &bytes, qsizetype at)
{
    // Going through quint8 first stops a negative char from spreading its sign: byte 0xFF must
    // give 255, not 0xFFFFFFFF.
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 | quint32(quint8(bytes[at + 2])) << 16
        | quint32(quint8(bytes[at + 3])) << 24;
}

void PutLe(QByteArray &bytes, qsizetype at, quint32 value, int width)
{
    // Lowest byte first: 300 with width 2 becomes 0x2C, 0x01.
    for (int i = 0; i < width; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

} // namespace

QString WriteOverlappingZip(const QString &path, qint64 size, int entries, bool sameName)
{
    // Names run from a.bin to z.bin, hence at most 26.
    if (entries < 1 || entries > 26)
        return QString();
    QFile::remove(path);
    const QByteArray zeros(size, '\0');
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!zip)
        return QString();
    // The 0 leaves the buffer with the caller: libzip reads zeros during zip_close, so it must
    // live until then.
    zip_source_t *source = zip_source_buffer(zip, zeros.constData(), zip_uint64_t(zeros.size()), 0);
    const zip_int64_t index = zip_file_add(zip, "a.bin", source, 0);
    if (index < 0 || zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 9) != 0 || zip_close(zip) != 0) {
        // A failed zip_close leaves the archive open, so it is discarded here too.
        zip_discard(zip);
        return QString();
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = in.readAll();
    in.close();
    const qsizetype end = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0)
        return QString();
    const quint32 directorySize = Le32(bytes, end + 12), directoryAt = Le32(bytes, end + 16);
    const QByteArray entry = bytes.mid(directoryAt, directorySize);
    QByteArray directory;
    for (int i = 0; i < entries; ++i) {
        QByteArray copy = entry;
        // A central directory entry has 46 fixed bytes before its name.
        if (!sameName)
            copy[46] = char('a' + i); // the first letter of the name
        directory += copy;
    }
    QByteArray record = bytes.mid(end, 22);
    // Both entry counts and the directory size change; its offset stays, as the longer directory
    // starts where the old one did.
    PutLe(record, 8, quint32(entries), 2);
    PutLe(record, 10, quint32(entries), 2);
    PutLe(record, 12, quint32(directory.size()), 4);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    out.write(bytes.left(directoryAt) + directory + record);
    return path;
}
