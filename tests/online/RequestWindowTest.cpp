/*
 * Drives the request window through its own buttons, menu actions and refresh method, then reads
 * the outcome from its model, labels and queue. The list tests first put a file at
 * RequestsListFile() and then let the window load it; the last test works on the window's queue
 * and the global Upslots instead. That file, DataModule1 and Upslots outlive a single window, so
 * each test sets up or restores what it uses.
 */
#include "app/LangTexts.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/WorkFolders.h"
#include "online/CommunityClient.h"
#include "online/RequestListModel.h"
#include "online/Userver.h"
#include "platform/db/AbsDatabase.h"
#include "tests/common/TestSupport.h"

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

using pelagor::test::ReadFile;
using pelagor::test::WriteFile;

// Replaces the request list on disk with the given rows and closes it again, ready for a window to
// load. A failed ASSERT leaves only this helper, not the test that called it.
void FreshList(const QList<RequestRow> &rows)
{
    const QString file = RequestsListFile();
    if (DataModule1) // a main window of an earlier test may have left it open
        DataModule1->DBMyquerys.close();
    // SQLite's side files must go too: a leftover journal or log could be applied to the new
    // database of the same name.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(file + QLatin1String(suffix));
    AbsDatabase db;
    ASSERT_TRUE(EnsureRequestDatabase(db, file));
    AddRequests(db, rows);
    db.close();
}

// Rows made here differ only in name and size, the two columns the sorting checks use.
RequestRow Wanted(const QString &file, qint64 size)
{
    RequestRow r;
    r.filename = file;
    r.setname = QStringLiteral("set");
    r.profilename = QStringLiteral("Profile");
    r.size = size;
    r.crc = QStringLiteral("01020304");
    return r;
}

// Reads the cells through the model, so the texts come in the current sort order.
QStringList Column(TFserver &w, int column)
{
    QStringList texts;
    for (int row = 0; row < w.RequestModel->rowCount(); ++row)
        texts << w.RequestModel->index(row, column).data().toString();
    return texts;
}

// The row numbers refer to the current sort order, so they must be worked out again after each
// sort or deletion. The menu actions triggered afterwards work on this selection.
void SelectRows(TFserver &w, const QList<int> &rows)
{
    QItemSelectionModel *selection = w.VirtualStringTree2->selectionModel();
    selection->clearSelection();
    for (int row : rows)
        selection->select(w.RequestModel->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace

TEST(RequestWindow, ListsSortsChangesAndDeletesRequests)
{
    FreshList({Wanted(QStringLiteral("b.bin"), 20), Wanted(QStringLiteral("a.bin"), 30), Wanted(QStringLiteral("c.bin"), 10)});
    TFserver w;
    w.LoadRequestList();
    EXPECT_EQ(w.Panel28->text(), QStringLiteral("0003"));
    // The rows were added as b, a, c, so this order comes from sorting by name at load.
    EXPECT_EQ(Column(w, 0), (QStringList{QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")}));
    // Size column: ascending, then descending.
    w.VirtualStringTree2HeaderClick(4);
    EXPECT_EQ(Column(w, 0), (QStringList{QStringLiteral("c.bin"), QStringLiteral("b.bin"), QStringLiteral("a.bin")}));
    w.VirtualStringTree2HeaderClick(4);
    EXPECT_EQ(Column(w, 0), (QStringList{QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")}));

    // Paused requests: waiting rows show the paused picture; "Stop requests" stops the selected one.
    w.SpeedButton8->click();
    EXPECT_TRUE(w.RequestsPaused());
    EXPECT_FALSE(w.SpeedButton7->isChecked());
    SelectRows(w, {1});
    w.Pauseselection1->trigger();
    // Row 0 was not selected and is still waiting, so it gets the paused picture, 3; the stopped
    // row 1 has its own, 4.
    EXPECT_EQ(RequestListModel::StateImage(*w.RequestModel->Row(0), w.RequestsPaused()), 3);
    EXPECT_EQ(w.RequestModel->Row(1)->status, RequestStatus::Stopped);
    EXPECT_EQ(RequestListModel::StateImage(*w.RequestModel->Row(1), w.RequestsPaused()), 4);
    w.SpeedButton7->click();
    EXPECT_FALSE(w.RequestsPaused());
    // Rows 0 and 2 are raised while row 1 keeps its priority text, which shows that only the
    // selected rows change.
    SelectRows(w, {0, 2});
    w.High1->trigger();
    EXPECT_EQ(Column(w, 3), (QStringList{GetLangText(46), GetLangText(47), GetLangText(46)}));
    EXPECT_EQ(w.SenderCursor->requestsTag.load(), 2);

    // Removes two rows in one go, b.bin and c.bin; the counter must follow the list down to one.
    SelectRows(w, {1, 2});
    w.Deleteselection1->trigger();
    EXPECT_EQ(Column(w, 0), QStringList{QStringLiteral("a.bin")});
    EXPECT_EQ(w.Panel28->text(), QStringLiteral("0001"));
}

TEST(RequestWindow, AForeignListIsShownEmptyAndLeftAlone)
{
    // Called for its clean-up: it closes a list left open and removes the side files before the
    // file is swapped for plain text.
    FreshList({});
    const QString file = RequestsListFile();
    QFile::remove(file);
    WriteFile(file, "not a request list");
    TFserver w;
    w.LoadRequestList();
    EXPECT_EQ(w.Panel28->text(), QStringLiteral("0000"));
    EXPECT_EQ(w.RequestModel->rowCount(), 0);
    // Must also cope with having no usable list; the next check wants the file unchanged byte for
    // byte.
    w.ResetDownloadingRequests();
    EXPECT_EQ(ReadFile(file), QByteArray("not a request list"));
}

// A queued request for a file the user does not share goes nowhere; the queue empties one line
// per refresh while an upload slot is free.
TEST(RequestWindow, RefreshTakesOneQueuedLinePerSecondWhileASlotIsFree)
{
    TFserver w;
    RequestQueue &queue = w.RequestsQueue;
    // One queue line is tab-separated: a number, the file name, the size, three empty fields, the
    // profile and the address.
    for (int i = 1; i <= 3; ++i)
        queue.Add(QStringLiteral("%1\tr.bin\t10\t\t\t\tp\t127.0.0.2").arg(i));
    // Upslots is global, so its value is put back at the end for later tests. The checks in
    // between are EXPECTs, which do not leave the test early.
    const int savedSlots = Upslots;
    Upslots = 0;
    w.BMDThread1Update();
    EXPECT_EQ(queue.Count(), 3) << "every upload slot busy";
    EXPECT_EQ(w.Label5->text(), QStringLiteral("3"));
    // Even with three slots free, one call takes one line, from 3 to 2; two more calls empty the
    // queue.
    Upslots = 3;
    w.BMDThread1Update();
    EXPECT_EQ(queue.Count(), 2);
    for (int i = 0; i < 2; ++i)
        w.BMDThread1Update();
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_TRUE(w.UploadLines.isEmpty());
    Upslots = savedSlots;
}
