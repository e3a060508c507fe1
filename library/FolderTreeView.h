#pragma once
// The profile folder tree of the main window's Profiles page (TreeView1): the fixed nodes "ALL"
// and "DEFAULT" first, then one node per folder name, sorted by name at every level. Selecting a
// node chooses the profiles the profile list shows; the context menu adds, renames and deletes
// folders; folders are moved by dragging them inside the tree, profiles by dragging rows of the
// profile list onto a node.
#include <QTreeWidget>

class AbsDatabase;
class QAction;
class QMenu;

class TFolderTreeView : public QTreeWidget
{
    Q_OBJECT
public:
    explicit TFolderTreeView(QWidget *parent = nullptr);

    // Node kinds (the item's data in Qt::UserRole).
    enum NodeKind { AllNode = 0, DefaultNode = 1, FolderNode = 2 };

    // The refresh guard: while it is 1 selection changes do not rebuild the profile list.
    int Tag() const { return tag; }
    void SetTag(int value) { tag = value; }

    // Clears the tree and adds the two fixed nodes.
    void ClearTree();
    // Builds the tree from the Tree rows of the database (expanded states included), sorts it
    // and selects "ALL".
    void FillFromDatabase(AbsDatabase &db);
    // Stores every folder node's expanded state in its Tree row.
    void StoreExpanded(AbsDatabase &db);
    // Re-captions the fixed nodes (language change).
    void Translate();

    static NodeKind KindOf(const QTreeWidgetItem *item);
    // The folder path of a node, ending with "\"; empty for the fixed nodes and for none.
    static QString GetFolderPath(const QTreeWidgetItem *item);
    // The node of a folder path (names compared without regard to case), or none.
    QTreeWidgetItem *FindFolderNode(const QString &path) const;
    // The Tree ID the import and the drops use for a node: 0 for the fixed nodes and unknown paths.
    int FolderIdOf(const QTreeWidgetItem *item) const;

    // Context-menu commands.
    void AddFolderClick();
    void EditFolderClick();
    void DeleteFolderClick();
    void ExpandAllClick();
    void CollapseAllClick();
    void RecursiveClick(bool on);

    // The drops (also called by tests): profile IDs onto a node, a folder node onto another.
    void DropProfiles(const QList<qint64> &ids, QTreeWidgetItem *target);
    void DropFolder(QTreeWidgetItem *moved, QTreeWidgetItem *target);
    // Whether a folder may be dropped there.
    bool CanDropFolder(const QTreeWidgetItem *moved, const QTreeWidgetItem *target) const;

    QMenu *PopupMenu = nullptr;
    QAction *Addsection1 = nullptr, *Editsection1 = nullptr, *Deletesection1 = nullptr, *Expandall1 = nullptr,
            *Collapseall1 = nullptr, *Recursive1 = nullptr;

signals:
    // The selection changed outside a tree operation: the profile list is to be rebuilt.
    void FolderSelected();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void startDrag(Qt::DropActions actions) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QTreeWidgetItem *AddNode(QTreeWidgetItem *parent, const QString &caption);
    void SortTree();
    AbsDatabase *Database() const;
    bool AcceptsDrop(QDropEvent *event, QTreeWidgetItem *target) const;
    void UpdateMenu();

    int tag = 0;
    QTreeWidgetItem *dragged = nullptr;
};

// The folder tree of the main window (or none before the Profiles page is built).
TFolderTreeView *MainFolderTree();
