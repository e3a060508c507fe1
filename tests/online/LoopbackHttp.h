/*
 * Answers each request from a table of paths that the test fills through Set, and counts the
 * requests per path so that a test can tell whether something was fetched at all. The constructor
 * takes a free port and starts the thread, so Url is valid as soon as the object exists. Set and
 * Requests run on the caller's thread while Answer runs on the server's, and the mutex guards the
 * two tables they share. The destructor ends open connections on the server's own thread before it
 * stops that thread.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the updater tests: one answer per path, served from
// its own thread so that blocking downloads on the test's thread (or a worker) reach it. Each
// answer can be cut short (the connection closes before the announced length) or stall (headers
// and part of the body, then nothing until the server ends).
#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace pelagor::test {

struct HttpAnswer
{
    int status = 200;
    QByteArray body;
    enum Kind { Whole, CutShort, Stall } kind = Whole;
};

class LoopbackHttp
{
public:
    LoopbackHttp()
    {
        // Port 0 lets the system pick a free port. Listening comes before the move to the thread,
        // so the port is already known here and needs no lock later.
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        server.moveToThread(&thread);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *client = server.nextPendingConnection()) {
                // Both handlers below share this buffer, which gathers one connection's request
                // and is freed when the connection ends.
                auto *request = new QByteArray;
                QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, request] {
                    request->append(client->readAll());
                    // A request may arrive in several pieces; nothing is answered until the blank
                    // line that ends its headers is there.
                    if (!request->contains("\r\n\r\n"))
                        return;
                    const QByteArray line = request->left(request->indexOf("\r\n"));
                    // "GET /dat.zip HTTP/1.1" gives "/dat.zip". A line without a second word gives
                    // an empty path instead of failing.
                    const QByteArray path = line.split(' ').value(1);
                    Answer(client, path);
                });
                QObject::connect(client, &QTcpSocket::disconnected, client, [client, request] {
                    delete request;
                    client->deleteLater();
                });
            }
        });
        thread.start();
    }
    ~LoopbackHttp()
    {
        // Sockets may only be used on the thread they live in, so the clean-up runs there while
        // this thread waits for it.
        QMetaObject::invokeMethod(
            &server,
            [this] {
                for (QTcpSocket *client : server.findChildren<QTcpSocket *>())
                    client->abort();
                server.close();
                // An object can only be moved away by the thread it lives in, so this has to
                // happen before the thread stops.
                server.moveToThread(QCoreApplication::instance()->thread());
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    void Set(const QByteArray &path, const HttpAnswer &answer)
    {
        QMutexLocker lock(&mutex);
        answers[path] = answer;
    }
    void Set(const QByteArray &path, const QByteArray &body) { Set(path, HttpAnswer{200, body, HttpAnswer::Whole}); }
    QString Url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path); }
    int Requests(const QByteArray &path) const
    {
        QMutexLocker lock(&mutex);
        return counts.value(path);
    }

private:
    void Answer(QTcpSocket *client, const QByteArray &path)
    {
        HttpAnswer answer{404, "not here", HttpAnswer::Whole};
        {
            QMutexLocker lock(&mutex);
            // Counted before the answer is looked up, so requests for unknown paths and failed
            // downloads count too.
            ++counts[path];
            if (answers.contains(path))
                answer = answers[path];
        }
        // The full body size is announced for each kind. With a body of 10 bytes, CutShort sends 5
        // and closes, which the client can notice by the missing 5.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nContent-Length: " +
                          QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
        switch (answer.kind) {
        case HttpAnswer::Whole:
            client->write(head + answer.body);
            client->flush();
            client->disconnectFromHost();
            break;
        case HttpAnswer::CutShort:
            client->write(head + answer.body.left(answer.body.size() / 2));
            client->flush();
            client->disconnectFromHost();
            break;
        case HttpAnswer::Stall:
            client->write(head + answer.body.left(answer.body.size() / 2));
            client->flush();
            break; // and nothing more
        }
    }

    QTcpServer server;
    QThread thread;
    quint16 port = 0;
    mutable QMutex mutex;
    QHash<QByteArray, HttpAnswer> answers;
    QHash<QByteArray, int> counts;
};

} // namespace pelagor::test
