// One file between two peer engines on loopback: peer_transfer_bench [GiB] [folder]
// (default 4 GiB in a temporary folder). The sender reads a sparse file, the receiver writes and
// syncs a real one. Prints the rate, the core count and the process's memory before, during and
// at its peak, so the memory a transfer holds can be read off.
//
// peer_transfer_bench check [GiB] [folder]: the check of a received answer, a zip (written by
// Python's zipfile) whose one member is that many GiB of zeros, run on a worker thread the way
// the community window runs it, while the event loop of this thread ticks every 5 ms. Prints the
// check's rate and the longest the event loop waited.
//
// peer_transfer_bench check --file PATH [member-budget-bytes] [set-members]: the same check of a
// given file (default budget: the file's size; set of 1 ROM), on a worker thread. Prints the
// verdict (accepted with what it holds, or refused with the reason), the time and the process's
// peak memory above what it held before.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "online/LineScrambler.h"
#include "online/RequestList.h"
#include "platform/WorkerThread.h"
#include "scanner/FileHashing.h"

#include <QProcess>
#include "online/PeerEngine.h"
#include "online/PeersTable.h"
#include "platform/db/AbsDatabase.h"

namespace {

// Finds the line that starts with field and returns its number, or -1 when the file or the field
// is missing, as on systems without /proc. The field has to include its colon: "VmRSS:" is cut
// off, the rest trimmed, and the text up to the first space converted.
qint64 StatusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Builds the peer table one engine works from, with the opposite engine as its single listed user.
// The file is named after the engine's own address, so both tables fit in one folder, and it is
// closed before the path is handed on.
QString MakePeers(const QString &folder, const QString &own, const QString &other)
{
    const QString file = folder + QStringLiteral("/peers-") + own + QStringLiteral(".pgt");
    AbsDatabase db;
    CreatePeersTable(db, file);
    ApplyUserList(db, true, own, own, {{QStringLiteral("other"), other, 10001}});
    db.close();
    return file;
}

// Succeeds when the check finds exactly one member of the full size. The zip is made by a python3
// process beforehand, so neither its time nor its memory enters the figures.
int CheckBench(QCoreApplication &app, int argc, char **argv)
{
    // atof gives 0 for text that is no number; the lower bound turns that, and negative input,
    // into 0.001 GiB, which is 1073741 bytes.
    const double gib = argc > 2 ? std::max(0.001, atof(argv[2])) : 4.0;
    QTemporaryDir temp;
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3]) : temp.path();
    const qint64 size = qint64(gib * 1024 * 1024 * 1024);
    const QString zip = folder + QStringLiteral("/answer.zip");
    // Writes the zeros in blocks of 1 MiB, the last one shortened. force_zip64 is required because
    // the member's size is not announced, and zipfile raises an error when such a member grows
    // past 2 GiB.
    static const char script[] = "import sys, zipfile\n"
                                 "path, size = sys.argv[1], int(sys.argv[2]); block = bytes(1 << 20); left = size\n"
                                 "with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
                                 "    with z.open('member.bin', 'w', force_zip64=True) as f:\n"
                                 "        while left > 0:\n"
                                 "            n = min(left, len(block)); f.write(block[:n]); left -= n\n";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), zip, QString::number(size)});
    // -1 waits without a time limit, as packing many GiB can take long. The call also returns
    // false when python3 cannot be started.
    if (!python.waitForFinished(-1) || python.exitCode() != 0) {
        std::fprintf(stderr, "cannot make %s with python3\n", qPrintable(zip));
        return 1;
    }
    WorkerThread worker(QStringLiteral("check"));
    QList<ReceivedContent> contents;
    // Runs on the worker and fills contents by reference; this thread reads it after app.exec()
    // has returned, which onTerminate brings about. The budget equals the member's size exactly,
    // so the check runs right at its limit.
    worker.onExecute = [&] {
        ReceivedCheck check;
        check.memberBudget = size;
        contents = ReceivedFileContents(zip, hkCrc, {}, check, nullptr);
    };
    worker.onTerminate = [&] { app.quit(); };
    QElapsedTimer gap, timer;
    qint64 worst = 0, ticks = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // restart() returns the milliseconds since the previous tick, so the normal 5 ms interval
        // is part of the value: an undisturbed loop shows about 5, not 0.
        worst = std::max(worst, gap.restart());
        ++ticks;
    });
    tick.start(5);
    // gap has to run before the first tick calls restart() on it, and ticks are delivered only
    // inside app.exec().
    gap.start();
    timer.start();
    worker.start();
    app.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const bool ok = contents.size() == 1 && contents.first().size == size;
    std::printf("cores %d: checked a %.2f GiB answer (%.1f MB zip) in %.2f s = %.1f MB/s (%s); event loop: %lld ticks, "
                "longest wait %lld ms\n",
                QThread::idealThreadCount(), gib, QFile(zip).size() / 1e6, seconds, size / seconds / 1e6,
                ok ? "answers" : "FAILED", static_cast<long long>(ticks), static_cast<long long>(worst));
    // Removed by hand, because a folder given as argument is not cleaned up by QTemporaryDir.
    QFile::remove(zip);
    return ok ? 0 : 1;
}

} // namespace

// Returns 0 for a refused file too, since the verdict is the result being asked for. main
// guarantees that argv[3] exists. The file belongs to the caller and is left in place.
int CheckFileBench(QCoreApplication &app, int argc, char **argv)
{
    const QString path = QString::fromLocal8Bit(argv[3]);
    // The default is the size of the file on disk, which for a compressed archive can be far below
    // what its members unpack to; pass a budget to allow more.
    const qint64 budget = argc > 4 ? QByteArray(argv[4]).toLongLong() : QFileInfo(path).size();
    const qint64 members = argc > 5 ? QByteArray(argv[5]).toLongLong() : 1;
    WorkerThread worker(QStringLiteral("check"));
    QList<ReceivedContent> contents;
    ReceivedRefusal refusal = ReceivedRefusal::None;
    worker.onExecute = [&] {
        ReceivedCheck check;
        check.memberBudget = budget;
        check.memberLimit = ReceivedMemberLimit(members);
        contents = ReceivedFileContents(path, hkCrc, {}, check, &refusal);
    };
    worker.onTerminate = [&] { app.quit(); };
    const qint64 before = StatusKb("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    worker.start();
    app.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    // Indexed by the numeric value of ReceivedRefusal, so the order here has to follow that enum,
    // and a new enumerator needs a text at its position.
    static const char *const reasons[] = {"accepted", "refused: damaged or not listable", "refused: larger than the set",
                                          "refused: stopped"};
    // VmHWM is the highest resident size since the process started, so it catches peaks that
    // sampling would miss. With 100000 KiB before and a peak of 130000 KiB the last number is
    // +30000.
    std::printf("cores %d: %s (%lld bytes), budget %lld bytes, at most %lld members: %s, %lld member(s) hashed, "
                "%.2f s; memory %lld KiB before, peak %lld KiB (%+lld KiB)\n",
                QThread::idealThreadCount(), qPrintable(path), static_cast<long long>(QFileInfo(path).size()),
                static_cast<long long>(budget), static_cast<long long>(ReceivedMemberLimit(members)),
                reasons[int(refusal)], static_cast<long long>(contents.size()), seconds, static_cast<long long>(before),
                static_cast<long long>(StatusKb("VmHWM:")), static_cast<long long>(StatusKb("VmHWM:") - before));
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Has to come before the plain check test. Otherwise CheckBench would take "--file" as the
    // size, which atof turns into 0 and the lower bound into 0.001 GiB, and the path as its
    // folder.
    if (argc > 3 && QByteArray(argv[1]) == "check" && QByteArray(argv[2]) == "--file")
        return CheckFileBench(app, argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "check")
        return CheckBench(app, argc, argv);
    const double gib = argc > 1 ? std::max(0.001, atof(argv[1])) : 4.0;
    QTemporaryDir temp;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();
    const qint64 size = qint64(gib * 1024 * 1024 * 1024);
    SetSessionKey("bench-key");

    const QString source = folder + QStringLiteral("/source.bin");
    {
        QFile file(source);
        // Growing an empty file with resize() writes no data, so on file systems with sparse files
        // the source takes almost no space and reads as zeros. The block closes it before the
        // sender opens it.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(source));
            return 1;
        }
    }
    PeerEngineOptions sendOptions, receiveOptions;
    // The two engines get different loopback addresses and each one's table names the other, so
    // both can live in this process as separate peers. Their download folders differ as well.
    sendOptions.peersFile = MakePeers(folder, QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"));
    sendOptions.listenAddress = sendOptions.localAddress = QHostAddress(QStringLiteral("127.0.0.2"));
    sendOptions.downloadsFolder = folder + QStringLiteral("/sender/");
    receiveOptions.peersFile = MakePeers(folder, QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.2"));
    receiveOptions.listenAddress = receiveOptions.localAddress = QHostAddress(QStringLiteral("127.0.0.3"));
    receiveOptions.downloadsFolder = folder + QStringLiteral("/receiver/");
    PeerEngine sender(sendOptions), receiver(receiveOptions);
    // No fixed port is asked for, so a busy port cannot stop the run; sendFile below is given the
    // one reported by listenPort().
    if (!receiver.listen(0)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.3\n");
        return 1;
    }
    // Read once both engines exist and the receiver listens, so the differences printed below
    // leave out what setting them up took.
    const qint64 before = StatusKb("VmRSS:");
    qint64 during = 0;
    QTimer sample;
    // Sampled by this thread's event loop every 200 ms. A transfer shorter than that leaves during
    // at 0, which is why the last figure below takes the larger of during and VmHWM.
    QObject::connect(&sample, &QTimer::timeout, [&] { during = std::max(during, StatusKb("VmRSS:")); });
    sample.start(200);

    QElapsedTimer timer;
    bool ok = false;
    QString path;
    // Connected before sendFile so that the end of the transfer cannot be missed. A failed
    // download also ends the event loop, with ok left false.
    QObject::connect(&receiver, &PeerEngine::downloadFinished,
                     [&](const QByteArray &, const QString &, const QString &, const QString &p, bool done) {
                         ok = done;
                         path = p;
                         app.quit();
                     });
    // Started ahead of sendFile, so setting up the connection counts towards the rate.
    timer.start();
    sender.sendFile(source, {QStringLiteral("127.0.0.3"), int(receiver.listenPort()), QStringLiteral("other")});
    app.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const qint64 received = QFile(path).size();
    std::printf("cores %d: %.2f GiB in %.2f s = %.1f MB/s (%s, %lld bytes on disk)\n", QThread::idealThreadCount(),
                gib, seconds, size / seconds / 1e6, ok ? "complete" : "FAILED", static_cast<long long>(received));
    std::printf("memory: %lld KiB before, %lld KiB at most while sending (sampled), peak %lld KiB; "
                "the two transfers' ends held %lld KiB\n",
                static_cast<long long>(before), static_cast<long long>(during), static_cast<long long>(StatusKb("VmHWM:")),
                static_cast<long long>(std::max<qint64>(during, StatusKb("VmHWM:")) - before));
    QFile::remove(path);
    QFile::remove(source);
    // Both are required: the engine's own report of completion and the full size found on disk,
    // read before the file was removed.
    return ok && received == size ? 0 : 1;
}
