/*
 * Rejects blanks and control characters in the raw text before strict parsing, then requires an
 * absolute URL with a host and either scheme in any case.
 */
#include "library/HttpUrl.h"

#include <QUrl>

bool IsHttpUrl(const QString &address)
{
    for (const QChar c : address)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}
