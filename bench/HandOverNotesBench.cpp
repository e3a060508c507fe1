// Finishing the hand-over notes a killed run left: handover_notes [notes] [folder]
// Makes a root and a backup folder with as many notes as asked (default 20,000): a third whose
// file waits in the backup folder for its free place, a third whose place was taken since, a
// third whose file is nowhere. Times FinishLeftOvers for a tenth of the notes and for all of
// them: the time per note must stay flat (linear in their number). Prints the core count.
#include "app/ProgramStart.h"
#include "platform/SingleInstance.h"
#include "platform/FileNames.h"
#include "scanner/HandOverJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

namespace {

// The notes as a fix scan writes them, one line per file, made without the scan's per-note
// rewrite of the whole journal.
double Run(const QString &base, int notes)
{
    const QString root = base + QStringLiteral("/roms%1/").arg(notes);
    const QString backup = base + QStringLiteral("/backup%1/").arg(notes);
    QDir().mkpath(root);
    QDir().mkpath(backup);
    struct stat folder {};
    ::stat(FileNameBytes(root).constData(), &folder);
    QByteArray journal;
    for (int i = 0; i < notes; ++i) {
        const QString name = QStringLiteral("set%1.zip").arg(i, 6, 10, QLatin1Char('0'));
        const QByteArray path = FileNameBytes(root + name);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        (void)!::write(fd, "PK", 2);
        ::close(fd);
        struct stat st {};
        ::stat(path.constData(), &st);
        journal += path.toBase64() + '\t' + FileNameBytes(backup).toBase64() + '\t' + QByteArray::number(quint64(st.st_dev))
                   + '\t' + QByteArray::number(quint64(st.st_ino)) + '\t' + QByteArray::number(qint64(st.st_size)) + '\t'
                   + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '\t' + QByteArray::number(quint64(folder.st_dev))
                   + '\n';
        const QByteArray moved = FileNameBytes(backup + name);
        switch (i % 3) {
        case 0: // waits in the backup folder
            ::rename(path.constData(), moved.constData());
            break;
        case 1: // its place was taken since
            ::rename(path.constData(), moved.constData());
            ::close(::open(path.constData(), O_WRONLY | O_CREAT, 0644));
            break;
        default: // gone
            ::unlink(path.constData());
            break;
        }
    }
    const QString file = base + QStringLiteral("/handover%1.lst").arg(notes);
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(journal);
    out.close();
    QElapsedTimer timer;
    timer.start();
    const auto finished = THandOverJournal(file).FinishLeftOvers({backup}, {root});
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    int back = 0;
    for (const auto &f : finished)
        back += f.PutBack ? 1 : 0;
    std::printf("%6d notes: %8.3f s, %7.1f us a note, %d put back\n", notes, seconds, seconds * 1e6 / notes, back);
    return seconds;
}

} // namespace

static int BenchMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::unique_ptr<SingleInstance> instance;
    if (const int status = StartToolProgram(instance))
        return status;
    const int notes = argc > 1 ? std::max(10, std::atoi(argv[1])) : 20000;
    QTemporaryDir scratch(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/handover-XXXXXX")
                                   : QDir::tempPath() + QStringLiteral("/handover-XXXXXX"));
    const double small = Run(scratch.path(), notes / 10);
    const double large = Run(scratch.path(), notes);
    std::printf("time for %d notes / time for %d: %.1f (linear: 10); cores: %d\n", notes, notes / 10,
                small > 0 ? large / small : 0.0, QThread::idealThreadCount());
    return 0;
}

int main(int argc, char **argv)
{
    return RunToolProgram([&] { return BenchMain(argc, argv); });
}
