#pragma once
// Archive fixtures built by the tests themselves: zips written byte by byte (so that any name,
// flag or attribute can be stored, hostile ones included) and 7z archives made with 7zz.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <libdeflate.h>

#include "tests/common/TestSupport.h"

namespace pelagor::test {

struct RawZipEntry
{
    QByteArray name;
    QByteArray data;
    quint16 flags = 0;             // bit 0 encrypted, bit 11 UTF-8 name
    quint8 system = 0;             // 0 MS-DOS, 3 Unix
    quint32 externalAttributes = 0;
};

inline void PutLe(QByteArray &out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// A zip of stored entries, exactly as given.
inline QByteArray BuildRawZip(const QList<RawZipEntry> &entries)
{
    QByteArray out, central;
    for (const RawZipEntry &e : entries) {
        const quint32 crc = quint32(libdeflate_crc32(0, e.data.constData(), size_t(e.data.size())));
        const quint32 offset = quint32(out.size());
        PutLe(out, 0x04034b50, 4);
        PutLe(out, 20, 2);
        PutLe(out, e.flags, 2);
        PutLe(out, 0, 2);      // stored
        PutLe(out, 0, 2);      // time
        PutLe(out, 0x21, 2);   // date 1980-01-01
        PutLe(out, crc, 4);
        PutLe(out, quint64(e.data.size()), 4);
        PutLe(out, quint64(e.data.size()), 4);
        PutLe(out, quint64(e.name.size()), 2);
        PutLe(out, 0, 2);
        out.append(e.name);
        out.append(e.data);

        PutLe(central, 0x02014b50, 4);
        PutLe(central, (quint32(e.system) << 8) | 20, 2);
        PutLe(central, 20, 2);
        PutLe(central, e.flags, 2);
        PutLe(central, 0, 2);
        PutLe(central, 0, 2);
        PutLe(central, 0x21, 2);
        PutLe(central, crc, 4);
        PutLe(central, quint64(e.data.size()), 4);
        PutLe(central, quint64(e.data.size()), 4);
        PutLe(central, quint64(e.name.size()), 2);
        PutLe(central, 0, 2);
        PutLe(central, 0, 2);
        PutLe(central, 0, 2);
        PutLe(central, 0, 2);
        PutLe(central, e.externalAttributes, 4);
        PutLe(central, offset, 4);
        central.append(e.name);
    }
    const quint32 centralOffset = quint32(out.size());
    out.append(central);
    PutLe(out, 0x06054b50, 4);
    PutLe(out, 0, 2);
    PutLe(out, 0, 2);
    PutLe(out, quint64(entries.size()), 2);
    PutLe(out, quint64(entries.size()), 2);
    PutLe(out, quint64(central.size()), 4);
    PutLe(out, centralOffset, 4);
    PutLe(out, 0, 2);
    return out;
}

// The RAR samples. FixturesDir() is compiled into the shared test library, which does not get
// the fixtures macro; the test programs do.
inline QString RarFixture(const char *name)
{
    QString root = FixturesDir();
#ifdef PELAGOR_FIXTURES_DIR
    if (root.isEmpty())
        root = QDir::cleanPath(QStringLiteral(PELAGOR_FIXTURES_DIR));
#endif
    return root + QStringLiteral("/rar/") + QLatin1String(name);
}

inline QString SevenZipTool()
{
    return QStandardPaths::findExecutable(QStringLiteral("7zz"));
}

// Runs 7zz with the arguments in folder; true when it reported success.
inline bool RunSevenZip(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(SevenZipTool(), arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

inline quint32 Crc(const QByteArray &data)
{
    return quint32(libdeflate_crc32(0, data.constData(), size_t(data.size())));
}

} // namespace pelagor::test
