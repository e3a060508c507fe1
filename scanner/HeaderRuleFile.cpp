// Reading a header-skipper rule file into THeaderRules (see HeaderRules.h).
//
// The file is XML read by a bounded reader: a size cap, and a file that declares or refers to
// any entity beyond XML's own is refused, so nothing outside the file is ever read. Element names, attribute names and values are compared
// upper-cased. Each element with at least one attribute is a rule or a test; the others (the
// root, name, author, version) are ignored. Tests belong to the rule stored last before them.
#include "scanner/HeaderRules.h"
#include "app/LangTexts.h"

#include "app/TextHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>

namespace {

// Real rule files are a few kilobytes.
constexpr qint64 MaxRuleFileSize = 1024 * 1024;

struct TElement
{
    QString name;
    QHash<QString, QString> attributes;
    qint64 line = 0;

    QString Value(const char *attribute, const QString &fallback = QString()) const
    {
        return attributes.value(QLatin1String(attribute), fallback);
    }
    bool Has(const char *attribute) const { return attributes.contains(QLatin1String(attribute)); }
};

class TLoadError
{
public:
    TLoadError(qint64 line, const QString &reason) : line(line), reason(reason) {}
    qint64 line;
    QString reason;
};

[[noreturn]] void Fail(const TElement &element, const QString &reason)
{
    throw TLoadError(element.line, QStringLiteral("<%1>: %2").arg(element.name, reason));
}

bool IsHexText(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    return true;
}

// A hexadecimal number, or "-" followed by one (a distance before the end of the file).
bool IsPositionText(const QString &text)
{
    return IsHexText(text.startsWith(QLatin1Char('-')) ? text.mid(1) : text);
}

// "TRUE", "FALSE", or a decimal number (0 meaning false).
bool ReadBoolean(const TElement &element, bool numbersAllowed)
{
    const QString text = element.Value("RESULT", QStringLiteral("TRUE"));
    if (text == QLatin1String("TRUE"))
        return true;
    if (text == QLatin1String("FALSE"))
        return false;
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (!numbersAllowed || !ok)
        Fail(element, QStringLiteral("result \"%1\" is not true or false").arg(text));
    return number != 0;
}

// Bytes written as hexadecimal text, two digits a byte.
QByteArray ReadBytes(const TElement &element, const char *attribute)
{
    const QString text = element.Value(attribute);
    if (text.isEmpty())
        Fail(element, GetLangText(txIsMissing).arg(QLatin1String(attribute).toString().toLower()));
    if (text.size() % 2 != 0)
        Fail(element, QStringLiteral("%1 \"%2\" has an odd number of digits").arg(QLatin1String(attribute).toString().toLower(), text));
    if (!IsHexText(text))
        Fail(element, QStringLiteral("%1 \"%2\" is not hexadecimal").arg(QLatin1String(attribute).toString().toLower(), text));
    return QByteArray::fromHex(text.toLatin1());
}

THeaderRule ReadRule(const TElement &e)
{
    THeaderRule rule;
    rule.Start_offset = e.Value("START_OFFSET", QStringLiteral("0"));
    rule.End_offset = e.Value("END_OFFSET", QStringLiteral("EOF"));
    if (!IsPositionText(rule.Start_offset))
        Fail(e, QStringLiteral("start offset \"%1\" is not a number").arg(rule.Start_offset));
    if (rule.End_offset != QLatin1String("EOF") && !IsPositionText(rule.End_offset))
        Fail(e, QStringLiteral("end offset \"%1\" is not a number").arg(rule.End_offset));
    const QString operation = e.Value("OPERATION");
    rule.Operation = operation == QLatin1String("BITSWAP")    ? 1
                     : operation == QLatin1String("BYTESWAP") ? 2
                     : operation == QLatin1String("WORDSWAP") ? 3
                                                              : 0;
    return rule;
}

THeaderTest ReadDataTest(const TElement &e)
{
    THeaderTest test;
    test.Test = 1;
    test.OffsetSize = e.Value("OFFSET", QStringLiteral("0"));
    test.Correctresult = ReadBoolean(e, false);
    test.Value = ReadBytes(e, "VALUE");
    if (test.OffsetSize != QLatin1String("EOF") && !IsPositionText(test.OffsetSize))
        Fail(e, QStringLiteral("offset \"%1\" is not a number").arg(test.OffsetSize));
    return test;
}

THeaderTest ReadMaskedTest(const TElement &e, int operatorBool)
{
    THeaderTest test;
    test.Test = 2;
    test.OperatorBool = operatorBool;
    test.OffsetSize = e.Value("OFFSET", QStringLiteral("0"));
    test.Mask = ReadBytes(e, "MASK");
    test.Value = ReadBytes(e, "VALUE");
    if (test.Mask.size() != test.Value.size())
        Fail(e, QStringLiteral("mask and value differ in length"));
    if (test.OffsetSize != QLatin1String("EOF") && !IsPositionText(test.OffsetSize))
        Fail(e, QStringLiteral("offset \"%1\" is not a number").arg(test.OffsetSize));
    test.Correctresult = ReadBoolean(e, true);
    return test;
}

THeaderTest ReadFileTest(const TElement &e)
{
    THeaderTest test;
    test.Test = 3;
    test.OffsetSize = e.Value("SIZE");
    if (test.OffsetSize.isEmpty())
        Fail(e, GetLangText(txIsMissing).arg(QStringLiteral("size")));
    const QString op = e.Value("OPERATOR", QStringLiteral("EQUAL"));
    if (op == QLatin1String("LESS"))
        test.OperatorBool = 0;
    else if (op == QLatin1String("EQUAL"))
        test.OperatorBool = 1;
    else if (op == QLatin1String("GREATER"))
        test.OperatorBool = 2;
    else
        Fail(e, QStringLiteral("unknown operator \"%1\"").arg(op));
    if (test.OffsetSize != QLatin1String("PO2") && !IsHexText(test.OffsetSize))
        Fail(e, QStringLiteral("size \"%1\" is not a number").arg(test.OffsetSize));
    test.Correctresult = ReadBoolean(e, true);
    return test;
}

// Every element of the file with at least one attribute, in file order.
std::vector<TElement> ReadElements(const QByteArray &bytes)
{
    std::vector<TElement> elements;
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // Rule files need no entities: declaring any (internal ones can multiply, external ones
        // would name other files) refuses the file.
        if (token == QXmlStreamReader::DTD && !xml.entityDeclarations().isEmpty())
            throw TLoadError(xml.lineNumber(), QStringLiteral("entity declarations are not allowed"));
        if (token == QXmlStreamReader::EntityReference)
            throw TLoadError(xml.lineNumber(),
                             QStringLiteral("entity \"%1\" refused").arg(xml.name().toString()));
        if (token != QXmlStreamReader::StartElement)
            continue;
        TElement element;
        element.name = xml.name().toString().trimmed().toUpper();
        element.line = xml.lineNumber();
        for (const QXmlStreamAttribute &attribute : xml.attributes())
            element.attributes.insert(attribute.name().toString().trimmed().toUpper(),
                                      attribute.value().toString().trimmed().toUpper());
        if (!element.attributes.isEmpty())
            elements.push_back(element);
    }
    if (xml.hasError())
        throw TLoadError(xml.lineNumber(), xml.errorString());
    return elements;
}

} // namespace

QString FindHeaderRuleFile(const QString &folder, const QString &name)
{
    const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // The DAT names the file: only a file of the folder itself is read, whatever path the name
    // carries ("../", another folder).
    QString file = name;
    file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    file = file.mid(file.lastIndexOf(QLatin1Char('/')) + 1);
    const QString exact = base + file;
    if (file.isEmpty() || file == QLatin1String(".") || file == QLatin1String("..") || QFileInfo(exact).isFile())
        return exact;
    QStringList names = QDir(base).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &candidate : std::as_const(names))
        if (candidate.compare(file, Qt::CaseInsensitive) == 0)
            return base + candidate;
    return exact;
}

bool THeaderRules::LoadHeaderRules(const QString &path, QString &error)
{
    Close();
    error.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    if (file.size() > MaxRuleFileSize) {
        error = QStringLiteral("%1: larger than a rule file can be").arg(path);
        return false;
    }
    const QByteArray bytes = file.read(MaxRuleFileSize + 1);
    if (bytes.size() > MaxRuleFileSize) {
        error = QStringLiteral("%1: larger than a rule file can be").arg(path);
        return false;
    }
    std::vector<THeaderRule> loadedRules;
    try {
        for (const TElement &e : ReadElements(bytes)) {
            if (e.name == QLatin1String("RULE")) {
                loadedRules.push_back(ReadRule(e));
                continue;
            }
            THeaderTest test;
            if (e.name == QLatin1String("DATA"))
                test = ReadDataTest(e);
            else if (e.name == QLatin1String("AND"))
                test = ReadMaskedTest(e, 0);
            else if (e.name == QLatin1String("OR"))
                test = ReadMaskedTest(e, 1);
            else if (e.name == QLatin1String("XOR"))
                test = ReadMaskedTest(e, 2);
            else if (e.name == QLatin1String("FILE"))
                test = ReadFileTest(e);
            else
                continue;
            if (loadedRules.empty()) {
                // A size test before any rule belongs to none and is never evaluated.
                if (test.Test == 3)
                    continue;
                Fail(e, QStringLiteral("test before any rule"));
            }
            loadedRules.back().Tests.push_back(test);
        }
    } catch (const TLoadError &e) {
        error = QStringLiteral("%1, line %2: %3").arg(path).arg(e.line).arg(e.reason);
        return false;
    }
    rules = std::move(loadedRules);
    loaded = true;
    return true;
}
