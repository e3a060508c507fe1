#pragma once
// Pieces shared by the line-based DAT readers (ClrMamePro, RomCenter, hashfile, DOSCenter,
// OfflineList): the header a DAT offers to the new-DAT dialog, one ROM as a reader hands it to
// the import store, the line source a reader pulls from, the sink it writes to, and the small text cutters the formats have in
// common. Readers never parse: they cut values out of lines read with ReadDatLine.
#include <QString>

// What a DAT's header says about it (the fields of the new-DAT dialog, and what the import
// keeps besides).
struct TDatHeader
{
    QString file;        // the DAT's file name without folder
    QString name;
    QString description;
    QString version;
    QString date;
    QString author;
    QString category;
    QString homepage;
    QString email;
    QString headerFile;  // header-skipper rules named by the DAT
    // OfflineList only.
    QString romNamingMask;
    QString descriptionMask;
    QString versionAddress; // datVersionURL, kept as given
    QString datAddress;     // datURL, kept as given
    QString imageAddress;   // imURL, kept as given
};

// One ROM, sample or disk as a reader hands it to the import store.
struct TDatRom
{
    QString name;
    QString size;   // decimal bytes, or empty when the DAT gives none
    QString crc;
    QString md5;
    QString sha1;
    int type = 0;   // 0 ROM, 1 sample, 2 disk
    QString merge;
    QString parent;   // cloneof
    QString romof;
    QString sampleof;
};

// The open DAT, one trimmed line at a time.
class TDatLineSource
{
public:
    virtual ~TDatLineSource() = default;
    // The next line, trimmed; false at the end of the file.
    virtual bool NextLine(QString &line) = 0;
    // Back to the first line of the file.
    virtual void Rewind() = 0;
    // The file's line number of the line read last (0 when unknown).
    virtual qint64 LineNumber() const { return 0; }
    // Whether the line read last ended with a line end (false for a last line the file ends in).
    virtual bool LastLineEnded() const { return true; }
};

// Where a reader's sets and ROMs go (the import store, or a test's recorder).
class TDatImportSink
{
public:
    virtual ~TDatImportSink() = default;
    // Appends a set; returns the name it was stored under (made unique within the DAT).
    virtual QString AddSet(const QString &description, const QString &name) = 0;
    // Appends a ROM to set number setNumber (1 for the first set added).
    virtual void AddRom(int setNumber, const TDatRom &rom) = 0;
};

// A size as the readers store it: the text read as a whole number of bytes, in decimal or in
// hexadecimal after "0x", and written back in decimal; "0" when it is not one (or is negative).
QString ParseDatSize(const QString &text);

// "keyword rest of line": the first blank-separated word upper-cased, and the rest of the line
// with every double quote removed, trimmed.
void SplitKeywordLine(const QString &line, QString &keyword, QString &value);

// The last 8 characters of a CRC written longer ("0x1234ABCD" gives "1234ABCD").
QString LastEightOfCrc(const QString &crc);

// Cuts a blank-separated line into words. A word that starts with a double quote runs to the
// next double quote (it may hold blanks) and comes back without its quotes.
class TDatWordScanner
{
public:
    explicit TDatWordScanner(const QString &line) : text(line) {}
    // False when no word is left.
    bool Next(QString &word);
    // The unread rest of the line from the current place (leading blanks skipped).
    QString Rest();
    // Moves the current place to an index of the line.
    void MoveTo(qsizetype index) { pos = index; }
    qsizetype Position() const { return pos; }
    const QString &Line() const { return text; }

private:
    void SkipBlanks();
    QString text;
    qsizetype pos = 0;
};

// What a DAT cut short is reported with: "line n: the file ends before <what> is closed", where
// n is the last line that holds something.
QString EndsBeforeClosed(qint64 line, const QString &what);

// What a DAT damaged on the way (a stretch of it missing, its end intact) is reported with:
// "line n: the DAT is damaged here: <opened> opens before <open> is closed", "... <closer>
// closes <open>", or, with open empty, "... <closer> closes nothing that is open".
QString DamagedOpensInside(qint64 line, const QString &opened, const QString &open);
QString DamagedCloses(qint64 line, const QString &closer, const QString &open);

// The DAT's file name without folder, and without its extension.
QString DatFileName(const QString &path);
QString DatFileBaseName(const QString &path);
