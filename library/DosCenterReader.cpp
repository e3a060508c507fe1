/*
 * Turns a DOSCenter DAT into sets and files for the import. ImportDosCenterDat gives
 * RunLineDatImport two callbacks, one for the header and one for the body, that pull from the same
 * line source. The header has to be read first: its reader stops right after the ")" line and the
 * body carries on from there. The body reader cuts the lines into game blocks and passes each set
 * and file to a sink. Damage in the blocks comes back as warning text, while a bad header makes
 * its reader return false.
 */
#include "library/DosCenterReader.h"

#include "app/EventPump.h"
#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "library/DatImport.h"
#include "library/LineDatReaders.h"
#include "library/DatLineReader.h"

namespace {
// The name of an unquoted "name" runs to the first " size " after it, or to the end of the line
// (less a closing bracket).
QString UnquotedFileName(TDatWordScanner &words)
{
    const QString &line = words.Line();
    const qsizetype start = words.Position();
    const qsizetype size = line.indexOf(QLatin1String(" size "), start);
    if (size >= 0) {
        // The scanner is left at the blank before "size", so the caller's loop meets SIZE as its
        // next key. From "MY GAME.EXE size 12" the name is "MY GAME.EXE".
        words.MoveTo(size);
        return TrimBlanks(line.mid(start, size - start));
    }
    words.MoveTo(line.size());
    // Only the last bracket goes, the one that closes the entry: "A (1) )" becomes "A (1)".
    QString name = TrimBlanks(line.mid(start));
    if (name.endsWith(u')'))
        name = TrimBlanks(name.chopped(1));
    return name;
}
}

TDatRom ParseDosCenterFileLine(const QString &line)
{
    TDatRom rom;
    // Kept when the line names no size, so that ParseDatSize still gets a number.
    rom.size = QStringLiteral("0");
    TDatWordScanner words(TrimBlanks(line.mid(3)));
    QString word;
    // Keys may come in any order; a word that is no known key, such as what is left of "file (",
    // is passed over.
    while (words.Next(word)) {
        const QString key = word.toUpper();
        if (key == QLatin1String("NAME")) {
            const QString rest = words.Rest(); // also skips the blanks before the name
            if (rest.startsWith(u'"'))
                words.Next(rom.name);
            else
                rom.name = UnquotedFileName(words);
        } else if (key == QLatin1String("SIZE")) {
            words.Next(rom.size);
        } else if (key == QLatin1String("CRC")) {
            words.Next(rom.crc);
        }
    }
    rom.size = ParseDatSize(rom.size);
    rom.crc = LastEightOfCrc(rom.crc);
    rom.name = SanitizePath(rom.name, true);
    return rom;
}

QString DosCenterSetName(const QString &gameName)
{
    QString name = SanitizeFileName(gameName, true);
    // Only an archive's extension goes: a game written without one keeps its whole name.
    static const QStringList archiveExtensions = {QStringLiteral(".zip"), QStringLiteral(".7z"),
                                                  QStringLiteral(".rar")};
    // At most one extension goes: "demo.7z.zip" becomes "demo.7z". The size test keeps a name that
    // is nothing but ".zip" from ending up empty.
    for (const QString &extension : archiveExtensions)
        if (name.size() > extension.size() && name.endsWith(extension, Qt::CaseInsensitive))
            return name.chopped(extension.size());
    return name;
}

bool ReadDosCenterHeader(TDatLineSource &lines, const QString &path, TDatHeader &header, QString *why)
{
    QString line;
    while (lines.NextLine(line)) {
        if (line == QLatin1String(")")) {
            header.file = DatFileName(path);
            if (header.name.isEmpty() && why)
                *why = AtLine(lines.LineNumber(), GetLangText(txHeaderHasNoName));
            return !header.name.isEmpty();
        }
        // Only the first colon splits, so "Name: A: B" gives the value "A: B". Lines without a
        // colon, the opening "DOSCenter (" among them, are skipped.
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString key = TrimBlanks(line.left(colon).toUpper());
        const QString value = TrimBlanks(line.mid(colon + 1));
        if (key == QLatin1String("NAME")) {
            // The name stands in for a missing description. A Description line replaces it when it
            // comes later and is left alone when it came first.
            header.name = value;
            if (header.description.isEmpty())
                header.description = value;
        } else if (key == QLatin1String("DESCRIPTION"))
            header.description = value;
        else if (key == QLatin1String("VERSION"))
            header.version = value;
        else if (key == QLatin1String("DATE"))
            header.date = value;
        else if (key == QLatin1String("CATEGORY"))
            header.category = value;
        else if (key == QLatin1String("AUTHOR"))
            header.author = value;
        else if (key == QLatin1String("HOMEPAGE"))
            header.homepage = value;
        else if (key == QLatin1String("EMAIL"))
            header.email = value;
    }
    if (why)
        *why = AtLine(lines.LineNumber(), GetLangText(txHeaderNotClosed));
    return false;
}

QString ReadDosCenterBody(TDatLineSource &lines, TDatImportSink &sink)
{
    QString line, keyword, value, name, description;
    bool inBlock = false;
    bool setAdded = false;
    int setCount = 0;
    // Line number of the last line that wasn't empty, so that blank lines at the end of the file
    // don't shift the place the warning names.
    qint64 lastFilled = 0;
    QString damage;
    const QString block = QStringLiteral("game (");
    while (lines.NextLine(line)) {
        PumpEvents();
        if (!line.isEmpty())
            lastFilled = lines.LineNumber();
        SplitKeywordLine(line, keyword, value);
        const bool opens = keyword == QLatin1String("GAME");
        // Inside an open block a GAME line counts as a new block only when "(" follows; outside
        // one the keyword is enough.
        if (opens && (!inBlock || value == QLatin1String("("))) {
            if (inBlock && damage.isEmpty())
                damage = DamagedOpensInside(lines.LineNumber(), block, block);
            // The new block is read even when the one before was never closed; files already
            // passed on for that one stay with its set.
            inBlock = true;
            setAdded = false;
            name.clear();
            description.clear();
            continue;
        }
        if (!inBlock)
            continue;
        if (keyword == QLatin1String("NAME"))
            name = value;
        else if (keyword == QLatin1String("DESCRIPTION"))
            description = value;
        else if (keyword == QLatin1String(")"))
            inBlock = false;
        else if (keyword == QLatin1String("FILE")) {
            const TDatRom rom = ParseDosCenterFileLine(line);
            // The set is added with its first file line. A game without files therefore adds no
            // set, and a name or description after the first file no longer changes it.
            if (!setAdded) {
                sink.AddSet(description, DosCenterSetName(name));
                ++setCount;
                setAdded = true;
            }
            sink.AddRom(setCount, rom);
        }
    }
    // A block opened inside another is reported before a missing end, as it comes earlier in the
    // file.
    if (!damage.isEmpty())
        return damage;
    return inBlock ? EndsBeforeClosed(lastFilled, block) : QString();
}

int ImportDosCenterDat(TDatImportJob &job, int folder)
{
    TDatFileLines lines(job.File);
    return RunLineDatImport(
        job, folder, QStringLiteral("D"), 623,
        [&] { return ReadDosCenterHeader(lines, job.Path, job.Store.Header, &job.FailureReason); },
        [&] { job.Store.WarnEndsEarly(ReadDosCenterBody(lines, job.Store)); });
}
