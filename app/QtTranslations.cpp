/*
 * Swaps the Qt translation installed in the application when the interface language changes, with
 * QtTranslationName mapping the language number to a file name.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace {

// Owns the active translator, because installTranslator keeps only the pointer: the object has to
// live until removeTranslator is called.
std::unique_ptr<QTranslator> installed;

} // namespace

QString QtTranslationName(int lang)
{
    // In the order of the interface languages; Basque and Tagalog have no Qt translation, and
    // Portuguese has the Brazilian one only.
    static const char *const names[14] = {"",      "qtbase_es", "qtbase_de",    "qtbase_fr",    "qtbase_hu",
                                          "qtbase_ja", "qtbase_pt_BR", "qtbase_ko", "qtbase_it", "",
                                          "qtbase_zh_CN", "qtbase_zh_TW", "qtbase_pl", ""};
    if (lang < 0 || lang >= 14)
        return QString();
    return QString::fromLatin1(names[lang]);
}

bool ApplyQtTranslations(int lang)
{
    // The old translator goes first, so a switch to a language without a file, such as 0, leaves
    // Qt's English texts and not the former language's.
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    const QString name = QtTranslationName(lang);
    if (name.isEmpty())
        return false;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
    return true;
}
