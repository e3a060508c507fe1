#pragma once
// Files and folders dropped on the main window's lists: on a profile tab's set or ROM list they
// start a rebuild of the active tab from what was dropped; on the builder list one folder is
// hashed into the builder. Only files of this machine are taken: a drag that carries anything
// else (a web address, text, a remote file) is refused before it is dropped.
#include <QStringList>

class QAbstractItemView;
class QMimeData;

enum class TDropList { SetList, RomList, BuilderList };

// The drop being handled; empty (not Active) outside a drop's handling.
struct TListDrop
{
    bool Active = false;
    TDropList List = TDropList::SetList;
    QStringList Files;   // absolute paths of the dropped files
    QStringList Folders; // absolute paths of the dropped folders, each with a trailing "/"
};
const TListDrop &CurrentListDrop();
// While a drop on a profile tab's list is handled, a rebuild of the active tab takes its sources
// from the drop instead of asking for a folder.
bool TabDropInProgress();

// The local paths a drag carries; empty when it carries anything that is not a local file.
QStringList LocalDropPaths(const QMimeData *mime);

// Splits dropped paths into files and folders (absolute, folders with a trailing "/"). With
// leaveOutNested a file or folder that lies inside another dropped folder, or is dropped twice,
// is left out: that folder's listing holds it already.
void SplitDroppedPaths(const QStringList &paths, QStringList &files, QStringList &folders, bool leaveOutNested);

// The end of a drop on one of the lists: refused unless the list's page is shown and no other
// window is open; then asks and starts the rebuild of the active tab, or the builder's fill
// from the one dropped folder.
void HandleListDrop(TDropList list, const QStringList &paths);

// Makes the view take drops of local files and hand them to HandleListDrop once the drop has
// returned to its source (the handling asks questions).
void AcceptListDrops(QAbstractItemView *view, TDropList list);
