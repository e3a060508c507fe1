/*
 * Finds the own public address by downloading a short text and searching it line by line.
 * GetPublicIP tries the JSON service first and the page service only if that gave nothing; both
 * downloads go through Fetch and one temporary file. A failed download yields an empty text, in
 * which the readers find no address, so failure needs no path of its own.
 */
#include "online/PublicAddress.h"

#include "app/WorkFolders.h"
#include "online/CommunityProtocol.h"
#include "platform/HttpFetch.h"

#include <QFile>
#include <QList>

namespace {

constexpr int kLookupTimeoutSeconds = 15;
constexpr qint64 kLookupMaxBytes = 256 * 1024;

QByteArray Fetch(const QString &url)
{
    // The file name is fixed, so two look-ups must not overlap.
    const QString file = WorkFolder() + QStringLiteral("ip.pgt");
    // A leftover from an earlier run must not be read as this answer.
    QFile::remove(file);
    QByteArray body;
    if (FetchUrlToFile(url, file, kLookupTimeoutSeconds, kLookupMaxBytes).ok) {
        QFile in(file);
        if (in.open(QIODevice::ReadOnly))
            body = in.read(kLookupMaxBytes);
    }
    QFile::remove(file);
    return body;
}

} // namespace

QString PublicIpFromJson(const QByteArray &text)
{
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split('"');
        // Splitting "ip": "x" at the quotes gives an empty field, ip, a colon with a blank, x and
        // an empty rest, hence the indexes 1 and 3.
        if (fields.size() >= 4 && fields.at(1).toUpper() == "IP") {
            const QByteArray candidate = fields.at(3).trimmed();
            if (IsValidIPv4(candidate) && !ParseStrictIPv4(QString::fromLatin1(candidate)).isNull())
                return ParseStrictIPv4(QString::fromLatin1(candidate)).toString();
        }
    }
    return {};
}

QString PublicIpFromPage(const QByteArray &text)
{
    for (const QByteArray &line : text.split('\n')) {
        if (!line.toUpper().contains("YOUR CLIENT IP:"))
            continue;
        // The label is matched in either letter case, the tags only in lower case.
        const qsizetype start = line.indexOf("<b>");
        if (start < 0)
            continue;
        const qsizetype end = line.indexOf("</b>", start + 3);
        if (end < 0)
            continue;
        const QByteArray candidate = line.mid(start + 3, end - start - 3).trimmed();
        if (IsValidIPv4(candidate) && !ParseStrictIPv4(QString::fromLatin1(candidate)).isNull())
            return ParseStrictIPv4(QString::fromLatin1(candidate)).toString();
    }
    return {};
}

QString GetPublicIP(const QString &jsonService, const QString &pageService)
{
    QString address;
    if (!jsonService.trimmed().isEmpty()) {
        // Trailing slashes go, so that adding "/json" leaves a single one.
        QString url = jsonService.trimmed();
        while (url.endsWith(QLatin1Char('/')))
            url.chop(1);
        address = PublicIpFromJson(Fetch(url + QStringLiteral("/json")));
    }
    if (address.isEmpty() && !pageService.trimmed().isEmpty())
        address = PublicIpFromPage(Fetch(pageService.trimmed()));
    return address;
}
