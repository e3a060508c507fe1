/*
 * Normalises the sizes, keywords and words that DAT readers cut out of a line, and builds their
 * messages about damaged files. The free functions keep no state. The word scanner holds its own
 * copy of the line and one index into it, which Next, Rest and MoveTo share, so calls can be mixed
 * on a line. Words end at a space or tab only.
 */
#include "library/DatReaderSupport.h"

#include "app/LangTexts.h"
#include "library/DatLineReader.h"
#include "library/ImportSupport.h"

#include <QFileInfo>

namespace {
bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }
}

QString ParseDatSize(const QString &text)
{
    bool ok = false;
    qint64 size = text.toLongLong(&ok);
    if (!ok) {
        // MAME's software lists and some ClrMamePro DATs write sizes as "0x80000".
        const QString trimmed = TrimBlanks(text);
        size = trimmed.toLongLong(&ok);
        // "0x80000" fails as decimal and gives 524288 here. A sign after the prefix is refused, as
        // toLongLong would accept it.
        if (!ok && trimmed.size() > 2 && trimmed[0] == u'0' && (trimmed[1] == u'x' || trimmed[1] == u'X')
            && trimmed[2] != u'-' && trimmed[2] != u'+')
            size = QStringView(trimmed).mid(2).toLongLong(&ok, 16);
    }
    if (!ok || size < 0)
        return QStringLiteral("0");
    return QString::number(size);
}

void SplitKeywordLine(const QString &line, QString &keyword, QString &value)
{
    qsizetype end = 0;
    // A line that starts with a blank yields an empty keyword, so pass it trimmed.
    while (end < line.size() && !IsBlank(line[end]))
        ++end;
    keyword = line.left(end).toUpper();
    value = line.mid(end);
    // Quotes go before trimming, so blanks just inside them are dropped too.
    value.remove(u'"');
    value = TrimBlanks(value);
}

QString LastEightOfCrc(const QString &crc)
{
    return crc.size() > 8 ? crc.right(8) : crc;
}

void TDatWordScanner::SkipBlanks()
{
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
}

bool TDatWordScanner::Next(QString &word)
{
    SkipBlanks();
    if (pos >= text.size()) {
        word.clear();
        return false;
    }
    // An empty pair of quotes gives an empty word and true, so only the result marks the end. An
    // unclosed quote takes the rest of the line.
    if (text[pos] == u'"') {
        const qsizetype close = text.indexOf(u'"', pos + 1);
        const qsizetype end = close < 0 ? text.size() : close;
        word = text.mid(pos + 1, end - pos - 1);
        pos = close < 0 ? text.size() : close + 1;
        return true;
    }
    const qsizetype start = pos;
    while (pos < text.size() && !IsBlank(text[pos]))
        ++pos;
    word = text.mid(start, pos - start);
    return true;
}

QString TDatWordScanner::Rest()
{
    SkipBlanks();
    return text.mid(pos);
}

QString DatFileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString DatFileBaseName(const QString &path)
{
    const QString name = DatFileName(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A name whose only dot comes first, such as ".dat", stays whole; "a.b.dat" gives "a.b".
    return dot > 0 ? name.left(dot) : name;
}

QString EndsBeforeClosed(qint64 line, const QString &what)
{
    return AtLine(line, ImportLangText(txFileEndsBeforeClosed).arg(what));
}

QString DamagedOpensInside(qint64 line, const QString &opened, const QString &open)
{
    // Both texts go in with one arg call, so a "%2" inside opened is not replaced.
    return AtLine(line, ImportLangText(txDatDamagedOpensInside).arg(opened, open));
}

QString DamagedCloses(qint64 line, const QString &closer, const QString &open)
{
    return AtLine(line, open.isEmpty() ? ImportLangText(txDatDamagedClosesNothing).arg(closer)
                                       : ImportLangText(txDatDamagedCloses).arg(closer, open));
}
