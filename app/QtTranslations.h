#pragma once
// Qt's own texts (the file dialogs' "Look in", "Cancel", the edit menus of text boxes) in the
// interface language, from the translations Qt ships (Debian: qt6-translations-l10n).
#include <QString>

// The base name of Qt's translation file for an interface language (0..13), such as "qtbase_de";
// empty where Qt has none (English needs none).
QString QtTranslationName(int lang);

// Puts Qt's translation for the language in place of the one loaded before. Without a file for
// the language (none shipped, or the package is missing) Qt's texts stay English. Returns whether
// a translation is now installed.
bool ApplyQtTranslations(int lang);
