/*
 * Runs a private X display and drives a program on it as a person would, by starting command line
 * tools and reading what they print. StartDisplay must come first, because the display name it
 * stores goes into the environment of the later children; the tray host, the program and the tools
 * build on it. Windows travel between the methods as id strings: a wait finds one, and the input,
 * geometry and picture methods take it. Nothing here is notified of changes, so waiting means
 * asking a tool again until a deadline. RunAsOrdinaryUser switches later program starts to another
 * account, environment and set of folders, while the tools stay with the tests' own.
 */
#include "tests/display/DisplaySession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include "tests/common/TestSupport.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The pause between two looks at the display. Each look starts a process of its own, so a shorter
// pause would mostly add load.
constexpr int PollMs = 200;

void Pause(int ms)
{
    QThread::msleep(ms);
}

// Ends a child: politely first, then for good.
void Stop(std::unique_ptr<QProcess> &process)
{
    // An empty pointer is fine, so the destructor can pass children that were never started.
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        // Up to five seconds to end after the request and five more after the kill, so a hanging
        // child delays the teardown by about ten seconds at most.
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}

// An extended regular expression that matches exactly the caption, with or without the
// application name that Qt appends to it.
QString ExactPattern(const QString &text)
{
    // The characters with a meaning in an extended regular expression. Unescaped, a caption with
    // brackets or a question mark would match other text, or not itself.
    static const QString special = QStringLiteral(".[]()*+?{}|^$\\");
    // The anchors make the whole caption count: "Save (1)?" becomes "^Save \(1\)\?$", which does
    // not match "Save (1)? now".
    QString out = QStringLiteral("^");
    for (QChar c : text) {
        if (special.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('$');
}

} // namespace

// Counts how often each colour occurs and looks at two things: how many colours there are and how
// large the share of the commonest one is.
bool LooksPainted(const QImage &image)
{
    // A failed grab arrives here as a null image and counts as not painted, so WaitForPainted
    // simply tries again.
    if (image.isNull() || image.width() < 4 || image.height() < 4)
        return false;
    QHash<QRgb, int> counts;
    // One known layout of four bytes per pixel, whatever the picture file held; the scan lines can
    // then be read as QRgb. The mask below drops the top byte, which carries no colour.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            ++counts[line[x] & 0xffffff];
    }
    // In a picture of 100 by 100 pixels the commonest colour must cover fewer than 9800 of the
    // 10000, and at least 8 colours must occur.
    int most = 0;
    for (int n : counts)
        most = std::max(most, n);
    // A painted window has text, frames and icons: far from one single colour.
    return counts.size() >= 8 && most < rgb.width() * rgb.height() * 98 / 100;
}

// Only prepares folders; no process runs until StartDisplay. The folder names are the ones
// ChildEnvironment points to.
DisplaySession::DisplaySession()
{
    root = pelagor::test::NewTempDir(QStringLiteral("display"));
    home = root + QStringLiteral("/pelagor-home");
    for (const char *sub : {"pelagor-home", "runtime", "user-home", "tmp"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    // XDG_RUNTIME_DIR is expected to be open to its owner alone; programs may complain about or
    // refuse a folder with wider permissions.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

DisplaySession::~DisplaySession()
{
    // Clients go before the server: with Xvfb ended first, the others would lose their connection
    // and die of that instead of closing normally.
    Stop(program);
    Stop(trayHost);
    Stop(openbox);
    Stop(xvfb);
    // This folder lies directly in /tmp, outside the session's root, so it has to be removed here.
    if (!userRoot.isEmpty())
        QDir(userRoot).removeRecursively();
}

// Needs a running display. A false return can come after the process was started; the destructor
// still ends it.
bool DisplaySession::StartTrayHost()
{
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
        return false;
    trayHost = std::make_unique<QProcess>();
    trayHost->setProcessEnvironment(ChildEnvironment());
    trayHost->setStandardInputFile(QProcess::nullDevice());
    trayHost->setStandardOutputFile(root + QStringLiteral("/trayer.log"));
    // Append, because standard output goes to the same file and truncating it here would lose
    // lines.
    trayHost->setStandardErrorFile(root + QStringLiteral("/trayer.log"), QIODevice::Append);
    // Its panel keeps its strip of the screen for itself, as a desktop's panel does: windows
    // placed in the screen's free area stay clear of it.
    trayHost->start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("bottom"),
                                               QStringLiteral("--SetPartialStrut"), QStringLiteral("true")});
    if (!trayHost->waitForStarted(10000))
        return false;
    // The host is there once its panel is on the screen.
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        const QString panel = Tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                               QStringLiteral("--class"), QStringLiteral("trayer")});
        if (!panel.trimmed().isEmpty())
            return true;
        Pause(PollMs);
    }
    return false;
}

// Prepares everything for the other account and tries it out before switching. It affects only
// later starts, so call it before StartProgram; why must not be null.
bool DisplaySession::RunAsOrdinaryUser(QString *why)
{
    const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
    // Only root may hand folders to another user and start a process as that user.
    if (geteuid() != 0 || runuser.isEmpty()) {
        *why = QStringLiteral("the tests do not run as root, or runuser is missing");
        return false;
    }
    const QString user = QStringLiteral("nobody");
    const struct passwd *account = getpwnam("nobody");
    if (!account) {
        *why = QStringLiteral("there is no user nobody");
        return false;
    }
    // The user's folders live where any user can reach them, not below the tests' private ones.
    QByteArray pattern = QByteArrayLiteral("/tmp/pelagor-display-XXXXXX");
    // mkdtemp replaces the X characters in the buffer itself, so pattern holds the real path from
    // here on.
    if (!mkdtemp(pattern.data())) {
        *why = QStringLiteral("no folder for the user");
        return false;
    }
    // Stored at once, so that the destructor removes the folder even when a later step fails.
    // mkdtemp makes it private to root; the mode set next lets the other user pass through it.
    userRoot = QString::fromLocal8Bit(pattern);
    ::chmod(pattern.constData(), 0755);
    for (const char *sub : {"pelagor-home", "runtime", "user-home", "tmp"}) {
        const QByteArray path = pattern + '/' + sub;
        ::mkdir(path.constData(), 0700);
        // The folders are made by root with mode 0700, so without the change of owner the user
        // could not enter them.
        if (::chown(path.constData(), account->pw_uid, account->pw_gid) != 0) {
            *why = QStringLiteral("cannot hand a folder to the user");
            return false;
        }
    }
    // A trial run as that user: the executable may sit below a folder the user cannot enter, which
    // its own mode would not show.
    QProcess probe;
    probe.setStandardInputFile(QProcess::nullDevice());
    probe.start(runuser, {QStringLiteral("-u"), user, QStringLiteral("--"), QStringLiteral("/usr/bin/test"),
                          QStringLiteral("-x"), QStringLiteral(PELAGOR_EXECUTABLE)});
    if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        *why = QStringLiteral("the user cannot run ") + QStringLiteral(PELAGOR_EXECUTABLE);
        return false;
    }
    // The switch itself, made last: a non-empty runAs is what StartProgram, RunOnDisplay and
    // HandToProgramUser test. After a failure above they go on as the tests' own user.
    runAs = user;
    home = userRoot + QStringLiteral("/pelagor-home");
    return true;
}

// Read whenever an environment is built, so it reaches processes started afterwards; a running
// program keeps the language it began with.
void DisplaySession::SetLanguage(const QString &lang)
{
    language = lang;
}

// Changes the owner of this one path, not of what lies below it. Without a separate user there is
// nothing to hand over, and that counts as success.
bool DisplaySession::HandToProgramUser(const QString &path)
{
    if (runAs.isEmpty())
        return true;
    const struct passwd *account = getpwnam(runAs.toLocal8Bit().constData());
    return account && ::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid) == 0;
}

QString DisplaySession::ProgramUserFolder() const
{
    // The same folder the program gets as TMPDIR, so files a test puts here are within the
    // program's reach.
    return ProgramEnvironmentRoot() + QStringLiteral("/tmp");
}

QString DisplaySession::ProgramEnvironmentRoot() const
{
    return userRoot.isEmpty() ? root : userRoot;
}

QProcessEnvironment DisplaySession::ChildEnvironment() const
{
    // Starts from the tests' own environment, so PATH and the like carry over, then removes or
    // replaces what would lead a child off this session.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The tests themselves run offscreen; their children belong on the display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // With a Wayland display named, a toolkit could open its windows there instead of on Xvfb,
    // where the tools would not find them.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("XAUTHORITY"));
    // Without the address, and with a runtime folder of its own, a child does not find its way to
    // the session bus of the desktop the tests were started from.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("PELAGOR_HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/user-home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/user-home/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/user-home/.cache"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/user-home/.local/share"));
    env.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
    // The program takes its language from the session: a case that names none gets English,
    // whatever language the machine running the tests has.
    env.insert(QStringLiteral("LANG"), language.isEmpty() ? QStringLiteral("C.UTF-8") : language);
    // LC_ALL overrides LANG, and LANGUAGE overrides it for translated messages; left in place,
    // either could undo the language set above.
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LANGUAGE"));
    return env;
}

QProcessEnvironment DisplaySession::UserSessionEnvironment() const
{
    // What a desktop session started from a login gives: nothing of the tests' own.
    const QString base = ProgramEnvironmentRoot();
    // Starts empty, unlike ChildEnvironment. It has no PATH either, so runuser is looked up
    // beforehand with the tests' own PATH and started by its full path.
    QProcessEnvironment env;
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("HOME"), base + QStringLiteral("/user-home"));
    env.insert(QStringLiteral("LANG"), language.isEmpty() ? QStringLiteral("C.UTF-8") : language);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), base + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("PELAGOR_HOME"), home);
    // Tests run side by side: each program keeps its work folder apart.
    env.insert(QStringLiteral("TMPDIR"), base + QStringLiteral("/tmp"));
    return env;
}

// Runs one command to its end and returns its standard output. Empty output can mean failure or
// simply nothing found; a caller that must tell them apart passes exitCode, which is -1 when the
// command did not start, ran out of time or crashed.
QString DisplaySession::Tool(const QString &programName, const QStringList &args, int *exitCode, int timeoutMs)
{
    QProcess tool;
    tool.setProcessEnvironment(ChildEnvironment());
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start(programName, args);
    if (!tool.waitForStarted(10000)) {
        if (exitCode)
            *exitCode = -1;
        return {};
    }
    // A tool can block, for instance on a --sync that never comes true. It is killed at the limit
    // and its partial output dropped, so callers never parse half an answer.
    if (!tool.waitForFinished(timeoutMs)) {
        tool.kill();
        tool.waitForFinished(5000);
        if (exitCode)
            *exitCode = -1;
        return {};
    }
    if (exitCode)
        *exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

int DisplaySession::RunOnDisplay(const QString &programName, const QStringList &args,
                                 const QProcessEnvironment &extra, QString *output, int timeoutMs)
{
    QProcess child;
    QProcessEnvironment env = runAs.isEmpty() ? ChildEnvironment() : UserSessionEnvironment();
    // Inserted last, so that a variable in extra wins over the session's value of the same name.
    env.insert(extra);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setStandardInputFile(QProcess::nullDevice());
    if (runAs.isEmpty()) {
        child.start(programName, args);
    } else {
        // The tests' current folder may be closed to the other user; the program starts in one
        // that user can enter.
        child.setWorkingDirectory(ProgramEnvironmentRoot());
        child.start(QStandardPaths::findExecutable(QStringLiteral("runuser")),
                    QStringList{QStringLiteral("-u"), runAs, QStringLiteral("--"), programName} + args);
    }
    // Stays -1 unless the child ends normally, so a crash or a timeout cannot pass for an exit
    // code of the program.
    int code = -1;
    if (child.waitForStarted(10000)) {
        if (child.waitForFinished(timeoutMs)) {
            code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        } else {
            child.kill();
            child.waitForFinished(5000);
        }
    }
    // Read on every path, so that after a timeout the caller still sees what the child wrote
    // before it was killed.
    if (output)
        *output = QString::fromLocal8Bit(child.readAll());
    return code;
}

// False is kept for trouble with Xvfb, which the macros turn into a skip. Trouble with the other
// tools is recorded as a test failure and the function still returns true, so a broken setup does
// not pass as a skipped test.
bool DisplaySession::StartDisplay(QString *why)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        *why = QStringLiteral("Xvfb is not installed (scripts/install-deps.sh installs it)");
        return false;
    }
    // Xvfb picks a free display number itself and writes it once it accepts connections.
    xvfb = std::make_unique<QProcess>();
    xvfb->setStandardInputFile(QProcess::nullDevice());
    xvfb->setStandardErrorFile(root + QStringLiteral("/xvfb.log"));
    // Descriptor 1 is standard output, which is therefore read through the pipe while only
    // standard error goes to the log. With -noreset the server keeps its state when its last
    // client leaves, which happens easily while short-lived tools come and go.
    xvfb->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                         QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!xvfb->waitForStarted(10000)) {
        *why = QStringLiteral("Xvfb did not start");
        return false;
    }
    QByteArray number;
    QDeadlineTimer deadline(60000);
    // The number may arrive in pieces, and "1" could be the start of "12"; the newline marks its
    // end. The loop also stops when Xvfb has ended, so a server that fails at once does not cost
    // the full minute.
    while (!number.contains('\n') && !deadline.hasExpired() && xvfb->state() == QProcess::Running) {
        xvfb->waitForReadyRead(500);
        number += xvfb->readAllStandardOutput();
    }
    number = number.trimmed();
    if (number.isEmpty()) {
        *why = QStringLiteral("Xvfb gave no display number: ") + QString::fromLocal8Bit(pelagor::test::ReadFile(root + QStringLiteral("/xvfb.log")));
        return false;
    }
    // A number of 12 gives ":12". Every environment built from here on carries it.
    display = QLatin1Char(':') + QString::fromLatin1(number);

    // The tools that drive and look at the display come with Xvfb from the install script:
    // without them the cases fail rather than skip.
    for (const char *tool : {"openbox", "xdotool", "import", "xprop", "xwininfo"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            ADD_FAILURE() << tool << " is not installed (scripts/install-deps.sh installs it)";
    }

    openbox = std::make_unique<QProcess>();
    openbox->setProcessEnvironment(ChildEnvironment());
    openbox->setStandardInputFile(QProcess::nullDevice());
    openbox->setStandardOutputFile(root + QStringLiteral("/openbox.log"));
    openbox->setStandardErrorFile(root + QStringLiteral("/openbox.log"), QIODevice::Append);
    openbox->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!openbox->waitForStarted(10000)) {
        // Not a reason to skip: the install script installs it with Xvfb.
        *why = QString();
        ADD_FAILURE() << "openbox did not start (scripts/install-deps.sh installs it)";
        return true;
    }
    // The window manager is up once it announces itself on the root window.
    const QDeadlineTimer wmDeadline(60000);
    while (!wmDeadline.hasExpired()) {
        const QString check = Tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        // xprop prints a window id only once the property is set; before that it reports that
        // there is none. Programs started earlier could map windows that nobody manages yet.
        if (check.contains(QLatin1String("window id")))
            return true;
        Pause(PollMs);
    }
    ADD_FAILURE() << "openbox did not take the display";
    return true;
}

// Ends an earlier run first, so calling it again is a restart on the same folders. True means the
// process started, not that a window is up; wait for the window next.
bool DisplaySession::StartProgram()
{
    Stop(program);
    program = std::make_unique<QProcess>();
    program->setStandardInputFile(QProcess::nullDevice());
    const QString log = root + QStringLiteral("/program.log");
    // The log is appended to, so ProgramLog returns the output of all runs of the session. It is
    // opened before runuser changes the user, so the program can write to it without access to the
    // folder.
    program->setStandardOutputFile(log, QIODevice::Append);
    program->setStandardErrorFile(log, QIODevice::Append);
    if (runAs.isEmpty()) {
        program->setProcessEnvironment(ChildEnvironment());
        program->setWorkingDirectory(root);
        program->start(QStringLiteral(PELAGOR_EXECUTABLE), {});
    } else {
        program->setProcessEnvironment(UserSessionEnvironment());
        program->setWorkingDirectory(ProgramEnvironmentRoot());
        program->start(QStandardPaths::findExecutable(QStringLiteral("runuser")),
                       {QStringLiteral("-u"), runAs, QStringLiteral("--"), QStringLiteral(PELAGOR_EXECUTABLE)});
    }
    return program->waitForStarted(30000);
}

bool DisplaySession::WaitForProgramExit(int timeoutMs)
{
    if (!program)
        return true;
    // The state is asked first because waitForFinished returns false for a process that has
    // already ended.
    return program->state() == QProcess::NotRunning || program->waitForFinished(timeoutMs);
}

QString DisplaySession::ProgramLog() const
{
    return QString::fromLocal8Bit(pelagor::test::ReadFile(root + QStringLiteral("/program.log")));
}

QString DisplaySession::WaitForWindowMatching(const QString &pattern, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Looks before it checks the time, so even a limit of 0 gives one attempt.
    do {
        const QString found = Tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                               QStringLiteral("--name"), pattern});
        const QStringList ids = found.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!ids.isEmpty())
            return ids.last().trimmed();
        // Once the program has ended no window of its own can come, so the wait stops instead of
        // using up its limit. This comes after the search, so a window that is still there is
        // found.
        if (program && program->state() == QProcess::NotRunning)
            return {};
        Pause(PollMs);
    } while (!deadline.hasExpired());
    return {};
}

QString DisplaySession::WaitForWindow(const QString &caption, int timeoutMs)
{
    return WaitForWindowMatching(ExactPattern(caption), timeoutMs);
}

bool DisplaySession::WaitForWindowGone(const QString &window, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        const QString state = Tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
        // For a closed window xwininfo fails and prints no state, and a hidden or minimised one is
        // not viewable, so all of these count as gone.
        if (!state.contains(QLatin1String("IsViewable")))
            return true;
        Pause(PollMs);
    } while (!deadline.hasExpired());
    return false;
}

bool DisplaySession::Minimise(const QString &window)
{
    int code = 0;
    Tool(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QStringLiteral("--sync"), window}, &code, 20000);
    return code == 0;
}

// Works out a point on the title bar from the frame's position and double clicks there. True means
// the clicks were sent; whether the window is maximised shows in WindowStates.
bool DisplaySession::Maximise(const QString &window)
{
    // The frame that the window manager put around the window: its title bar runs along the top.
    const QString tree = Tool(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), window});
    const QRegularExpressionMatch parent = QRegularExpression(QStringLiteral("Parent window id: (0x[0-9a-fA-F]+)")).match(tree);
    if (!parent.hasMatch())
        return false;
    const QString frame = Tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), parent.captured(1)});
    // Reads one number from the xwininfo text, -1 when the label is missing. The match is
    // case-sensitive, so "Width" does not pick up the "Border width" line.
    const auto value = [&](const char *label) {
        const QRegularExpressionMatch m =
            QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s*(-?\\d+)")).match(frame);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    const int left = value("Absolute upper-left X"), top = value("Absolute upper-left Y"), width = value("Width");
    if (left < 0 || top < 0 || width <= 0)
        return false;
    // A double click on the title bar maximises, as the button beside it does.
    int code = 0;
    // A frame at 100, 50 with a width of 400 gives the point 300, 58: the middle of the bar, away
    // from the buttons at its ends, and 8 pixels below the top edge. The 80 ms between the clicks
    // are short enough to count as a double click.
    Tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(left + width / 2), QString::number(top + 8),
                                     QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                     QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")},
         &code);
    return code == 0;
}

// Sent without --sync, so the window may still have its old size on return; poll Geometry for the
// new one.
bool DisplaySession::Resize(const QString &window, int width, int height)
{
    int code = 0;
    Tool(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), window, QString::number(width),
                                     QString::number(height)},
         &code, 20000);
    return code == 0;
}

bool DisplaySession::Activate(const QString &window)
{
    int code = 0;
    Tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}, &code, 20000);
    if (code == 0)
        return true;
    // The first command goes through the window manager and also raises the window. If that fails,
    // the keyboard focus is set directly, which is enough for keys to arrive.
    Tool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}, &code, 20000);
    return code == 0;
}

// The keys go to whichever window has the focus, so call Activate first. Each key is a run of its
// own followed by a pause, which gives the program time to react, such as opening a dialog, before
// the next one.
void DisplaySession::PressKeys(const QStringList &keys)
{
    for (const QString &key : keys) {
        Tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key});
        Pause(150);
    }
}

void DisplaySession::TypeText(const QString &text)
{
    Tool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--clearmodifiers"),
                                     QStringLiteral("--delay"), QStringLiteral("30"), text});
}

void DisplaySession::Click(const QString &window, int x, int y, int button)
{
    // One command moves and clicks, so nothing else from this class comes between them. The window
    // is not raised first: whatever lies on top at that point gets the click.
    Tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                     QString::number(x), QString::number(y), QStringLiteral("click"), QString::number(button)});
}

QString DisplaySession::Title(const QString &window)
{
    return Tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window}).trimmed();
}

QStringList DisplaySession::StackingOrder()
{
    // "_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x400007, 0x600003"
    const QString out = Tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    QStringList order;
    const qsizetype hash = out.indexOf(QLatin1Char('#'));
    // Without the property xprop prints no '#', and the list stays empty.
    if (hash < 0)
        return order;
    for (const QString &part : out.mid(hash + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        // Base 0 reads the 0x prefix. The id is written back in decimal, as xdotool prints it, so
        // entries can be compared with ids from WaitForWindow: 0x400007 becomes "4194311".
        const qulonglong id = part.trimmed().toULongLong(&ok, 0);
        if (ok)
            order << QString::number(id);
    }
    return order;
}

QString DisplaySession::Answer(const QString &caption, const QStringList &keys, int timeoutMs)
{
    const QString window = WaitForWindow(caption, timeoutMs);
    if (window.isEmpty())
        return {};
    // Let the window take its first paint and focus before keys arrive.
    QImage shot;
    // The result is not used: a window that stays nearly one colour still gets its keys after 20
    // seconds. Only a window that never appears makes this function return an empty text.
    WaitForPainted(window, shot, 20000);
    Activate(window);
    PressKeys(keys);
    return window;
}

bool DisplaySession::Geometry(const QString &window, int &x, int &y, int &width, int &height)
{
    int code = 0;
    // With --shell the output is lines such as "X=10" and "WIDTH=640", which the loop splits at
    // the first equals sign.
    const QString out = Tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, &code);
    if (code != 0)
        return false;
    QHash<QString, int> values;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed().toInt());
    }
    // A value that is missing reads as 0. When the command itself failed, the function has already
    // returned and the caller's variables are unchanged.
    x = values.value(QStringLiteral("X"));
    y = values.value(QStringLiteral("Y"));
    width = values.value(QStringLiteral("WIDTH"));
    height = values.value(QStringLiteral("HEIGHT"));
    return values.contains(QStringLiteral("X")) && values.contains(QStringLiteral("Y"));
}

QStringList DisplaySession::WindowStates(const QString &window)
{
    // "_NET_WM_STATE(ATOM) = _NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_MAXIMIZED_HORZ"
    const QString out = Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE")});
    // A window without the property gives a line with no equals sign, and so an empty list.
    const qsizetype eq = out.indexOf(QLatin1Char('='));
    QStringList states;
    if (eq < 0)
        return states;
    for (const QString &part : out.mid(eq + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        states << part.trimmed();
    return states;
}

QImage DisplaySession::Grab(const QString &window)
{
    const QString file = root + QStringLiteral("/grab.png");
    // The file name is the same for every grab. Removing the old file makes a failed import give a
    // null image instead of the previous picture.
    QFile::remove(file);
    Tool(QStringLiteral("import"), {QStringLiteral("-window"), window, QStringLiteral("png:") + file});
    return QImage(file);
}

// Keeps the latest picture in shot even when it returns false, so a failing test can still examine
// or save what was on the screen.
bool DisplaySession::WaitForPainted(const QString &window, QImage &shot, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        shot = Grab(window);
        if (LooksPainted(shot))
            return true;
        Pause(500);
    } while (!deadline.hasExpired());
    return false;
}
