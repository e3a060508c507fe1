#pragma once
// The one writer of XML DATs (datafile layout): a header, then per set a game element with its
// ROM, sample and disk lines. UTF-8 without a byte-order mark, one element per line, tabs for
// indentation, carriage return + line feed at every line end.
//
// The file is written beside its target through the atomic writer and renamed into place by
// Close(), so a failure never leaves a cut-short DAT and never touches an existing file of that
// name. Every text goes through the XML escape, and characters XML 1.0 does not allow (controls
// other than tab, lone surrogates, U+FFFE and U+FFFF) are dropped, so the output always parses.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>

class AtomicFileWriter;

struct TXmlDatHeader
{
    QString name, description, version, date, author, category, homepage, email, headerFile;
};

class TXmlDatWriter
{
public:
    TXmlDatWriter();
    ~TXmlDatWriter(); // an unclosed file is dropped, the target stays as it was
    TXmlDatWriter(const TXmlDatWriter &) = delete;
    TXmlDatWriter &operator=(const TXmlDatWriter &) = delete;

    // Drops any file still open, starts the new one for the target and writes the header.
    // Throws FileError when the file cannot be created or written.
    void WriteHeader(const QString &target, const TXmlDatHeader &header);
    // The game line and its description line.
    void WriteGame(const QString &setName, const QString &setDescription);
    // One entry line: type "0" ROM, "1" sample, "2" disk (a final ".chd" is left out of the
    // name); any other type writes nothing. size: decimal text, empty for none; checksums are
    // written only when their length is right (8, 32, 40).
    void WriteRom(const QString &name, const QString &size, const QString &crc, const QString &md5,
                  const QString &sha1, const QString &type);
    // The same two calls for texts already in UTF-8 (names read from the database as stored).
    void WriteGameUtf8(QByteArrayView setName, QByteArrayView setDescription);
    void WriteRomUtf8(QByteArrayView name, QByteArrayView size, QByteArrayView crc, QByteArrayView md5,
                      QByteArrayView sha1, QByteArrayView type);
    void EndGame();
    // Writes the end of the datafile, makes the file durable and renames it onto the target.
    // Throws FileError when anything failed (the target is then untouched).
    void Close();
    // Drops the file being written; the target stays as it was.
    void Cancel();
    bool IsOpen() const { return out != nullptr; }

private:
    void Line(const QByteArray &bytes);
    void EndLine();
    void Flush();

    std::unique_ptr<AtomicFileWriter> out;
    QByteArray pending;
};

// The text as it may stand in an XML DAT: escaped, without characters XML 1.0 forbids, UTF-8.
QByteArray XmlDatText(const QString &text);
// Appends the UTF-8 text in that form.
void AppendXmlDatText(QByteArray &out, QByteArrayView utf8);
// The name of a disk as written: without a final ".chd" (any letter case).
QString DiskNameWithoutChd(const QString &name);

// The writer held between the calls below (the builder writes through these).
void XmlDatWriteHeader(const QString &target, const QString &name, const QString &description,
                       const QString &version, const QString &date, const QString &author,
                       const QString &category, const QString &homepage, const QString &email,
                       const QString &headerFile);
void XmlDatWriteGame(const QString &setName, const QString &setDescription);
void XmlDatWriteRom(const QString &name, const QString &size, const QString &crc, const QString &md5,
                    const QString &sha1, const QString &type);
void XmlDatEndGame();
void XmlDatClose();
// Drops a file still open (after a failure).
void XmlDatCancel();
