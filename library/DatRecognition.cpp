#include "library/DatRecognition.h"

#include "app/EventPump.h"
#include "library/ImportSupport.h"
#include "library/DatLineReader.h"
#include "library/DatTextFile.h"

namespace {
unsigned pumpCounter = 0;

const QString EntrySeparator = QStringLiteral("\n\r");

// Field n (from 1) of the text split at double quotes; the whole text when it has none.
QString QuoteField(const QString &text, int n)
{
    if (!text.contains(u'"'))
        return text;
    const QStringList parts = text.split(u'"');
    return n - 1 < parts.size() ? parts.at(n - 1) : parts.constLast();
}

// The text before the first =" and then after its first "<", trimmed and upper-cased.
QString ElementKey(const QString &line)
{
    QString head = line;
    const qsizetype pair = head.indexOf(QLatin1String("=\""));
    if (pair >= 0)
        head.truncate(pair);
    const qsizetype lt = head.indexOf(u'<');
    if (lt >= 0)
        head = head.mid(lt + 1);
    return TrimBlanks(head).toUpper();
}

// The root element's name in an element line: its first word, upper-cased, without "<" and ">".
QString RootWord(const QString &line)
{
    QString word = FirstWord(line).toString().toUpper();
    if (word.startsWith(u'<'))
        word.remove(0, 1);
    if (word.endsWith(u'>'))
        word.chop(1);
    if (word.endsWith(u'/'))
        word.chop(1);
    return word;
}

// A MAME list's root element ("<mame build=...>", "<mess ...>"): its build, wherever the
// attribute stands, goes into the recognition. False for any other element.
bool MameListRoot(const QString &line, TDatRecognition &result)
{
    const QString word = RootWord(line);
    if (!line.startsWith(u'<') || (word != QLatin1String("MAME") && word != QLatin1String("MESS")))
        return false;
    QString build, name, value;
    TXmlAttributeScanner attributes(line);
    while (attributes.Next(name, value)) {
        if (name == QLatin1String("BUILD")) {
            build = value;
            break;
        }
    }
    result.MameBuildText = word + u' ' + build;
    return true;
}

// After the end of an internal DTD ("]>"): the root element decides.
int ReadAfterInternalDtd(TDatTextFile &file, TDatRecognition &result)
{
    QString line;
    while (ReadDatLine(file, line)) {
        PumpEventsSometimes(pumpCounter);
        const QString key = ElementKey(line);
        if (key == QLatin1String("MAME BUILD") || key == QLatin1String("MESS BUILD")) {
            result.MameBuildText = key.left(4) + u' ' + QuoteField(line, 2);
            return dfXml;
        }
        if (MameListRoot(line, result))
            return dfXml;
        // A datafile: its reader goes on to the header from here.
        if (line.startsWith(u'<') && RootWord(line) == QLatin1String("DATAFILE"))
            return dfXml;
        if (key == QLatin1String("SOFTWARELISTS>")) {
            CollectSoftwareLists(file, result.SoftwareListNames);
            break;
        }
        if (key == QLatin1String("HASHFILE>") || FirstWord(key) == QLatin1String("HASHFILE"))
            return dfHashfile;
    }
    return result.SoftwareListNames.IsEmpty() ? dfUnknown : dfXml;
}

// The next line that is not empty (empty at the end of the file).
QString NextFilledLine(TDatTextFile &file)
{
    QString line;
    while (ReadDatLine(file, line) && line.isEmpty())
        PumpEventsSometimes(pumpCounter);
    return line;
}

// The first word of the root element, upper-cased without its "<" (and ">"), read past a
// DOCTYPE with its internal subset, comments and processing instructions; empty when the file
// ends first. line is the first line after the declaration; it is left holding the root's line.
QString RootElementName(TDatTextFile &file, QString &line)
{
    do {
        PumpEventsSometimes(pumpCounter);
        if (line.isEmpty() || line.startsWith(QLatin1String("<?")))
            continue;
        if (line.startsWith(QLatin1String("<!--"))) {
            while (!line.contains(QLatin1String("-->")) && ReadDatLine(file, line))
                PumpEventsSometimes(pumpCounter);
            continue;
        }
        if (line.startsWith(QLatin1String("<!"))) {
            // A DOCTYPE's internal subset runs to a line ending in "]>".
            if (line.contains(u'[') && !line.endsWith(QLatin1String("]>"))) {
                while (ReadDatLine(file, line) && !line.endsWith(QLatin1String("]>")))
                    PumpEventsSometimes(pumpCounter);
            }
            continue;
        }
        return RootWord(line);
    } while (ReadDatLine(file, line));
    return {};
}

int AfterXmlDeclaration(TDatTextFile &file, TDatRecognition &result)
{
    QString line = NextFilledLine(file);
    const qint64 readOn = file.LineNumber(); // where the XML reader goes on
    const QString upper = line.toUpper();
    // An OfflineList DAT is a <dat> root opening with <configuration>, whatever its declaration
    // says; the XML reader would find no header in it.
    if (upper == QLatin1String("<DAT>") || FirstWord(upper) == QLatin1String("<DAT")) {
        if (NextFilledLine(file).toUpper() == QLatin1String("<CONFIGURATION>"))
            return dfOfflineList;
        return dfXml;
    }
    if (upper != QLatin1String("<!DOCTYPE SOFTWARELIST SYSTEM \"SOFTWARELIST.DTD\">")) {
        // A hashfile, with or without its internal DTD, goes to its own reader, which reads on
        // from its root; any other file goes to the XML reader from the line after the one
        // read here.
        const bool declared = upper.startsWith(QLatin1String("<!DOCTYPE"));
        const QString root = RootElementName(file, line);
        if (root == QLatin1String("HASHFILE"))
            return dfHashfile;
        // A MAME list without a DTD has nothing the XML reader takes for a header: it is read on
        // from its root, named by its build. (With a DTD it is named after the file.)
        if (!declared && MameListRoot(line, result))
            return dfXml;
        file.Rewind();
        QString skipped;
        for (qint64 i = 0; i < readOn && ReadDatLine(file, skipped); ++i)
            PumpEventsSometimes(pumpCounter);
        return dfXml;
    }
    CollectSoftwareLists(file, result.SoftwareListNames);
    return result.SoftwareListNames.IsEmpty() ? dfUnknown : dfXml;
}

} // namespace

bool TSoftwareListNames::Add(const QString &entry)
{
    const auto less = [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    };
    const auto it = std::lower_bound(entries.begin(), entries.end(), entry, less);
    if (it != entries.end() && QString::compare(*it, entry, Qt::CaseInsensitive) == 0)
        return false;
    entries.insert(it, entry);
    return true;
}

QString TSoftwareListNames::DescriptionOf(const QString &entry)
{
    const qsizetype sep = entry.indexOf(EntrySeparator);
    return sep < 0 ? entry : entry.left(sep);
}

QString TSoftwareListNames::NameOf(const QString &entry)
{
    const qsizetype sep = entry.indexOf(EntrySeparator);
    return sep < 0 ? QString() : entry.mid(sep + EntrySeparator.size());
}

void CollectSoftwareLists(TDatTextFile &file, TSoftwareListNames &names)
{
    QString line, tag, closing, value;
    while (ReadDatLine(file, line)) {
        PumpEventsSometimes(pumpCounter);
        SplitXmlLine(file, line, tag, closing, value);
        if (FirstWord(tag) != QLatin1String("SOFTWARELIST"))
            continue;
        QString name, description, attrName, attrValue;
        TXmlAttributeScanner scanner(line);
        while (scanner.Next(attrName, attrValue)) {
            if (attrName == QLatin1String("NAME"))
                name = attrValue;
            else if (attrName == QLatin1String("DESCRIPTION"))
                description = attrValue;
        }
        if (name.isEmpty())
            continue;
        if (description.isEmpty())
            description = name;
        names.Add(description + EntrySeparator + name);
    }
}

TDatRecognition RecognizeDatFormat(TDatTextFile &file)
{
    TDatRecognition result;
    QString line;
    while (ReadDatLine(file, line)) {
        PumpEventsSometimes(pumpCounter);
        const QString upper = line.toUpper();
        if (upper == QLatin1String("]>")) {
            result.Format = ReadAfterInternalDtd(file, result);
            return result;
        }
        const QStringView first = FirstWord(upper);
        if (upper == QLatin1String("<DATAFILE>") || first == QLatin1String("<DATAFILE")
            || upper == QLatin1String("<MAME>")) {
            result.Format = dfXml;
            return result;
        }
        if (upper == QLatin1String("CLRMAMEPRO (") || upper == QLatin1String("EMULATOR (")) {
            result.Format = dfClrMamePro;
            return result;
        }
        if (upper == QLatin1String("GAME (")) {
            file.Rewind();
            result.Format = dfClrMamePro;
            return result;
        }
        if (upper == QLatin1String("<CONFIGURATION>")) {
            result.Format = dfOfflineList;
            return result;
        }
        if (upper == QLatin1String("[CREDITS]")) {
            result.Format = dfRomCenter;
            return result;
        }
        if (upper == QLatin1String("<HASHFILE>") || first == QLatin1String("<HASHFILE")) {
            result.Format = dfHashfile;
            return result;
        }
        // After a declaration naming its encoding (which the exact one below does not): the root
        // element of a MAME list.
        if (MameListRoot(line, result)) {
            result.Format = dfXml;
            return result;
        }
        if (upper == QLatin1String("DOSCENTER (")) {
            result.Format = dfDosCenter;
            return result;
        }
        if (line.toLower() == QLatin1String("<?xml version=\"1.0\"?>")) {
            result.Format = AfterXmlDeclaration(file, result);
            return result;
        }
        if (QuoteField(upper, 2) == QLatin1String("SOFTWARELIST.DTD")) {
            result.Format = dfXml;
            return result;
        }
    }
    return result;
}
