/*
 * Turns a drop of local files or folders on one of the main window's lists into a rebuild of the
 * active tab or a fill of the builder. An event filter on the list's viewport accepts or refuses
 * the drag and queues the work until the drop event is over. HandleListDrop then sorts the paths
 * into the one TListDrop kept here, which other code reads through CurrentListDrop and
 * TabDropInProgress while the work runs.
 */
#include "views/ListDrops.h"

#include <QAbstractItemView>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTabWidget>
#include <QUrl>

#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/WindowServices.h"
#include "scanner/ScanFolderChecks.h"
#include "views/BatchLaunch.h"
#include "views/BuilderPage.h"

namespace {

TListDrop TheDrop;

// The main window's page each list lives on.
constexpr int kScannerPage = 1;
constexpr int kBuilderPage = 2;

class TDropFilter : public QObject
{
public:
    TDropFilter(QAbstractItemView *view, TDropList list) : QObject(view), list(list) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (LocalDropPaths(drag->mimeData()).isEmpty())
                drag->ignore();
            else
                drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            const QStringList paths = LocalDropPaths(drop->mimeData());
            if (paths.isEmpty()) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            const TDropList target = list;
            // The paths are captured by value because the mime data does not outlive the event.
            // With the filter as context, a call still waiting is dropped when the view, its
            // parent, is destroyed.
            QMetaObject::invokeMethod(
                this, [paths, target] { HandleListDrop(target, paths); }, Qt::QueuedConnection);
            return true;
        }
        default:
            return false;
        }
    }

private:
    TDropList list;
};

} // namespace

const TListDrop &CurrentListDrop()
{
    return TheDrop;
}

bool TabDropInProgress()
{
    return TheDrop.Active && TheDrop.List != TDropList::BuilderList;
}

QStringList LocalDropPaths(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return {};
    QStringList paths;
    for (const QUrl &url : mime->urls()) {
        // One address that is not a file of this machine refuses the whole drop: rebuilding only
        // part of what the user dropped would look like success.
        if (!url.isLocalFile() || url.toLocalFile().isEmpty())
            return {};
        paths << url.toLocalFile();
    }
    return paths;
}

void SplitDroppedPaths(const QStringList &paths, QStringList &files, QStringList &folders, bool leaveOutNested)
{
    files.clear();
    folders.clear();
    // Runs parallel to folders, index by index: this list holds the form used for comparing,
    // folders the cleaned path that is given out. A removal from one must be made in the other
    // too.
    QStringList canonicalFolders;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.isDir())
            continue;
        const QString canonical = CanonicalFolder(path);
        if (leaveOutNested && canonicalFolders.contains(canonical))
            continue;
        canonicalFolders << canonical;
        folders << IncludeTrailingSlash(QDir::cleanPath(info.absoluteFilePath()));
    }
    if (!leaveOutNested) {
        // What is not a folder counts as a file, even a path that no longer exists.
        for (const QString &path : paths)
            if (!QFileInfo(path).isDir())
                files << QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        return;
    }
    // A folder inside another dropped folder is listed with it.
    for (int i = int(folders.size()) - 1; i >= 0; --i)
        for (int j = 0; j < canonicalFolders.size(); ++j)
            if (j != i && FolderWithin(canonicalFolders[i], canonicalFolders[j])) {
                // Walking from the end keeps the indexes still to come valid after a removal. For
                // "/a/b" and "/a", index 1 stays and index 0 goes, because "/a" holds it.
                folders.removeAt(i);
                canonicalFolders.removeAt(i);
                break;
            }
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isDir())
            continue;
        const QString absolute = QDir::cleanPath(info.absoluteFilePath());
        if (files.contains(absolute))
            continue;
        // The test is on the file's folder: "/a/b/x.bin" has the parent "/a/b", which lies in a
        // dropped "/a", so the file is left out.
        const QString parent = CanonicalFolder(info.absolutePath());
        bool inside = false;
        for (const QString &folder : std::as_const(canonicalFolders))
            inside = inside || FolderWithin(parent, folder);
        if (!inside)
            files << absolute;
    }
}

void HandleListDrop(TDropList list, const QStringList &paths)
{
    TheDrop = TListDrop{};
    TheDrop.Active = true;
    TheDrop.List = list;
    const bool builder = list == TDropList::BuilderList;
    // The builder counts what was dropped; a rebuild lists each file once.
    SplitDroppedPaths(paths, TheDrop.Files, TheDrop.Folders, !builder);

    // Without a main window this is -1, which matches neither page, so the Fmain calls below are
    // not reached with null.
    const int page = Fmain && Fmain->PageControl1 ? Fmain->PageControl1->currentIndex() : -1;
    const bool somethingDropped = !TheDrop.Files.isEmpty() || !TheDrop.Folders.isEmpty();
    // Another window open (settings, a run, a dialog) refuses the drop silently: it may hold
    // the busy state, which is left as it is.
    if (somethingDropped && page == (builder ? kBuilderPage : kScannerPage) && NoSecondaryWindowOpen()) {
        Fmain->RestoreApplication();
        if (!builder) {
            // BatchScanProfiles is given no paths, so TheDrop has to stay filled while it runs:
            // the rebuild takes its sources from there.
            if (AskQuestion(GetLangText(286)) == paYes)
                BatchScanProfiles(false, true);
        } else if (TBuilderPage *builderPage = BuilderPage()) {
            builderPage->HashDroppedFolders(TheDrop.Folders, int(TheDrop.Files.size()));
        }
        Fmain->SetBusy(false);
    }
    // A refused drop is reset too; otherwise TabDropInProgress could stay true after the drop is
    // over.
    TheDrop = TListDrop{};
}

void AcceptListDrops(QAbstractItemView *view, TDropList list)
{
    if (!view)
        return;
    view->setAcceptDrops(true);
    view->viewport()->setAcceptDrops(true);
    view->setDropIndicatorShown(false);
    // Drag events for an item view arrive at its viewport, so the filter sits there and not on the
    // view.
    view->viewport()->installEventFilter(new TDropFilter(view, list));
}
