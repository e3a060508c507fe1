/*
 * Builds the import's status line from language texts fetched one by one, so a failed lookup
 * blanks only its own part.
 */
#include "library/ImportSupport.h"

#include "app/LangTexts.h"
#include "library/ImportAnswers.h"

QString ImportLangText(int id)
{
    try {
        return GetLangText(id);
    } catch (...) {
        return {};
    }
}

void SetImportAction(int detailTextId, const QString &suffix)
{
    QString text = ImportLangText(61) + QStringLiteral(" : ") + ImportLangText(71);
    // With detailTextId 0 the suffix is dropped too, even when one is given.
    if (detailTextId != 0)
        text += QStringLiteral(" - ") + ImportLangText(detailTextId) + suffix;
    SetImportStatus(text);
}

void PumpImportEvents()
{
    // The answerer's status timer shows the counter while events are processed.
    PumpEvents();
}
