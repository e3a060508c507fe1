/*
 * Puts one Qt WebEngine page behind the TBrowserView interface, so the rest of the program deals
 * with neutral calls and signals. Calls such as Navigate or Back go straight to the page. Its
 * answers come back later through the event loop, where the connections made in the constructor
 * turn them into TBrowserView signals. LoadingChanged keeps the loading flag that also decides
 * whether progress is passed on. The view and page belong to one browser widget, while the profile
 * behind them is shared by every such widget and first created with the first of them.
 */
#include "online/webengine/WebEngineBrowser.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QVBoxLayout>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFindTextResult>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <memory>

#include "app/WorkFolders.h"
#include "online/BrowserView.h"

namespace {

// One profile for every tab: cookies and site data are kept in the program folder, downloads
// that pages start are cancelled (the browser page offers none).
QWebEngineProfile *Profile()
{
    // The static is initialised on the first call, and the profile becomes a child of qApp, so the
    // application object must exist before the first browser is constructed.
    static QWebEngineProfile *profile = [] {
        auto *p = new QWebEngineProfile(QStringLiteral("Pelagor"), qApp);
        p->setPersistentStoragePath(ProgramFolder() + QStringLiteral("browser"));
        p->setCachePath(WorkFolder() + QStringLiteral("browser-cache"));
        QObject::connect(p, &QWebEngineProfile::downloadRequested, p,
                         [](QWebEngineDownloadRequest *download) { download->cancel(); });
        return p;
    }();
    return profile;
}

// Declared ahead because the browser holds a pointer to the view, while the view's inline menu
// handler needs the complete browser class.
class TEngineView;

class TWebEngineBrowser : public TBrowserView
{
public:
    explicit TWebEngineBrowser(QWidget *parent);
    ~TWebEngineBrowser() override;

    void Navigate(const QUrl &url) override { page->load(url); }
    void ShowLocalPage(const QByteArray &html, const QUrl &baseUrl) override
    {
        // Stored before setHtml, because the page's urlChanged handler calls Address(), which
        // needs the new base to recognise the local page.
        localBase = baseUrl;
        page->setHtml(QString::fromUtf8(html), baseUrl);
    }
    QString Address() const override
    {
        const QUrl url = page->url();
        if (url.isEmpty() || url.scheme() == QLatin1String("data") || (!localBase.isEmpty() && url == localBase))
            return QStringLiteral("about:blank");
        return url.toString();
    }
    QString Title() const override { return page->title(); }
    QIcon Icon() const override { return page->icon(); }
    bool IsLoading() const override { return loading; }
    bool CanGoBack() const override { return page->history()->canGoBack(); }
    bool CanGoForward() const override { return page->history()->canGoForward(); }
    void Back() override { page->triggerAction(QWebEnginePage::Back); }
    void Forward() override { page->triggerAction(QWebEnginePage::Forward); }
    void Stop() override { page->triggerAction(QWebEnginePage::Stop); }
    void Reload() override { page->triggerAction(QWebEnginePage::ReloadAndBypassCache); }
    int ZoomPercent() const override { return qRound(page->zoomFactor() * 100); }
    void SetZoomPercent(int percent) override
    {
        // The factor is held to the engine's range of 0.25 to 5.0: 10 becomes 25 and then 0.25,
        // 700 becomes 5.0. The signal carries the value read back from the page, so listeners see
        // the zoom in force and not the one requested.
        page->setZoomFactor(std::clamp(percent, 25, 500) / 100.0);
        emit ZoomChanged(ZoomPercent());
    }
    void FindText(const QString &text, bool down) override
    {
        // The result arrives asynchronously, possibly after this tab has been destroyed. The
        // QPointer is null by then and the callback does nothing.
        QPointer<TWebEngineBrowser> self(this);
        page->findText(text, down ? QWebEnginePage::FindFlags() : QWebEnginePage::FindBackward,
                       [self](const QWebEngineFindTextResult &result) {
                           if (self)
                               emit self->FindFinished(result.numberOfMatches() > 0);
                       });
    }
    void Print() override;
    void RunEditCommand(EditCommand command) override
    {
        // Indexed directly by EditCommand, so the order here must match the enumerators' values.
        // There is no range check: a new command needs its entry in the same position.
        static const QWebEnginePage::WebAction actions[] = {QWebEnginePage::Copy, QWebEnginePage::Cut,
                                                            QWebEnginePage::Paste, QWebEnginePage::SelectAll};
        page->triggerAction(actions[command]);
    }

    void AskForMenu(QContextMenuEvent *event);

private:
    void LoadingChanged(const QWebEngineLoadingInfo &info);

    TEngineView *view = nullptr;
    QWebEnginePage *page = nullptr;
    // Base URL of the last page given to ShowLocalPage, used by Address() to hide it.
    QUrl localBase;
    bool loading = false;
    // Non-null from the opening of the print dialog until the job ends or the dialog is cancelled.
    // It serves both as the busy flag and as the owner of the device the engine prints to.
    std::unique_ptr<QPrinter> printer;
};

class TEngineView : public QWebEngineView
{
public:
    TEngineView(TWebEngineBrowser *owner) : QWebEngineView(owner), owner(owner) {}

protected:
    // The program's own page menu replaces the engine's.
    void contextMenuEvent(QContextMenuEvent *event) override { owner->AskForMenu(event); }

private:
    TWebEngineBrowser *owner;
};

TWebEngineBrowser::TWebEngineBrowser(QWidget *parent) : TBrowserView(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new TEngineView(this);
    page = new QWebEnginePage(Profile(), view);
    view->setPage(page);
    layout->addWidget(view);
    // Focus given to this widget goes on to the view, so keys reach the page.
    setFocusProxy(view);

    QWebEngineSettings *settings = page->settings();
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false); // our error page instead
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);

    connect(page, &QWebEnginePage::titleChanged, this, &TBrowserView::TitleChanged);
    // A new address usually means a new place in the history too, so the back and forward state is
    // announced with it.
    connect(page, &QWebEnginePage::urlChanged, this, [this] {
        emit AddressChanged(Address());
        emit CommandStateChanged();
    });
    connect(page, &QWebEnginePage::iconChanged, this, &TBrowserView::IconChanged);
    connect(page, &QWebEnginePage::linkHovered, this, &TBrowserView::LinkHovered);
    connect(page, &QWebEnginePage::loadProgress, this, [this](int percent) {
        // Progress that arrives outside a load is dropped. Otherwise a late report could announce
        // a running load after LoadingChanged had already signalled the end.
        if (loading)
            emit ProgressChanged(percent, true);
    });
    connect(page, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo &info) { LoadingChanged(info); });
    // A page's request for a new window opens a tab of ours instead.
    connect(page, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest &request) {
        // The request is never given a page to open in, so the engine creates no window. Only the
        // URL is passed on, and a request without a usable one is ignored.
        const QUrl url = request.requestedUrl();
        if (url.isValid() && !url.isEmpty())
            emit NewWindowRequested(url);
    });
    // A script that closes its window leaves the tab on a blank page.
    connect(page, &QWebEnginePage::windowCloseRequested, this, [this] { page->load(QUrl(QStringLiteral("about:blank"))); });
}

TWebEngineBrowser::~TWebEngineBrowser()
{
    // The page goes before the view that shows it.
    view->setPage(nullptr);
    // The page is a child of the view, and deleting it here takes it off the view's child list, so
    // it is not deleted twice. The view itself goes later, as a child of this widget.
    delete page;
}

void TWebEngineBrowser::LoadingChanged(const QWebEngineLoadingInfo &info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        loading = true;
        emit ProgressChanged(0, true);
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        // Cleared before the signals go out, so a slot that calls IsLoading() already gets false.
        // A stopped load ends in the same way as a finished one.
        loading = false;
        emit ProgressChanged(100, false);
        emit CommandStateChanged();
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus: {
        loading = false;
        emit ProgressChanged(100, false);
        emit CommandStateChanged();
        // A connection or resource failure, not an HTTP answer (whose page the server sent);
        // an aborted load (a new one replaced it, or Stop) is no failure.
        constexpr int aborted = -3;
        // A 404 answer has the HTTP domain and raises nothing here, whereas a refused connection
        // has the connection domain and emits NavigationFailed. Since the engine's own error page
        // is switched off, that signal is what lets the program show one.
        const auto domain = info.errorDomain();
        if (domain != QWebEngineLoadingInfo::HttpStatusCodeDomain && domain != QWebEngineLoadingInfo::NoErrorDomain &&
            info.errorCode() != aborted)
            emit NavigationFailed(QString());
        break;
    }
    }
}

void TWebEngineBrowser::AskForMenu(QContextMenuEvent *event)
{
    int kind = MenuPage;
    QUrl link;
    // Without a request the plain page menu is asked for, with an empty link. Otherwise the first
    // match wins: editable field, selection, link. Selected text inside a link therefore gives
    // MenuSelection, but the link is still passed along.
    if (QWebEngineContextMenuRequest *request = view->lastContextMenuRequest()) {
        link = request->linkUrl();
        if (request->isContentEditable())
            kind = MenuEditable;
        else if (!request->selectedText().isEmpty())
            kind = MenuSelection;
        else if (link.isValid() && !link.isEmpty())
            kind = MenuLink;
    }
    emit ContextMenuAsked(event->globalPos(), kind, link);
}

void TWebEngineBrowser::Print()
{
    if (printer)
        return; // one print at a time
    // Created before the dialog runs, because exec() spins its own event loop and a second Print()
    // arriving during it must find the printer set and return.
    printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer.get(), this);
    if (dialog.exec() != QDialog::Accepted) {
        printer.reset();
        return;
    }
    // Printing goes on after print() returns, so the printer has to live until printFinished.
    // Connecting first means the signal cannot be missed, and the single-shot connection keeps
    // repeated jobs from piling up handlers.
    connect(view, &QWebEngineView::printFinished, this, [this] { printer.reset(); }, Qt::SingleShotConnection);
    view->print(printer.get());
}

} // namespace

void InstallWebEngineBrowser()
{
    // Only a factory is registered here: no page or profile exists until it is first called.
    SetBrowserEngine([](QWidget *parent) -> TBrowserView * { return new TWebEngineBrowser(parent); },
                     QStringLiteral("Qt WebEngine %1 (Chromium %2)")
                         .arg(QLatin1String(qWebEngineVersion()), QLatin1String(qWebEngineChromiumVersion())),
                     ChromiumSandboxAllowsThisProcess);
}
