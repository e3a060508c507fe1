// Re-indenting of XML files for the line-based DAT readers, which expect one element per line.
// The files reach 250 MB, so the work streams from reader to writer and never builds a tree.
#include "app/TextHelpers.h"

#include "app/EventPump.h"

#include <QFile>
#include "platform/AtomicFile.h"
#include <QStringDecoder>
#include <QStringEncoder>
#include <QXmlStreamReader>
#include <algorithm>
#include <optional>

namespace {

// What the file starts with: its byte-order mark and its declaration as written.
struct XmlProlog
{
    std::optional<QStringConverter::Encoding> bomEncoding;
    QString declaration; // "<?xml ... ?>" exactly as in the file, or empty
};

XmlProlog ReadProlog(QFile &file)
{
    XmlProlog prolog;
    const QByteArray head = file.peek(4096);
    QString text;
    if (head.startsWith("\xEF\xBB\xBF")) {
        prolog.bomEncoding = QStringConverter::Utf8;
        text = QString::fromUtf8(head.mid(3));
    } else if (head.startsWith("\xFF\xFE")) {
        prolog.bomEncoding = QStringConverter::Utf16LE;
        text = QStringDecoder(QStringConverter::Utf16LE).decode(head.mid(2));
    } else if (head.startsWith("\xFE\xFF")) {
        prolog.bomEncoding = QStringConverter::Utf16BE;
        text = QStringDecoder(QStringConverter::Utf16BE).decode(head.mid(2));
    } else {
        text = QString::fromLatin1(head); // the declaration itself is ASCII
    }
    if (text.startsWith(QLatin1String("<?xml"))) {
        const qsizetype end = text.indexOf(QLatin1String("?>"));
        if (end > 0)
            prolog.declaration = text.left(end + 2);
    }
    return prolog;
}

// The encoder for the output: the declared encoding (or UTF-8), in the byte order of the mark
// the file had, with the mark written again when there was one.
std::optional<QStringEncoder> OutputEncoder(const XmlProlog &prolog, const QString &declared)
{
    std::optional<QStringConverter::Encoding> encoding = prolog.bomEncoding;
    if (!encoding) {
        if (declared.isEmpty())
            encoding = QStringConverter::Utf8;
        else
            encoding = QStringConverter::encodingForName(declared.toLatin1().constData());
    }
    if (!encoding)
        return std::nullopt; // an encoding we cannot write again: leave the file alone
    const auto flags = prolog.bomEncoding ? QStringConverter::Flag::WriteBom
                                          : QStringConverter::Flag::Default;
    return QStringEncoder(*encoding, flags);
}

// Text escaped for element content: "&", "<" and ">", plus a carriage return, which a reader
// would otherwise turn into a line feed. An attribute value in double quotes also escapes the
// quote and the white space characters that attribute normalisation would turn into blanks.
void AppendEscaped(QString &out, QStringView text, bool attribute)
{
    qsizetype plain = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const char *entity = nullptr;
        switch (c) {
        case u'&': entity = "&amp;"; break;
        case u'<': entity = "&lt;"; break;
        case u'>': entity = "&gt;"; break;
        case u'\r': entity = "&#13;"; break;
        case u'"': entity = attribute ? "&quot;" : nullptr; break;
        case u'\t': entity = attribute ? "&#9;" : nullptr; break;
        case u'\n': entity = attribute ? "&#10;" : nullptr; break;
        default: break;
        }
        if (!entity)
            continue;
        out += text.mid(plain, i - plain);
        out += QLatin1String(entity);
        plain = i + 1;
    }
    out += text.mid(plain);
}

void AppendEscapedText(QString &out, QStringView text)
{
    AppendEscaped(out, text, false);
}

void AppendEscapedAttribute(QString &out, QStringView text)
{
    AppendEscaped(out, text, true);
}

class XmlReindenter
{
public:
    XmlReindenter(QFile &in, AtomicFileWriter &out) : in_(in), out_(out) {}

    bool Run()
    {
        const XmlProlog prolog = ReadProlog(in_);
        QXmlStreamReader reader(&in_);
        // Names pass through as written; the reader only checks well-formedness.
        reader.setNamespaceProcessing(false);
        qint64 tokens = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            if ((++tokens & 0xFFF) == 0)
                PumpEvents();
            if (!WriteToken(reader, prolog))
                return false;
            if (buffer_.size() >= 1 << 20 && !Flush())
                return false;
        }
        if (reader.hasError() || !encoder_ || !open_.empty())
            return false;
        buffer_ += QLatin1Char('\n');
        return Flush();
    }

private:
    // An element being written: its name, and what it holds so far.
    struct OpenElement
    {
        QString name;
        bool hasChildren = false;
        bool hasText = false;
        QString pendingBlank; // whitespace that may turn out to be the element's whole content
    };

    bool WriteToken(QXmlStreamReader &reader, const XmlProlog &prolog)
    {
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartDocument: {
            encoder_ = OutputEncoder(prolog, reader.documentEncoding().toString());
            if (!encoder_)
                return false;
            const bool declared = !reader.documentVersion().isEmpty();
            if (declared && prolog.declaration.isEmpty())
                return false; // a declaration we could not read back as written
            if (declared)
                WriteProlog(prolog.declaration);
            return true;
        }
        case QXmlStreamReader::DTD:
            // An entity that would have to be fetched from outside cannot be kept faithfully.
            for (const QXmlStreamEntityDeclaration &entity : reader.entityDeclarations()) {
                if (!entity.systemId().isEmpty() || !entity.publicId().isEmpty())
                    return false;
            }
            WriteProlog(reader.text().trimmed()); // the reader includes the blanks before it
            return true;
        case QXmlStreamReader::StartElement:
            StartElement(reader);
            return true;
        case QXmlStreamReader::EndElement:
            EndElement();
            return true;
        case QXmlStreamReader::Characters:
            if (reader.isCDATA()) {
                WriteText(u"<![CDATA[", reader.text(), u"]]>");
            } else if (reader.isWhitespace() && (open_.empty() || !open_.back().hasText)) {
                // Old indentation is dropped, except as the only content of an element.
                if (!open_.empty() && !open_.back().hasChildren)
                    open_.back().pendingBlank += reader.text();
            } else {
                WriteText({}, reader.text(), {});
            }
            return true;
        case QXmlStreamReader::EntityReference:
            // An entity the file does not declare internally stays a reference: nothing is ever
            // fetched from outside.
            WriteText(u"&", reader.name(), u";");
            return true;
        case QXmlStreamReader::Comment:
            WriteMarkup(QLatin1String("<!--") + reader.text().toString() + QLatin1String("-->"));
            return true;
        case QXmlStreamReader::ProcessingInstruction: {
            const QStringView data = reader.processingInstructionData();
            WriteMarkup(QLatin1String("<?") + reader.processingInstructionTarget().toString()
                        + (data.isEmpty() ? QString() : QLatin1Char(' ') + data.toString())
                        + QLatin1String("?>"));
            return true;
        }
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::NoToken:
            return true;
        case QXmlStreamReader::Invalid:
            return false;
        }
        return true;
    }

    // Everything before the root element is written as text, one item per line, so that the
    // declaration and the DOCTYPE stay exactly as they were.
    void WriteProlog(QStringView text)
    {
        buffer_ += text;
        buffer_ += QLatin1Char('\n');
    }

    // The readers trim every line, so the indentation is only for a person reading the file.
    // It stops growing at a depth no DAT reaches: a tab per level on every line would make a
    // deeply nested file grow with the square of its depth.
    void NewLineAndIndent()
    {
        constexpr size_t deepestIndent = 16;
        if (wroteRoot_)
            buffer_ += QLatin1Char('\n');
        for (size_t level = 0; level < std::min(open_.size(), deepestIndent); ++level)
            buffer_ += QLatin1Char('\t');
    }

    // A start tag stays open ("<rom a="1"") until its first content, so that an empty element
    // can still be closed as "<rom a="1"/>".
    void CloseStartTag()
    {
        if (startTagOpen_) {
            buffer_ += QLatin1Char('>');
            startTagOpen_ = false;
        }
    }

    void StartElement(const QXmlStreamReader &reader)
    {
        CloseStartTag();
        const bool inText = !open_.empty() && open_.back().hasText;
        if (!open_.empty()) {
            open_.back().hasChildren = true;
            open_.back().pendingBlank.clear();
        }
        if (!inText)
            NewLineAndIndent(); // mixed content keeps its text exactly as it was
        wroteRoot_ = true;
        const QStringView name = reader.qualifiedName();
        buffer_ += QLatin1Char('<');
        buffer_ += name;
        for (const QXmlStreamAttribute &attribute : reader.attributes()) {
            // Defaults filled in from the DTD were not in the file: keep it that way.
            if (attribute.isDefault())
                continue;
            buffer_ += QLatin1Char(' ');
            buffer_ += attribute.qualifiedName();
            buffer_ += QLatin1String("=\"");
            AppendEscapedAttribute(buffer_, attribute.value());
            buffer_ += QLatin1Char('"');
        }
        startTagOpen_ = true;
        OpenElement element;
        element.name = name.toString();
        // An element inside text writes its children inline as well.
        element.hasText = inText;
        open_.push_back(std::move(element));
    }

    void EndElement()
    {
        OpenElement element = std::move(open_.back());
        open_.pop_back();
        if (!element.pendingBlank.isEmpty() && !element.hasChildren && !element.hasText) {
            CloseStartTag();
            AppendEscapedText(buffer_, element.pendingBlank);
            element.hasText = true;
        }
        if (startTagOpen_) {
            buffer_ += QLatin1String("/>");
            startTagOpen_ = false;
            return;
        }
        if (element.hasChildren && !element.hasText)
            NewLineAndIndent();
        buffer_ += QLatin1String("</");
        buffer_ += element.name;
        buffer_ += QLatin1Char('>');
    }

    void WriteText(QStringView before, QStringView text, QStringView after)
    {
        CloseStartTag();
        if (!open_.empty()) {
            open_.back().hasText = true;
            open_.back().pendingBlank.clear();
        }
        buffer_ += before;
        if (before.isEmpty())
            AppendEscapedText(buffer_, text);
        else
            buffer_ += text;
        buffer_ += after;
    }

    // A comment or processing instruction: on its own line, unless it sits inside text.
    void WriteMarkup(const QString &markup)
    {
        if (!wroteRoot_) {
            WriteProlog(markup);
            return;
        }
        CloseStartTag();
        if (open_.empty() || !open_.back().hasText) {
            if (!open_.empty())
                open_.back().hasChildren = true;
            NewLineAndIndent();
        }
        buffer_ += markup;
    }

    bool Flush()
    {
        if (!encoder_)
            return buffer_.isEmpty();
        if (buffer_.isEmpty())
            return true;
        const QByteArray bytes = encoder_->encode(buffer_);
        buffer_.clear();
        if (encoder_->hasError())
            return false; // a character the file's own encoding cannot hold
        return out_.write(bytes);
    }

    QFile &in_;
    AtomicFileWriter &out_;
    QString buffer_;
    std::optional<QStringEncoder> encoder_;
    std::vector<OpenElement> open_;
    bool startTagOpen_ = false;
    bool wroteRoot_ = false;
};

} // namespace

bool ReformatXmlFile(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    AtomicFileWriter out(path); // written beside the file, renamed over it only by commit()
    if (!out.open())
        return false;
    XmlReindenter reindenter(in, out);
    if (!reindenter.Run()) {
        out.cancel();
        return false;
    }
    in.close();
    return out.commit();
}
