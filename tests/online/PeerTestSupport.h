#pragma once
// Two peers on loopback addresses for the peer engine's tests: each with its own program folder
// (downloads folder and Peers table) and its own engine listening on its own address.
#include "online/PeerEngine.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpSocket>
#include <memory>

struct TestPeer
{
    QString nickname;
    QString ip;
    QString home;      // the peer's own program folder
    QString downloads; // home + "/downloads/"
    QString peersFile; // home + "/peers.pgt"
    std::unique_ptr<PeerEngine> engine;

    PeerTarget target() const { return {ip, int(engine->listenPort()), nickname}; }
};

// A peer listening on ip (every address with everywhere) with a Peers table that lists `listed`
// (nickname, address pairs).
std::unique_ptr<TestPeer> MakeTestPeer(const QString &nickname, const QString &ip,
                                       const QList<QPair<QString, QString>> &listed,
                                       const PeerEngineOptions &extra = {}, bool everywhere = false);

// The files below a folder, as paths relative to it, sorted.
QStringList FilesBelow(const QString &folder);

// A raw connection from a chosen loopback address, for the hostile-peer tests.
std::unique_ptr<QTcpSocket> RawConnect(const QString &from, const QString &ip, quint16 port);
// Reads what arrives until the peer closes or the time is up; closed says which happened.
QByteArray ReadUntilClosed(QTcpSocket &socket, int timeoutMs, bool *closed = nullptr);

// The session key every test peer shares.
void UseTestSessionKey();

// A zip of one deflated member of `size` zero bytes whose central directory then lists it
// `entries` times, every entry pointing at that one run of data, as a hostile sender can write
// one: named a.bin, b.bin, ... or, with sameName, all a.bin. Empty when it cannot be made.
QString WriteOverlappingZip(const QString &path, qint64 size, int entries, bool sameName);
