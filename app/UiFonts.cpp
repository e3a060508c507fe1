#include "app/UiFonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace {
const QString kPreferredFont = QStringLiteral("DejaVu Sans");
}

void InstallUiFonts()
{
    // The preferred font is a system package; there is nothing to write or register.
}

QString UiFontName()
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
        return kPreferredFont;
    if (QFontDatabase::families().contains(kPreferredFont, Qt::CaseInsensitive))
        return kPreferredFont;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}
