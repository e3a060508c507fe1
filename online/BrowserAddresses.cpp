/*
 * Decides what a typed or requested address may open, and derives the search page for a text and
 * the history rows for a visited address. BrowsableUrl and MayOpenWithDesktop trim their input
 * first, whereas IsAboutBlank and IsHttpsAddress compare the text exactly as given, so callers
 * with raw input trim it before asking them. A refusal is an invalid QUrl or false, not an
 * exception.
 */
#include "online/BrowserAddresses.h"

#include <QFileInfo>
#include <QRegularExpression>

#include "library/HttpUrl.h"

namespace {

bool IsBlankOrControl(QChar c)
{
    // The space and everything below it count; a no-break space (U+00A0) does not and stays in the
    // address.
    return c.unicode() <= 0x20;
}

const QString WebSearchBase = QStringLiteral("https://www.google.com/search?q=");

} // namespace

QString TrimAddress(const QString &address)
{
    qsizetype start = 0;
    qsizetype end = address.size();
    while (start < end && IsBlankOrControl(address.at(start)))
        ++start;
    while (end > start && IsBlankOrControl(address.at(end - 1)))
        --end;
    return address.mid(start, end - start);
}

bool IsAboutBlank(const QString &address)
{
    return address.compare(QLatin1String("about:blank"), Qt::CaseInsensitive) == 0;
}

bool IsHttpsAddress(const QString &address)
{
    const qsizetype colon = address.indexOf(QLatin1Char(':'));
    return colon >= 0 && address.left(colon).toUpper() == QLatin1String("HTTPS");
}

QUrl BrowsableUrl(const QString &address)
{
    const QString text = TrimAddress(address);
    if (text.isEmpty())
        return {};
    if (text.startsWith(QLatin1Char('/')))
        return QUrl::fromLocalFile(text);
    // A scheme has to start with a letter, so a text starting with a digit goes on to the guess
    // below even when it holds a colon.
    static const QRegularExpression schemed(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(.*)$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = schemed.match(text);
    if (match.hasMatch()) {
        const QString scheme = match.captured(1).toLower();
        const QString rest = match.captured(2);
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
            const QUrl url(text);
            return url.isValid() && !url.host().isEmpty() ? url : QUrl();
        }
        if (scheme == QLatin1String("file")) {
            const QUrl url(text);
            return url.isValid() && url.isLocalFile() ? url : QUrl();
        }
        // "localhost:8080/page", "example.com:81": a host with a port, not a scheme.
        static const QRegularExpression port(QStringLiteral("^[0-9]+(/.*)?$"),
                                             QRegularExpression::DotMatchesEverythingOption);
        // "localhost:8080/page" leaves "8080/page" after the colon and passes; "mailto:name"
        // leaves no port number and is refused.
        if (!port.match(rest).hasMatch())
            return {};
    }
    const QUrl guessed = QUrl::fromUserInput(text);
    const QString scheme = guessed.scheme().toLower();
    // The guess can pick another scheme, such as ftp for "ftp.example.com", so its result is
    // checked again.
    if (guessed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
        !guessed.host().isEmpty())
        return guessed;
    return {};
}

bool MayOpenWithDesktop(const QString &address)
{
    const QString text = TrimAddress(address);
    if (IsHttpUrl(text))
        return true;
    QString path;
    if (text.startsWith(QLatin1Char('/')))
        path = text;
    else if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(text);
        if (url.isValid() && url.isLocalFile())
            path = url.toLocalFile();
    }
    // A folder is refused as well as a missing path, since isFile() holds for files only.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QString WebSearchAddress(const QString &text)
{
    QString encoded;
    // Encoding goes byte by byte, so one character can give several escapes: "a b&ü" becomes
    // "a+b%26%C3%BC".
    for (const char byte : text.toUtf8()) {
        const auto b = static_cast<unsigned char>(byte);
        if (b == '-' || b == '.' || b == '_' || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') ||
            (b >= 'A' && b <= 'Z'))
            encoded += QLatin1Char(char(b));
        else if (b == ' ')
            encoded += QLatin1Char('+');
        else
            encoded += QStringLiteral("%%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return WebSearchBase + encoded + QStringLiteral("&ie=utf-8&oe=utf-8");
}

QStringList HistoryRowsOf(const QString &address, qsizetype maxLength)
{
    QStringView text(address);
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    QStringList rows;
    auto add = [&rows, maxLength](QStringView row) {
        if (maxLength < 0 || row.size() <= maxLength)
            rows << row.toString();
    };
    // Each prefix is a view of the address and the "//" marks are looked for once, so a long
    // address costs its length and no more: a page can send itself to an address of many
    // thousand pieces at every title change. A mark counts for a prefix once it lies wholly in it.
    const qsizetype firstSlashes = text.indexOf(QLatin1String("//"));
    const qsizetype firstWww = text.indexOf(QLatin1String("//www."));
    const qsizetype widestCut = firstWww >= 0 ? firstWww + 6 : firstSlashes >= 0 ? firstSlashes + 2 : 0;
    for (qsizetype start = 0, end = 0; start <= text.size(); start = end + 1) {
        end = text.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = text.size();
        // Rows only grow from here on, even without the scheme and "//www.": none would be kept.
        if (maxLength >= 0 && end - widestCut > maxLength)
            break;
        const QStringView piece = text.mid(start, end - start);
        const QStringView prefix = text.left(end);
        if (prefix.endsWith(QLatin1String(":/")) || piece == QLatin1String("http:") || piece.isEmpty())
            continue;
        add(prefix);
        if (firstSlashes >= 0 && firstSlashes + 2 <= end)
            add(prefix.mid(firstSlashes + 2));
        if (firstWww >= 0 && firstWww + 6 <= end)
            add(prefix.mid(firstWww + 6));
    }
    return rows;
}
