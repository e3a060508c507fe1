// The main window's frame services and the operating-system services: tray mode, balloons,
// priority, downloads, the start and error page, the power requests.
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QDialog>
#include <QLineEdit>
#include <QLabel>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QFileInfo>
#include <QMenu>
#include <QThread>
#include <QUrl>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/BrowserInfoPage.h"
#include "app/Downloads.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/TrayBalloon.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/Usettings.h"
#include "app/WorkFolders.h"
#include "app/WindowServices.h"
#include "platform/KeepAwake.h"
#include "platform/SystemServices.h"
#include "tests/common/TestSupport.h"

using namespace pelagor::test;

namespace {

// Tests here run against a fresh main window, created in SetUp and deleted in TearDown, while the
// plain tests exercise the services that need no main window. Anything outside the process is
// replaced: message boxes by ScriptedMessages, thread priorities by model functions, the tray by
// override hooks, power requests by a recording backend and download sites by LoopbackServer.
// Those replacements are mostly global, so a test that installs one also takes it out again. Tests
// that show the window first wait until TrayTag is 0 and the window is enabled, the sign that its
// start has finished.
class Frame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Homepage = QStringLiteral("http://127.0.0.1:9/");
        UseDryRunKeepAwake();
        ShutdownMark = false;
        window = new TFmain;
    }
    void TearDown() override
    {
        delete window;
        MainHooks = TMainHooks{};
    }
    TFmain *window = nullptr;
};

// Serves one fixed answer per connection on 127.0.0.1 from its own thread, so that a blocking
// download on the test's thread can reach it.
class LoopbackServer
{
public:
    // The server listens and its port is read before the move to the other thread, so Url() is
    // valid as soon as the constructor returns. Connections arriving before the thread runs wait
    // in the system's queue.
    explicit LoopbackServer(QByteArray answer) : answer(std::move(answer))
    {
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        server.moveToThread(&thread);
        // Naming the server as the context makes the lambda run in the server's thread, where the
        // sockets are then created and used.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *client = server.nextPendingConnection()) {
                // Answers at the first bytes without parsing them. That is enough because the
                // reply is fixed and the requests are short.
                QObject::connect(client, &QTcpSocket::readyRead, client, [this, client] {
                    client->readAll();
                    client->write(this->answer);
                    client->flush();
                    client->disconnectFromHost();
                });
                QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
        thread.start();
    }
    ~LoopbackServer()
    {
        // A socket object may be closed and moved only from the thread it lives in, so this runs
        // there. It goes back to the main thread because the member is destroyed after the other
        // thread has ended. The blocking call keeps quit() from overtaking it.
        QMetaObject::invokeMethod(&server, [this] { server.close(); server.moveToThread(QCoreApplication::instance()->thread()); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/file.dat").arg(port); }

private:
    QByteArray answer;
    QTcpServer server;
    QThread thread;
    quint16 port = 0;
};

// A negative length announces the true size of the body. A larger number imitates a broken
// transfer: "only a part" has 11 bytes, and announcing 5000 makes it look cut short.
QByteArray Http(const QByteArray &status, const QByteArray &body, qint64 announced = -1)
{
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(announced < 0 ? body.size() : announced)
           + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

TEST_F(Frame, TrayModeIsRefusedWithoutASystemTray)
{
    // The refusal can be seen only where the display has no tray, so other displays skip the test.
    if (TFmain::TrayAvailable())
        GTEST_SKIP() << "this display has a system tray";
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->TrayTag == 0 && window->isEnabled(); }, 60000));
    window->SetTrayIconVisible(true, QStringLiteral("Pelagor"));
    EXPECT_FALSE(window->TrayIconVisible());
    // The double click would normally hide the window. With no icon to bring it back, the program
    // would run on unreachable, so both the tag and the window have to stay as they are.
    window->CoolTrayIcon1DblClick();
    EXPECT_EQ(window->TrayTag, 0) << "no way back from the tray: stay out of it";
    EXPECT_TRUE(window->isVisible());
    // In place before close(), so that a question asked on closing gets its answer and does not
    // wait for a user.
    ScriptedMessages quiet;
    quiet.PushAnswer(1);
    window->close();
}

TEST_F(Frame, SettingsTabOpensTheSettingsWindowAndUpdaterTabNeedsAGroup)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->TrayTag == 0 && window->isEnabled(); }, 60000));
    bool shown = false;
    // Scheduled before the tab is selected, because that call returns only after the settings
    // window has closed. The timer fires inside the window's own event loop, notes that it is
    // visible and presses the button that ends it.
    QTimer::singleShot(50, [&shown] {
        if (Fsettings) {
            shown = Fsettings->isVisible();
            Fsettings->BitBtn3->click();
        }
    });
    window->PageControl1->setCurrentIndex(7);
    EXPECT_TRUE(shown);
    EXPECT_EQ(Fsettings, nullptr) << "freed when closed";
    EXPECT_EQ(window->PageControl1->currentIndex(), 0) << "a button tab never stays selected";

    // The updater never searches the groups 3, 12 and 13: with nothing else selected it warns.
    DatGroupSelection = {QStringLiteral("3|1"), QStringLiteral("12|1"), QStringLiteral("5|0"), QStringLiteral("13|1")};
    ScriptedMessages script;
    window->PageControl1->setCurrentIndex(4);
    ASSERT_EQ(script.Shown().size(), 1);
    EXPECT_EQ(script.Shown()[0].text, GetLangText(370));
    EXPECT_EQ(DatGroupSelection, (QStringList{QStringLiteral("3|0"), QStringLiteral("12|0"), QStringLiteral("5|0"), QStringLiteral("13|0")}));
    int opened = 0;
    MainHooks.PageButtonClicked = [&opened](int tab) { opened = tab; };
    // With group 5 selected the same tab goes through to the hook, and the message count stays at
    // 1. Selecting tab 4 a second time has an effect because the page went back to 0 after the
    // first.
    DatGroupSelection[2] = QStringLiteral("5|1");
    window->PageControl1->setCurrentIndex(4);
    EXPECT_EQ(opened, 4);
    EXPECT_EQ(script.Shown().size(), 1);
}

TEST(TrayBalloon, TitleStopsAtTheFirstDashAndTextsAreCut)
{
    EXPECT_EQ(BalloonTitle(QStringLiteral("Pelagor - Vur Evuduzu")), "Pelagor");
    EXPECT_EQ(BalloonTitle(QStringLiteral("Scan")), "Scan");
    // A hyphen inside a word does not end the title, only a dash with blanks around it: "a-b - c -
    // d" gives "a-b". The longer texts are cut from 80 to 63 and from 300 to 255 characters.
    EXPECT_EQ(BalloonTitle(QStringLiteral("a-b - c - d")), "a-b");
    EXPECT_EQ(BalloonTitle(QString(80, u'x')).size(), 63);
    EXPECT_EQ(BalloonText(QString(300, u'y')).size(), 255);
}

TEST_F(Frame, PriorityMenuAndStayOnTopDeferral)
{
    ASSERT_NE(window->High1, nullptr);
    EXPECT_TRUE(window->Normal1->isChecked());
    EXPECT_EQ(window->findChild<QMenu *>(QStringLiteral("Applicationpriority1"))->title(), GetLangText(45));

    // A secondary window is open: the stay-on-top choice waits until it closes.
    QDialog other;
    other.setObjectName(QStringLiteral("Fother"));
    TFmain::PrepareForm(&other);
    other.show();
    window->StayOnTop();
    // The tag of the menu item remembers the postponed choice while the window flags stay
    // unchanged.
    EXPECT_EQ(window->Stayontop1->property("tag").toInt(), 1);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    other.close();
    // Gives the event loop time to carry out the postponed change before TearDown deletes the
    // window.
    QTest::qWait(20);
}

TEST(ProcessPriority, LowSetsEveryThreadToTheIdleNiceValue)
{
    // Lowering cannot be undone by an ordinary user: do it in a child process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through its exit status alone: 0 means that the call succeeded and
        // that the nice value really is the one for Low.
        const bool ok = SetProcessPriority(2);
        // _exit leaves at once and skips the cleanup of the test framework and of Qt, whose state
        // the child merely inherited from its parent.
        _exit(ok && CurrentNiceValue() == NiceForPriority(2) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(NiceForPriority(1), 0);
    // A higher nice value means a lower priority, so Low is above Normal and High below it.
    EXPECT_GT(NiceForPriority(2), NiceForPriority(1));
    EXPECT_LT(NiceForPriority(0), NiceForPriority(1));
}

namespace {

// The kernel's rule for an ordinary user: a thread's nice value may go up, never down again.
int ModelNice = 0;
// Refuses as the system call does, with -1 and errno set, because the message in the status bar is
// built from errno. An equal value passes, so choosing Low twice is no error. The thread id is
// ignored: one value stands for the whole process.
int ModelSetNice(pid_t, int nice)
{
    if (nice < ModelNice) {
        errno = EACCES;
        return -1;
    }
    ModelNice = nice;
    return 0;
}
int ModelGetNice(pid_t)
{
    return ModelNice;
}

} // namespace

// After Low, Normal and High are refused to an ordinary user: the menu (and the settings box
// that reads it) stays on what the process really runs at, and the status bar says why.
TEST_F(Frame, RefusedPriorityIsNeitherShownAsChosenNorSilent)
{
    ModelNice = 0;
    // Replaces the real calls for the whole process until the end of the test, so that choosing
    // Low does not slow down the tests that follow.
    SetThreadNiceFunctionsForTests(ModelSetNice, ModelGetNice);
    // The steps build on one another. Low raises the value from 0 to 19. Normal and High then ask
    // for less and are refused, so 19 and the mark on Low remain. Low again asks for 19 and passes
    // without a message.
    const struct
    {
        void (TFmain::*click)();
        int nice;
        int checked; // 0 High1, 1 Normal1, 2 Low1
        bool refused;
    } steps[] = {
        {&TFmain::Normal1Click, 0, 1, false},
        {&TFmain::Low1Click, 19, 2, false},
        {&TFmain::Normal1Click, 19, 2, true},
        {&TFmain::High1Click, 19, 2, true},
        {&TFmain::Low1Click, 19, 2, false},
    };
    int step = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(step++);
        // Cleared before the click, so a message left by the previous step cannot be taken for one
        // of this step.
        window->statusBar()->clearMessage();
        (window->*s.click)();
        EXPECT_EQ(ModelNice, s.nice);
        EXPECT_EQ(window->High1->isChecked(), s.checked == 0);
        EXPECT_EQ(window->Normal1->isChecked(), s.checked == 1);
        EXPECT_EQ(window->Low1->isChecked(), s.checked == 2);
        const QString said = window->statusBar()->currentMessage();
        // Compared with the expected flag in both directions: a refusal has to name the system's
        // reason, and a success must not mention it.
        EXPECT_EQ(said.contains(QString::fromLocal8Bit(std::strerror(EACCES))), s.refused) << said.toStdString();
        if (s.refused)
            EXPECT_TRUE(said.startsWith(GetLangText(45))) << said.toStdString();
    }

    // The settings window's Apply goes through the same menu commands.
    auto *settings = new TFsettings(window);
    settings->show();
    QTest::qWait(20);
    // The box opens on 2, the priority the process really has, and not on a stored wish. Applying
    // 1 is refused below, and the box has to go back to 2.
    EXPECT_EQ(settings->ComboBox2->currentIndex(), 2);
    settings->ComboBox2->setCurrentIndex(1);
    {
        ScriptedMessages quiet;
        QTest::mouseClick(settings->BitBtn2, Qt::LeftButton);
    }
    EXPECT_EQ(settings->ComboBox2->currentIndex(), 2) << "Normal was refused";
    EXPECT_TRUE(window->Low1->isChecked());
    delete settings;
    // Null for both functions ends the replacement, so later tests no longer work on the model
    // value.
    SetThreadNiceFunctionsForTests(nullptr, nullptr);
}

// A download replaces its target only after a complete and good answer. Failures are thrown as
// DownloadError and leave both the old file and the folder as they were.
TEST(Downloads, GoodMissingAndCutShortAnswers)
{
    const QString dir = NewTempDir(QStringLiteral("dl"));
    const QString target = dir + QStringLiteral("/catalogue.zip");
    WriteFile(target, "old content");

    {
        LoopbackServer server(Http("200 OK", "new catalogue bytes"));
        EXPECT_TRUE(DownloadFile(server.Url(), target, true));
        EXPECT_EQ(ReadFile(target), "new catalogue bytes");
        // The text has 19 bytes. Position and size are equal after a complete download.
        EXPECT_EQ(DownloadPosition.load(), 19u);
        EXPECT_EQ(DownloadSize.load(), 19u);
    }
    // The good download has replaced the file, so the old content is put back as the reference for
    // the failures.
    WriteFile(target, "old content");
    struct Case
    {
        const char *name;
        QByteArray answer;
    };
    const Case cases[] = {{"404", Http("404 Not Found", "not here")},
                          {"cut short", Http("200 OK", "only a part", 5000)},
                          {"server error", Http("500 Internal Server Error", "")}};
    for (const Case &c : cases) {
        LoopbackServer server(c.answer);
        try {
            DownloadFile(server.Url(), target, false);
            // Returning without an exception is the failure in this loop, so it has to be reported
            // explicitly.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const DownloadError &error) {
            EXPECT_EQ(QString::fromStdString(error.what()), "Error downloading URL: " + server.Url()) << c.name;
        }
        EXPECT_EQ(ReadFile(target), "old content") << c.name;
        // Hidden files are listed too, so a partial download left under another name would be
        // noticed.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("catalogue.zip")}) << c.name;
    }
    // FreePort supplies a port without a listener, so the connection itself is refused and no
    // answer exists to judge.
    EXPECT_THROW(DownloadFile(QStringLiteral("http://127.0.0.1:%1/x").arg(FreePort()), target, false), DownloadError)
        << "nobody listens";
    EXPECT_THROW(DownloadFile(QStringLiteral("file:///etc/passwd"), target, false), DownloadError) << "http(s) only";
    EXPECT_EQ(ReadFile(target), "old content");
}

TEST(BrowserInfoPage, StartAndErrorPagesAreEscapedUtf8WithTheirPicture)
{
    // A small language table with the byte order mark and line ends of a real file. 454 and 457
    // supply title and text of the start page, 479 and 480 those of the error page. The first
    // holds markup characters to show the escaping, the last non-ASCII letters to show the
    // encoding.
    LoadLangTable(QStringLiteral("\xFEFFhead\r\n{\r\n454,\"New <tab> & more\"\r\n457,\"Blank page. Type a URL ...\"\r\n"
                                 "479,\"Error reading page\"\r\n480,\"Erreur \u00e9\u65e5\"\r\n}\r\n").toUtf8());
    const QByteArray start = BuildInfoPage(ipStartPage);
    EXPECT_TRUE(start.startsWith("<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"));
    EXPECT_TRUE(start.contains("<title>New &lt;tab&gt; &amp; more</title>"));
    EXPECT_TRUE(start.contains("<b>Blank page. Type a URL ...</b>"));
    EXPECT_FALSE(start.contains('\n'));
    EXPECT_FALSE(start.contains("<html"));
    EXPECT_TRUE(start.endsWith("</body></html>"));
    const QString info = WorkFolder() + QStringLiteral("info.png");
    // The page refers to its picture by a file address, and building the page also writes that
    // picture into the work folder. The size check proves that it can be read.
    EXPECT_TRUE(start.contains(QUrl::fromLocalFile(info).toString(QUrl::FullyEncoded).toUtf8()));
    const QImage picture(info);
    EXPECT_EQ(picture.size(), QSize(128, 128));

    // Any of these three values gives the error page, the negative one included, so an unknown
    // kind does not end in an empty page.
    for (int kind : {0, 2, -1}) {
        const QByteArray error = BuildInfoPage(kind);
        EXPECT_TRUE(error.contains("<title>Error reading page</title>")) << kind;
        EXPECT_TRUE(error.contains(QStringLiteral("<b>Erreur \u00e9\u65e5</b>").toUtf8())) << "UTF-8 bytes";
        EXPECT_TRUE(error.contains("error.png"));
    }
    EXPECT_TRUE(QFileInfo::exists(WorkFolder() + QStringLiteral("error.png")));
    // The table is global, and later tests expect the usual texts.
    ResetLangTable();
}

TEST(SystemServices, NeutralAnswersAndDryRunPower)
{
    EXPECT_EQ(UserNameOrUnknown(QString()), "Unk");
    // Names are cut at 25 characters: 30 letters go in, 25 come out. An empty name becomes "Unk".
    EXPECT_EQ(UserNameOrUnknown(QString(30, u'n')), QString(25, u'n'));
    EXPECT_EQ(UserNameOrUnknown(QStringLiteral("collector")), "collector");
    EXPECT_FALSE(CurrentUserName().isEmpty());
    EXPECT_FALSE(IsRunningUnderWine());
    EXPECT_TRUE(LinkedConnectionsEnabled());

    // The backend notes requests in a list instead of passing them on, so the machine running the
    // tests stays up. Setting accept to false imitates a system that refuses.
    DryRunPower *power = UseDryRunPower();
    HibernateComputer();
    EXPECT_TRUE(ExitWindowsWithPrivilege());
    EXPECT_EQ(power->requests, (QStringList{QStringLiteral("hibernate"), QStringLiteral("poweroff")}));
    power->accept = false;
    EXPECT_FALSE(ExitWindowsWithPrivilege());
    SetPowerBackend(nullptr);
}

// A start with the default settings (search for updates, no home page) is quiet: no message
// over the status bar, the database panel in view. The Help tab's home page command is where
// the missing address is told.
TEST_F(Frame, StartIsQuietWithoutAHomePageAndTheHelpTabSaysWhy)
{
    Homepage.clear();
    Searchupdates = true;
    // Resets the setting in a destructor, so it happens even when a failed assertion leaves the
    // test early.
    struct RestoreSetting
    {
        ~RestoreSetting() { Searchupdates = false; }
    } restore;
    // The fixture's window was created before these settings were changed. A new one has to go
    // through the start with them, and TearDown deletes it in place of the first.
    delete window;
    window = new TFmain;
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->TrayTag == 0 && window->isEnabled(); }, 60000));
    // Gives a late message of the start a chance to appear before the status bar is found empty.
    QTest::qWait(50);
    EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty()) << window->statusBar()->currentMessage().toStdString();
    QLabel *panel = window->findChild<QLabel *>(QStringLiteral("TntPanel4"));
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible()) << "the database panel is hidden at start";

    ScriptedMessages script;
    window->PageControl1->setCurrentIndex(8);
    ASSERT_EQ(script.Shown().size(), 1) << "the Help tab does nothing, silently";
    EXPECT_EQ(script.Shown()[0].text, NoHomePageText());
    EXPECT_EQ(window->PageControl1->currentIndex(), 0);
}

// A single click on the tray icon only selects it; a double click sends the program to the
// tray. In the tray, the import dialogs that wait for an answer show a balloon naming the DAT.
TEST_F(Frame, TrayTakesADoubleClickAndImportDialogsShowABalloon)
{
    // Both hooks are global and one of them refers to a local list, so they have to be removed
    // however the test ends.
    struct RestoreTraySeams
    {
        ~RestoreTraySeams()
        {
            TrayAvailableOverride = nullptr;
            TrayBalloonShown = nullptr;
        }
    } restore;
    // Pretends that a tray exists, which lets the test run on displays that have none.
    TrayAvailableOverride = [] { return true; };
    struct Balloon
    {
        QString title, text;
        int icon;
    };
    std::vector<Balloon> balloons;
    TrayBalloonShown = [&balloons](const QString &title, const QString &text, int icon) {
        balloons.push_back({title, text, icon});
    };
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->TrayTag == 0 && window->isEnabled(); }, 60000));
    window->SetTrayIconVisible(true, QStringLiteral("Pelagor"));
    ASSERT_TRUE(window->TrayIconVisible());
    auto *icon = window->findChild<QSystemTrayIcon *>(QStringLiteral("CoolTrayIcon1"));
    ASSERT_NE(icon, nullptr);

    // The signals are emitted by hand because a test cannot click on the desktop's tray. Trigger
    // is the toolkit's name for a single click.
    emit icon->activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(window->TrayTag, 0) << "a single click sent the program to the tray";
    EXPECT_TRUE(window->isVisible());
    emit icon->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(window->TrayTag, 1);
    EXPECT_FALSE(window->isVisible());

    const struct
    {
        const char *form, *file;
    } dialogs[] = {{"Fnewdat", "/dats/new collection.dat"}, {"Fupdatedat", "/dats/update.xml"}};
    for (const auto &d : dialogs) {
        SCOPED_TRACE(d.form);
        balloons.clear();
        QDialog dialog;
        dialog.setObjectName(QString::fromLatin1(d.form));
        dialog.setWindowTitle(QStringLiteral("Process DAT file"));
        // The dialog is recognised by its object name, and the file name is taken from the text of
        // its Edit2 field. A plain dialog with these two names is therefore enough.
        auto *file = new QLineEdit(QString::fromLatin1(d.file), &dialog);
        file->setObjectName(QStringLiteral("Edit2"));
        // Registered directly and not shown, as the program is in the tray and the dialog has to
        // stay hidden. The matching call with false removes it before the local dialog is
        // destroyed.
        window->RegisterFormShown(&dialog, true);
        EXPECT_FALSE(dialog.isVisible());
        ASSERT_EQ(balloons.size(), 1u) << "the dialog waits for an answer, invisible";
        EXPECT_EQ(balloons[0].title, QStringLiteral("Process DAT file"));
        EXPECT_EQ(balloons[0].text, QString::fromLatin1(d.file));
        EXPECT_EQ(balloons[0].icon, 1);
        window->RegisterFormShown(&dialog, false);
    }

    emit icon->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(window->TrayTag, 0);
    EXPECT_TRUE(window->isVisible());
    window->SetTrayIconVisible(false, QString());
}

namespace {

// A window that sets its texts when it is shown, as the program's windows do, and grows with them.
class GrowingDialog : public QDialog
{
public:
    GrowingDialog()
    {
        auto *layout = new QVBoxLayout(this);
        label = new QLabel(QStringLiteral("x"), this);
        layout->addWidget(label);
    }
    QLabel *label;

protected:
    void showEvent(QShowEvent *event) override
    {
        // The text is set before the base class handles the event, so the window outgrows the size
        // it had when its position was worked out.
        label->setText(QString(90, QLatin1Char('W')) + QStringLiteral("\nEntscheidungsoptionen"));
        QDialog::showEvent(event);
    }
};

} // namespace

// A modal window is centred at the size it is shown with, also when its own show handler made it
// larger than it was when it was placed.
TEST(ModalWindows, AreCentredAtTheSizeTheyAreShownWith)
{
    GrowingDialog dialog;
    // Fixes the small size the dialog has with its one-letter text, which is the size to compare
    // with later.
    dialog.adjustSize();
    const QSize before = dialog.size();
    QRect shown;
    // Runs while the modal call below is still waiting, since the dialog has its final size only
    // then. The rejection ends that call; without it the test would hang.
    QTimer::singleShot(300, &dialog, [&] {
        shown = dialog.frameGeometry();
        dialog.reject();
    });
    ShowFormOverOwner(&dialog, true);
    ASSERT_TRUE(shown.isValid());
    // Guards the premise: if the dialog had not grown, the centre would be right even without a
    // second placement.
    EXPECT_GT(shown.width(), before.width() + 100) << "the window did not grow: nothing is shown by this test";
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Two pixels are allowed for halving odd sizes and for the window frame.
    EXPECT_LE(std::abs(shown.center().x() - screen.center().x()), 2) << shown.x() << "," << shown.y() << " " << shown.width();
    EXPECT_LE(std::abs(shown.center().y() - screen.center().y()), 2) << shown.x() << "," << shown.y() << " " << shown.height();
}

// Typing in a list looks for the rows that start with what was typed within one second: a pause
// shorter than that continues the word.
TEST(CommonWindowSetup, IncrementalSearchWaitsOneSecondBetweenKeys)
{
    QDialog form;
    form.setObjectName(QStringLiteral("Fsearch"));
    auto *list = new QTreeWidget(&form);
    list->setObjectName(QStringLiteral("VirtualStringTree9"));
    for (const char *name : {"Alpha", "Beta", "Bravo", "Rally"})
        new QTreeWidgetItem(list, {QString::fromLatin1(name)});
    auto *layout = new QVBoxLayout(&form);
    layout->addWidget(list);
    TFmain::PrepareForm(&form);
    EXPECT_EQ(QApplication::keyboardInputInterval(), 1000);
    form.show();
    list->setFocus();
    list->setCurrentItem(list->topLevelItem(0));
    // The search starts from Alpha, and B alone finds Beta, the first row with that letter.
    QTest::keyClick(list, Qt::Key_B);
    EXPECT_EQ(list->currentItem()->text(0), QStringLiteral("Beta"));
    QTest::qWait(650); // longer than the toolkit's own pause, shorter than a second
    // R arrives within the second, so the search is for "BR" and finds Bravo. Had the pause ended
    // the word, R alone would have found Rally.
    QTest::keyClick(list, Qt::Key_R);
    EXPECT_EQ(list->currentItem()->text(0), QStringLiteral("Bravo"));
}

// The percentage beside a progress bar at rest reads as the user writes numbers.
TEST(ProgressLabels, RestAtZeroInTheUsersNumberForm)
{
    // The label starts away from zero so that the reset can be seen. The decimal comma and the two
    // decimals have to be there at zero as well.
    QLabel label(QStringLiteral("12,50 %"));
    TFmain::ResetProgressLabel(&label);
    EXPECT_EQ(label.text(), QStringLiteral("0,00 %"));
}
