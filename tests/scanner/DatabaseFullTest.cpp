// A scan whose program database lives on a disk that has filled up: the run ends on its own,
// says that the disk is full, leaves the profile's tables as they were and throws nothing at
// its caller.
#include "tests/scanner/ScanRunTestSupport.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

using namespace scanrun_test;

namespace {

class DatabaseFullTest : public ScanRunFixture
{
protected:
    void TearDown() override
    {
        db.close();
        if (!mounted.isEmpty())
            ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
        ScanRunFixture::TearDown();
    }

    // A small file system of its own, or an empty text with the reason in skipWhy.
    QString MountSmallDisk(const QString &where, QString &skipWhy)
    {
        QDir().mkpath(where);
        const QByteArray native = QFile::encodeName(where);
        if (::mount("tmpfs", native.constData(), "tmpfs", 0, "size=4m") != 0) {
            skipWhy = QStringLiteral("a tmpfs cannot be mounted here (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return QString();
        }
        mounted = where;
        return where;
    }

    // Fills the disk holding folder to its last byte.
    static void FillDisk(const QString &folder)
    {
        QFile filler(folder + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        QFile small(folder + QStringLiteral("/filler2"));
        if (small.open(QIODevice::WriteOnly))
            while (small.write("f", 1) == 1 && small.flush()) {
            }
    }

    QString mounted;
};

TEST_F(DatabaseFullTest, ScanOnAFullProgramDiskStopsAndSaysWhy)
{
    const QByteArray a = "the bytes of a.bin", b = "the bytes of b.bin";
    Import({{QStringLiteral("game"), QStringLiteral("a.bin"), a}, {QStringLiteral("other"), QStringLiteral("b.bin"), b}});
    Zip(roms + QStringLiteral("game.zip"), {{"a.bin", a}});
    Zip(roms + QStringLiteral("other.zip"), {{"b.bin", b}});
    const QString before = Counts();

    QString skipWhy;
    const QString disk = MountSmallDisk(dir + QStringLiteral("/smalldisk"), skipWhy);
    if (disk.isEmpty())
        GTEST_SKIP() << qPrintable(skipWhy);
    // The database moves onto the small disk, which then fills up.
    db.close();
    ASSERT_TRUE(QFile::copy(dir + QStringLiteral("/main.pgx"), disk + QStringLiteral("/main.pgx")));
    db.setDatabaseFileName(disk + QStringLiteral("/main.pgx"));
    db.open();
    FillDisk(disk);

    // Twice: the first run's failure leaves nothing that spoils the second.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TScanRunParams p = Params(1);
        ScriptedHost host;
        bool ran = false;
        QString refusal;
        EXPECT_NO_THROW({
            TScanRun run(p, host);
            ran = run.Execute();
            refusal = run.Refusal();
        });
        EXPECT_FALSE(ran);
        EXPECT_TRUE(refusal.contains(QLatin1String("no space left on the disk"))) << qPrintable(refusal);
        int errors = 0;
        for (const TLogged &e : host.log)
            if (e.kind == lekError && e.message.contains(QLatin1String("no space left on the disk")))
                ++errors;
        EXPECT_EQ(errors, 1);
    }
    // Room again: the tables are as the last finished scan left them, and a scan now finishes.
    QFile::remove(disk + QStringLiteral("/filler"));
    QFile::remove(disk + QStringLiteral("/filler2"));
    EXPECT_EQ(Counts(), before);
    ScriptedHost host;
    Scan(Params(1), host);
    EXPECT_TRUE(Have(QStringLiteral("game"), QStringLiteral("a.bin")));
    EXPECT_TRUE(Have(QStringLiteral("other"), QStringLiteral("b.bin")));
}

} // namespace
