/*
 * Tests the online version check: the comparison of version texts, and the fetch of the version
 * line from a small HTTP server inside the test process. The server lives in the test's own
 * thread, so it answers only while that thread processes events. Each test builds its server with
 * one ready-made answer and passes its Base() address to the fetch.
 */
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include "app/VersionCheck.h"
#include "app/WorkFolders.h"
#include "tests/common/TestSupport.h"

namespace {

// A one-answer-per-connection HTTP server on 127.0.0.1 that serves a fixed response.
class LocalHttpServer
{
public:
    explicit LocalHttpServer(QByteArray response) : response(std::move(response))
    {
        // Port 0 lets the system pick a free port, which Base() reads back; test processes running
        // side by side do not collide.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *client = server.nextPendingConnection()) {
                QObject::connect(client, &QTcpSocket::readyRead, client, [this, client] {
                    // The first bytes to arrive trigger the answer and the request is not parsed,
                    // so a wrong path would still get it; tests check the path in requests.
                    requests.append(client->readAll());
                    client->write(this->response);
                    // Closes only after the pending answer has been written out.
                    client->disconnectFromHost();
                });
                QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    }
    QString Base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()); }

    QList<QByteArray> requests;

private:
    QTcpServer server;
    QByteArray response;
};

QByteArray Answer(const QByteArray &status, const QByteArray &body)
{
    // Content-Length counts the body's bytes: "0.05\r\nsecond line\r\n" gives 4 + 2 + 11 + 2 = 19.
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

TEST(VersionCheck, ComparesAsDecimalNumbers)
{
    struct Case
    {
        const char *online;
        bool newer;
    };
    // 0.05 is above 0.049 although 5 is below 49, so comparing the digits after the point as whole
    // numbers would fail here. Text that is no number, a decimal comma included, counts as not
    // newer.
    for (const Case c : {Case{"0.05", true}, Case{"0.049", false}, Case{"0.0490", false}, Case{"0.048", false},
                         Case{"1", true}, Case{"abc", false}, Case{"", false}, Case{"0,05", false}}) {
        EXPECT_EQ(OnlineVersionIsNewer(QStringLiteral("0.049"), QString::fromLatin1(c.online)), c.newer) << c.online;
    }
}

TEST(VersionCheck, FetchesTheFirstLineFromTheHomePage)
{
    LocalHttpServer server(Answer("200 OK", "0.05\r\nsecond line\r\n"));
    EXPECT_EQ(FetchOnlineVersionLine(server.Base()), QStringLiteral("0.05"));
    // Stops the test here if nothing arrived, since requests[0] below needs an entry.
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_TRUE(server.requests[0].startsWith("GET /version.pg "));
    EXPECT_FALSE(QFile::exists(WorkFile(QStringLiteral("vers.pgt")))) << "the work file is deleted";
}

TEST(VersionCheck, FailedDownloadsEndSilently)
{
    LocalHttpServer missing(Answer("404 Not Found", "0.99\n"));
    EXPECT_TRUE(FetchOnlineVersionLine(missing.Base()).isEmpty()) << "a non-2xx body is never read";
    LocalHttpServer broken(Answer("500 Internal Server Error", ""));
    EXPECT_TRUE(FetchOnlineVersionLine(broken.Base()).isEmpty());
    // FreePort closes its probe before it returns, so the connection finds no listener.
    EXPECT_TRUE(FetchOnlineVersionLine(QStringLiteral("http://127.0.0.1:%1/").arg(pelagor::test::FreePort())).isEmpty())
        << "nobody listens";
    EXPECT_TRUE(FetchOnlineVersionLine(QStringLiteral("file:///etc/")).isEmpty()) << "only http(s)";
    EXPECT_FALSE(QFile::exists(WorkFile(QStringLiteral("vers.pgt"))));
}
