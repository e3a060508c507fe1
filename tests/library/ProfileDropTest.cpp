// Drags and drops on the Profiles page delivered as real drag events: files dropped on the
// profile list are imported, profile rows dropped on a folder of the tree move there, and drops
// the widgets do not take are refused before anything is asked or changed.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTreeWidget>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/EventPump.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "library/FolderTreeView.h"
#include "library/ImportAnswers.h"
#include "library/LibraryHooks.h"
#include "library/LineDatReaders.h"
#include "library/MainDatabase.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "library/ScriptedDialogs.h"
#include "platform/KeepAwake.h"
#include "tests/common/TestSupport.h"
#include "tests/library/MainWindowFixture.h"

using namespace pelagor::test;

namespace {

// Builds a DAT with one game and one ROM, using the text as both name and description. The text
// ends up between quotes, so it must not contain any itself.
QByteArray Dat(const QString &description)
{
    return QStringLiteral("clrmamepro (\n\tname \"%1\"\n\tdescription \"%1\"\n\tversion 1\n)\n\n"
                          "game (\n\tname g1\n\tdescription \"Game 1\"\n\trom ( name g1.bin size 4 crc 12345678 )\n)\n")
        .arg(description)
        .toUtf8();
}

// The caller owns the returned object; in these tests it goes to Drag, which deletes it.
QMimeData *FileUrls(const QStringList &paths)
{
    auto *mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    return mime;
}

// What one delivered drag did: whether the widget took it on entering, moving and dropping.
struct DragResult
{
    bool entered = false, moved = false, dropped = false;
};

class ProfileDropTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        StartMainWindow(QStringLiteral("drop"));
        if (HasFatalFailure())
            return;
        // On screen for the item geometry the drops hit, without the start-up's own database.
        window->FirstShowMarker = 1;
        // A fixed size keeps the drop positions, which are computed from the widgets' geometry,
        // inside the visible area.
        window->resize(1200, 800);
        {
            // Takes any message box raised while the window is first shown. It ends with this
            // block, so the tests' own message scripts start empty.
            ScriptedMessages quiet;
            window->show();
            QApplication::processEvents();
        }
        list = window->findChild<TProfileListView *>(QStringLiteral("VirtualStringTree2"));
        tree = window->findChild<TFolderTreeView *>(QStringLiteral("TreeView1"));
        ASSERT_NE(list, nullptr);
        ASSERT_NE(tree, nullptr);
        ASSERT_NE(ProfileListPage(), nullptr);
    }

    // Enter, move and drop at pos on the widget's viewport, then let queued work run.
    DragResult Drag(QAbstractItemView *view, QMimeData *mime, QPoint pos)
    {
        DragResult r;
        // Item views receive drag events on their viewport, and the positions used here are in the
        // viewport's coordinates.
        QWidget *target = view->viewport();
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(pos, actions, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        r.entered = enter.isAccepted();
        // The move and the drop are sent even if the step before was refused, which a real drag
        // would not do. Each handler's own check is tested this way, instead of being hidden
        // behind the refusal on entering.
        QDragMoveEvent move(pos, actions, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        r.moved = move.isAccepted();
        QDropEvent drop(QPointF(pos), actions, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        r.dropped = drop.isAccepted();
        // More than one round, because work done in one round can queue further work for the next.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        // The events only point to the drag data, so it has to outlive the queued work. Drag takes
        // ownership: each call needs a new object.
        delete mime;
        return r;
    }
    QPoint ListCentre() { return list->viewport()->rect().center(); }
    // A node inside a collapsed folder has no rectangle, so the tree must be expanded before the
    // centre of a nested folder is asked for.
    QPoint NodeCentre(QTreeWidgetItem *node) { return tree->visualItemRect(node).center(); }

    // Profiles straight into the database, in folders by Tree ID, then the page rebuilt.
    void AddProfiles(const QList<std::pair<QString, int>> &profiles, const QStringList &folders)
    {
        // Folder paths end with a backslash and are stored in full, as in "Arcade\Neo\". Texts are
        // put into the statements directly, so they must not contain a single quote.
        for (const QString &f : folders)
            Db().execSql(QStringLiteral("INSERT INTO Tree (Path) VALUES ('%1')").arg(f));
        for (const auto &[description, folder] : profiles)
            Db().execSql(QStringLiteral("INSERT INTO Profiles (Description, Name, Filemode, Original, Tree, Totalsets, Totalroms) "
                                        "VALUES ('%1', '%1', '1', 'C', %2, 1, 1)")
                             .arg(description)
                             .arg(folder));
        tree->FillFromDatabase(Db());
        QApplication::processEvents();
        ProfileListPage()->RefreshProfileList(false);
        // A failure here ends only this helper; a test that has to stop as well wraps the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(ProfileListPage()->Model->rowCount(), int(profiles.size()));
    }
    qint64 FolderOf(const QString &description)
    {
        return Db().queryValue(QStringLiteral("SELECT Tree FROM Profiles WHERE Description = '%1'").arg(description)).toLongLong();
    }
    qint64 FolderId(const QString &path)
    {
        return Db().queryValue(QStringLiteral("SELECT ID FROM Tree WHERE Path = '%1'").arg(path)).toLongLong();
    }
    // The list's rows with the given descriptions selected, and the drag data the list makes of them.
    QMimeData *SelectAndDrag(const QStringList &descriptions)
    {
        // Selects the rows as well as building their drag data, because the tree takes rows only
        // when they are the list's present selection. The selection is cleared first, since each
        // row is added to what is already selected.
        TProfileListModel *model = ProfileListPage()->Model;
        list->clearSelection();
        QModelIndexList indexes;
        for (int row = 0; row < model->rowCount(); ++row)
            if (descriptions.contains(model->Row(row)->Description)) {
                list->selectionModel()->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
                indexes << model->index(row, 0);
            }
        return model->mimeData(indexes);
    }
    int ProfileCount() { return int(Db().queryValue(QStringLiteral("SELECT COUNT(*) FROM Profiles")).toLongLong()); }
    AbsDatabase &Db() { return DataModule1->DBDatabase; }

    TProfileListView *list = nullptr;
    TFolderTreeView *tree = nullptr;
};

TEST_F(ProfileDropTest, FilesDroppedOnTheListAreImportedAfterOneQuestion)
{
    const QStringList files{WriteFile(dir + QStringLiteral("/dats/a.dat"), Dat(QStringLiteral("Alpha"))),
                            WriteFile(dir + QStringLiteral("/dats/b.dat"), Dat(QStringLiteral("Beta"))),
                            WriteFile(dir + QStringLiteral("/dats/notes.txt"), "hello\n")};
    ScriptedDialogs dialogs;
    // Answers the import's own dialog, while the answer pushed below is for the question that
    // comes before any file is read.
    dialogs.PushClick(QStringLiteral("BitBtn1")); // yes to all
    ScriptedMessages messages;
    messages.PushAnswer(paYes);
    const DragResult r = Drag(list, FileUrls(files), ListCentre());
    EXPECT_TRUE(r.entered);
    EXPECT_TRUE(r.moved);
    EXPECT_TRUE(r.dropped);
    ASSERT_EQ(messages.Shown().size(), 2);
    EXPECT_EQ(messages.Shown()[0].text, GetLangText(105));
    EXPECT_FALSE(messages.Shown()[0].toAll);
    // The closing message names the file that is no DAT, then gives the number imported: 2 of the
    // 3 dropped files.
    EXPECT_EQ(messages.Shown()[1].text, GetLangText(54) + u' ' + files[2] + QStringLiteral("\n\n2 ") + GetLangText(50));
    ASSERT_EQ(ProfileListPage()->Model->rowCount(), 2);
    EXPECT_EQ(ProfileCount(), 2);
}

TEST_F(ProfileDropTest, FilesDroppedOnTheListAreLeftAloneWhenTheQuestionIsDeclined)
{
    ScriptedMessages messages;
    messages.PushAnswer(paNo);
    const DragResult r = Drag(list, FileUrls({WriteFile(dir + QStringLiteral("/a.dat"), Dat(QStringLiteral("A")))}), ListCentre());
    // The list takes the drop before it asks, so a No stops the import but does not turn the drop
    // into a refused one.
    EXPECT_TRUE(r.dropped);
    ASSERT_EQ(messages.Shown().size(), 1);
    EXPECT_EQ(ProfileCount(), 0);
}

TEST_F(ProfileDropTest, TheListRefusesDropsThatHoldNoLocalFile)
{
    ASSERT_NO_FATAL_FAILURE(AddProfiles({{QStringLiteral("Kept"), 0}}, {}));
    struct Case
    {
        const char *label;
        // A function instead of finished data, because Drag deletes what it gets and the rows'
        // data can only be made once the selection is set.
        std::function<QMimeData *()> mime;
    };
    const QList<Case> cases{
        {"plain text", [] { auto *m = new QMimeData; m->setText(QStringLiteral("/tmp/a.dat")); return m; }},
        {"a web address", [] { auto *m = new QMimeData; m->setUrls({QUrl(QStringLiteral("https://127.0.0.1/a.dat"))}); return m; }},
        {"the list's own rows", [this] { return SelectAndDrag({QStringLiteral("Kept")}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedMessages messages;
        // No question is expected. The Yes is there so that a wrongly accepted drop would go on to
        // import and not stop at a declined question.
        messages.PushAnswer(paYes);
        const DragResult r = Drag(list, c.mime(), ListCentre());
        EXPECT_FALSE(r.entered);
        EXPECT_FALSE(r.moved);
        EXPECT_FALSE(r.dropped);
        EXPECT_TRUE(messages.Shown().isEmpty());
        EXPECT_EQ(ProfileCount(), 1);
    }
}

TEST_F(ProfileDropTest, ProfileRowsDroppedOnAFolderMoveThere)
{
    AddProfiles({{QStringLiteral("One"), 0}, {QStringLiteral("Two"), 0}, {QStringLiteral("Three"), 0}},
                {QStringLiteral("Arcade\\"), QStringLiteral("Arcade\\Neo\\")});
    QTreeWidgetItem *neo = tree->FindFolderNode(QStringLiteral("Arcade\\Neo\\"));
    ASSERT_NE(neo, nullptr);
    // Neo lies inside Arcade and is a drop target only while its parent is open.
    tree->expandAll();
    QApplication::processEvents();
    ScriptedMessages messages;
    messages.PushAnswer(paYes);
    const DragResult r = Drag(tree, SelectAndDrag({QStringLiteral("One"), QStringLiteral("Three")}), NodeCentre(neo));
    EXPECT_TRUE(r.entered);
    EXPECT_TRUE(r.moved);
    EXPECT_TRUE(r.dropped);
    ASSERT_EQ(messages.Shown().size(), 1);
    // The question names just the last part of the path, "Neo", not "Arcade\Neo\".
    EXPECT_EQ(messages.Shown()[0].text, GetLangText(74) + QStringLiteral(" \"Neo\" ?"));
    const qint64 neoId = FolderId(QStringLiteral("Arcade\\Neo\\"));
    EXPECT_EQ(FolderOf(QStringLiteral("One")), neoId);
    EXPECT_EQ(FolderOf(QStringLiteral("Three")), neoId);
    EXPECT_EQ(FolderOf(QStringLiteral("Two")), 0);
    EXPECT_EQ(tree->topLevelItem(0), tree->currentItem()) << "ALL stays selected";
    // ALL shows the profiles of every folder, so moving two of them leaves its 3 rows in place.
    EXPECT_EQ(ProfileListPage()->Model->rowCount(), 3);

    // Dropped back on DEFAULT after a No, then after a Yes.
    QTreeWidgetItem *defaultNode = tree->topLevelItem(1);
    // Drops the message of the first move, so the next count covers the declined one alone.
    messages.Clear();
    messages.PushAnswer(paNo);
    Drag(tree, SelectAndDrag({QStringLiteral("One")}), NodeCentre(defaultNode));
    EXPECT_EQ(messages.Shown().size(), 1);
    EXPECT_EQ(FolderOf(QStringLiteral("One")), neoId);
    messages.PushAnswer(paYes);
    Drag(tree, SelectAndDrag({QStringLiteral("One")}), NodeCentre(defaultNode));
    // DEFAULT has no row in the Tree table: belonging to it is stored as folder 0.
    EXPECT_EQ(FolderOf(QStringLiteral("One")), 0);
}

TEST_F(ProfileDropTest, TheTreeRefusesDropsItMustNotTake)
{
    ASSERT_NO_FATAL_FAILURE(AddProfiles({{QStringLiteral("One"), 0}, {QStringLiteral("Two"), 0}}, {QStringLiteral("Arcade\\"), QStringLiteral("Console\\")}));
    QTreeWidgetItem *arcade = tree->FindFolderNode(QStringLiteral("Arcade\\"));
    QTreeWidgetItem *console = tree->FindFolderNode(QStringLiteral("Console\\"));
    ASSERT_NE(arcade, nullptr);
    ASSERT_NE(console, nullptr);
    QTreeWidgetItem *all = tree->topLevelItem(0);
    struct Case
    {
        const char *label;
        std::function<QMimeData *()> mime;
        std::function<QPoint()> where;
        // Profile rows are let in on entering whatever the target, because the position and the
        // selection are judged on each move and again on the drop. Files and plain text hold no
        // rows and are turned away at once.
        bool entered;
    };
    const QList<Case> cases{
        {"rows on ALL", [&] { return SelectAndDrag({QStringLiteral("One")}); }, [&] { return NodeCentre(all); }, true},
        {"rows below the last node", [&] { return SelectAndDrag({QStringLiteral("One")}); },
         [&] { return QPoint(5, tree->viewport()->height() - 2); }, true},
        {"rows from elsewhere (not the list's selection)",
         [&] {
             // Leaves One selected in the list, while the data built next names a different row.
             // The mismatch marks the drag as foreign although its format is right.
             SelectAndDrag({QStringLiteral("One")});
             auto *m = new QMimeData;
             m->setData(ProfileRowsMimeType, "2\n");
             return m;
         },
         [&] { return NodeCentre(arcade); }, true},
        {"files", [&] { return FileUrls({WriteFile(dir + QStringLiteral("/x.dat"), Dat(QStringLiteral("X")))}); },
         [&] { return NodeCentre(arcade); }, false},
        {"plain text", [] { auto *m = new QMimeData; m->setText(QStringLiteral("1")); return m; },
         [&] { return NodeCentre(arcade); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedMessages messages;
        messages.PushAnswer(paYes);
        const DragResult r = Drag(tree, c.mime(), c.where());
        EXPECT_EQ(r.entered, c.entered);
        EXPECT_FALSE(r.moved);
        EXPECT_FALSE(r.dropped);
        EXPECT_TRUE(messages.Shown().isEmpty());
        // Both profiles are checked: One is what most cases drag, and Two would move if the
        // foreign data were believed.
        EXPECT_EQ(FolderOf(QStringLiteral("One")), 0);
        EXPECT_EQ(FolderOf(QStringLiteral("Two")), 0);
    }

    // The selected node itself takes no rows: they are already shown there.
    Db().execSql(QStringLiteral("UPDATE Profiles SET Tree = %1 WHERE Description = 'Two'").arg(FolderId(QStringLiteral("Console\\"))));
    // Selecting the folder narrows the list from ALL to Console's single profile, once the queued
    // events have run. The drop below then goes to the folder that the list already shows.
    tree->setCurrentItem(console);
    QApplication::processEvents();
    ASSERT_EQ(ProfileListPage()->Model->rowCount(), 1);
    ScriptedMessages messages;
    messages.PushAnswer(paYes);
    const DragResult r = Drag(tree, SelectAndDrag({QStringLiteral("Two")}), NodeCentre(console));
    // Entering is not checked here: as in the table above, rows may enter the tree, and the target
    // is refused on the move.
    EXPECT_FALSE(r.moved);
    EXPECT_FALSE(r.dropped);
    EXPECT_TRUE(messages.Shown().isEmpty());
}

} // namespace
