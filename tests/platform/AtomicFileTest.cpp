/*
 * Checks file replacement on real files in temporary folders: content and mode after a commit, and
 * an unchanged target after a failed, cancelled or abandoned write. FilesIn includes hidden files,
 * so a temporary file left behind shows up in each of these checks. WithFileSizeLimit makes writes
 * fail by lowering a limit of the whole process and puts it back afterwards.
 */
#include <QDir>
#include <QFile>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "platform/AtomicFile.h"
#include "tests/common/TestSupport.h"

using namespace pelagor::test;

namespace {

QStringList FilesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden);
}

// Runs the body with writes limited to the given number of bytes, as a full disk would.
template <typename F>
void WithFileSizeLimit(rlim_t bytes, F &&body)
{
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write returns an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again.
    tiny.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // An ASSERT failing in the body leaves only the lambda, so the limit and the handler are still
    // restored.
    body();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
}

} // namespace

TEST(AtomicFileWriter, ReplacesTheContentAndKeepsTheMode)
{
    const QString dir = NewTempDir();
    const QString target = WriteFile(dir + "/data.txt", "old");
    ::chmod(QFile::encodeName(target).constData(), 0640);

    AtomicFileWriter out(target);
    ASSERT_TRUE(out.open());
    // Many small writes and one larger than the buffer, in order.
    QByteArray expected;
    // The pieces come to 3890 bytes, followed by one block of 614400.
    for (int i = 0; i < 1000; ++i) {
        const QByteArray piece = QByteArray::number(i) + ',';
        ASSERT_TRUE(out.write(piece));
        expected += piece;
    }
    const QByteArray big(600 * 1024, 'x');
    ASSERT_TRUE(out.write(big));
    expected += big;
    ASSERT_TRUE(out.commit());

    EXPECT_EQ(ReadFile(target), expected);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(FilesIn(dir), QStringList{"data.txt"});
}

TEST(AtomicFileWriter, AWriteCutShortKeepsTheOldFile)
{
    const QString dir = NewTempDir();
    const QString target = WriteFile(dir + "/settings.ini", "precious");
    // Both start as true, so a body that stops early cannot pass for a refused write.
    bool committed = true;
    bool replaced = true;
    WithFileSizeLimit(100, [&] {
        AtomicFileWriter out(target);
        ASSERT_TRUE(out.open());
        out.write(QByteArray(1000, 'n'));
        committed = out.commit();
        replaced = ReplaceFileContents(target, QByteArray(5000, 'm'));
    });
    EXPECT_FALSE(committed);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(ReadFile(target), QByteArray("precious"));
    EXPECT_EQ(FilesIn(dir), QStringList{"settings.ini"}) << "no temporary file is left";
}

TEST(AtomicFileWriter, CancelOrDestroyLeavesTheTargetAsItWas)
{
    const QString dir = NewTempDir();
    const QString target = WriteFile(dir + "/a.dat", "keep");
    {
        AtomicFileWriter out(target);
        ASSERT_TRUE(out.open());
        out.write(QByteArray("half"));
        out.cancel();
        // A commit after cancel must report failure.
        EXPECT_FALSE(out.commit());
    }
    {
        AtomicFileWriter out(target);
        ASSERT_TRUE(out.open());
        // Leaving the scope destroys the writer without a commit.
        out.write(QByteArray("never committed"));
    }
    EXPECT_EQ(ReadFile(target), QByteArray("keep"));
    EXPECT_EQ(FilesIn(dir), QStringList{"a.dat"});

    AtomicFileWriter nowhere(dir + "/missing-folder/x.txt");
    EXPECT_FALSE(nowhere.open());
    EXPECT_FALSE(nowhere.errorString().isEmpty());
}
