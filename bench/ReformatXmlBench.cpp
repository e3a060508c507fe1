// Generates a MAME-like XML list of the given size (in MB, default 250) on one line per machine,
// as an executable's "-listxml" output may come, and times ReformatXmlFile on it.
// Usage: bench_reformat_xml [megabytes] [folder]
#include "app/ProgramStart.h"
#include "platform/SingleInstance.h"
#include "app/TextHelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

namespace {

// Builds a large synthetic machine list, times one pass of ReformatXmlFile over it and prints both
// sizes and the rate. BenchMain appends what Machine returns until the size is reached, closes the
// file and only then starts the clock; main runs it under RunToolProgram. Machine(i) depends on i
// alone, so the same size gives the same input in each run. Its cloneof rounds i down to a ten:
// set37 names set30, and set30 names itself.
QByteArray Machine(int i)
{
    QByteArray m = "<machine name=\"set" + QByteArray::number(i) + "\" sourcefile=\"src/drv" +
                   QByteArray::number(i % 900) + ".cpp\" cloneof=\"set" + QByteArray::number(i / 10 * 10) +
                   "\"><description>Game &amp; Watch number " + QByteArray::number(i) +
                   " (Rev \xC3\xA9)</description><year>198" + QByteArray::number(i % 10) +
                   "</year><manufacturer>Maker</manufacturer>";
    for (int r = 0; r < 12; ++r)
        m += "<rom name=\"r" + QByteArray::number(r) + ".bin\" size=\"65536\" crc=\"" +
             QByteArray::number(quint32(i * 2654435761u + r), 16).rightJustified(8, '0') +
             "\" sha1=\"0123456789abcdef0123456789abcdef01234567\" region=\"maincpu\" offset=\"0\"/>";
    m += "<driver status=\"good\" emulation=\"good\" savestate=\"supported\"/></machine>";
    return m;
}

} // namespace

static int BenchMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::unique_ptr<SingleInstance> instance;
    if (const int status = StartToolProgram(instance))
        return status;
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 250;
    QTemporaryDir temp;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();
    const QString path = folder + "/bench-mame.xml";
    {
        // The block closes the file, with its buffer written out, before its size is read and
        // ReformatXmlFile gets the path.
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        out.write("<?xml version=\"1.0\"?>\n<!DOCTYPE mame [\n<!ELEMENT mame (machine+)>\n"
                  "\t<!ATTLIST machine isbios (yes|no) \"no\">\n]>\n<mame build=\"bench\">");
        // The size is checked between whole machines, so the last one may pass the limit. A size
        // of 0, or text that is no number, leaves only the header and the end tag.
        for (int i = 0; out.size() < megabytes * 1024 * 1024; ++i)
            out.write(Machine(i));
        out.write("</mame>\n");
    }
    const qint64 before = QFileInfo(path).size();
    QElapsedTimer timer;
    timer.start();
    const bool ok = ReformatXmlFile(path);
    const qint64 ms = timer.elapsed();
    const qint64 after = QFileInfo(path).size();
    // The rate counts the input: 262,144,000 bytes in 2,000 ms give 250,000 / 2,000 = 125.0. A run
    // of 0 ms prints 0.0 instead of dividing by zero.
    std::printf("ReformatXmlFile: %s, %lld -> %lld bytes in %lld ms (%.1f MB/s)\n", ok ? "ok" : "FAILED",
                (long long)before, (long long)after, (long long)ms, ms ? before / 1048.576 / ms : 0.0);
    QFile::remove(path);
    return ok ? 0 : 1;
}

int main(int argc, char **argv)
{
    return RunToolProgram([&] { return BenchMain(argc, argv); });
}
