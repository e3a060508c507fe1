// A hand-over a killed run left half-done: the file goes back to its free place in the root,
// found in the backup folder by its identity (never a file of the same name that is another);
// a place taken since keeps what is there, and the copy stays in the backup folder.
#include "platform/FileMoves.h"
#include "scanner/HandOverJournal.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <memory>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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

        const std::vector<THandOverJournal::TFinished> finished =
            THandOverJournal(base + "handover.lst").FinishLeftOvers({backup}, {root});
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
        EXPECT_TRUE(THandOverJournal(base + "handover.lst").FinishLeftOvers({backup}, {root}).empty());
        EXPECT_FALSE(QFileInfo::exists(base + "handover.lst"));
    }
}

// A tmpfs mounted on a folder for the scope of a test (a drive the user plugs in).
class TTmpfs
{
public:
    TTmpfs(const QString &folder, const QByteArray &options = "size=4m") : folder(folder)
    {
        QDir().mkpath(folder);
        mounted = ::mount("none", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~TTmpfs() { Unmount(); }
    void Unmount()
    {
        if (mounted)
            mounted = ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH) != 0;
    }
    bool mounted = false;

private:
    QString folder;
};

// The collection's drive is not mounted when the note is finished: its mount point is an empty
// folder of the system disk, gone, or another file system is mounted there. Nothing is made and
// nothing goes there; the file stays in the backup folder with its note, and goes back once its
// drive is there again.
TEST(HandOverJournalTest, ANoteWaitsForTheDriveItsFileCameFrom)
{
    enum TWhatIsThere { EmptyMountPoint, NoMountPoint, AnotherFileSystem };
    for (const TWhatIsThere there : {EmptyMountPoint, NoMountPoint, AnotherFileSystem}) {
        SCOPED_TRACE(there == EmptyMountPoint ? "an empty mount point" : there == NoMountPoint ? "no mount point" : "another file system");
        const QString base = TestRoot() + QStringLiteral("/handover-drive%1/").arg(int(there));
        const QString drive = base + "drive/", root = drive + "roms/", backup = base + "backup/";
        QDir().mkpath(backup);
        TTmpfs tmpfs(drive);
        if (!tmpfs.mounted)
            GTEST_SKIP() << "cannot mount a tmpfs here (not root, or no mount rights): the drive cases are not run";
        const QString original = WriteFile(root + "s.zip", "the user's complete set");
        THandOverJournal journal(base + "handover.lst");
        ASSERT_TRUE(journal.Note(original, backup));
        const QString moved = MoveFileToBackup(original, backup);
        ASSERT_FALSE(moved.isEmpty());
        std::unique_ptr<TTmpfs> other;
        if (there == AnotherFileSystem) {
            other = std::make_unique<TTmpfs>(drive); // over the drive's own
            ASSERT_TRUE(other->mounted);
            QDir().mkpath(root);
        } else {
            tmpfs.Unmount();
            ASSERT_FALSE(tmpfs.mounted);
            if (there == EmptyMountPoint)
                QDir().mkpath(root); // the same path, now on the system disk
            else
                QDir(drive).removeRecursively();
        }

        const auto finished = THandOverJournal(base + "handover.lst").FinishLeftOvers({backup}, {root});
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_FALSE(finished[0].PutBack);
        EXPECT_TRUE(finished[0].Kept);
        EXPECT_FALSE(finished[0].Error.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(original));
        EXPECT_EQ(QFileInfo::exists(root), there != NoMountPoint) << "a folder was made where the drive goes";
        EXPECT_EQ(ReadFile(moved), "the user's complete set");
        EXPECT_TRUE(QFileInfo::exists(base + "handover.lst"));

        if (there == AnotherFileSystem) {
            // The drive's own file system shows again: the note is finished.
            other->Unmount();
            ASSERT_FALSE(other->mounted);
            const auto again = THandOverJournal(base + "handover.lst").FinishLeftOvers({backup}, {root});
            ASSERT_EQ(again.size(), 1u);
            EXPECT_TRUE(again[0].PutBack) << qPrintable(again[0].Error);
            EXPECT_EQ(ReadFile(original), "the user's complete set");
            EXPECT_FALSE(QFileInfo::exists(base + "handover.lst"));
        }
    }
}

// The move back fails (the drive is full): the file stays in the backup folder, the note stays
// and says why, and a later run puts the file back.
TEST(HandOverJournalTest, ANoteWhoseFileCannotGoBackIsKept)
{
    const QString base = TestRoot() + QStringLiteral("/handover-full/");
    const QString drive = base + "drive/", root = drive + "roms/", backup = base + "backup/";
    QDir().mkpath(backup);
    TTmpfs tmpfs(drive, "size=256k");
    if (!tmpfs.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (not root, or no mount rights): the full drive is not run";
    const QByteArray set(100 * 1024, 's');
    const QString original = WriteFile(root + "s.zip", set);
    ASSERT_TRUE(THandOverJournal(base + "handover.lst").Note(original, backup));
    const QString moved = MoveFileToBackup(original, backup); // to another file system: a copy
    ASSERT_FALSE(moved.isEmpty());
    // The room it had is taken meanwhile.
    QFile filler(drive + "filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    while (filler.write(QByteArray(4096, 'f')) == 4096 && filler.flush()) {
    }
    filler.close();

    const auto finished = THandOverJournal(base + "handover.lst").FinishLeftOvers({backup}, {root});
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_FALSE(finished[0].PutBack);
    EXPECT_TRUE(finished[0].Kept);
    EXPECT_EQ(finished[0].Moved, moved);
    EXPECT_FALSE(finished[0].Error.isEmpty());
    EXPECT_EQ(ReadFile(moved), set);
    EXPECT_FALSE(QFileInfo::exists(original));

    QFile::remove(drive + "filler");
    const auto again = THandOverJournal(base + "handover.lst").FinishLeftOvers({backup}, {root});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0].PutBack) << qPrintable(again[0].Error);
    EXPECT_EQ(ReadFile(original), set);
    EXPECT_FALSE(QFileInfo::exists(moved));
    EXPECT_FALSE(QFileInfo::exists(base + "handover.lst"));
}

// A note written by someone else: whatever it names, a file only ever leaves the run's backup
// folder (found there by its identity) for a folder inside the run's roots.
TEST(HandOverJournalTest, ACraftedNoteMovesNothingFromElsewhereOrThroughDotDot)
{
    const QString base = TestRoot() + QStringLiteral("/handover-crafted/");
    const QString root = base + "roms/", backup = base + "backup/", elsewhere = base + "documents/";
    QDir().mkpath(root);
    QDir().mkpath(backup);
    QDir().mkpath(root + "sub");
    const QString letter = WriteFile(elsewhere + "s.zip", "the user's letter");
    const QString inBackup = WriteFile(backup + "t.zip", "a set in the backup folder");
    QFile::link(elsewhere, root + "away"); // a folder of the root that leads out of it
    struct stat rootFolder;
    ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &rootFolder), 0);

    // One line of the journal, with the identity of the file named.
    auto line = [&](const QString &original, const QString &backupFolder, const QString &identityOf) {
        struct stat st;
        EXPECT_EQ(::stat(QFile::encodeName(identityOf).constData(), &st), 0);
        return QFile::encodeName(original).toBase64() + '\t' + QFile::encodeName(backupFolder).toBase64() + '\t'
               + QByteArray::number(quint64(st.st_dev)) + '\t' + QByteArray::number(quint64(st.st_ino)) + '\t'
               + QByteArray::number(qint64(st.st_size)) + '\t' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '\t'
               + QByteArray::number(quint64(rootFolder.st_dev)) + '\n';
    };
    const struct
    {
        const char *what;
        QString original, backupFolder, identityOf;
    } cases[] = {
        {"a foreign folder named as the backup folder", root + "s.zip", elsewhere, letter},
        {"the backup folder reached through ..", root + "s.zip", backup + "../documents/", letter},
        {"a first place reached through ..", root + "../documents/t.zip", backup, inBackup},
        {"a first place outside the roots", elsewhere + "t.zip", backup, inBackup},
        {"a first place in a root folder that leads out", root + "away/t.zip", backup, inBackup},
        {"a file of the backup folder's sub-folder", root + "sub/s.zip", backup + "sub/../../documents", letter},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(base + "handover.lst", line(c.original, c.backupFolder, c.identityOf));
        const auto finished = THandOverJournal(base + "handover.lst").FinishLeftOvers({backup}, {root});
        for (const auto &f : finished)
            EXPECT_FALSE(f.PutBack) << qPrintable(f.Moved);
        EXPECT_EQ(ReadFile(letter), "the user's letter");
        EXPECT_EQ(ReadFile(inBackup), "a set in the backup folder");
        EXPECT_FALSE(QFileInfo::exists(root + "s.zip"));
        EXPECT_FALSE(QFileInfo::exists(elsewhere + "t.zip"));
        EXPECT_FALSE(QFileInfo::exists(base + "documents/t.zip"));
    }
}

} // namespace
