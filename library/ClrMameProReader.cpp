#include "library/ClrMameProReader.h"

#include "app/EventPump.h"
#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "library/DatImport.h"
#include "library/LineDatReaders.h"
#include "library/DatLineReader.h"

#include <utility>

namespace {
const QString Wav = QStringLiteral(".wav");
const QString Chd = QStringLiteral(".chd");

// The current game or resource block.
struct TBlock
{
    QString name;
    QString description;
    QString parent;
    QString romof;
    QString sampleof;
    bool setAdded = false;
    int setNumber = 0;
};

class TClrMameProBody
{
public:
    explicit TClrMameProBody(TDatImportSink &sink) : sink(sink) {}
    // One line of the body; number is its line in the file.
    void Line(const QString &line, qint64 number);
    // The end of the file: a file entry still open is taken as far as it goes.
    void End() { FinishEntry(); }
    // The block left open at the end of the file ("game (", "resource ("); empty when none.
    QString OpenBlock() const { return inBlock ? BlockText(blockKeyword) : QString(); }
    // Where the body shows first that a stretch of it is missing (a block opened inside another);
    // empty when it does not.
    const QString &Damage() const { return damage; }

private:
    static QString BlockText(const QString &keyword) { return keyword.toLower() + QStringLiteral(" ("); }
    void FinishEntry();
    void FileEntryLine(const QString &line, bool isDisk);
    void EnsureSet();
    void FileLine(const QString &line, bool isDisk);
    void SampleLine(const QString &value);

    TDatImportSink &sink;
    TBlock block;
    bool inBlock = false;
    QString blockKeyword;
    QString damage;
    int setCount = 0;
    // A "rom (" or "disk (" entry written over several lines, joined up to its ")".
    QString entry;
    bool entryIsDisk = false;
};

// Whether a text leaves a "(" open. Parentheses within double quotes belong to a name.
bool LeavesParenthesisOpen(const QString &line)
{
    int depth = 0;
    bool quoted = false;
    for (const QChar c : line) {
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted && c == u'(')
            ++depth;
        else if (!quoted && c == u')')
            --depth;
    }
    return depth > 0;
}

void TClrMameProBody::FinishEntry()
{
    if (entry.isEmpty())
        return;
    const QString whole = std::exchange(entry, QString());
    FileLine(whole, entryIsDisk);
}

void TClrMameProBody::Line(const QString &line, qint64 number)
{
    QString keyword, value;
    SplitKeywordLine(line, keyword, value);
    const bool opens = keyword == QLatin1String("GAME") || keyword == QLatin1String("RESOURCE");
    if (!entry.isEmpty()) {
        // The entry goes on up to its ")"; a block opening instead (or an entry beyond any line's
        // length) ends it where it stands.
        if (!(opens && value == QLatin1String("(")) && entry.size() + line.size() <= LongestDatLine) {
            entry += u' ';
            entry += line;
            if (line == QLatin1String(")") || !LeavesParenthesisOpen(entry))
                FinishEntry();
            return;
        }
        FinishEntry();
    }
    if (!inBlock) {
        if (opens) {
            inBlock = true;
            blockKeyword = keyword;
            block = TBlock();
        }
        return;
    }
    // An unclosed block must not swallow the next one's ROMs; it shows that a stretch of the DAT
    // is missing.
    if (opens && value == QLatin1String("(")) {
        if (damage.isEmpty())
            damage = DamagedOpensInside(number, BlockText(keyword), BlockText(blockKeyword));
        blockKeyword = keyword;
        block = TBlock();
        return;
    }
    if (keyword == QLatin1String("NAME"))
        block.name = value;
    else if (keyword == QLatin1String("DESCRIPTION"))
        block.description = value;
    else if (keyword == QLatin1String("CLONEOF"))
        block.parent = SanitizeFileName(value, true);
    else if (keyword == QLatin1String("ROMOF"))
        block.romof = SanitizeFileName(value, true);
    else if (keyword == QLatin1String("SAMPLEOF"))
        block.sampleof = value;
    else if (keyword == QLatin1String("ROM") || keyword == QLatin1String("DISK"))
        FileEntryLine(line, keyword == QLatin1String("DISK"));
    else if (keyword == QLatin1String("SAMPLE"))
        SampleLine(value);
    else if (keyword == QLatin1String(")"))
        inBlock = false;
}

void TClrMameProBody::FileEntryLine(const QString &line, bool isDisk)
{
    // The one-line form ends with its ")"; an entry left open goes on over the next lines (a
    // name's unquoted "(" does not open one on a line that ends with ")").
    if (!line.endsWith(u')') && LeavesParenthesisOpen(line)) {
        entry = line;
        entryIsDisk = isDisk;
        return;
    }
    FileLine(line, isDisk);
}

void TClrMameProBody::EnsureSet()
{
    if (block.setAdded)
        return;
    sink.AddSet(block.description, SanitizeFileName(block.name, true));
    block.setAdded = true;
    block.setNumber = ++setCount;
}

void TClrMameProBody::FileLine(const QString &line, bool isDisk)
{
    TDatRom rom = ParseClrMameProFileLine(line, isDisk);
    EnsureSet();
    rom.parent = block.parent;
    rom.romof = block.romof;
    rom.sampleof = block.sampleof;
    sink.AddRom(block.setNumber, rom);
}

void TClrMameProBody::SampleLine(const QString &value)
{
    TDatRom rom;
    rom.name = SanitizePath(value, true);
    if (!rom.name.endsWith(Wav, Qt::CaseInsensitive))
        rom.name += Wav;
    rom.type = 1;
    EnsureSet();
    rom.parent = block.parent;
    rom.romof = block.romof;
    rom.sampleof = block.sampleof;
    sink.AddRom(block.setNumber, rom);
}
}

TDatRom ParseClrMameProFileLine(const QString &line, bool isDisk)
{
    TDatRom rom;
    rom.size = QStringLiteral("0");
    rom.type = isDisk ? 2 : 0;
    TDatWordScanner words(TrimBlanks(line.mid(3)));
    QString word;
    while (words.Next(word)) {
        const QString key = word.toUpper();
        QString *target = key == QLatin1String("NAME")    ? &rom.name
                        : key == QLatin1String("SIZE")  ? &rom.size
                        : key == QLatin1String("CRC")   ? &rom.crc
                        : key == QLatin1String("MD5")   ? &rom.md5
                        : key == QLatin1String("SHA1")  ? &rom.sha1
                        : key == QLatin1String("MERGE") ? &rom.merge
                                                        : nullptr;
        if (!target)
            continue;
        QString value;
        words.Next(value);
        *target = value;
    }
    rom.size = ParseDatSize(rom.size);
    rom.crc = LastEightOfCrc(rom.crc);
    if (isDisk) {
        // Some DATs name their disks with the extension already.
        if (!rom.name.isEmpty() && !rom.name.endsWith(Chd, Qt::CaseInsensitive))
            rom.name += Chd;
        if (!rom.merge.isEmpty() && !rom.merge.endsWith(Chd, Qt::CaseInsensitive))
            rom.merge += Chd;
    }
    rom.name = SanitizePath(rom.name, true);
    rom.merge = SanitizePath(rom.merge, true);
    return rom;
}

bool ReadClrMameProHeader(TDatLineSource &lines, const QString &path, TDatHeader &header, QString *why)
{
    QString line, keyword, value;
    while (lines.NextLine(line)) {
        SplitKeywordLine(line, keyword, value);
        if (keyword == QLatin1String(")")) {
            header.file = DatFileName(path);
            if (header.name.isEmpty() && why)
                *why = AtLine(lines.LineNumber(), GetLangText(txHeaderHasNoName));
            return !header.name.isEmpty();
        }
        if (keyword == QLatin1String("GAME") && value == QLatin1String("(")) {
            if (header.name.isEmpty())
                header.name = DatFileBaseName(path);
            if (header.description.isEmpty())
                header.description = header.name;
            header.file = DatFileName(path);
            lines.Rewind();
            return !header.name.isEmpty();
        }
        if (keyword == QLatin1String("NAME")) {
            header.name = value;
            if (header.description.isEmpty())
                header.description = value;
        } else if (keyword == QLatin1String("DESCRIPTION"))
            header.description = value;
        else if (keyword == QLatin1String("VERSION"))
            header.version = value;
        else if (keyword == QLatin1String("DATE"))
            header.date = value;
        else if (keyword == QLatin1String("CATEGORY"))
            header.category = value;
        else if (keyword == QLatin1String("AUTHOR"))
            header.author = value;
        else if (keyword == QLatin1String("HOMEWEB") || keyword == QLatin1String("HOMEPAGE"))
            header.homepage = value;
        else if (keyword == QLatin1String("EMAIL"))
            header.email = value;
        else if (keyword == QLatin1String("HEADER"))
            header.headerFile = value;
    }
    if (why)
        *why = AtLine(lines.LineNumber(), GetLangText(txHeaderNotClosed));
    return false;
}

QString ReadClrMameProBody(TDatLineSource &lines, TDatImportSink &sink)
{
    TClrMameProBody body(sink);
    QString line;
    qint64 lastFilled = 0;
    while (lines.NextLine(line)) {
        PumpEvents();
        if (!line.isEmpty())
            lastFilled = lines.LineNumber();
        body.Line(line, lines.LineNumber());
    }
    body.End();
    if (!body.Damage().isEmpty())
        return body.Damage();
    const QString open = body.OpenBlock();
    return open.isEmpty() ? QString() : EndsBeforeClosed(lastFilled, open);
}

int ImportClrMameProDat(TDatImportJob &job, int folder)
{
    TDatFileLines lines(job.File);
    return RunLineDatImport(
        job, folder, QStringLiteral("C"), 97,
        [&] { return ReadClrMameProHeader(lines, job.Path, job.Store.Header, &job.FailureReason); },
        [&] { job.Store.WarnEndsEarly(ReadClrMameProBody(lines, job.Store)); });
}
