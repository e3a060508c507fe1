#include "library/DatLineReader.h"

#include "app/TextHelpers.h"
#include "library/DatTextFile.h"

#include <algorithm>

namespace {

// Text of `text` from `from` up to (not including) `to`; empty when to < from, like a copy
// with a negative count.
QStringView Between(QStringView text, qsizetype from, qsizetype to)
{
    if (from < 0)
        from = 0;
    if (to > text.size())
        to = text.size();
    if (to <= from)
        return {};
    return text.mid(from, to - from);
}

// Removes comments; a comment left open at the end of a line swallows the following lines up to
// its end, or up to the end of the file. The text that closes up around a removed comment is
// searched again, so that "<!<!--x-->--y-->" loses both. One pass, compacting in place: a line
// of many thousands of comments costs no more than its length.
void RemoveComments(TDatTextFile &file, QString &line)
{
    const QLatin1String open("<!--"), close("-->");
    qsizetype kept = 0; // line[0, kept) is done and holds no comment start
    qsizetype at = 0;   // line[at, end) is still to be searched; kept <= at
    const auto keep = [&](qsizetype to) {
        if (kept != at) {
            QChar *text = line.data();
            std::copy(text + at, text + to, text + kept);
        }
        kept += to - at;
        at = to;
    };
    for (;;) {
        // A start made of the last characters kept and the first ones still to search.
        qsizetype start = -1;
        for (qsizetype k = std::min<qsizetype>(3, kept); k >= 1 && start < 0; --k) {
            if (at + 4 - k <= line.size()
                && QStringView(line).mid(kept - k, k) == open.left(k)
                && QStringView(line).mid(at, 4 - k) == open.mid(k))
                start = kept - k;
        }
        qsizetype searchFrom;
        if (start >= 0) {
            searchFrom = at + 4 - (kept - start);
            kept = start;
        } else {
            const qsizetype found = line.indexOf(open, at);
            if (found < 0) {
                keep(line.size());
                break;
            }
            keep(found);
            searchFrom = found + 4;
        }
        const qsizetype end = line.indexOf(close, searchFrom);
        if (end >= 0) {
            at = end + 3;
            continue;
        }
        line.truncate(kept);
        at = kept;
        QString next;
        bool closed = false;
        while (ReadDatLine(file, next)) {
            const qsizetype e = next.indexOf(close);
            if (e >= 0) {
                line += QStringView(next).mid(e + 3);
                closed = true;
                break;
            }
        }
        if (!closed)
            break;
    }
    line.truncate(kept);
    line = TrimBlanks(line);
}

} // namespace

QStringView TrimBlanks(QStringView text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && text[b].unicode() <= 0x20)
        ++b;
    while (e > b && text[e - 1].unicode() <= 0x20)
        --e;
    return text.mid(b, e - b);
}

QString TrimBlanks(const QString &text)
{
    const QStringView v = TrimBlanks(QStringView(text));
    if (v.size() == text.size())
        return text;
    return v.toString();
}

bool ReadDatLine(TDatTextFile &file, QString &line)
{
    if (!file.ReadTrimmedLine(line)) {
        line.clear();
        return false;
    }
    return true;
}

QStringView FirstWord(QStringView text)
{
    text = TrimBlanks(text);
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i].unicode() <= 0x20)
            return text.left(i);
    return text;
}

void SplitXmlLine(TDatTextFile &file, QString &line, QString &tag, QString &closing,
                  QString &value)
{
    tag.clear();
    closing.clear();
    if (line.contains(u'!') && line.contains(QLatin1String("<!--")))
        RemoveComments(file, line);

    const qsizetype gtCount = line.count(u'>');
    const qsizetype fields = line.isEmpty() ? 0 : gtCount + 1;
    if (fields == 2) {
        const qsizetype lt = line.indexOf(u'<');
        const qsizetype gt = line.indexOf(u'>');
        tag = Between(line, lt + 1, gt).toString().toUpper();
        QString rest = line.mid(gt + 1);
        if (!rest.isEmpty() && !rest.contains(u'<')) {
            // An element whose text runs over several lines: join them without separator.
            // Only the line just joined can bring the "<": the text before it had none.
            // The text joined is held whole: it stops at the file's line limit.
            const qint64 start = file.LastLineStart();
            const qint64 startLine = file.LineNumber();
            QString next;
            while (ReadDatLine(file, next)) {
                rest += next;
                if (next.contains(u'<'))
                    break;
                if (file.LongestLine() > 0 && rest.size() > file.LongestLine())
                    throw TDatLineTooLong(start, startLine);
            }
            line = line.left(gt + 1) + rest;
        }
        const qsizetype lt2 = rest.indexOf(u'<');
        if (lt2 >= 0) {
            const qsizetype gt2 = rest.indexOf(u'>', lt2);
            closing = (gt2 >= 0 ? Between(rest, lt2 + 1, gt2) : QStringView(rest).mid(lt2 + 1))
                          .toString()
                          .toUpper();
            value = rest.left(lt2);
        } else {
            value = rest;
        }
    } else if (fields == 3) {
        const qsizetype lt = line.indexOf(u'<');
        const qsizetype gt = line.indexOf(u'>');
        tag = Between(line, lt + 1, gt).toString().toUpper();
        // The third "<"-separated field, up to its ">".
        const qsizetype lt2 = lt >= 0 ? line.indexOf(u'<', lt + 1) : -1;
        if (lt2 >= 0) {
            qsizetype fieldEnd = line.indexOf(u'<', lt2 + 1);
            if (fieldEnd < 0)
                fieldEnd = line.size();
            QStringView third = Between(line, lt2 + 1, fieldEnd);
            const qsizetype g = third.indexOf(u'>');
            if (g >= 0)
                third = third.left(g);
            closing = third.toString().toUpper();
        }
        const qsizetype nextLt = line.indexOf(u'<', gt + 1);
        value = Between(line, gt + 1, nextLt < 0 ? line.size() : nextLt).toString();
    }
    value = TrimBlanks(value);
    tag = TrimBlanks(tag);
    closing = TrimBlanks(closing);
    line = TrimBlanks(line);
}

bool TXmlAttributeScanner::NextRaw(QStringView &name, QStringView &rawValue)
{
    const qsizetype pair = rest.indexOf(QLatin1String("=\""));
    if (pair < 0)
        return false;
    QStringView part = rest.left(pair);
    if (part.startsWith(u'<'))
        part = part.mid(1);
    part = TrimBlanks(part);
    qsizetype w = part.size();
    while (w > 0 && part[w - 1].unicode() > 0x20)
        --w;
    name = part.mid(w);
    // The value lies between the first and the second double quote of what is left.
    const qsizetype q1 = rest.indexOf(u'"');
    const qsizetype q2 = rest.indexOf(u'"', q1 + 1);
    rawValue = q2 >= 0 ? rest.mid(q1 + 1, q2 - q1 - 1) : rest.mid(q1 + 1);
    rest = q2 >= 0 ? rest.mid(std::min(q2 + 2, rest.size())) : QStringView();
    return true;
}

bool TXmlAttributeScanner::NameIs(QStringView name, const char *keyword)
{
    for (const QChar c : name) {
        if (c.unicode() >= 0x80) // upper-casing outside ASCII can still make the keyword
            return name.toString().toUpper() == QLatin1String(keyword);
    }
    // ASCII: the name's letters upper-cased, against the keyword up to its end.
    qsizetype i = 0;
    for (; i < name.size(); ++i) {
        char16_t c = name[i].unicode();
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
        if (keyword[i] == 0 || c != char16_t(static_cast<unsigned char>(keyword[i])))
            return false;
    }
    return keyword[i] == 0;
}

QString TXmlAttributeScanner::Value(QStringView rawValue)
{
    QString value = TrimBlanks(rawValue).toString();
    if (value.contains(u';'))
        value = XmlUnescapeName(value);
    return value;
}

bool TXmlAttributeScanner::Next(QString &name, QString &value)
{
    QStringView rawName, rawValue;
    if (!NextRaw(rawName, rawValue))
        return false;
    name = rawName.toString().toUpper();
    value = Value(rawValue);
    return true;
}
