#pragma once
// One upload to a peer on a thread of its own: "F" (a private file) or "S" (a file answering a
// request of the receiver), then the body in 32768-byte blocks, each after its 4-byte big-endian
// length.
#include <QByteArray>
#include <QString>
#include <QThread>
#include <atomic>
#include <optional>

#include "online/PeerEngine.h"

class PeerUpload : public QThread
{
    Q_OBJECT
public:
    PeerUpload(PeerEngine *engine, const QByteArray &key, const QString &path, const PeerTarget &peer,
               const std::optional<RequestAnswer> &answer);
    const QByteArray &key() const { return transferKey; }
    void cancel() { cancelled.store(true); }

protected:
    void run() override;

private:
    bool send();
    PeerEngine *engine;
    QByteArray transferKey;
    QString path;
    PeerTarget peer;
    std::optional<RequestAnswer> answer;
    std::atomic<bool> cancelled{false};
    bool started = false;
};
