/*
 * Turns the bytes of a settings file into an ordered list of sections with their entries, answers
 * look-ups from that list and writes it back. Text is cleaned when it is parsed and quoted when it
 * is written, so the list in memory holds plain values. The typed readers go through FindEntry and
 * the typed writers through WriteString. Changes stay in memory until Save. Comment lines and
 * lines that cannot be parsed are not stored, so loading and saving a file drops them.
 */
#include "app/IniFile.h"

#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QString TrimBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && IsBlank(text[start]))
        ++start;
    while (end > start && IsBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

bool IsQuoted(const QString &value)
{
    // Without this test a lone quote character would count as both the opening and the closing
    // quote.
    if (value.size() < 2)
        return false;
    const QChar first = value.front();
    return (first == u'"' || first == u'\'') && value.back() == first;
}

// A value the reader would change (blanks at its ends, surrounding quotes) is quoted, so that it
// reads back as written; line breaks cannot live in a line and become blanks.
QString EncodeValue(QString value)
{
    value.replace(u'\r', u' ').replace(u'\n', u' ');
    if (value.isEmpty())
        return value;
    // The reader strips one pair of quotes, so a value that is itself quoted gets a second pair
    // around it and comes back with its own intact.
    if (IsBlank(value.front()) || IsBlank(value.back()) || IsQuoted(value))
        return u'"' + value + u'"';
    return value;
}


} // namespace

bool IniFile::Load(const QString &path)
{
    // Cleared before the first test, so that a failed load leaves no settings of an earlier file
    // behind.
    sections_.clear();
    QFile file(path);
    // The check for a regular file comes before opening, because opening a named pipe could block.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    // Read one byte past the limit instead of trusting an earlier size check.
    const QByteArray bytes = file.read(MaxFileSize + 1);
    if (bytes.size() > MaxFileSize || file.error() != QFileDevice::NoError)
        return false;
    Parse(bytes);
    return true;
}

void IniFile::Parse(const QByteArray &bytes)
{
    sections_.clear();
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    Section *current = nullptr;
    for (const QByteArray &rawLine : data.split('\n')) {
        const QString line = TrimBlanks(QString::fromUtf8(rawLine).remove(u'\r'));
        if (line.isEmpty() || line.front() == u';')
            continue;
        if (line.front() == u'[') {
            const qsizetype close = line.indexOf(u']');
            // A missing closing bracket is tolerated: "[Main" gives "Main", as a length of -1
            // takes the rest of the line. Text after the bracket is ignored.
            const QString name = TrimBlanks(line.mid(1, close < 0 ? -1 : close - 1));
            sections_.append(Section{name, {}});
            // Appending may move the list's elements, so the pointer is taken anew after each
            // append. Adding entries does not move the sections.
            current = &sections_.back();
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Drops entries before the first section, lines without an equals sign and lines with
        // nothing in front of it.
        if (current == nullptr || eq <= 0)
            continue;
        // Only the first equals sign separates, so "a=b=c" gives key "a" and value "b=c". Quotes
        // come off after the trimming, which is how blanks inside them survive.
        QString value = TrimBlanks(line.mid(eq + 1));
        if (IsQuoted(value))
            value = value.mid(1, value.size() - 2);
        current->entries.append(Entry{TrimBlanks(line.left(eq)), value});
    }
}

// The result points into sections_, so it must not be kept across a Parse or a write that adds a
// section.
const IniFile::Section *IniFile::FindSection(const QString &name) const
{
    for (const Section &s : sections_)
        if (s.name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

// Only the first section of that name is searched; a key that stands only in a later section of
// the same name is not found.
const IniFile::Entry *IniFile::FindEntry(const QString &section, const QString &key) const
{
    const Section *s = FindSection(section);
    if (s == nullptr)
        return nullptr;
    for (const Entry &e : s->entries)
        if (e.key.compare(key, Qt::CaseInsensitive) == 0)
            return &e;
    return nullptr;
}

bool IniFile::HasKey(const QString &section, const QString &key) const
{
    return FindEntry(section, key) != nullptr;
}

QString IniFile::ReadString(const QString &section, const QString &key,
                            const QString &fallback) const
{
    const Entry *e = FindEntry(section, key);
    return e != nullptr ? e->value : fallback;
}

std::optional<qint64> IniFile::ReadNumber(const QString &section, const QString &key) const
{
    const Entry *e = FindEntry(section, key);
    if (e == nullptr)
        return std::nullopt;
    const QString text = e->value.trimmed();
    // Only plain decimal digits with an optional sign: toLongLong would also take "0x..".
    qsizetype i = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    // A sign alone or an empty value is no number.
    if (i >= text.size())
        return std::nullopt;
    for (; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // Digits alone can still exceed 64 bits, and then the conversion reports failure.
    if (!ok)
        return std::nullopt;
    return value;
}

int IniFile::ReadInteger(const QString &section, const QString &key, int fallback, int low,
                         int high) const
{
    const std::optional<qint64> value = ReadNumber(section, key);
    // A value outside the limits is not clamped: with limits 0 and 10, an 11 gives the fallback.
    // Both limits are ints, so the cast below cannot lose anything.
    if (!value || *value < low || *value > high)
        return fallback;
    return static_cast<int>(*value);
}

bool IniFile::ReadBool(const QString &section, const QString &key, bool fallback) const
{
    const std::optional<qint64> value = ReadNumber(section, key);
    return value ? *value != 0 : fallback;
}

void IniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    Section *target = nullptr;
    for (Section &s : sections_)
        if (s.name.compare(section, Qt::CaseInsensitive) == 0) {
            target = &s;
            break;
        }
    if (target == nullptr) {
        sections_.append(Section{section, {}});
        // Taken after the append, since that may move the sections.
        target = &sections_.back();
    }
    for (Entry &e : target->entries)
        if (e.key.compare(key, Qt::CaseInsensitive) == 0) {
            // The value is stored as given, line breaks included; EncodeValue changes only the
            // bytes that are written.
            e.value = value;
            return;
        }
    target->entries.append(Entry{key, value});
}

void IniFile::WriteInteger(const QString &section, const QString &key, qint64 value)
{
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QByteArray IniFile::ToBytes() const
{
    QByteArray out;
    for (const Section &s : sections_) {
        // Puts an empty line between sections, but none before the first.
        if (!out.isEmpty())
            out += '\n';
        out += '[' + s.name.toUtf8() + "]\n";
        for (const Entry &e : s.entries)
            out += e.key.toUtf8() + '=' + EncodeValue(e.value).toUtf8() + '\n';
    }
    return out;
}

bool IniFile::Save(const QString &path) const
{
    // The complete text is built in memory before the file is touched.
    return ReplaceFileContents(path, ToBytes());
}

