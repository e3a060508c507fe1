/*
 * Shows the folder paths of the Tree table as nested nodes and turns menu commands and drops into
 * changes of rows and nodes. Adding, renaming and moving a folder write the database first and
 * touch the nodes only when that succeeded, so a failed write leaves the tree as it was. A node
 * holds just its own name and kind; its path is rebuilt from its ancestors whenever a row has to
 * be found. While nodes change, tag is 1, which keeps the selection handler from emitting
 * FolderSelected; deleting and moving emit it themselves once tag is 0 again.
 */
#include "library/FolderTreeView.h"

#include <QAction>
#include <QApplication>
#include <QStyle>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPointer>

#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/Uprocessing.h"
#include "app/EventPump.h"
#include "app/WindowServices.h"
#include "library/FolderTreeData.h"
#include "library/ProfileListData.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "library/Unewfolder.h"
#include "platform/db/AbsDatabase.h"

namespace {

// Set by the constructor, so the newest tree wins; the pointer turns null by itself when the
// widget is destroyed.
QPointer<TFolderTreeView> TheTree;

QString FixedCaption(int textId)
{
    return QStringLiteral("<  ") + GetLangText(textId) + QStringLiteral("  >");
}

QString Quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Folder nodes sort by upper-cased caption; the fixed nodes keep the first two places.
class TFolderItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Kinds decide unless both nodes are folders: ALL (0) comes before DEFAULT (1), and both
    // before folders (2). Two folders compare by text: "beta" and "Alpha" become "BETA" and
    // "ALPHA", so Alpha goes first. StoreExpanded, Translate and DropProfiles rely on the fixed
    // nodes sitting at top-level positions 0 and 1.
    bool operator<(const QTreeWidgetItem &other) const override
    {
        const int a = data(0, Qt::UserRole).toInt();
        const int b = other.data(0, Qt::UserRole).toInt();
        if (a != TFolderTreeView::FolderNode || b != TFolderTreeView::FolderNode)
            return a < b;
        return text(0).toUpper() < other.text(0).toUpper();
    }
};

// An icon theme may lack either folder icon, so the style's built-in directory icon is the last
// resort.
QIcon FolderIcon(bool fixed)
{
    QIcon icon = QIcon::fromTheme(fixed ? QStringLiteral("folder-saved-search") : QStringLiteral("folder"));
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("folder"));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    return icon;
}

} // namespace

TFolderTreeView *MainFolderTree()
{
    return TheTree;
}

TFolderTreeView::TFolderTreeView(QWidget *parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("TreeView1"));
    TheTree = this;
    setHeaderHidden(true);
    setColumnCount(1);
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setAutoScroll(true);
    setAutoScrollMargin(15);
    // Without tracking, Qt sends mouse moves only while a button is down, and mouseMoveEvent could
    // not keep the tooltip current.
    setMouseTracking(true);
    header()->setStretchLastSection(true);

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu1"));
    Addsection1 = PopupMenu->addAction(QIcon::fromTheme(QStringLiteral("folder-new")), GetLangText(31));
    Addsection1->setObjectName(QStringLiteral("Addsection1"));
    Editsection1 = PopupMenu->addAction(QIcon::fromTheme(QStringLiteral("document-edit")), GetLangText(32));
    Editsection1->setObjectName(QStringLiteral("Editsection1"));
    Deletesection1 = PopupMenu->addAction(QIcon::fromTheme(QStringLiteral("edit-delete")), GetLangText(33));
    Deletesection1->setObjectName(QStringLiteral("Deletesection1"));
    PopupMenu->addSeparator();
    Expandall1 = PopupMenu->addAction(GetLangText(34));
    Expandall1->setObjectName(QStringLiteral("Expandall1"));
    Collapseall1 = PopupMenu->addAction(GetLangText(35));
    Collapseall1->setObjectName(QStringLiteral("Collapseall1"));
    PopupMenu->addSeparator();
    Recursive1 = PopupMenu->addAction(GetLangText(190));
    Recursive1->setObjectName(QStringLiteral("Recursive1"));
    Recursive1->setCheckable(true);
    // Set before the toggled signal is connected, so taking over the stored setting does not run
    // RecursiveClick.
    Recursive1->setChecked(Recursivelist);
    connect(Addsection1, &QAction::triggered, this, &TFolderTreeView::AddFolderClick);
    connect(Editsection1, &QAction::triggered, this, &TFolderTreeView::EditFolderClick);
    connect(Deletesection1, &QAction::triggered, this, &TFolderTreeView::DeleteFolderClick);
    connect(Expandall1, &QAction::triggered, this, &TFolderTreeView::ExpandAllClick);
    connect(Collapseall1, &QAction::triggered, this, &TFolderTreeView::CollapseAllClick);
    connect(Recursive1, &QAction::toggled, this, &TFolderTreeView::RecursiveClick);
    // The menu follows every selection change; only the signal is held back by tag. The current
    // item is null when the tree is emptied, and then no signal goes out. UpdateMenu uses the
    // actions, so they must exist before this connection is made.
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *current) {
        UpdateMenu();
        if (current && tag != 1)
            emit FolderSelected();
    });
    ClearTree();
}

AbsDatabase *TFolderTreeView::Database() const
{
    if (!DataModule1 || !DataModule1->DBDatabase.connected())
        return nullptr;
    return &DataModule1->DBDatabase;
}

// A missing item counts as AllNode, so callers can test for FolderNode without a null check.
TFolderTreeView::NodeKind TFolderTreeView::KindOf(const QTreeWidgetItem *item)
{
    return item ? NodeKind(item->data(0, Qt::UserRole).toInt()) : AllNode;
}

// Appends below the parent, or at the top level when parent is null, without regard to order; the
// caller has to run SortTree afterwards.
QTreeWidgetItem *TFolderTreeView::AddNode(QTreeWidgetItem *parent, const QString &caption)
{
    auto *item = parent ? new TFolderItem(parent) : new TFolderItem(this);
    item->setText(0, caption);
    item->setData(0, Qt::UserRole, int(FolderNode));
    item->setIcon(0, FolderIcon(false));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
    return item;
}

void TFolderTreeView::ClearTree()
{
    // The old value is restored instead of 0 because FillFromDatabase calls this with the guard
    // already set and still needs it afterwards.
    const int old = tag;
    tag = 1;
    clear();
    for (int kind : {int(AllNode), int(DefaultNode)}) {
        auto *item = new TFolderItem(this);
        item->setText(0, FixedCaption(kind == AllNode ? 36 : 37));
        item->setData(0, Qt::UserRole, kind);
        item->setIcon(0, FolderIcon(true));
        // No drag flag here: fixed nodes can receive drops but cannot be moved.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled);
    }
    tag = old;
}

void TFolderTreeView::Translate()
{
    if (topLevelItemCount() >= 2) {
        topLevelItem(0)->setText(0, FixedCaption(36));
        topLevelItem(1)->setText(0, FixedCaption(37));
    }
    Addsection1->setText(GetLangText(31));
    Editsection1->setText(GetLangText(32));
    Deletesection1->setText(GetLangText(33));
    Expandall1->setText(GetLangText(34));
    Collapseall1->setText(GetLangText(35));
    Recursive1->setText(GetLangText(190));
}

void TFolderTreeView::SortTree()
{
    sortItems(0, Qt::AscendingOrder);
}

QString TFolderTreeView::GetFolderPath(const QTreeWidgetItem *item)
{
    if (!item || KindOf(item) != FolderNode)
        return {};
    QStringList names;
    // Walks up to the root and prepends, so the outermost name ends up first: node B under A gives
    // "A\B\".
    for (const QTreeWidgetItem *i = item; i; i = i->parent())
        names.prepend(i->text(0));
    return FolderPathOf(names);
}

// Descends one level per name. "A\B\" splits into A, B and an empty name, which ends the search; a
// path without the final "\" works too, and the add and rename commands pass one. An empty path or
// "\" gives null, as does a name missing at any level.
QTreeWidgetItem *TFolderTreeView::FindFolderNode(const QString &path) const
{
    QTreeWidgetItem *found = nullptr;
    const QStringList names = path.split(QLatin1Char('\\'));
    for (const QString &name : names) {
        if (name.isEmpty())
            break;
        QTreeWidgetItem *next = nullptr;
        const int count = found ? found->childCount() : topLevelItemCount();
        for (int i = 0; i < count && !next; ++i) {
            QTreeWidgetItem *child = found ? found->child(i) : topLevelItem(i);
            if (KindOf(child) == FolderNode && child->text(0).compare(name, Qt::CaseInsensitive) == 0)
                next = child;
        }
        if (!next)
            return nullptr;
        found = next;
    }
    return found;
}

// The result 0 is also the default folder's ID, so a caller cannot tell a failed lookup, a missing
// connection or a database error from the default folder.
int TFolderTreeView::FolderIdOf(const QTreeWidgetItem *item) const
{
    const QString path = GetFolderPath(item);
    AbsDatabase *db = Database();
    if (path.isEmpty() || !db || FindForm(QStringLiteral("Fupdater")))
        return 0;
    try {
        const qint64 id = FolderIdOfPath(*db, path);
        return id < 0 ? 0 : int(id);
    } catch (const DbError &) {
        return 0;
    }
}

// No FolderSelected goes out, not even for the final selection of ALL, because tag is still 1
// then; the caller has to see to the profile list. A read error leaves just the two fixed nodes.
void TFolderTreeView::FillFromDatabase(AbsDatabase &db)
{
    tag = 1;
    ClearTree();
    QList<TFolderRow> rows;
    try {
        rows = ReadFolderRows(db);
    } catch (const DbError &) {
    }
    for (const TFolderRow &row : rows) {
        QTreeWidgetItem *parent = nullptr;
        QString accumulated;
        // A row also creates the missing nodes of its ancestors: "A\B\" first looks up "A\" and
        // adds A if absent, then adds B below it. Rows can thus come in any order, and a folder
        // may have a node but no row. Paths that differ only in case share one node, spelled as
        // first met. The default row "\" has no names and adds nothing.
        for (const QString &name : FolderPathNames(row.Path)) {
            accumulated += name + QLatin1Char('\\');
            QTreeWidgetItem *node = FindFolderNode(accumulated);
            if (!node)
                node = AddNode(parent, name);
            parent = node;
        }
    }
    // Expanded states are set once all nodes exist. Where rows differ only in case, the exact
    // comparison lets the shared node take its state from the row spelled like the node.
    for (const TFolderRow &row : rows) {
        if (QTreeWidgetItem *node = FindFolderNode(row.Path); node && GetFolderPath(node) == row.Path)
            node->setExpanded(row.Expanded);
    }
    SortTree();
    setCurrentItem(topLevelItem(0));
    tag = 0;
    UpdateMenu();
}

void TFolderTreeView::StoreExpanded(AbsDatabase &db)
{
    QList<QTreeWidgetItem *> stack;
    for (int i = 2; i < topLevelItemCount(); ++i)
        stack.append(topLevelItem(i));
    while (!stack.isEmpty()) {
        QTreeWidgetItem *item = stack.takeLast();
        // Errors are caught per row, so one failed write does not keep the other states from being
        // stored.
        try {
            StoreFolderExpanded(db, GetFolderPath(item), item->isExpanded());
        } catch (const DbError &) {
        }
        for (int i = 0; i < item->childCount(); ++i)
            stack.append(item->child(i));
    }
}

// Adding stays enabled without a folder, since it then creates one at the top level.
void TFolderTreeView::UpdateMenu()
{
    const bool folder = KindOf(currentItem()) == FolderNode;
    Editsection1->setEnabled(folder);
    Deletesection1->setEnabled(folder);
}

// ---- Commands -----------------------------------------------------------------------------------

void TFolderTreeView::AddFolderClick()
{
    AbsDatabase *db = Database();
    if (!db)
        return;
    QTreeWidgetItem *parent = currentItem();
    if (KindOf(parent) != FolderNode)
        parent = nullptr;
    const QString parentPath = GetFolderPath(parent);
    QString name;
    int reason = 0;
    // Asks until the name is usable or the user cancels. Both name and reason outlive a round, so
    // the next question gets the cleaned name and the text ID of the objection: 69 when nothing is
    // left of it, 70 when it is taken.
    for (;;) {
        // The name may fill what the parent path leaves, less the closing "\": under "A\B\" (4
        // characters) that is 251, and 4 + 251 + 1 gives the 256 of MaxFolderPathLength.
        if (!AskFolderName(31, 68, name, 255 - int(parentPath.size()), reason))
            return;
        name = CleanFolderName(name);
        if (name.isEmpty()) {
            reason = 69;
            continue;
        }
        // Searching the nodes instead of the table also catches folders that exist only as the
        // prefix of deeper rows.
        if (FindFolderNode(parentPath + name)) {
            reason = 70;
            continue;
        }
        break;
    }
    try {
        AddFolderRow(*db, parentPath + name + QLatin1Char('\\'));
    } catch (const DbError &) {
        return;
    }
    tag = 1;
    AddNode(parent, name);
    if (parent)
        parent->setExpanded(true);
    SortTree();
    tag = 0;
}

void TFolderTreeView::EditFolderClick()
{
    AbsDatabase *db = Database();
    QTreeWidgetItem *item = currentItem();
    if (!db || KindOf(item) != FolderNode)
        return;
    const QString path = GetFolderPath(item);
    const QString current = item->text(0);
    const QString parentPath = GetFolderPath(item->parent());
    int longest = 0;
    try {
        longest = LongestSubtreePath(*db, path);
    } catch (const DbError &) {
    }
    // The folder's own path is the least that counts, also when the query failed and left 0.
    longest = std::max(longest, int(path.size()));
    QString name = current;
    int reason = 0;
    bool caseOnly = false;
    for (;;) {
        // The limit is set by the deepest row, not by the folder itself. With "A\B\" renamed at B
        // and a longest path of 10, the new name may have 256 - 10 + 1 = 247 characters; that row
        // then has 10 - 1 + 247 = 256.
        if (!AskFolderName(32, 91, name, MaxFolderPathLength - longest + int(current.size()), reason))
            return;
        name = CleanFolderName(name);
        if (name.isEmpty()) {
            reason = 69;
            continue;
        }
        QTreeWidgetItem *existing = FindFolderNode(parentPath + name);
        if (!existing)
            break;
        // The search ignores case, so changing "abc" to "ABC" finds the folder itself. That is no
        // clash and must pass, while a match with a sibling is refused.
        if (name.compare(current, Qt::CaseInsensitive) == 0) {
            caseOnly = true;
            break;
        }
        reason = 70;
    }
    try {
        RenameFolderRows(*db, path, name);
    } catch (const DbError &) {
        return;
    }
    tag = 1;
    // One caption is enough: the paths of the nodes below are built from it on demand.
    item->setText(0, name);
    SortTree();
    tag = 0;
    if (caseOnly || KindOf(currentItem()) == FolderNode)
        emit FolderSelected();
}

void TFolderTreeView::DeleteFolderClick()
{
    AbsDatabase *db = Database();
    QTreeWidgetItem *item = currentItem();
    if (!db || KindOf(item) != FolderNode)
        return;
    if (AskQuestion(GetLangText(72) + QLatin1Char(' ') + Quoted(item->text(0)) + QLatin1Char(' ') + GetLangText(73)) != paYes)
        return;
    if (Fmain)
        Fmain->ShowProcessing(true);
    SetProcessingLine(1, GetLangText(61) + QStringLiteral(" : ") + GetLangText(63));
    // Stays 1 during the whole deletion, because PumpEvents in the progress callback lets clicks
    // reach the tree, and they must not start a rebuild of the list halfway.
    tag = 1;
    const QString path = GetFolderPath(item);
    TFolderDeleteCallbacks callbacks;
    callbacks.stopRequested = [] { return ProcessingStopRequested(); };
    callbacks.progress = [](const QString &description) {
        // Qt captions take a single "&" as a shortcut mark, so "A & B" is passed on as "A && B".
        SetProcessingLine(2, QString(description).replace(QLatin1Char('&'), QStringLiteral("&&")));
        PumpEvents();
    };
    callbacks.deleteProfile = [db](qint64 id) {
        DeleteProfileData(*db, id);
        if (Fmain) {
            Fmain->CloseProfileTab(PadZeros(QString::number(id), 4));
            Fmain->RefreshProfileTab(false, false, Fmain->GetCurrentProfileId(), true, true);
        }
    };
    try {
        DeleteFolderRows(*db, path, callbacks);
    } catch (const DbError &) {
    }
    // Nodes whose rows are gone disappear; a folder kept by a stop keeps its node.
    QSet<QString> remaining;
    // The table is asked what is left, because a stop or an error can leave part of the subtree
    // behind.
    try {
        for (const TFolderRow &row : SubtreeFolderRows(*db, path))
            remaining.insert(row.Path.toUpper());
    } catch (const DbError &) {
    }
    // Works from the leaves up: a node stays when its own row remains or one of its children
    // stays. Deleting a node also deletes its children, so this order guarantees that no kept
    // child is lost with its parent.
    std::function<bool(QTreeWidgetItem *)> prune = [&](QTreeWidgetItem *node) {
        bool keep = remaining.contains(GetFolderPath(node).toUpper());
        // Runs backwards because a pruned child leaves the parent's list and shifts those after
        // it.
        for (int i = node->childCount() - 1; i >= 0; --i)
            keep = prune(node->child(i)) || keep;
        if (!keep)
            delete node;
        return keep;
    };
    prune(item);
    if (Fmain) {
        // The tabs of the deleted profiles are gone: the remaining tabs show their pictures anew.
        Fmain->RefreshTabImages();
        Fmain->HideProcessing();
    }
    tag = 0;
    emit FolderSelected();
}

void TFolderTreeView::ExpandAllClick()
{
    expandAll();
}

void TFolderTreeView::CollapseAllClick()
{
    // A selected nested folder would be hidden by the collapse, so its top-level ancestor is
    // selected instead: A for "A\B\C\". This comes after tag is back to 0, so FolderSelected goes
    // out and the list can follow.
    QTreeWidgetItem *selected = currentItem();
    tag = 1;
    collapseAll();
    tag = 0;
    if (selected && selected->parent()) {
        QTreeWidgetItem *top = selected;
        while (top->parent())
            top = top->parent();
        setCurrentItem(top);
    }
}

void TFolderTreeView::RecursiveClick(bool on)
{
    Recursivelist = on;
    if (KindOf(currentItem()) == FolderNode)
        emit FolderSelected();
}

// ---- Drops --------------------------------------------------------------------------------------

bool TFolderTreeView::CanDropFolder(const QTreeWidgetItem *moved, const QTreeWidgetItem *target) const
{
    if (!moved || !target || KindOf(moved) != FolderNode || target == moved || target == moved->parent())
        return false;
    // A folder cannot go into its own subtree: dropping A on "A\B\" walks up from B, meets A and
    // is refused.
    for (const QTreeWidgetItem *i = target; i; i = i->parent())
        if (i == moved)
            return false;
    // A top-level folder is already where "ALL" and "DEFAULT" would put it.
    if (KindOf(target) != FolderNode && !moved->parent())
        return false;
    return true;
}

void TFolderTreeView::DropProfiles(const QList<qint64> &ids, QTreeWidgetItem *target)
{
    AbsDatabase *db = Database();
    if (!db || !target || ids.isEmpty())
        return;
    // Both fixed nodes have an empty path and mean the default folder here, with ID 0 and path
    // "\"; AcceptsDrop keeps dragged profiles off ALL.
    const QString path = GetFolderPath(target);
    const QString caption = path.isEmpty() ? topLevelItem(1)->text(0) : target->text(0);
    if (AskQuestion(GetLangText(74) + QLatin1Char(' ') + Quoted(caption) + QStringLiteral(" ?")) != paYes)
        return;
    qint64 folderId = 0;
    QString folderPath = QStringLiteral("\\");
    if (!path.isEmpty()) {
        try {
            folderId = FolderIdOfPath(*db, path);
        } catch (const DbError &) {
            folderId = -1;
        }
        if (folderId < 0) {
            // A folder known only as the prefix of deeper folders gets its own row now.
            try {
                AddFolderRow(*db, path);
                folderId = FolderIdOfPath(*db, path);
            } catch (const DbError &) {
                return;
            }
        }
        folderPath = path;
    }
    try {
        MoveProfilesToFolder(*db, ids, folderId);
    } catch (const DbError &) {
        return;
    }
    if (TProfileListPage *page = ProfileListPage())
        page->ProfilesMoved(ids, folderPath, KindOf(currentItem()) == AllNode);
}

void TFolderTreeView::DropFolder(QTreeWidgetItem *moved, QTreeWidgetItem *target)
{
    AbsDatabase *db = Database();
    if (!db || !CanDropFolder(moved, target))
        return;
    const QString targetPath = GetFolderPath(target);
    const QString where = targetPath.isEmpty() ? GetLangText(77) : target->text(0);
    if (AskQuestion(GetLangText(75) + QLatin1Char(' ') + Quoted(moved->text(0)) + QLatin1Char(' ') + GetLangText(76) +
                    QLatin1Char(' ') + Quoted(where) + QStringLiteral(" ?")) != paYes)
        return;
    const QString path = GetFolderPath(moved);
    try {
        // Checked before any row changes, as deeper rows grow too: moving "Q\X\" under "A\B\"
        // turns "Q\X\Y\" (6 characters) into "A\B\X\Y\" (8).
        if (LongestPathAfterMove(*db, path, targetPath) > 255) {
            ShowErrorMessage(GetLangText(92));
            return;
        }
        MoveFolderRows(*db, path, targetPath);
    } catch (const DbError &) {
        return;
    }
    tag = 1;
    // Repeats in the nodes the merge that MoveFolderRows made in the rows. A folder of the same
    // name below the new parent, whatever its case, takes in the children; otherwise a new node is
    // added. Moving X with child Y onto B, which already has x with child Z, leaves one x holding
    // Y and Z. The old node is emptied but not deleted; that is up to the caller.
    std::function<QTreeWidgetItem *(QTreeWidgetItem *, QTreeWidgetItem *)> moveNode =
        [&](QTreeWidgetItem *parent, QTreeWidgetItem *node) {
            QTreeWidgetItem *result = nullptr;
            const int count = parent ? parent->childCount() : topLevelItemCount();
            for (int i = 0; i < count && !result; ++i) {
                QTreeWidgetItem *child = parent ? parent->child(i) : topLevelItem(i);
                if (child != node && KindOf(child) == FolderNode && child->text(0).compare(node->text(0), Qt::CaseInsensitive) == 0)
                    result = child;
            }
            if (!result)
                result = AddNode(parent, node->text(0));
            const QList<QTreeWidgetItem *> children = node->takeChildren();
            for (QTreeWidgetItem *child : children) {
                moveNode(result, child);
                delete child;
            }
            return result;
        };
    QTreeWidgetItem *newParent = KindOf(target) == FolderNode ? target : nullptr;
    // Compared now, because moved is deleted before the selection is restored.
    const bool wasSelected = currentItem() == moved;
    QTreeWidgetItem *result = moveNode(newParent, moved);
    delete moved;
    SortTree();
    if (newParent)
        newParent->setExpanded(true);
    if (wasSelected)
        setCurrentItem(result);
    tag = 0;
    emit FolderSelected();
}

namespace {

// Expects one decimal ID per line and skips what does not parse: "12", "x", "7" gives 12 and 7.
QList<qint64> DroppedProfileIds(const QMimeData *mime)
{
    QList<qint64> ids;
    for (const QByteArray &line : mime->data(ProfileRowsMimeType).split('\n')) {
        bool ok = false;
        const qint64 id = line.trimmed().toLongLong(&ok);
        if (ok)
            ids.append(id);
    }
    return ids;
}

// Rows dragged from the profile list carry the IDs of its selected rows. Rows from anywhere else
// (another running copy of the program, with another database) would move unrelated profiles of
// this database, so the IDs must all be rows the list has selected now.
bool IsProfileListDrag(const QMimeData *mime, const QObject *source)
{
    TProfileListPage *page = ProfileListPage();
    if (!page)
        return false;
    // The source is null for a drag from another process; the comparison of IDs below then decides
    // alone.
    if (source && source != page->VirtualStringTree2 && source != page->VirtualStringTree2->viewport())
        return false;
    const QList<qint64> ids = DroppedProfileIds(mime);
    // An empty list has to be refused here, since the loop below would let it pass.
    if (ids.isEmpty())
        return false;
    const QList<qint64> selected = page->SelectedProfileIds();
    for (qint64 id : ids)
        if (!selected.contains(id))
            return false;
    return true;
}

} // namespace

bool TFolderTreeView::AcceptsDrop(QDropEvent *event, QTreeWidgetItem *target) const
{
    if (!target)
        return false;
    // The current node is refused because the list already shows its profiles.
    if (event->mimeData()->hasFormat(ProfileRowsMimeType))
        return KindOf(target) != AllNode && target != currentItem() && IsProfileListDrag(event->mimeData(), event->source());
    if (event->source() == this)
        return CanDropFolder(dragged, target);
    return false;
}

void TFolderTreeView::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasFormat(ProfileRowsMimeType) || event->source() == this)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TFolderTreeView::dragMoveEvent(QDragMoveEvent *event)
{
    QTreeWidget::dragMoveEvent(event); // auto-scrolls near the edges
    QTreeWidgetItem *target = itemAt(event->position().toPoint());
    // The base class has already accepted or ignored the event by its own rules; this decision
    // replaces that.
    if (AcceptsDrop(event, target)) {
        event->setDropAction(event->source() == this ? Qt::MoveAction : Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TFolderTreeView::dropEvent(QDropEvent *event)
{
    QTreeWidgetItem *target = itemAt(event->position().toPoint());
    if (!AcceptsDrop(event, target)) {
        event->ignore();
        return;
    }
    // The drop's own handling must not move items: the commands below do the work.
    event->setDropAction(Qt::IgnoreAction);
    // With the ignored action Qt's drag code does not see a completed move, after which the source
    // view would remove the dragged rows itself.
    event->accept();
    if (event->mimeData()->hasFormat(ProfileRowsMimeType)) {
        DropProfiles(DroppedProfileIds(event->mimeData()), target);
    } else {
        DropFolder(dragged, target);
    }
    // DropFolder may have deleted this node, so the pointer must not outlive the drop.
    dragged = nullptr;
}

void TFolderTreeView::startDrag(Qt::DropActions actions)
{
    // Remembered here because the drop works on this node directly and does not read it from the
    // mime data.
    dragged = currentItem();
    if (KindOf(dragged) != FolderNode) {
        dragged = nullptr;
        return;
    }
    QTreeWidget::startDrag(actions);
}

void TFolderTreeView::mouseMoveEvent(QMouseEvent *event)
{
    QTreeWidgetItem *item = itemAt(event->position().toPoint());
    const QString hint = !item ? QString() : KindOf(item) == FolderNode ? GetFolderPath(item) : item->text(0);
    if (toolTip() != hint)
        setToolTip(hint);
    QTreeWidget::mouseMoveEvent(event);
}

void TFolderTreeView::contextMenuEvent(QContextMenuEvent *event)
{
    // The commands act on the current item, so the node under the pointer is selected first; over
    // empty space the selection stays.
    if (QTreeWidgetItem *item = itemAt(event->pos()))
        setCurrentItem(item);
    UpdateMenu();
    // Recursivelist may have changed elsewhere; a differing value fires toggled and so runs
    // RecursiveClick.
    Recursive1->setChecked(Recursivelist);
    PopupMenu->popup(event->globalPos());
}
