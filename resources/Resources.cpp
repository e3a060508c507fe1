/*
 * Loads a resource in one read through QFile's ":/" path prefix.
 */
#include "resources/Resources.h"

#include <QFile>


QByteArray ResourceBytes(const QString &name)
{
    QFile f(QStringLiteral(":/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();


}
