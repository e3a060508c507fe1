#pragma once
// The context menus of a profile tab's set list (PopupMenu4) and ROM list (PopupMenu9), the
// folder menu of the right-hand bar (PopupMenu11, button SpeedButton65), and what they do in the
// desktop: open a profile folder, show a set's archive or folder selected in the file manager,
// copy a cell, search the web for a set or a ROM.
#include <QObject>
#include <QPoint>
#include <QString>

class QMenu;
class QToolButton;
class TProfileTab;
class TScannerPage;

// The set paths of the set last passed to UpdatePathMenus (empty when they cannot be computed).
extern QString RomSetPath, SampleSetPath, ChdSetPath;
// The text the copy entries offer.
extern QString Fakeedit;
// The web search's address, ending in its query key.
extern QString WebSearchAddress;

// The address of a web search for the text: UTF-8, "-", ".", "_", digits and ASCII letters kept,
// a blank as "+", every other byte as "%XX", then "&ie=utf-8&oe=utf-8".
QString WebSearchUrl(const QString &text);
// Opens the search in the program's browser page when it exists, else in the desktop's browser.
void SearchWeb(const QString &text, bool newTab, bool force);
// Shows the file or folder selected in the file manager; false when it names neither.
bool SelectInExplorer(const QString &path);

class TTabMenus : public QObject
{
    Q_OBJECT
public:
    explicit TTabMenus(TScannerPage *page);

    // Adds the entries of both list menus of a new tab.
    void AttachToTab(TProfileTab *tab);
    // The set path of a type (0 ROMs, 1 samples, 2 CHDs) of the active tab's set in the folder,
    // or "*": the container by the default setting (useDefaults) or by rowCompression.
    QString GetSetPath(const QString &folder, int type, bool useDefaults, qint64 setId, int rowCompression);
    // Folder menu entries, "Go to" entries of the active tab's set list menu and the set paths.
    void UpdatePathMenus(qint64 setId);
    void PopupMenu4Popup(TProfileTab *tab);
    void PopupMenu9Popup(TProfileTab *tab);
    void SpeedButton65Click();
    void Translate();

    QToolButton *SpeedButton65 = nullptr;
    QMenu *PopupMenu11 = nullptr;

private:
    void SearchSet(bool byFolderName);
    void SearchRom(int what);
    TProfileTab *ActiveTab() const;

    TScannerPage *page;
};

TTabMenus *TabMenus();
