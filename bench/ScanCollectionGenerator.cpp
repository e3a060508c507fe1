// Writes the two collections the scan benchmark runs on, with their DATs:
//   make_scan_collection <folder> [sets [loose-files]]
//   <folder>/zips.xml + <folder>/zips/    20,000 sets as zips of 1-4 members; every 20th set has
//                                         a wrong member, one missing, one renamed, one with an
//                                         unneeded member
//   <folder>/loose.xml + <folder>/loose/  2,000 sets of one 256 KiB file each, in set folders
// and the collection rebuild_profile is measured on:
//   make_scan_collection --rebuild <folder> [files [sets]]
//   <folder>/rebuild.xml + <folder>/rebuild-source/   5,000 loose files of 256 KiB (compressible
//                                         about 4:3, as dumps tend to be) under plain names in
//                                         folders of 500, belonging to 2,500 sets
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <libdeflate.h>

namespace {

// Generates ROM sets and the DATs that describe them, either as zips plus loose set folders or,
// with --rebuild, as a flat source to rebuild from. The bytes come from Data, seeded by set or
// file number, so the same arguments give the same collection again. RomLine describes a member
// from its intact bytes, BuildZip packs the members, using PutLe to write header fields low byte
// first, and Write puts the result on disk. A failed write ends the run with status 2 and leaves
// what was already written.
void PutLe(QByteArray &out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

struct Member
{
    QByteArray name;
    QByteArray data;
};

// A zip of stored members.
QByteArray BuildZip(const QList<Member> &members)
{
    // Both parts grow in one pass: the central directory needs each member's CRC, sizes and
    // offset, and has to follow the last member's data.
    QByteArray out, central;
    for (const Member &m : members) {
        const quint32 crc = quint32(libdeflate_crc32(0, m.data.constData(), size_t(m.data.size())));
        // Taken before the local header is appended, since the directory must point at that
        // header. In set 1 the first member takes 30 + 8 + 549 bytes (header, name, data), so the
        // second starts at 587. Offsets and sizes have 32 bits, so an archive must stay below 4
        // GiB.
        const quint32 offset = quint32(out.size());
        PutLe(out, 0x04034b50, 4);
        PutLe(out, 20, 2);
        PutLe(out, 0, 2);
        PutLe(out, 0, 2);
        PutLe(out, 0, 2);
        // The date field is fixed at 1 January 1980 (month 1 << 5 | day 1), so the archive's bytes
        // do not depend on when it is made.
        PutLe(out, 0x21, 2);
        PutLe(out, crc, 4);
        // The compressed and the plain size are equal because the members are stored.
        PutLe(out, quint64(m.data.size()), 4);
        PutLe(out, quint64(m.data.size()), 4);
        PutLe(out, quint64(m.name.size()), 2);
        PutLe(out, 0, 2);
        out.append(m.name);
        out.append(m.data);
        // The fields shared with the local header must repeat its values, as readers may take them
        // from either place.
        PutLe(central, 0x02014b50, 4);
        PutLe(central, 20, 2);
        PutLe(central, 20, 2);
        PutLe(central, 0, 2);
        PutLe(central, 0, 2);
        PutLe(central, 0, 2);
        PutLe(central, 0x21, 2);
        PutLe(central, crc, 4);
        PutLe(central, quint64(m.data.size()), 4);
        PutLe(central, quint64(m.data.size()), 4);
        PutLe(central, quint64(m.name.size()), 2);
        PutLe(central, 0, 2);
        PutLe(central, 0, 2);
        PutLe(central, 0, 2);
        PutLe(central, 0, 2);
        PutLe(central, 0, 4);
        PutLe(central, offset, 4);
        central.append(m.name);
    }
    // Must be read before the directory is appended: the end record stores where the directory
    // starts. Its member counts have 16 bits, which limits an archive to 65,535 members here.
    const quint32 centralOffset = quint32(out.size());
    out.append(central);
    PutLe(out, 0x06054b50, 4);
    PutLe(out, 0, 2);
    PutLe(out, 0, 2);
    PutLe(out, quint64(members.size()), 2);
    PutLe(out, quint64(members.size()), 2);
    PutLe(out, quint64(central.size()), 4);
    PutLe(out, centralOffset, 4);
    PutLe(out, 0, 2);
    return out;
}

// A xorshift generator of which the low byte of each state is kept. Without the + 1, seed 0 would
// start at state 0 and never leave it. The same seed gives the same bytes, and a shorter size
// gives the beginning of a longer one.
QByteArray Data(quint32 seed, int size)
{
    QByteArray d(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        d[i] = char(x);
    }
    return d;
}

// The CRC is padded to eight hex digits, so 0x1a2b becomes 00001a2b. The name goes in unescaped
// and must hold no XML special characters.
QByteArray RomLine(const QByteArray &name, const QByteArray &data)
{
    const quint32 crc = quint32(libdeflate_crc32(0, data.constData(), size_t(data.size())));
    return "\t\t<rom name=\"" + name + "\" size=\"" + QByteArray::number(data.size()) + "\" crc=\""
           + QByteArray::number(crc, 16).rightJustified(8, '0') + "\"/>\n";
}

// The parent folder must exist already. A short write counts as a failure, just as a file that
// cannot be opened does.
bool Write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Six random bits per byte: deflate has real work to do and gains about a quarter.
QByteArray CompressibleData(quint32 seed, int size)
{
    QByteArray d = Data(seed, size);
    // The mask keeps the low six bits and the offset moves them to 0x30..0x6f: 0xff becomes 0x3f,
    // then 0x6f.
    for (char &c : d)
        c = char(0x30 + (quint8(c) & 0x3f));
    return d;
}

int WriteRebuildCollection(const QString &folder, int files, int sets)
{
    const QString sourceFolder = folder + QStringLiteral("/rebuild-source");
    QByteArray dat = "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>Rebuild bench</name>\n"
                     "\t\t<description>Rebuild bench</description>\n\t</header>\n";
    // No more sets than files, so no set is left without a ROM as long as there are files. At
    // least 1, because sets is the step of the inner loop, which would not advance at 0.
    sets = std::max(1, std::min(sets, files));
    for (int s = 0; s < sets; ++s) {
        const QByteArray name = "R" + QByteArray::number(s).rightJustified(5, '0');
        dat += "\t<game name=\"" + name + "\">\n\t\t<description>" + name + "</description>\n";
        // The files of a set are spread over the source: file f belongs to set f % sets.
        for (int f = s, m = 0; f < files; f += sets, ++m) {
            // With 5,000 files and 2,500 sets, set 7 owns files 7 and 2507: part0.bin and
            // part1.bin in the DAT, but batch00/file00007.dat and batch05/file02507.dat on disk. A
            // rebuild cannot match them by name.
            const QByteArray data = CompressibleData(quint32(5000000 + f), 256 * 1024);
            dat += RomLine("part" + QByteArray::number(m) + ".bin", data);
            const QString sub = sourceFolder + QStringLiteral("/batch%1").arg(f / 500, 2, 10, QLatin1Char('0'));
            QDir().mkpath(sub);
            if (!Write(sub + QStringLiteral("/file%1.dat").arg(f, 5, 10, QLatin1Char('0')), data))
                return 2;
        }
        dat += "\t</game>\n";
    }
    dat += "</datafile>\n";
    if (!Write(folder + QStringLiteral("/rebuild.xml"), dat))
        return 2;
    std::printf("%d files of 256 KiB for %d sets in %s, DAT %s\n", files, sets, qPrintable(sourceFolder),
                qPrintable(folder + QStringLiteral("/rebuild.xml")));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || (args[0] == QLatin1String("--rebuild") && args.size() < 2)) {
        std::fprintf(stderr, "make_scan_collection <folder> [sets [loose-files]]\n"
                             "make_scan_collection --rebuild <folder> [files [sets]]\n");
        return 1;
    }
    if (args[0] == QLatin1String("--rebuild"))
        return WriteRebuildCollection(QDir(args[1]).absolutePath(), args.value(2, QStringLiteral("5000")).toInt(),
                                      args.value(3, QStringLiteral("2500")).toInt());
    const QString folder = QDir(args[0]).absolutePath();
    const int sets = args.value(1, QStringLiteral("20000")).toInt();
    const int loose = args.value(2, QStringLiteral("2000")).toInt();
    QDir().mkpath(folder + QStringLiteral("/zips"));
    QDir().mkpath(folder + QStringLiteral("/loose"));

    QByteArray dat = "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>Scan bench zips</name>\n"
                     "\t\t<description>Scan bench zips</description>\n\t</header>\n";
    qint64 zips = 0, roms = 0;
    for (int s = 0; s < sets; ++s) {
        const QByteArray name = "set" + QByteArray::number(s).rightJustified(5, '0');
        const int count = 1 + s % 4;
        QList<Member> members;
        dat += "\t<game name=\"" + name + "\">\n\t\t<description>" + name + "</description>\n";
        for (int m = 0; m < count; ++m) {
            const QByteArray rom = "rom" + QByteArray::number(m) + ".bin";
            // Eight seeds are set aside per set and at most four used, so no two ROMs share a
            // seed. Sizes range from 512 to 4,095 bytes: set 5, member 1 gets 512 + 196 = 708.
            const QByteArray data = Data(quint32(s * 8 + m), 512 + (s * 37 + m * 11) % 3584);
            // The DAT line is made from the intact data, before the switch below spoils some of
            // the sets.
            dat += RomLine(rom, data);
            ++roms;
            members.append({rom, data});
        }
        dat += "\t</game>\n";
        QString file = folder + QStringLiteral("/zips/") + QString::fromLatin1(name) + QStringLiteral(".zip");
        // The DAT already lists the set in full, so these cases change only what lands on disk.
        // Flipping one bit keeps the size and changes the CRC. The continue moves on to the next
        // set, past the write and the zip count: 20,000 sets give 19,000 zips, while their ROMs
        // are all counted.
        switch (s % 20) {
        case 5: members[0].data[0] = char(members[0].data[0] ^ 1); break;        // a wrong member
        case 6: continue;                                                         // missing
        case 7: file = folder + QStringLiteral("/zips/") + QString::fromLatin1(name) + QStringLiteral("_x.zip"); break;
        case 8: members.append({"unneeded.txt", Data(quint32(s), 300)}); break;  // an unneeded member
        default: break;
        }
        if (!Write(file, BuildZip(members)))
            return 2;
        ++zips;
    }
    dat += "</datafile>\n";
    if (!Write(folder + QStringLiteral("/zips.xml"), dat))
        return 2;

    QByteArray looseDat = "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>Scan bench loose</name>\n"
                          "\t\t<description>Scan bench loose</description>\n\t</header>\n";
    for (int s = 0; s < loose; ++s) {
        const QByteArray name = "L" + QByteArray::number(s).rightJustified(5, '0');
        // These seeds start at 1,000,000, clear of those of the zipped ROMs for up to 125,000
        // sets.
        const QByteArray data = Data(quint32(1000000 + s), 256 * 1024);
        looseDat += "\t<game name=\"" + name + "\">\n\t\t<description>" + name + "</description>\n" + RomLine("f.bin", data)
                    + "\t</game>\n";
        const QString setFolder = folder + QStringLiteral("/loose/") + QString::fromLatin1(name);
        QDir().mkpath(setFolder);
        if (!Write(setFolder + QStringLiteral("/f.bin"), data))
            return 2;
    }
    looseDat += "</datafile>\n";
    if (!Write(folder + QStringLiteral("/loose.xml"), looseDat))
        return 2;
    std::printf("%lld zips (%d sets, %lld ROMs) in %s/zips, %d loose files of 256 KiB in %s/loose\n", zips, sets, roms,
                qPrintable(folder), loose, qPrintable(folder));
    return 0;
}
