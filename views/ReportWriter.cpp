#include "views/ReportWriter.h"
#include "platform/FileNames.h"

#include "platform/AtomicFile.h"
#include "views/RtfEscape.h"

#include <algorithm>
#include <string>

namespace {

constexpr char Crlf[] = "\r\n";
constexpr int FlushAt = 1 << 20;

const char *RtfColour(int colour)
{
    switch (colour) {
    case rcUnscanned: return "\\cf4";
    case rcComplete: return "\\cf1";
    case rcPartial: return "\\cf2";
    default: return "\\cf3";
    }
}

const char *HtmlColour(int colour)
{
    switch (colour) {
    case rcUnscanned: return "#666666";
    case rcComplete: return "#006600";
    case rcPartial: return "#CC6600";
    default: return "#CC0000";
    }
}

// XML 1.0 cannot hold most control characters at all, not even escaped.
QString HtmlText(const QString &text)
{
    const auto bad = [](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF;
    };
    if (std::none_of(text.begin(), text.end(), bad))
        return XmlEscape(text);
    QString clean = text;
    for (QChar &c : clean)
        if (bad(c))
            c = QChar(0xFFFD);
    return XmlEscape(clean);
}

QString RomSizeText(Currency space, bool showAsBytes, bool withUnit)
{
    if (!showAsBytes)
        return FormatByteSize(space);
    QString text = FormatThousands(double(space / CurrencyScale));
    if (text.isEmpty())
        text = QStringLiteral("0");
    if (withUnit)
        text += QStringLiteral(" bytes");
    return text;
}

class Writer
{
public:
    Writer(const TReportSettings &s, TReportRowSource &src, const std::function<void(const QByteArray &)> &out)
        : st(s), source(src), sink(out)
    {
        setItems = st.SetItemsPresent();
        romItems = st.RomItemsPresent();
        buffer.reserve(size_t(FlushAt) + 65536);
    }

    void Run()
    {
        Header();
        TReportRow row;
        std::vector<TReportRom> roms;
        source.Begin();
        while (source.Next(row)) {
            if (st.selectedOnly && !st.selected.contains(row.index))
                continue;
            if (st.kind == rkProfiles) {
                ProfileRow(row);
            } else {
                if (setItems)
                    SetRow(row);
                if (romItems) {
                    source.Roms(row.key, roms);
                    RomRows(roms);
                }
            }
        }
        Footer();
        Flush();
    }

private:
    // ---- output ----
    // A std::string buffer: appending to a QByteArray reallocated it on every line here.
    void Line(const QByteArray &bytes)
    {
        buffer.append(bytes.constData(), size_t(bytes.size()));
        buffer.append(Crlf, 2);
        if (buffer.size() >= size_t(FlushAt))
            Flush();
    }
    // Names whose bytes are not UTF-8 are written marked: a report is text.
    void Line(const QString &text) { Line(ReadableFileName(text).toUtf8()); }
    void Flush()
    {
        if (!buffer.empty())
            sink(QByteArray::fromRawData(buffer.data(), qsizetype(buffer.size())));
        buffer.clear();
    }

    // Items of a kind-1 set line: C61..C91 only on OfflineList tabs, C10 never.
    bool SetItemShown(int item) const
    {
        if (!st.setItems[item])
            return false;
        if (st.kind == rkProfiles)
            return true;
        if (item == 9)
            return false;
        return item < 5 || st.offlineList;
    }
    QString SetTitle(int item) const { return item < st.setTitles.size() ? st.setTitles[item] : QString(); }
    QString RomTitle(int item) const { return item < st.romTitles.size() ? st.romTitles[item] : QString(); }
    bool RomIncluded(const TReportRom &rom) const
    {
        return rom.have ? st.showAvailable : st.showMissing;
    }
    QString RomValue(const TReportRom &rom, int item) const
    {
        switch (item) {
        case 0: return rom.name;
        case 1: return RomSizeText(rom.space, st.showAsBytes, st.format == rfRtf || st.format == rfXhtml);
        case 2: return rom.crc;
        case 3: return st.offlineList ? QString() : rom.md5;
        default: return st.offlineList ? QString() : rom.sha1;
        }
    }
    // The last-scan date of a profile is a single blank in RTF and XHTML when empty.
    QString SetValue(const TReportRow &row, int item) const
    {
        const QString &v = row.values[item];
        if (st.kind == rkProfiles && item == 7 && v.isEmpty() && (st.format == rfRtf || st.format == rfXhtml))
            return QStringLiteral(" ");
        return v;
    }

    // ---- header and footer ----
    void Header()
    {
        switch (st.format) {
        case rfText:
            Line(st.reportTitle);
            Line(QByteArray());
            break;
        case rfCsv:
            if (st.titles) {
                QStringList cells;
                for (int i = 0; i < ReportSetItemCount; ++i)
                    if (SetItemShown(i))
                        cells << CsvField(SetTitle(i));
                if (st.kind == rkTab)
                    for (int i = 0; i < ReportRomItemCount; ++i)
                        if (st.romItems[i])
                            cells << CsvField(RomTitle(i));
                Line(cells.join(QLatin1Char(',')));
            }
            break;
        case rfRtf:
            Line(QByteArray("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Tahoma;}}"));
            Line(QByteArray("{\\colortbl ;\\red0\\green128\\blue0;\\red255\\green128\\blue0;\\red255\\green0\\blue0;"
                            "\\red102\\green102\\blue102;\\red0\\green0\\blue255;}"));
            Line(QByteArray("{\\*\\generator Msftedit 5.41.15.1515;}\\viewkind4\\uc1\\pard\\lang3082\\b\\f0\\fs20 ")
                 + RtfEscape(st.reportTitle) + "\\b0  \\par");
            Line(QByteArray("\\par"));
            break;
        case rfXhtml:
            XhtmlHeader();
            break;
        }
    }

    void XhtmlHeader()
    {
        static const char *const lines[] = {
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">",
            "<html xmlns=\"http://www.w3.org/1999/xhtml\">",
            "<head>",
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />",
        };
        for (const char *l : lines)
            Line(QByteArray(l));
        Line(QStringLiteral("<title>") + HtmlText(st.reportTitle) + QStringLiteral("</title>"));
        static const char *const style[] = {
            "<style type=\"text/css\">", "<!--", "body {", "\tbackground-color: #181818;", "}", "body,td,th {",
            "\tfont-size: 12px;", "\tfont-family: Tahoma;", "\tcolor: #FFFFFF;", "}", ".Estilo1 {color: #030303}",
            "a:link {", "color: #FFFFFF;", "}", "a:visited {", "color: #FFFFFF;", "}", "a:hover {",
            "color: #FFFFFF;", "}", "a:active {", "color: #FFFFFF;", "}", "-->", "</style></head>", "<body>",
        };
        for (const char *l : style)
            Line(QByteArray(l));
        if (st.kind == rkProfiles) {
            Line(QByteArray(TableLine));
            setOpen = true;
            if (st.titles) {
                Line(QByteArray("  <tr>"));
                for (int i = 0; i < ReportSetItemCount; ++i)
                    if (st.setItems[i])
                        TitleCell(SetTitle(i), (i == 0 || i == 8 || i == 9) ? 150 : 50);
                Line(QByteArray("  </tr>"));
            }
        }
    }

    void Footer()
    {
        switch (st.format) {
        case rfText:
            Line(QByteArray());
            Line(st.programTitle);
            Line(st.homeUrl);
            break;
        case rfCsv:
            break;
        case rfRtf:
            Line(QByteArray("\\cf0\\b ") + RtfEscape(st.programTitle) + "\\par");
            Line(QByteArray("\\cf0\\b ") + RtfEscape(st.homeUrl) + "\\par");
            Line(QByteArray("}"));
            break;
        case rfXhtml:
            if (romOpen)
                Line(QByteArray("   </table>"));
            if (setOpen)
                Line(QByteArray("</table>"));
            Line(QStringLiteral("<p>") + HtmlText(st.programTitle) + QStringLiteral("<br />"));
            Line(QStringLiteral("<a href=\"") + HtmlText(st.homeUrl) + QStringLiteral("\">") + HtmlText(st.homeUrl)
                 + QStringLiteral("</a></p>"));
            Line(QByteArray("</body>"));
            Line(QByteArray("</html>"));
            break;
        }
    }

    // ---- rows ----
    void ProfileRow(const TReportRow &row)
    {
        switch (st.format) {
        case rfText: TextLine(row, false); break;
        case rfCsv: CsvSetLine(row); break;
        case rfRtf: {
            QByteArray line = QByteArray(RtfColour(row.colour)) + "\\b ";
            for (int i = 0; i < ReportSetItemCount; ++i)
                if (st.setItems[i])
                    RtfItem(line, SetTitle(i), SetValue(row, i));
            line += "\\par";
            Line(line);
            Line(QByteArray("\\par"));
            break;
        }
        case rfXhtml:
            Line(QByteArray("<tr>"));
            for (int i = 0; i < ReportSetItemCount; ++i)
                if (st.setItems[i])
                    Cell(row.colour, SetValue(row, i), !(i == 0 || i == 8 || i == 9), "");
            Line(QByteArray("</tr>"));
            break;
        }
    }

    void SetRow(const TReportRow &row)
    {
        switch (st.format) {
        case rfText: TextLine(row, true); break;
        case rfCsv: CsvSetLine(row); break;
        case rfRtf: {
            QByteArray line = QByteArray(RtfColour(row.colour)) + "\\b ";
            for (int i = 0; i < ReportSetItemCount; ++i)
                if (SetItemShown(i))
                    RtfItem(line, SetTitle(i), SetValue(row, i));
            line = TrimBlanksAndControls(QString::fromLatin1(line)).toLatin1() + "\\par";
            Line(line);
            Line(QByteArray("\\par"));
            break;
        }
        case rfXhtml:
            if (!setOpen) {
                setOpen = true;
                if (romOpen) {
                    Line(QByteArray(" </table>"));
                    Line(QByteArray("<br />"));
                    romOpen = false;
                }
                Line(QByteArray(TableLine));
                if (st.titles) {
                    Line(QByteArray("  <tr>"));
                    for (int i = 0; i < ReportSetItemCount; ++i)
                        if (SetItemShown(i))
                            TitleCell(SetTitle(i), (i == 2 || i == 3) ? 50 : 150);
                    Line(QByteArray("  </tr>"));
                }
            }
            Line(QByteArray("<tr>"));
            for (int i = 0; i < ReportSetItemCount; ++i)
                if (SetItemShown(i))
                    Cell(row.colour, SetValue(row, i), i == 2 || i == 3, "");
            Line(QByteArray("</tr>"));
            break;
        }
    }

    void RomRows(const std::vector<TReportRom> &roms)
    {
        bool first = true;
        for (const TReportRom &rom : roms) {
            if (!RomIncluded(rom))
                continue;
            const int colour = rom.have ? rcComplete : rcEmpty;
            switch (st.format) {
            case rfText:
            case rfCsv: {
                QStringList parts;
                for (int i = 0; i < ReportRomItemCount; ++i)
                    if (st.romItems[i]) {
                        if (st.format == rfCsv) {
                            parts << CsvField(RomValue(rom, i));
                        } else {
                            parts << (st.titles ? RomTitle(i) + QStringLiteral(" : ") : QString()) + RomValue(rom, i)
                                         + QStringLiteral("    ");
                        }
                    }
                if (st.format == rfCsv) {
                    Line(parts.join(QLatin1Char(',')));
                } else {
                    const QString line = TrimBlanksAndControls(parts.join(QString()));
                    Line(setItems ? QStringLiteral("    ") + line : line);
                }
                break;
            }
            case rfRtf: {
                QByteArray line = QByteArray(RtfColour(colour)) + "\\b ";
                for (int i = 0; i < ReportSetItemCount && i < ReportRomItemCount; ++i)
                    if (st.romItems[i])
                        RtfItem(line, RomTitle(i), RomValue(rom, i));
                line = TrimBlanksAndControls(QString::fromLatin1(line)).toLatin1();
                Line((setItems ? QByteArray("    ") : QByteArray()) + line + "\\par");
                break;
            }
            case rfXhtml:
                if (first) {
                    if (setOpen) {
                        Line(QByteArray("</table>"));
                        setOpen = false;
                    }
                    if (!romOpen) {
                        romOpen = true;
                        Line(QByteArray(TableLine));
                        if (st.titles) {
                            static const int widths[] = {150, 50, 50, 100, 150};
                            Line(QByteArray("  <tr>"));
                            for (int i = 0; i < ReportRomItemCount; ++i)
                                if (st.romItems[i])
                                    TitleCell(RomTitle(i), widths[i]);
                            Line(QByteArray("  </tr>"));
                        }
                    }
                }
                Line(QByteArray("  <tr>"));
                for (int i = 0; i < ReportRomItemCount; ++i)
                    if (st.romItems[i])
                        Cell(colour, RomValue(rom, i), i == 1, " ");
                Line(QByteArray("  </tr>"));
                break;
            }
            first = false;
        }
        if (!first && st.format == rfRtf)
            Line(QByteArray("\\par"));
    }

    // ---- format pieces ----
    void TextLine(const TReportRow &row, bool tab)
    {
        QString line;
        for (int i = 0; i < ReportSetItemCount; ++i)
            if (tab ? SetItemShown(i) : st.setItems[i]) {
                if (st.titles)
                    line += SetTitle(i) + QStringLiteral(" : ");
                line += SetValue(row, i) + QStringLiteral("    ");
            }
        Line(TrimBlanksAndControls(line));
    }

    void CsvSetLine(const TReportRow &row)
    {
        QStringList cells;
        for (int i = 0; i < ReportSetItemCount; ++i)
            if (SetItemShown(i))
                cells << CsvField(SetValue(row, i));
        Line(cells.join(QLatin1Char(',')));
    }

    void RtfItem(QByteArray &line, const QString &title, const QString &value) const
    {
        if (st.titles)
            line += RtfEscape(title) + "\\b0  : ";
        line += RtfEscape(value) + "    \\b ";
    }

    void TitleCell(const QString &title, int width)
    {
        Line(QStringLiteral("<th width=\"%1\" bgcolor=\"#FFFFFF\" scope=\"col\"><span class=\"Estilo1\">").arg(width)
             + HtmlText(title) + QStringLiteral("</span></th>"));
    }

    void Cell(int colour, const QString &value, bool centred, const char *indent)
    {
        QString line = QString::fromLatin1(indent) + QStringLiteral("<td bgcolor=\"") + QLatin1String(HtmlColour(colour))
                       + QStringLiteral("\">");
        if (centred)
            line += QStringLiteral("<div align=\"center\">") + HtmlText(value) + QStringLiteral("</div></td>");
        else
            line += HtmlText(value) + QStringLiteral("</td>");
        Line(line);
    }

    static constexpr const char *TableLine =
        "<table width=\"100%\" border=\"0\" cellpadding=\"2\" cellspacing=\"2\">";

    const TReportSettings &st;
    TReportRowSource &source;
    const std::function<void(const QByteArray &)> &sink;
    std::string buffer;
    bool setItems = false;
    bool romItems = false;
    bool setOpen = false;
    bool romOpen = false;
};

} // namespace

bool TReportSettings::SetItemsPresent() const
{
    for (bool b : setItems)
        if (b)
            return true;
    return false;
}

bool TReportSettings::RomItemsPresent() const
{
    if (kind != rkTab || !(showAvailable || showMissing))
        return false;
    for (bool b : romItems)
        if (b)
            return true;
    return false;
}

QString CsvField(const QString &value)
{
    bool quote = false;
    for (QChar c : value)
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n') {
            quote = true;
            break;
        }
    if (!quote)
        return value;
    QString out = value;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

void WriteReport(const TReportSettings &settings, TReportRowSource &source,
                 const std::function<void(const QByteArray &)> &sink)
{
    Writer(settings, source, sink).Run();
}

QByteArray ReportBytes(const TReportSettings &settings, TReportRowSource &source)
{
    QByteArray all;
    WriteReport(settings, source, [&all](const QByteArray &chunk) { all.append(chunk.constData(), chunk.size()); });
    return all;
}

bool WriteReportFile(const QString &path, const TReportSettings &settings, TReportRowSource &source,
                     QString *error)
{
    AtomicFileWriter file(path);
    if (!file.open()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    try {
        WriteReport(settings, source, [&file](const QByteArray &chunk) {
            if (!file.write(chunk))
                throw ReportWriteError(file.errorString().toStdString());
        });
    } catch (const std::exception &e) {
        file.cancel();
        if (error)
            *error = file.failed() ? file.errorString() : QString::fromUtf8(e.what());
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
