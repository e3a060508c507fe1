#pragma once
// The two line primitives every DAT reader uses: the next trimmed line, and one XML-like line
// split into its tag, closing tag and value. No XML parser is involved: the readers rely on the
// one-element-per-line layout and read malformed files as far as these rules allow.
#include <QString>
#include <QStringView>

class TDatTextFile;

// Removes leading and trailing characters up to U+0020 (blanks and control characters), the
// way the DAT formats expect; unlike QString::trimmed it keeps a no-break space.
QString TrimBlanks(const QString &text);
QStringView TrimBlanks(QStringView text);

// The next line of the file, trimmed. In a Windows-1252 file a line whose bytes are well-formed
// UTF-8 is decoded as UTF-8. False (and an empty line) at the end of the file.
bool ReadDatLine(TDatTextFile &file, QString &line);

// Splits one line: removes comments (reading on through a comment that spans lines), then sets
// tag (the upper-cased text of the first element, attributes included), closing (the upper-cased
// closing tag) and value (the element's text, joined across lines while it has no closing tag).
// value keeps its previous content for lines that are neither of those two shapes. Stops at the
// end of the file inside a comment or a value instead of waiting for more lines; throws
// TDatLineTooLong when a value joined over lines grows beyond the file's line limit.
void SplitXmlLine(TDatTextFile &file, QString &line, QString &tag, QString &closing,
                  QString &value);

// The first blank-separated word of a text.
QStringView FirstWord(QStringView text);

// Reads the attributes of an element line one after the other. For each, name is the last
// word before ="  (upper-cased) and value the text between the next pair of double quotes,
// trimmed and entity-decoded. The scanned part of the line is consumed.
class TXmlAttributeScanner
{
public:
    explicit TXmlAttributeScanner(QStringView line) : rest(line) {}
    bool Next(QString &name, QString &value);
    // The same without building texts: the name as written and the value as it stands between
    // the quotes (views into the line). Compare with NameIs, decode with Value.
    bool NextRaw(QStringView &name, QStringView &rawValue);
    // Whether a raw name, upper-cased, is the given upper-case ASCII keyword.
    static bool NameIs(QStringView name, const char *keyword);
    // A raw value trimmed and entity-decoded.
    static QString Value(QStringView rawValue);

private:
    QStringView rest;
};
