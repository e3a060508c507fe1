/*
 * Turns each named hash element of a hashfile into a set of its own with a single ROM. The import
 * runner gets two callbacks: the first fills the header from the path alone, the second reads the
 * body line by line into the store and then checks for an early end.
 */
#include "library/HashfileReader.h"

#include "app/EventPump.h"
#include "app/PathHelpers.h"
#include "library/DatImport.h"
#include "library/LineDatReaders.h"
#include "library/DatLineReader.h"
#include "library/DatTextFile.h"
#include "library/XmlDatEnd.h"

void FillHashfileHeader(const QString &path, TDatHeader &header)
{
    header.file = DatFileName(path);
    header.name = DatFileBaseName(path);
    header.description = header.name;
}

void ReadHashfileBody(TDatTextFile &file, TDatImportSink &sink)
{
    QString line, tag, closing, value;
    int setCount = 0;
    while (ReadDatLine(file, line)) {
        PumpEvents();
        SplitXmlLine(file, line, tag, closing, value);
        if (FirstWord(tag) != QLatin1String("HASH"))
            continue;
        TDatRom rom;
        TXmlAttributeScanner attributes(line);
        QString name, text;
        while (attributes.Next(name, text)) {
            if (name == QLatin1String("NAME"))
                rom.name = text;
            else if (name == QLatin1String("SIZE"))
                rom.size = ParseDatSize(text);
            else if (name == QLatin1String("CRC32"))
                rom.crc = text;
            else if (name == QLatin1String("MD5"))
                rom.md5 = text;
            else if (name == QLatin1String("SHA1"))
                rom.sha1 = text;
        }
        // An element without a name adds neither set nor ROM, so the count stays as it was.
        if (rom.name.isEmpty())
            continue;
        rom.name = SanitizePath(rom.name, true);
        sink.AddSet(rom.name, rom.name);
        // Must rise once per AddSet, because the store counts the sets offered to it, skipped ones
        // included. If it skipped set 2, number 3 passed here is stored under set 2.
        sink.AddRom(++setCount, rom);
    }
}

int ImportHashfileDat(TDatImportJob &job, int folder)
{
    return RunLineDatImport(
        job, folder, QStringLiteral("H"), 278,
        [&] {
            FillHashfileHeader(job.Path, job.Store.Header);
            return true;
        },
        [&] {
            ReadHashfileBody(job.File, job.Store);
            job.Store.WarnEndsEarly(XmlEndsEarly(job.ReadPath, job.File.CodePage(), job.File.EndsInSection()));
        });
}
