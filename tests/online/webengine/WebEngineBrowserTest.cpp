// The browser page with Qt WebEngine against a small HTTP server on 127.0.0.1 that the test
// starts: titles and icons, back and forward, a 404 answer, a refused connection, window.open.
#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "online/BrowserHooks.h"
#include "online/BrowserPage.h"
#include "online/BrowserView.h"
#include "online/Ufavorites.h"
#include "online/UrlsDatabase.h"
#include "online/webengine/WebEngineBrowser.h"
#include "platform/KeepAwake.h"
#include "tests/common/PeakMemory.h"

namespace {

// Draws the icon in memory, so the test needs no picture file beside it. The buffer writes
// straight into bytes, which holds the whole PNG once save returns.
QByteArray IconPng()
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Answers GET requests of a few fixed paths, one request per connection.
class LoopbackServer : public QTcpServer
{
public:
    // The server lives on the test's own thread, so it answers only while events are processed, as
    // the waits of the fixture do. A blocking call in a test would hold up the page and the server
    // together.
    LoopbackServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // emptied each time. The socket is the context of its own handlers, which therefore
            // end with it.
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free one, so parallel runs do not collide; Url reads the
        // chosen number back. SetUp checks that listening worked.
        listen(QHostAddress::LocalHost, 0);
    }
    // The path is put in last, so a percent sign in it cannot be taken for a place marker.
    QString Url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path); }
    QStringList requests;

private:
    // Runs at every readyRead and may see only part of a request: the bytes are gathered per
    // socket until the blank line that ends the headers. A GET has no body, so nothing more is
    // awaited. The 40 KB address of /long may well arrive in several parts.
    void Answer(QTcpSocket *socket)
    {
        QByteArray &pending = buffers[socket];
        pending += socket->readAll();
        if (!pending.contains("\r\n\r\n"))
            return;
        // "GET /two HTTP/1.1" split at the spaces gives /two as piece 1. A line without that piece
        // gives an empty path and so the 404 answer.
        const QByteArray path = pending.split(' ').value(1);
        requests << QString::fromLatin1(path);
        QByteArray status = "200 OK";
        QByteArray type = "text/html; charset=utf-8";
        QByteArray body;
        if (path == "/") {
            body = "<html><head><title>Home page</title><link rel=\"icon\" href=\"/icon.png\"></head>"
                   "<body><p>Welcome home</p><a href=\"/two\">two</a></body></html>";
        } else if (path == "/two") {
            body = "<html><head><title>Second page</title></head><body>Two</body></html>";
        } else if (path == "/icon.png" || path == "/favicon.ico") {
            // Chromium asks for /favicon.ico by itself when a page names no icon, so both paths
            // get the picture.
            type = "image/png";
            body = IconPng();
        } else if (path == "/long") {
            // The page sends itself to an address of 20,000 pieces (40 KB), titled on arrival.
            body = "<html><head><title>Going long</title></head><body>"
                   "<script>location.href = '/' + 'a/'.repeat(20000) + 'end';</script></body></html>";
        } else if (path == "/short") {
            // 1 + 20 x 2 + 3 = 44 characters: the same redirect as /long with a small address, as
            // the measure to compare with.
            body = "<html><head><title>Going short</title></head><body>"
                   "<script>location.href = '/' + 'b/'.repeat(20) + 'fin';</script></body></html>";
        } else if (path == "/popup") {
            body = "<html><head><title>Popup opener</title></head><body>"
                   "<script>window.open('/two');</script></body></html>";
        } else {
            // The landing place of /long and /short as well: their final addresses match no
            // branch, so both visits end at this title.
            status = "404 Not Found";
            body = "<html><head><title>Server says missing</title></head><body>Nothing here</body></html>";
        }
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes after the written bytes have gone out; the disconnected signal then deletes the
        // socket.
        socket->disconnectFromHost();
        // Must come after the last use of pending, which refers into this hash. A later socket can
        // get the same address in memory and would otherwise start with the old bytes.
        buffers.remove(socket);
    }
    QHash<QTcpSocket *, QByteArray> buffers;
};

// Builds the real main window with the browser page in it and the loopback server beside it. The
// tests open addresses through page, wait for the title, and then look at the controls and the
// history database.
class WebEngineBrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With no home page set, the first tab shows the built-in start page, whose title is text
        // 454; the first test waits for it.
        Homepage.clear();
        OwnWB = true;
        UseDryRunKeepAwake();
        // The hooks are put in before the data module and the window are built, and BrowserPage is
        // asked after the window exists.
        InstallDataModuleHooks();
        InstallBrowserHooks();
        InstallWebEngineBrowser();
        CreateDataModule();
        window = new TFmain;
        window->resize(1100, 750);
        page = BrowserPage();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(server.isListening());
    }
    void TearDown() override
    {
        DataModule1->CloseAllDatabases();
        delete window;
        // Deferred deletions need a running event loop, and between two tests there is none.
        QTest::qWait(50); // the views' deferred deletions
        // Empties the global hook table, so the next test starts from its own installation.
        MainHooks = TMainHooks{};
    }

    TBrowserView *Active() { return page->ActiveBrowser(); }
    // Processes events while it waits, which is also when the server answers. It returns as soon
    // as the condition holds, so the long limit costs time in a failing test alone.
    bool WaitFor(const std::function<bool()> &condition, int ms = 20000)
    {
        return QTest::qWaitFor(condition, ms);
    }
    // The title by itself is not enough: it can change while the page is still loading, and the
    // checks that follow need a finished page.
    bool WaitForTitle(const QString &title)
    {
        return WaitFor([&] { return Active() && Active()->Title() == title && !Active()->IsLoading(); });
    }

    LoopbackServer server;
    TFmain *window = nullptr;
    TBrowserPage *page = nullptr;
};

} // namespace

TEST_F(WebEngineBrowserTest, TitleIconHistoryAndBackForward)
{
    ASSERT_TRUE(WaitForTitle(GetLangText(454))) << Active()->Title().toStdString();
    page->OpenUrl(server.Url(QStringLiteral("/")), false, true);
    ASSERT_TRUE(WaitForTitle(QStringLiteral("Home page"))) << Active()->Title().toStdString();
    EXPECT_EQ(page->PageControl3->tabText(0), "Home page");
    EXPECT_EQ(page->ComboBox3->currentText(), server.Url(QStringLiteral("/")));
    // The icon is a request of its own and may come after the page has finished, so it is waited
    // for.
    EXPECT_TRUE(WaitFor([&] { return !Active()->Icon().isNull(); })) << "the page's own icon";

    page->OpenUrl(server.Url(QStringLiteral("/two")), false, true);
    ASSERT_TRUE(WaitForTitle(QStringLiteral("Second page")));
    EXPECT_TRUE(page->SpeedButton56->isEnabled());
    page->SpeedButton56->click();
    ASSERT_TRUE(WaitForTitle(QStringLiteral("Home page")));
    // The state of the forward button can follow the title a little later, and a click on a
    // disabled button does nothing.
    EXPECT_TRUE(WaitFor([&] { return page->SpeedButton57->isEnabled(); }));
    page->SpeedButton57->click();
    ASSERT_TRUE(WaitForTitle(QStringLiteral("Second page")));

    // Every visited page went into the history: the completion offers it.
    AbsDatabase *db = OpenedUrlsDatabase();
    ASSERT_NE(db, nullptr);
    const QStringList items = CompleteAddress(*db, QStringLiteral("127.0.0.1:"));
    EXPECT_TRUE(items.contains(QStringLiteral("127.0.0.1:%1/two").arg(server.serverPort()))) << items.join(' ').toStdString();
}

TEST_F(WebEngineBrowserTest, NotFoundShowsTheServersPage)
{
    page->OpenUrl(server.Url(QStringLiteral("/missing")), false, true);
    ASSERT_TRUE(WaitForTitle(QStringLiteral("Server says missing"))) << Active()->Title().toStdString();
    // An HTTP error with a body is still a page: the server's text is shown and the address stays.
    // The refused connection below has no answer to show and gets the program's own page.
    EXPECT_EQ(Active()->Address(), server.Url(QStringLiteral("/missing")));
}

TEST_F(WebEngineBrowserTest, RefusedConnectionShowsOurErrorPage)
{
    quint16 port = 0;
    {
        // Listening for a moment finds a free port, and the end of the block closes it again, so
        // nothing accepts the connection on that number.
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
    }
    page->OpenUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port), false, true);
    ASSERT_TRUE(WaitForTitle(GetLangText(479))) << Active()->Title().toStdString();
    EXPECT_EQ(page->ComboBox3->currentText(), "about:blank");
    EXPECT_EQ(page->PageControl3->tabText(0), GetLangText(479));
}

// Each title change stores the address's history rows on the window's thread: an address of
// many thousand pieces must cost its length, not its length squared. The cost shows in memory,
// which no other process changes: building every prefix of 20,000 pieces takes more than a
// gigabyte at its peak, the rows that fit the table take about what those of a short address
// take, measured in the same test. (How long it takes is measured in bench/.)
TEST_F(WebEngineBrowserTest, AVeryLongAddressKeepsTheWindowAnswering)
{
    // Returns the growth in KiB while one redirecting page is visited. The wait is for the final
    // address, since the first page has a title too; atLeast makes sure that a long address came
    // through uncut.
    const auto visit = [&](const QString &path, const QString &ending, qsizetype atLeast) {
        return pelagor::test::PeakMemoryGrowthKb([&] {
            page->OpenUrl(server.Url(path), false, true);
            ASSERT_TRUE(WaitFor([&] {
                const QString address = Active()->Address();
                return address.endsWith(ending) && address.size() >= atLeast && !Active()->IsLoading();
            })) << Active()->Address().size();
            ASSERT_TRUE(WaitForTitle(QStringLiteral("Server says missing")));
            // Leaves time for work that follows the title, so that its memory is counted too.
            QTest::qWait(200);
        });
    };
    const qint64 shortKb = visit(QStringLiteral("/short"), QStringLiteral("/fin"), 0);
    // An ASSERT inside the lambda leaves just that lambda, so the test has to stop here itself.
    ASSERT_FALSE(HasFatalFailure());
    const qint64 longKb = visit(QStringLiteral("/long"), QStringLiteral("/end"), 40000);
    ASSERT_FALSE(HasFatalFailure());
    // Prefixes of 2, 4, up to 40,000 characters add up to about 400 million, or 800 MB in UTF-16
    // for one form, well over the 256 MiB margin. The short figure is raised to 0 if negative, so
    // it cannot make the limit stricter.
    EXPECT_LT(longKb, std::max<qint64>(shortKb, 0) + 256 * 1024)
        << "KiB of peak memory: a 40 KB address " << longKb << ", a short one " << shortKb;
    const QStringList items = CompleteAddress(*OpenedUrlsDatabase(), QStringLiteral("127.0.0.1:"));
    EXPECT_TRUE(items.contains(QStringLiteral("127.0.0.1:%1/a/a").arg(server.serverPort()))) << items.join(' ').toStdString();
    // A completion returns ten items in order, and the many /a rows of the long address come
    // before the /b rows. The longer text is needed to reach those of the short address.
    const QString shortRows = QStringLiteral("127.0.0.1:%1/b").arg(server.serverPort());
    EXPECT_TRUE(CompleteAddress(*OpenedUrlsDatabase(), shortRows).contains(shortRows + QStringLiteral("/b")));
}

TEST_F(WebEngineBrowserTest, WindowOpenOpensATab)
{
    page->OpenUrl(server.Url(QStringLiteral("/popup")), false, true);
    // The script calls window.open without a click. The new tab also becomes the active one, since
    // WaitForTitle looks at the active view.
    ASSERT_TRUE(WaitFor([&] { return page->TabCount() == 2; })) << page->TabCount();
    ASSERT_TRUE(WaitForTitle(QStringLiteral("Second page")));
    EXPECT_EQ(page->PageControl3->currentIndex(), 1);
}

// A picture for a person to look at: two tabs (a page and the start page) and the favourites
// window. Only when PELAGOR_SCREENSHOT_DIR names a folder, under a real X server.
TEST_F(WebEngineBrowserTest, Screenshot)
{
    const QString shots = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    if (shots.isEmpty() || qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen"))
        GTEST_SKIP() << "set PELAGOR_SCREENSHOT_DIR and run under an X server to take the picture";
    if (QIcon::fromTheme(QStringLiteral("folder-open")).isNull())
        QIcon::setThemeName(QStringLiteral("Adwaita")); // as the program does outside a desktop session
    window->show();
    window->PageControl1->setCurrentIndex(3);
    page->OpenUrl(server.Url(QStringLiteral("/")), false, true);
    ASSERT_TRUE(WaitForTitle(QStringLiteral("Home page")));
    // An empty address opens the start page, here in a second tab.
    page->OpenUrl(QString(), true, true);
    ASSERT_TRUE(WaitForTitle(GetLangText(454)));
    QTest::qWait(1500);
    const auto shoot = [&](const QString &name) {
        const QString path = shots + QLatin1Char('/') + name;
        // The import tool of ImageMagick takes the whole screen. If it is not installed or fails,
        // the result is not 0 and Qt takes the picture instead.
        if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}) != 0)
            QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    };
    shoot(QStringLiteral("browser-tabs.png"));

    // Back to the first tab, so that Active() gives the title, address and icon of the home page
    // and not those of the start page.
    page->PageControl3->setCurrentIndex(0);
    // Lives on the stack although it has a parent: it is destroyed at the end of the test, before
    // TearDown deletes the window, which would otherwise delete it a second time.
    TFfavorites favourites(window);
    favourites.Edit1->setText(Active()->Title());
    favourites.Edit2->setText(Active()->Address());
    favourites.SetPagePicture(Active()->Icon());
    favourites.show();
    favourites.SpeedButton1->click();
    favourites.Edit1->setText(QStringLiteral("Another page"));
    favourites.Edit2->setText(server.Url(QStringLiteral("/two")));
    favourites.SpeedButton1->click();
    QTest::qWait(800);
    shoot(QStringLiteral("browser-favourites.png"));
    favourites.close();
}
