/*
 * Works on names and CRC values as plain text only: it rewrites separators, filters path
 * components and pads numbers, with no disk access and no shared state.
 */
#include "platform/archive/MemberNames.h"

#include <QStringList>

QString MemberNameToListingName(const QString &stored)
{
    QString name = stored;
    name.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return name;
}

QString SafeRelativePath(const QString &name)
{
    // A NUL would end the path early once it is handed to a C-style system call.
    if (name.isEmpty() || name.contains(QChar(0)))
        return {};
    QString unified = name;
    unified.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (unified.startsWith(QLatin1Char('/')))
        return {};
    // A drive letter ("C:", "C:/x") means an absolute Windows path even without the separator.
    if (unified.size() >= 2 && unified.at(1) == QLatin1Char(':') && unified.at(0).isLetter())
        return {};
    // "a//./b" gives "a/b"; "./" leaves nothing, so it comes back empty just like a refused name.
    QStringList kept;
    for (const QString &part : unified.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        // Refused even where it would cancel out: "a/../b" gives an empty result, not "b".
        if (part == QLatin1String(".."))
            return {};
        kept.append(part);
    }
    return kept.join(QLatin1Char('/'));
}

QString CrcText(quint32 crc)
{
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper();
}
