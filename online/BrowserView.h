#pragma once
// One browser tab's page view, as the browser page uses it. The page engine lives in its own
// build target (online/webengine/): it registers a factory here at start-up, and the rest of the
// program and its tests never link it. Without a registered engine the browser page is not
// offered and addresses go to the desktop's browser.
#include <QIcon>
#include <QUrl>
#include <QWidget>
#include <functional>

class TBrowserView : public QWidget
{
    Q_OBJECT
public:
    enum EditCommand { Copy, Cut, Paste, SelectAll };
    // What was under the mouse when the page menu was asked for.
    enum MenuKind { MenuPage = 0, MenuEditable = 2, MenuSelection = 4, MenuLink = 5 };

    using QWidget::QWidget;

    virtual void Navigate(const QUrl &url) = 0;
    // Shows a page made by the program. Relative addresses in it resolve against baseUrl; the
    // view then reports "about:blank" as its address, as a page without one.
    virtual void ShowLocalPage(const QByteArray &html, const QUrl &baseUrl) = 0;
    virtual QString Address() const = 0;
    virtual QString Title() const = 0;
    virtual QIcon Icon() const = 0;
    virtual bool IsLoading() const = 0;
    virtual bool CanGoBack() const = 0;
    virtual bool CanGoForward() const = 0;
    virtual void Back() = 0;
    virtual void Forward() = 0;
    virtual void Stop() = 0;
    virtual void Reload() = 0;
    virtual int ZoomPercent() const = 0;
    virtual void SetZoomPercent(int percent) = 0;
    // Searches from the selection on (down) or back from it; the answer comes as FindFinished.
    virtual void FindText(const QString &text, bool down) = 0;
    virtual void Print() = 0;
    virtual void RunEditCommand(EditCommand command) = 0;

signals:
    void TitleChanged(const QString &title);
    void AddressChanged(const QString &address);
    void IconChanged(const QIcon &icon);
    // percent of the load; busy is false once the load ended (either way).
    void ProgressChanged(int percent, bool busy);
    void CommandStateChanged();
    // The main document could not be loaded: no connection, unknown host, refused, ... (not an
    // HTTP error answer, which shows the server's own page).
    void NavigationFailed(const QString &address);
    void NewWindowRequested(const QUrl &url);
    void LinkHovered(const QString &address);
    void ContextMenuAsked(const QPoint &globalPos, int kind, const QUrl &link);
    void ZoomChanged(int percent);
    void FindFinished(bool found);
};

using TBrowserViewFactory = std::function<TBrowserView *(QWidget *parent)>;

// The page engine's registration: its factory, the version text the page shows, and the test
// whether the engine can run in this process (none: it always can).
void SetBrowserEngine(TBrowserViewFactory factory, const QString &versionText,
                      std::function<bool()> canRun = nullptr);
// A new view, or nullptr without a registered engine.
TBrowserView *CreateBrowserView(QWidget *parent);
QString BrowserEngineVersion();

// Whether an engine is registered and can run in this process.
bool BrowserEngineUsable();
// Chromium's test: the process does not run as root with the sandbox on (Chromium would end the
// process). The program never turns the sandbox off itself.
bool ChromiumSandboxAllowsThisProcess();
// The sandbox rule alone: as root, only with QTWEBENGINE_DISABLE_SANDBOX or --no-sandbox in
// QTWEBENGINE_CHROMIUM_FLAGS or on the command line.
bool SandboxAllowsEngine(bool root, const QByteArray &disableSandbox, const QByteArray &chromiumFlags,
                         const QStringList &arguments);

// Hands an address to the desktop (tests replace it; nullptr puts the desktop back).
void SetDesktopOpener(std::function<void(const QString &)> opener);
void OpenWithDesktop(const QString &address);
