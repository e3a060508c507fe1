#pragma once
// A DAT file opened as text: byte-order-mark detection, a code page that can be queried and set,
// one line at a time as UTF-16, rewind. The file is read in large blocks, never whole, so that a
// list of hundreds of megabytes costs a few megabytes of memory.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringDecoder>
#include <memory>
#include <stdexcept>

// Windows code page numbers, kept because they are what the import decides on.
enum TDatCodePage : int {
    cpWindows1252 = 1252,
    cpUtf16LE = 1200,
    cpUtf16BE = 1201,
    cpUtf32LE = 12000,
    cpUtf32BE = 12001,
    cpUtf7 = 65000,
    cpUtf8 = 65001,
    // Declared ISO-8859-1 or windows-1252: every byte is one character of the windows-1252 table
    // (the one files labelled ISO-8859-1 hold in practice, as browsers read them), never taken
    // for UTF-8.
    cpLatin1 = 28591,
};

// A line or element longer than the file's limit (TDatTextFile::SetLongestLine). Where it starts:
// the byte offset in an 8-bit file (-1 in a 16- or 32-bit one), and the line number as the file
// counts them.
class TDatLineTooLong : public std::runtime_error
{
public:
    TDatLineTooLong(qint64 offset, qint64 line)
        : std::runtime_error("a line or element of the DAT is too long"), Offset(offset), Line(line)
    {
    }
    qint64 Offset;
    qint64 Line;
};

class TDatTextFile
{
public:
    TDatTextFile() = default;
    ~TDatTextFile();
    TDatTextFile(const TDatTextFile &) = delete;
    TDatTextFile &operator=(const TDatTextFile &) = delete;

    // Opens the file and detects a byte-order mark: UTF-8, UTF-16 and UTF-32 in either byte
    // order. Without one the code page is 1252. False when the file cannot be opened.
    bool Open(const QString &path);
    void Close();
    // Opens the file at a byte offset that starts a line, decoded in an 8-bit code page (1252,
    // 28591 or UTF-8) chosen before: for reading a stretch of a file whose start was found by another
    // reader. Rewind comes back to that offset. blockSize is the size of each read.
    bool OpenAt(const QString &path, int page, qint64 offset, qsizetype blockSize);
    bool IsOpen() const { return file.isOpen(); }
    // The open file's descriptor (-1 when closed).
    int Handle() const { return file.handle(); }

    int CodePage() const { return codePage; }
    // Changes the decoding and goes back to the start (after the byte-order mark).
    void SetCodePage(int page);
    // Goes back to the first line.
    void Rewind();
    bool AtEnd();
    // The next line without its end (LF, CR LF or a lone CR), decoded; false at the end.
    bool ReadLine(QString &line);
    // The same, without leading and trailing blanks and control characters; in a Windows-1252
    // file a line whose bytes are well-formed UTF-8 is decoded as UTF-8.
    bool ReadTrimmedLine(QString &line);
    // The same, but in the 8-bit code pages a line whose trimmed bytes the filter turns down
    // comes back empty without being decoded.
    using TByteFilter = bool (*)(const char *data, qsizetype size);
    bool ReadTrimmedLine(QString &line, TByteFilter wanted);
    // Lines cut at element borders as well, for XML read as it stands: a line also ends after a
    // ">" that closes a tag when only blanks stand before the next "<" (a start tag and its end
    // tag right after it stay together), and a tag running over several lines is one line,
    // its line ends kept inside. A file written on one line thus comes in elements, and memory
    // holds one element at a time, not the line. Off after Open and OpenAt; kept by Rewind and
    // SetCodePage.
    void SetElementLines(bool on) { elementLines = on; }
    // The longest line (in bytes, or characters in a 16- or 32-bit file) or element the file
    // hands out; a longer one throws TDatLineTooLong instead of filling memory. 0: lines are not
    // limited, elements to 16 MiB. Kept by Open and OpenAt.
    void SetLongestLine(qsizetype limit) { longestLine = limit; }
    qsizetype LongestLine() const { return longestLine; }
    // Whether the line read last ended with a line end (false for a last line the file ends in).
    bool LastLineEnded() const { return lastLineEnded; }
    // The byte offset where the line read last starts (-1 in a 16- or 32-bit file).
    qint64 LastLineStart() const { return IsWide() ? -1 : lastLineStart; }
    bool ElementLines() const { return elementLines; }
    // With element lines: the last line ran to the end of the file inside a comment or a
    // character section that is never closed (everything after its opening became its text).
    bool EndsInSection() const { return endsInSection; }
    // The byte offset of the next unread byte (for progress), and the file's size.
    qint64 Position() const { return consumed; }
    qint64 Size() const { return fileSize; }
    // The number of the line read last, counted from 1 at the start (or OpenAt's offset) and
    // again after Rewind; 0 before the first. With element lines, elements are counted.
    qint64 LineNumber() const { return lineNumber; }

private:
    bool FillBuffer();
    // The next line's bytes in the buffer (valid until the next read).
    bool NextByteSpan(const char *&data, qsizetype &size);
    void DecodeInto(QString &out, const char *data, qsizetype size, bool repair) const;
    bool ReadWideLine(QString &out);
    bool IsWide() const;

    QFile file;
    qint64 fileSize = 0;
    int codePage = cpWindows1252;
    qint64 bomLength = 0;    // where the first line starts: after the byte-order mark, or OpenAt's offset
    // A block small enough to be split into lines while it is still in the processor's cache.
    static constexpr qsizetype DefaultBlockSize = 1024 * 1024;
    qsizetype blockSize = DefaultBlockSize;
    bool elementLines = false;
    qsizetype longestLine = 0;
    qint64 lastLineStart = 0;
    bool lastLineEnded = true;
    qint64 consumed = 0;     // bytes handed out as lines so far (8-bit modes)
    qint64 lineNumber = 0;
    QByteArray buffer;       // raw bytes not yet split into lines
    qsizetype bufferPos = 0; // start of the unread part of buffer
    bool eofReached = false; // the file has nothing more to give
    bool endsInSection = false;
    QString wideBuffer;      // decoded text not yet split (16- and 32-bit modes)
    qsizetype widePos = 0;
    std::unique_ptr<QStringDecoder> decoder;
};

// Decodes Windows-1252 bytes (the five undefined codes map to the same code points, as the
// Windows converter does).
QString DecodeWindows1252(const char *data, qsizetype size);

// The code page an XML declaration at the start of the bytes names in its encoding attribute,
// when it is one read byte for byte (cpLatin1); 0 when there is none or it names another one.
int DeclaredCodePage(QByteArrayView head);

// The number (from 1) of the line that holds the byte at offset, lines ending in LF, CR LF or a
// lone CR; the file is read in the code page (TDatTextFile) up to there.
qint64 LineAtOffset(const QString &path, int codePage, qint64 offset);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool IsValidUtf8(const char *data, qsizetype size);
