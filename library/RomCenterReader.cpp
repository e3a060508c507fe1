/*
 * Reads a DAT in two passes over one line source: the header loop takes key=value lines and stops
 * just after "[GAMES]", and the body loop goes on from there to the end of the file. The body
 * collects games in memory, keyed by upper-cased name, before anything reaches the sink. Then it
 * sends each set followed at once by its ROMs, so the running set number matches the order of the
 * AddSet calls.
 */
#include "library/RomCenterReader.h"

#include "app/EventPump.h"
#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "library/DatImport.h"
#include "library/LineDatReaders.h"
#include "library/DatLineReader.h"
#include "library/ImportSupport.h"

#include <QHash>
#include <vector>

namespace {
const QChar FieldSeparator(0x00AC); // "¬", byte 0xAC in Windows-1252

struct TRomCenterGame
{
    QString name;        // as its first line writes it
    QString description;
    std::vector<TDatRom> roms;
};
}

// Lines without "=", section titles among them, are skipped, so a key counts in whatever section
// it stands. Keys match without regard to case, and the value is everything after the first "=",
// so "URL=a?b=c" gives "a?b=c".
bool ReadRomCenterHeader(TDatLineSource &lines, const QString &path, TDatHeader &header, QString *why)
{
    header.file = DatFileName(path);
    bool versionSeen = false;
    QString line;
    while (lines.NextLine(line)) {
        if (line.toUpper() == QLatin1String("[GAMES]")) {
            // The name must be settled first, because an empty description is copied from it.
            if (header.name.isEmpty())
                header.name = DatFileBaseName(path);
            if (header.description.isEmpty())
                header.description = header.name;
            return true;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = TrimBlanks(line.left(equals).toUpper());
        const QString value = TrimBlanks(line.mid(equals + 1));
        if (key == QLatin1String("AUTHOR"))
            header.author = value;
        else if (key == QLatin1String("EMAIL"))
            header.email = value;
        else if (key == QLatin1String("URL"))
            header.homepage = value;
        else if (key == QLatin1String("VERSION")) {
            // VERSION may occur twice in a header: the first is the DAT's version, a later one its
            // description. A later one also replaces a description that REFNAME filled in, while
            // REFNAME leaves an existing description alone.
            if (versionSeen)
                header.description = value;
            else
                header.version = value;
            versionSeen = true;
        } else if (key == QLatin1String("DATE"))
            header.date = value;
        else if (key == QLatin1String("REFNAME")) {
            header.name = value;
            if (header.description.isEmpty())
                header.description = value;
        } else if (key == QLatin1String("CATEGORY"))
            header.category = value;
        else if (key == QLatin1String("HEADER"))
            header.headerFile = value;
    }
    if (why)
        *why = AtLine(lines.LineNumber(), GetLangText(txNoGamesSection));
    return false;
}

QString ReadRomCenterBody(TDatLineSource &lines, TDatImportSink &sink)
{
    // Gathered first so that every game's ROMs reach the store together: the store keeps ROM
    // names unique only within the set being filled, and the clone resolution expects the
    // references of one clone to follow each other.
    std::vector<TRomCenterGame> games;
    QHash<QString, qsizetype> gameIndex; // upper-cased game name -> games index
    QString line;
    QString cutShort;
    while (lines.NextLine(line)) {
        PumpEvents();
        const QStringList fields = line.split(FieldSeparator);
        // Ten separators, one at each end of the line, give eleven fields: 0 and 10 lie outside
        // the outer separators, 3 is the game, 5 the ROM. Fields 2 and 8 are not used.
        if (fields.size() != 11) {
            // A line that the file ends in, without its line end, is one cut short.
            if (fields.size() < 11 && !line.isEmpty() && !lines.LastLineEnded())
                cutShort = AtLine(lines.LineNumber(), ImportLangText(txFileEndsInLine));
            continue;
        }
        const QString gameName = TrimBlanks(fields[3]);
        const QString key = gameName.toUpper();
        // The first line of a game fixes its spelling and description; later lines that differ
        // only in case add their ROM to the same entry.
        auto found = gameIndex.constFind(key);
        qsizetype index;
        if (found == gameIndex.constEnd()) {
            index = qsizetype(games.size());
            gameIndex.insert(key, index);
            games.push_back({gameName, TrimBlanks(fields[4]), {}});
        } else {
            index = found.value();
        }
        TDatRom rom;
        const QString parent = TrimBlanks(fields[1]);
        // A game that names itself as parent is no clone, so its parent stays empty.
        rom.parent = parent == gameName ? QString() : SanitizeFileName(parent, true);
        rom.name = SanitizePath(TrimBlanks(fields[5]), true);
        rom.crc = TrimBlanks(fields[6]);
        rom.size = ParseDatSize(fields[7]);
        rom.merge = SanitizePath(TrimBlanks(fields[9]), true);
        games[index].roms.push_back(std::move(rom));
    }
    // Set numbers start at 1 and rise with each AddSet; skipping a set here would attach later
    // ROMs to the wrong one.
    int setNumber = 0;
    for (TRomCenterGame &game : games) {
        sink.AddSet(game.description, SanitizeFileName(game.name, true));
        ++setNumber;
        for (const TDatRom &rom : game.roms)
            sink.AddRom(setNumber, rom);
        // Gives the memory back as soon as the sink has the ROMs, since a large DAT is held whole
        // at this point.
        game.roms.clear();
        game.roms.shrink_to_fit();
    }
    return cutShort;
}

int ImportRomCenterDat(TDatImportJob &job, int folder)
{
    TDatFileLines lines(job.File);
    return RunLineDatImport(
        job, folder, QStringLiteral("R"), 253,
        [&] { return ReadRomCenterHeader(lines, job.Path, job.Store.Header, &job.FailureReason); },
        [&] { job.Store.WarnEndsEarly(ReadRomCenterBody(lines, job.Store)); });
}
