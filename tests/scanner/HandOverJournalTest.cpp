// A hand-over a killed run left half-done: the file goes back to its free place in the root,
// found in the backup folder by its identity (never a file of the same name that is another);
// a place taken since keeps what is there, and the copy stays in the backup folder.
#include "platform/FileMoves.h"
#include "scanner/HandOverJournal.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

using namespace pelagor::test;

namespace {

struct TLeftOverCase
{
    const char *what;
    bool usersOwnCopyInBackup; // the backup folder holds another file of the same name already
    bool moved;                // the kill came after the move (else between the note and the move)
    bool placeTaken;           // something was written under its old name since
    bool putBack;
};

TEST(HandOverJournalTest, ALeftOverHandOverGoesBackOnlyToAFreePlace)
{
    const TLeftOverCase cases[] = {
        {"killed right after the move", false, true, false, true},
        {"a file of the same name was in the backup folder", true, true, false, true},
        {"killed between the note and the move", false, false, false, false},
        {"the set was written in its place", false, true, true, false},
    };
    int round = 0;
    for (const TLeftOverCase &c : cases) {
        SCOPED_TRACE(c.what);
        const QString base = TestRoot() + QStringLiteral("/handover%1/").arg(round++);
        const QString root = base + "roms/", backup = base + "backup/";
        QDir().mkpath(root);
        QDir().mkpath(backup);
        const QString original = WriteFile(root + "s.zip", "the user's complete set");
        // Equal in name, bytes and date: only their identity tells them from the moved file.
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(original).constData(), &st), 0);
        auto decoy = [&](const QString &path) {
            WriteFile(path, "the user's complete set");
            const struct timespec times[2] = {st.st_mtim, st.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        };
        if (c.usersOwnCopyInBackup)
            decoy(backup + "s.zip");
        THandOverJournal journal(base + "handover.lst");
        ASSERT_TRUE(journal.Note(original, backup));
        QString moved;
        if (c.moved) {
            moved = MoveFileToBackup(original, backup);
            ASSERT_FALSE(moved.isEmpty());
            for (int n = 2; c.usersOwnCopyInBackup && n < 10; ++n)
                decoy(backup + QStringLiteral("s(%1).zip").arg(n));
        }
        if (c.placeTaken)
            WriteFile(original, "the set as the fix wrote it");

        const std::vector<THandOverJournal::TFinished> finished = THandOverJournal(base + "handover.lst").FinishLeftOvers();
        EXPECT_EQ(finished.size(), c.putBack ? 1u : 0u);
        if (c.putBack) {
            EXPECT_TRUE(finished[0].PutBack) << qPrintable(finished[0].Error);
            EXPECT_EQ(finished[0].Moved, moved);
            EXPECT_FALSE(QFileInfo::exists(moved));
        } else if (c.moved) {
            EXPECT_EQ(ReadFile(moved), "the user's complete set");
        }
        EXPECT_EQ(ReadFile(original), c.placeTaken ? "the set as the fix wrote it" : "the user's complete set");
        if (c.usersOwnCopyInBackup) {
            EXPECT_TRUE(QFileInfo::exists(backup + "s.zip"));
            for (int n = 2; n < 10; ++n)
                EXPECT_TRUE(QFileInfo::exists(backup + QStringLiteral("s(%1).zip").arg(n)));
        }
        // The notes are done with: a second start finds nothing to do.
        EXPECT_TRUE(THandOverJournal(base + "handover.lst").FinishLeftOvers().empty());
        EXPECT_FALSE(QFileInfo::exists(base + "handover.lst"));
    }
}

} // namespace
