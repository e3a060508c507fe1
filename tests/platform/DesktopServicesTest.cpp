// "Show in file manager" against a private message bus of the test's own, with a stand-in file
// manager on it, and the fall-back to opening the folder, caught by a URL handler.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "platform/DesktopServices.h"
#include "tests/common/TestSupport.h"

using namespace pelagor::test;

// Two recorders stand where a request can end up: calls to the bus object add to shown, and file
// URLs handed to QDesktopServices add to opened, so a test sees which way was taken by the list
// that grew. The fixture sets the URL handler and makes the paths, while a test that needs a bus
// makes its own and skips if it doesn't run. With a bus the outcome arrives through the event
// loop, so those tests wait before they read a list.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList &uris, const QString &) { shown += uris; }
};

class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Called by its name as a string, from setUrlHandler, so a rename would still compile but no
    // URL would arrive.
    void open(const QUrl &url) { opened += url; }
};

namespace {

// A bus daemon that lives as long as the object; skipped when the machine has none.
class PrivateBus
{
public:
    // Each early return leaves the address empty, which is what Running() goes by.
    PrivateBus()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            return;
        const QString dir = NewTempDir(QStringLiteral("bus"));
        // With unix:dir the daemon picks the socket's name in that folder itself, so the address
        // has to be read back from its output. The policy lets a connection own any name, which
        // registerService needs.
        const QString config = WriteFile(dir + QStringLiteral("/bus.conf"),
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=" + dir.toUtf8() + "</listen>"
            "<auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
            "</busconfig>\n");
        // Without --nofork the daemon could leave this process, and the destructor's kill would
        // miss it.
        daemon.start(program, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                               QStringLiteral("--print-address")});
        if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000))
            return;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Qt keeps connections by name for the whole process, so the names are dropped here along
        // with the daemon they lead to.
        for (const QString &name : names)
            QDBusConnection::disconnectFromBus(name);
        daemon.kill();
        daemon.waitForFinished(5000);
    }
    bool Running() const { return !address.isEmpty(); }
    QDBusConnection Connect(const QString &name)
    {
        names << name;
        return QDBusConnection::connectToBus(address, name);
    }

private:
    QProcess daemon;
    QString address;
    QStringList names;
};

class ShowInFileManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &urls, "open");
        dir = NewTempDir(QStringLiteral("show"));
        // The space and the # must be escaped in a URI: a bare # would start the fragment and cut
        // the path to "/a b & c ".
        file = WriteFile(dir + QStringLiteral("/a b & c #1.zip"), "x");
        QDir().mkpath(dir + QStringLiteral("/roms"));
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    OpenedUrls urls;
    QString dir;
    QString file;
};

} // namespace

TEST_F(ShowInFileManagerTest, FileManagerOnTheBusGetsTheItemAsFileUri)
{
    // Declared first and so destroyed last, after the connections and the manager that use it.
    PrivateBus bus;
    if (!bus.Running())
        GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection service = bus.Connect(QStringLiteral("fm-service"));
    ASSERT_TRUE(service.isConnected());
    FakeFileManager manager;
    // The object is there before the name is taken, so no call can find the name without it.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    QDBusConnection client = bus.Connect(QStringLiteral("fm-client"));

    EXPECT_TRUE(ShowInFileManagerOn(client, file));
    EXPECT_TRUE(ShowInFileManagerOn(client, dir + QStringLiteral("/roms/")));
    // The slot runs in this thread, only while the wait turns the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.shown.size() == 2; }, 60000));
    EXPECT_EQ(QUrl(manager.shown[0]).toLocalFile(), file);
    // QUrl also parses a bare space, so the round trip above doesn't prove the escaping; the raw
    // text does.
    EXPECT_TRUE(manager.shown[0].contains(QLatin1String("%20")) && manager.shown[0].contains(QLatin1String("%23")))
        << manager.shown[0].toStdString();
    EXPECT_EQ(QUrl(manager.shown[1]).toLocalFile(), dir + QStringLiteral("/roms"));
    // Gives a late fall-back time to show up before the list is taken as empty.
    QTest::qWait(50);
    EXPECT_TRUE(urls.opened.isEmpty());
}

TEST_F(ShowInFileManagerTest, WithoutFileManagerTheFolderOpens)
{
    PrivateBus bus;
    if (!bus.Running())
        GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection client = bus.Connect(QStringLiteral("nofm-client"));
    ASSERT_TRUE(client.isConnected());

    EXPECT_TRUE(ShowInFileManagerOn(client, file));
    ASSERT_TRUE(QTest::qWaitFor([&] { return urls.opened.size() == 1; }, 60000));
    EXPECT_EQ(urls.opened[0].toLocalFile(), dir) << "a file: the folder that holds it";

    EXPECT_TRUE(ShowInFileManagerOn(client, dir + QStringLiteral("/roms")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return urls.opened.size() == 2; }, 60000));
    EXPECT_EQ(urls.opened[1].toLocalFile(), dir + QStringLiteral("/roms")) << "a folder: itself";
}

TEST_F(ShowInFileManagerTest, NoBusOpensTheFolderAndMissingPathsAreRefused)
{
    const QDBusConnection none(QStringLiteral("never-connected"));
    ASSERT_FALSE(none.isConnected());
    EXPECT_TRUE(ShowInFileManagerOn(none, file));
    // No wait here: without a connection the folder is opened before the call returns.
    ASSERT_EQ(urls.opened.size(), 1);
    EXPECT_EQ(urls.opened[0].toLocalFile(), dir);

    EXPECT_FALSE(ShowInFileManagerOn(none, dir + QStringLiteral("/missing.zip")));
    EXPECT_FALSE(ShowInFileManagerOn(none, QString()));
    EXPECT_FALSE(ShowInFileManager(dir + QStringLiteral("/missing.zip")));
    // Still the one from the first call: the refused paths opened nothing.
    EXPECT_EQ(urls.opened.size(), 1);
}

#include "DesktopServicesTest.moc"
