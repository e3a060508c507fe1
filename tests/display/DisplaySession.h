#pragma once
// Drives the real pelagor program on a real X display: an Xvfb server of its own on a free
// display number, the openbox window manager, and xdotool for the keys and clicks a person would
// give. A case starts the display and the program (START_DISPLAY_AND_PROGRAM), then waits for
// each window it expects by its caption and answers it (Answer). Waits poll with generous time
// limits, so that a loaded machine with two cores only makes the tests slower.
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

class DisplaySession
{
public:
    DisplaySession();
    ~DisplaySession(); // ends the program, openbox and Xvfb

    // Starts Xvfb on a free display and openbox on it. False, with the reason, when Xvfb cannot
    // start (the only case in which a display test skips).
    bool StartDisplay(QString *why);
    // Starts a system tray host (trayer) on the display, as a desktop panel has one; false when
    // it is not installed or did not come up.
    bool StartTrayHost();
    // From now on the program runs as an ordinary user ("nobody"), in an environment that holds
    // only what a desktop session gives (no test variables), with folders of that user. False,
    // with the reason, when the tests do not run as root or that user cannot run the program.
    bool RunAsOrdinaryUser(QString *why);
    // The locale the program is started in (LANG), e.g. "de_DE.UTF-8"; "C.UTF-8" unless set.
    void SetLocale(const QString &lang) { locale = lang; }
    // Starts the program with its own program folder (PELAGOR_HOME), runtime folder and home.
    // The same folders are used again by every later start of the same session.
    bool StartProgram();
    // Waits for the program to end on its own; false when it is still running after the limit.
    bool WaitForProgramExit(int timeoutMs = DefaultWait);

    // The first visible window whose caption matches the extended regular expression, polled
    // until the limit; an empty text when none came.
    QString WaitForWindowMatching(const QString &pattern, int timeoutMs = DefaultWait);
    // Same with an exact caption.
    QString WaitForWindow(const QString &caption, int timeoutMs = DefaultWait);
    // Waits for the window of that caption, brings it to the front and presses the keys (xdotool
    // key names, e.g. "Return", "shift+Tab"). Returns the window, or an empty text when it never
    // came.
    QString Answer(const QString &caption, const QStringList &keys, int timeoutMs = DefaultWait);
    // True once the window is no longer mapped (closed or hidden).
    bool WaitForWindowGone(const QString &window, int timeoutMs = DefaultWait);

    bool Activate(const QString &window);
    // Minimises the window as its title bar's button does.
    bool Minimise(const QString &window);
    // Maximises the window from its title bar, as a person does (a double click on it).
    bool Maximise(const QString &window);
    void PressKeys(const QStringList &keys);
    void TypeText(const QString &text);
    // A click at a point of the window (its own coordinates); button 1 left, 3 right.
    void Click(const QString &window, int x, int y, int button = 1);
    // The window's caption as the window manager shows it.
    QString Title(const QString &window);
    // The managed windows from the bottom of the stack to its top.
    QStringList StackingOrder();
    // Position of the window's inside on the screen, and its size.
    bool Geometry(const QString &window, int &x, int &y, int &width, int &height);
    // The states the window manager keeps for the window (_NET_WM_STATE_MAXIMIZED_VERT, ...).
    QStringList WindowStates(const QString &window);
    // The window's contents as the X server holds them now.
    QImage Grab(const QString &window);
    // Waits until the window shows something other than one plain colour (it has been
    // painted); the last picture taken is left in shot.
    bool WaitForPainted(const QString &window, QImage &shot, int timeoutMs = DefaultWait);

    // Runs another program of ours on the display (with the program's environment plus extra),
    // waits for it and returns its exit code (-1 when it did not start or end in time); its
    // standard output and error go to output.
    int RunOnDisplay(const QString &program, const QStringList &args, const QProcessEnvironment &extra,
                     QString *output, int timeoutMs = DefaultWait);

    QString Home() const { return home; }
    QString ProgramLog() const; // what the program wrote to stdout and stderr, for failures

    static constexpr int DefaultWait = 90000;

private:
    QString Tool(const QString &program, const QStringList &args, int *exitCode = nullptr, int timeoutMs = 30000);
    QProcessEnvironment ChildEnvironment() const;

    QString ProgramEnvironmentRoot() const;
    QString root;    // every folder of the session lives below it
    QString userRoot; // the ordinary user's own folders, when the program runs as that user
    QString runAs;    // that user
    QString home;    // PELAGOR_HOME of the program
    QString display; // ":N"
    QString locale = QStringLiteral("C.UTF-8");
    std::unique_ptr<QProcess> xvfb, openbox, trayHost, program;
};

// A picture counts as painted unless (nearly) all its pixels have one colour.
bool LooksPainted(const QImage &image);

// Starts the display, skipping the test when Xvfb cannot start.
#define START_DISPLAY(session)                                                                     \
    do {                                                                                           \
        QString whyNoDisplay;                                                                      \
        if (!(session).StartDisplay(&whyNoDisplay))                                                \
            GTEST_SKIP() << "no X display for the real-display tests: " << whyNoDisplay.toStdString(); \
    } while (false)

// Starts the display (skipping the test when Xvfb cannot start) and the program.
#define START_DISPLAY_AND_PROGRAM(session)                                                         \
    do {                                                                                           \
        START_DISPLAY(session);                                                                    \
        ASSERT_TRUE((session).StartProgram()) << (session).ProgramLog().toStdString();             \
    } while (false)
