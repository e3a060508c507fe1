#pragma once
// The main window's browser page (TabSheet4): a strip of browser tabs, each with its own view,
// progress bar and status panel, the address box with completion from the history, the search,
// zoom and find controls, and the favourites button. Every part of the program that opens an
// address goes through OpenUrl (MainHooks.OpenUrl).
#include <QIcon>
#include <QPointer>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QLabel;
class QMenu;
class QAction;
class QProgressBar;
class QSlider;
class QStackedLayout;
class QTabWidget;
class QToolButton;
class TBrowserView;

// One tab of the strip; its controls are found through the view's name ("WB_" + n): the tab is
// "TWB_" + n, the progress bar "PWB_" + n, the status panel "XWB_" + n.
class TTabSheetEx : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    TBrowserView *browser = nullptr;
    QProgressBar *progress = nullptr;
    QLabel *status = nullptr;
    bool canGoBack = false;
    bool canGoForward = false;
    bool busy = false;
    bool navigated = false; // the tab was sent to an address through OpenUrl
    bool titled = false;    // the page gave the tab its caption ("New tab" until then)
    int statusText = 454;   // the language text the status panel shows
    QIcon icon;             // the page's own picture, or none
};

class TBrowserPage : public QWidget
{
    Q_OBJECT
public:
    explicit TBrowserPage(QWidget *parent);
    ~TBrowserPage() override;

    void Translate();

    // ---- Opening ----
    void OpenUrl(const QString &address, bool newTab, bool force);
    void SearchWeb(const QString &text, bool newTab, bool force);

    // ---- Tabs ----
    TBrowserView *ActiveBrowser() const;
    TTabSheetEx *ActiveTab() const;
    TTabSheetEx *TabOf(const TBrowserView *browser) const;
    int TabCount() const;
    void ShowBrowserAddress(TBrowserView *browser);
    void UpdateBrowserTabState(TBrowserView *browser);
    void ShowActiveBrowser();
    void SetZoomTrackBar(int percent);
    // kind 1 the start page, any other the error page.
    void ShowBrowserStartPage(TBrowserView *browser, int kind);
    void FindInBrowserPage(TBrowserView *browser, const QString &text, bool down);
    void CloseBrowserTab();
    void SpeedButton52Click();
    void SpeedButton59Click(); // closes every tab; one new tab with the start page is left
    void PageControl3Change();
    // Blank tabs show the start page again (after a change of language).
    void ShowStartPagesAgain();

    // ---- Address box ----
    void ComboBox3Change(const QString &text);
    void ComboBox3Select();

    // ---- Favourites ----
    void SpeedButton66Click();

    // ---- Controls (designer names) ----
    QComboBox *ComboBox3 = nullptr;
    QToolButton *SpeedButton53 = nullptr, *SpeedButton54 = nullptr, *SpeedButton55 = nullptr,
                *SpeedButton56 = nullptr, *SpeedButton57 = nullptr, *SpeedButton58 = nullptr,
                *SpeedButton52 = nullptr, *SpeedButton59 = nullptr, *SpeedButton60 = nullptr,
                *SpeedButton61 = nullptr, *SpeedButton66 = nullptr, *SpeedButton71 = nullptr,
                *SpeedButton62 = nullptr, *SpeedButton64 = nullptr;
    QLineEdit *Edit8 = nullptr, *Edit9 = nullptr;
    QSlider *TrackBar1 = nullptr;
    QLabel *Panel72 = nullptr, *Panel76 = nullptr;
    QTabWidget *PageControl3 = nullptr;
    QWidget *Panel74 = nullptr, *Panel77 = nullptr, *Panel78 = nullptr;
    QMenu *PopupMenu8 = nullptr;
    QAction *Openinanewtab1 = nullptr, *Prior1 = nullptr, *Next1 = nullptr, *Stop1 = nullptr,
            *Refresh1 = nullptr, *Copy1 = nullptr, *Cut1 = nullptr, *Paste1 = nullptr, *selectall4 = nullptr,
            *Print1 = nullptr, *Properties2 = nullptr;

    // The latest status text of the active browser (the address of the link under the mouse)
    // and the link the page menu was opened on.
    QString LastStatusText;
    QString MenuLink;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildControls();
    void BuildMenu();
    TTabSheetEx *NewTab();
    // The status panel of a tab shows language text `text`, kept for a change of the language.
    void SetTabStatus(TTabSheetEx *tab, int text);
    void ConnectBrowser(TTabSheetEx *tab);
    void BrowserTitleChange(TBrowserView *browser, const QString &title);
    void BrowserProgress(TBrowserView *browser, int percent, bool busy);
    void BrowserNavigateError(TBrowserView *browser, const QString &address);
    void BrowserContextMenu(TBrowserView *browser, const QPoint &pos, int kind, const QUrl &link);
    void RefreshTabIcon(TTabSheetEx *tab);
    void UpdateTabCount();
    bool PageShown() const;
    void SpeedButton53Click();
    void SpeedButton55Click();
    void SpeedButton58Click();
    void SpeedButton62Click(bool down);
    void TrackBar1Change(int position);
    void ComboBox3KeyDown(int key);

    QStackedLayout *browsers = nullptr;
    QStackedLayout *statuses = nullptr;
    QStackedLayout *progresses = nullptr;
    bool skipCompletion = false; // ComboBox3's tag: the next change is not completed
    bool settingTrackBar = false;
    QIcon pagePicture;
    QIcon busyPicture;
};

// The page on the main window's TabSheet4, made on first use (nullptr without a main window).
TBrowserPage *BrowserPage();
TBrowserPage *EnsureBrowserPage();
