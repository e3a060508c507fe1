#include "online/PeerUpload.h"

#include "online/LineScrambler.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

#include <cerrno>
#include <climits>
#include <functional>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr qint64 kReadSize = 1 << 20;          // one read from the file: 32 blocks
constexpr qint64 kMaxUnsent = 512 * 1024;     // bytes the socket may hold before we wait
constexpr int kWaitSliceMs = 100;

// After the last byte of a private file: whether the receiver kept it. It closes in order after
// a file it kept and resets the connection after one it dropped; a receiver that closes after
// sending something is taken at its word that every byte was written. One that says nothing
// within the time has not said it kept the file.
bool ReceiverKeptFile(QTcpSocket &socket, int timeoutMs, const std::function<bool()> &stop)
{
    const qintptr fd = socket.socketDescriptor();
    // Closed already: a receiver that keeps a file closes only once it has read the last byte,
    // and the socket is seen closed before that byte was handed over. So it dropped the file,
    // and its reset was taken in while the last bytes left.
    if (fd < 0 || socket.state() != QAbstractSocket::ConnectedState)
        return false;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs && !stop()) {
        pollfd watch{int(fd), POLLIN, 0};
        const int ready = ::poll(&watch, 1, kWaitSliceMs);
        if (ready < 0 && errno != EINTR)
            return true;
        if (ready <= 0)
            continue;
        char byte;
        const ssize_t n = ::recv(int(fd), &byte, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        return !(n < 0 && (errno == ECONNRESET || errno == EPIPE));
    }
    return false;
}

// After the last byte of a requested file: whether the receiver kept it, which it says with
// PeerVerdictKept once its check has judged the bytes. While the file waits for a checker the
// receiver says PeerVerdictWaiting now and then, and each time the whole wait starts again. A
// reset, a close without the word, anything else, or silence for the whole wait: not kept.
bool ReceiverKeptAnswer(QTcpSocket &socket, qint64 waitMs, const std::function<bool()> &stop)
{
    QByteArray pending = socket.readAll(); // what Qt took in while the last bytes left
    const qintptr fd = socket.socketDescriptor();
    QElapsedTimer silent;
    silent.start();
    for (;;) {
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            if (line == PeerVerdictKept)
                return true;
            if (line != PeerVerdictWaiting)
                return false;
            silent.restart();
        }
        if (pending.size() > 16 || fd < 0 || stop() || silent.elapsed() >= waitMs)
            return false;
        pollfd watch{int(fd), POLLIN, 0};
        const int ready = ::poll(&watch, 1, kWaitSliceMs);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        char bytes[64];
        const ssize_t n = ::recv(int(fd), bytes, sizeof bytes, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false; // closed or reset without saying it kept the file
        pending.append(bytes, n);
    }
}

} // namespace

PeerUpload::PeerUpload(PeerEngine *engine, const QByteArray &key, const QString &path, const PeerTarget &peer,
                       const std::optional<RequestAnswer> &answer)
    : engine(engine), transferKey(key), path(path), peer(peer), answer(answer)
{
    setObjectName(QStringLiteral("CLONE_Threadsendfile_") + QString::fromLatin1(key));
}

void PeerUpload::run()
{
    // Only a running upload shares the limit: an offer that is refused never counted.
    const bool ok = send();
    if (started)
        engine->uploadCount().fetch_sub(1);
    emit engine->uploadFinished(transferKey, started, ok);
}

bool PeerUpload::send()
{
    const int timeout = engine->options().timeoutMs;
    auto stop = [this] { return cancelled.load() || engine->stopping(); };
    QTcpSocket socket;
    if (!engine->options().localAddress.isNull() && !socket.bind(engine->options().localAddress))
        return false;
    socket.connectToHost(peer.ip, quint16(peer.port));
    if (!socket.waitForConnected(timeout))
        return false;
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);

    auto flush = [&](qint64 keep) {
        QElapsedTimer waited;
        waited.start();
        while (socket.bytesToWrite() > keep) {
            if (stop() || socket.state() != QAbstractSocket::ConnectedState)
                return false;
            if (socket.waitForBytesWritten(kWaitSliceMs))
                waited.restart();
            else if (waited.elapsed() > timeout)
                return false;
        }
        return true;
    };
    // Every byte put on the connection waits its turn under the upload limit, the offer's lines
    // (also of offers that are refused) and the block headers as much as the data.
    auto writeLine = [&](const QByteArray &line) {
        if (!engine->paceUpload(line.size() + 2, stop))
            return false;
        socket.write(line + "\r\n");
        return flush(0);
    };

    const QFileInfo info(path);
    const qint64 size = info.size();
    // The offer announces our whole upload limit (bytes a second) after its own fields: a
    // receiver keeps the slots of a sender that moves at it. A receiver that reads only its own
    // fields passes over it.
    const int announcedSpeed = engine->uploadSpeed();
    const QString announced = announcedSpeed > 0 ? QLatin1Char('\t') + QString::number(qint64(announcedSpeed) * 1024)
                                                 : QString();
    if (answer) {
        const QString line = answer->requestId + QLatin1Char('\t') + QString::number(answer->size) + QLatin1Char('\t')
            + answer->crc + QLatin1Char('\t') + answer->md5 + QLatin1Char('\t') + answer->sha1 + announced;
        const auto scrambled = ScrambleWithSessionKey(line.toLatin1());
        if (!scrambled || !writeLine("S") || !writeLine(*scrambled))
            return false;
    } else {
        const auto scrambled = ScramblePeerText(info.fileName() + QLatin1Char('\t') + QString::number(size) + announced);
        if (!scrambled || !writeLine("F") || !writeLine(*scrambled))
            return false;
    }

    // The one answer line.
    QByteArray answerLine;
    QElapsedTimer waited;
    waited.start();
    auto refused = [&](PeerRefusal reason) {
        if (!stop())
            emit engine->uploadRefused(transferKey, path, peer.nickname, reason);
        return false;
    };
    while (!socket.canReadLine()) {
        if (stop() || socket.bytesAvailable() > 64)
            return false;
        if (waited.elapsed() > timeout)
            return refused(PeerRefusal::NoAnswer);
        if (!socket.waitForReadyRead(kWaitSliceMs) && socket.state() != QAbstractSocket::ConnectedState)
            return refused(PeerRefusal::NoAnswer);
    }
    answerLine = socket.readLine(64).trimmed();
    if (answerLine != "0")
        return refused(answer ? OfferRefusalOf(answerLine) : PeerRefusal::Refused);
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    if (answer) {
        const auto name = ScramblePeerText(info.fileName());
        if (!name || !writeLine(*name) || !writeLine(QByteArray::number(size)))
            return false;
    }

    started = true;
    engine->uploadCount().fetch_add(1);
    emit engine->uploadStarted(transferKey, size, path, peer.nickname, answer ? answer->profile : QString());

    QByteArray data(kReadSize, Qt::Uninitialized);
    QByteArray frames;
    frames.reserve(kReadSize + (kReadSize / PeerBlockSize + 1) * 4);
    qint64 sent = 0;
    QElapsedTimer sinceReport;
    sinceReport.start();
    while (sent < size) {
        if (stop())
            return false;
        const bool limited = engine->uploadSpeed() > 0;
        // Under a limit one block at a time, so the pauses stay short and even.
        const qint64 want = std::min(limited ? qint64(PeerBlockSize) : kReadSize, size - sent);
        qint64 got = 0;
        while (got < want) {
            const qint64 n = file.read(data.data() + got, want - got);
            if (n <= 0)
                return false; // the file shrank or cannot be read
            got += n;
        }
        frames.resize(0);
        for (qint64 at = 0; at < got; at += PeerBlockSize) {
            const qint64 length = std::min<qint64>(PeerBlockSize, got - at);
            frames.append(PeerBlockHeader(quint32(length)));
            frames.append(data.constData() + at, length);
        }
        // Under a limit the bytes leave in small pieces, each upload's about ten times a second,
        // so that a slow upload never falls silent for as long as the receiver waits, however
        // many uploads share the limit. The uploads take turns at the one limit, so each one's
        // share grows back as the others end.
        const int speed = engine->uploadSpeed();
        const qint64 count = std::max(1, engine->uploadCount().load());
        const qint64 piece = speed > 0 ? std::clamp<qint64>(qint64(speed) * 1024 / (10 * count), 1, frames.size())
                                       : frames.size();
        for (qint64 at = 0; at < frames.size(); at += piece) {
            const qint64 length = std::min(piece, frames.size() - at);
            if (!engine->paceUpload(length, stop))
                return false;
            // No event loop on this thread: hand the bytes to the system now, wait only when
            // too many are still queued.
            if (socket.write(frames.constData() + at, length) != length)
                return false;
            socket.flush();
            if (!flush(kMaxUnsent))
                return false;
            // A slow line shows its progress as the pieces go, not once per block.
            if (sinceReport.elapsed() >= 100) {
                emit engine->uploadProgress(transferKey, sent + (at + length) * got / frames.size());
                sinceReport.restart();
            }
        }
        sent += got;
        if (sinceReport.elapsed() >= 100) {
            emit engine->uploadProgress(transferKey, sent);
            sinceReport.restart();
        }
    }
    if (!flush(0))
        return false;
    emit engine->uploadProgress(transferKey, size);
    // A requested file waits for the check of its bytes on the other side.
    const bool kept = answer ? ReceiverKeptAnswer(socket, PeerVerdictHoldMs(size, timeout) + 2 * qint64(timeout), stop)
                             : ReceiverKeptFile(socket, timeout, stop);
    socket.abort();
    return kept;
}
