/*
 * Keeps the interface texts of all languages in one flat list, indexed by language number times
 * 1000 plus text number, and looks them up with English as the fallback. Bytes are decoded, split
 * into lines and parsed into LangLine records, which then fill the list. GetLangText does this on
 * first use, passing the resource through a file in the work folder; LoadLangTable takes bytes
 * directly. The list is shared between threads, so each access to it holds TableMutex.
 */
#include "app/LangTexts.h"

#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/WorkFolders.h"
#include "platform/archive/ArchiveEvents.h"
#include "resources/Resources.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStringConverter>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>

namespace {

constexpr int TextsPerLanguage = 1000;
constexpr char ResourceName[] = "lang/lang.txt";
constexpr char WorkFileName[] = "lang.pgt";

int TableSize()
{
    // With 13 as the highest language this is 14 * 1000 + 1 = 14001 places, for identifiers 0 to
    // 14000.
    return (LanguageCount() + 1) * TextsPerLanguage + 1;
}

// The texts by identifier; empty until the first build. Guarded by TableMutex: workers fetch
// texts for their log lines while the window thread does.
QMutex TableMutex;
QList<QString> Table;

QList<QString> TableFromLines(const QList<LangLine> &lines)
{
    QList<QString> table(TableSize());
    // The index is not checked here; ParseTextLine has already rejected identifiers outside the
    // table. Identifiers without a line keep an empty text, which GetLangText treats as missing.
    for (const LangLine &line : lines)
        table[line.id] = line.text;
    return table;
}

QString DecodeTableText(const QByteArray &bytes)
{
    const auto encoding = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    return decoder.decode(bytes);
}

// Splits at CR LF, LF or a lone CR, as a text editor would.
QStringList SplitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines.append(text.mid(start, i - start));
        // Steps over the LF of a CR LF pair, which would otherwise add an empty line after each
        // text.
        if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    // A line end at the very end of the text adds no empty last line.
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

bool ParseTextLine(const QString &line, LangLine &out)
{
    // In 1005,"Open" the comma and quote are found at position 4, the part before them gives 1005
    // and the text is Open. Headings, braces and comment lines normally fail here or at the
    // number.
    const qsizetype pair = line.indexOf(QLatin1String(",\""));
    if (pair < 0)
        return false;
    bool ok = false;
    const int id = line.left(pair).trimmed().toInt(&ok);
    if (!ok || id < 0 || id >= TableSize())
        return false;
    // The text runs from the line's first double quote to its second (or to the line's end).
    const qsizetype open = line.indexOf(QLatin1Char('"'));
    const qsizetype close = line.indexOf(QLatin1Char('"'), open + 1);
    out.id = id;
    // A double quote inside a text ends it, as there is no escape for one.
    out.text = close < 0 ? line.mid(open + 1) : line.mid(open + 1, close - open - 1);
    return true;
}

// The table file goes through the work folder, so that a broken work folder shows up at the first
// text rather than at some later, less obvious work file.
QByteArray TableBytesThroughWorkFile()
{
    const QByteArray resource = ResourceBytes(QString::fromLatin1(ResourceName));
    if (resource.isEmpty())
        throw FileError("The language table is missing from the program");
    const QString folder = WorkFolder();
    if (folder.isEmpty())
        throw FileError("No work folder for the language table");
    const QString path = folder + QLatin1String(WorkFileName);
    QFile file(path);
    // The flush brings buffered bytes to the system now, so that a full disk is reported here and
    // not missed at the close.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(resource) != resource.size() || !file.flush()) {
        // The system's own words (a full disk), which the file's error text does not keep.
        const int err = errno;
        // The error number was saved first because closing and deleting the file may change it.
        // When it is 0, the file object's own wording is used.
        const QString why = err != 0 ? QString::fromLocal8Bit(std::strerror(err)) : file.errorString();
        file.close();
        DeleteFileForced(path);
        throw FileError("Cannot write the language table to the work folder: "
                        + path.toStdString() + ": " + why.toStdString());
    }
    file.close();
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    file.close();
    // Deleted before the size is compared, so that a failed check does not leave the work file
    // behind.
    DeleteFileForced(path);
    if (bytes.size() != resource.size())
        throw FileError("Cannot read the language table back from the work folder: "
                        + path.toStdString());
    return bytes;
}

} // namespace

int LanguageCount()
{
    return 13;
}

QString LanguageName(int numberPlusOne)
{
    static const char16_t *const names[] = {
        u"English",  u"Español", u"Deutsch",  u"Français", u"Magyar",
        u"日本語",   u"Português", u"한국어", u"Italiano", u"Euskera",
        u"简体中文", u"繁體中文", u"Polski", u"Tagalog",
    };
    // The names must number one more than LanguageCount, because English is language 0; change
    // both together.
    static_assert(std::size(names) == 14);
    if (numberPlusOne < 1 || numberPlusOne > LanguageCount() + 1)
        return {};
    return QString::fromUtf16(names[numberPlusOne - 1]);
}

QList<LangLine> ParseLangTable(const QByteArray &bytes)
{
    QList<LangLine> result;
    const QStringList lines = SplitLines(DecodeTableText(bytes));
    for (const QString &line : lines) {
        LangLine parsed;
        // Lines that do not parse are skipped without an error.
        if (ParseTextLine(line, parsed))
            result.append(std::move(parsed));
    }
    return result;
}

void LoadLangTable(const QByteArray &bytes)
{
    // Parsing happens before the lock is taken, so other threads wait only for the exchange of the
    // lists.
    QList<QString> table = TableFromLines(ParseLangTable(bytes));
    QMutexLocker lock(&TableMutex);
    Table = std::move(table);
}

void LoadLangTableFromProgram()
{
    LoadLangTable(ResourceBytes(QString::fromLatin1(ResourceName)));
}

void ResetLangTable()
{
    QMutexLocker lock(&TableMutex);
    // An empty list is the sign for GetLangText to build the table again.
    Table.clear();
}

QString GetLangText(int id)
{
    // A larger number would reach into another language's block: 1005 asked for in language 1
    // would land on 2005.
    if (id < 1 || id >= TextsPerLanguage)
        return {};
    QMutexLocker lock(&TableMutex);
    // The lock is held during the whole build, so two threads cannot write the same work file at
    // once. If the build throws, the list stays empty and the lock is released.
    if (Table.isEmpty())
        Table = TableFromLines(ParseLangTable(TableBytesThroughWorkFile()));
    // Read once, so that the test and the index use the same value. For language 2 and text 5 the
    // place is 2005; if that is empty, place 5 supplies the English text. A language number out of
    // range also leads to English.
    const int language = Lang;
    if (language > 0 && language <= LanguageCount()) {
        const QString &text = Table.at(language * TextsPerLanguage + id);
        if (!text.isEmpty())
            return text;
    }
    return Table.at(id);
}

void InstallArchiveEventTexts()
{
    // The wording is looked up at each event and not stored here, so a later change of language
    // takes effect.
    ArchiveEventWording = [](ArchiveEvent event) {
        switch (event) {
        case ArchiveEvent::None:
            break;
        case ArchiveEvent::Password:
            return GetLangText(txArchiveEncrypted);
        case ArchiveEvent::Volume:
            return GetLangText(txArchiveNeedsVolume);
        case ArchiveEvent::FileFailure:
            return GetLangText(txArchiveMemberFailed);
        case ArchiveEvent::DiskFull:
            return GetLangText(txArchiveDiskFull);
        case ArchiveEvent::Overwrite:
            return GetLangText(txArchiveMemberReplaced);
        }
        return QString();
    };
}

QString AtLine(qint64 line, const QString &what)
{
    return GetLangText(txLine) + QLatin1Char(' ') + QString::number(line) + QStringLiteral(": ") + what;
}
