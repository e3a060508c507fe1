#pragma once
// OfflineList DATs name no sets: set names and descriptions are built from two masks whose
// placeholders stand for the fields of a game. This file holds those masks, the location and
// language tables of the format and the icon of every DAT format letter.
#include <QString>

// The fields of one OfflineList game as the masks see them.
struct TOfflineGameInfo
{
    QString title;
    QString publisher;
    QString saveType;
    QString releaseNumber;   // already padded to 4 digits
    QString comment;
    QString languageNames;   // "English - French"
    QString locationCode;    // "(US)"
    QString sourceRom;
    QString size = QStringLiteral("0"); // bytes, decimal
    QString multiLanguage;   // "(M2)" or empty
    QString crc;
};

// ---- Locations ----

// The location table is a constant; kept as a call so that an import can name the moment it
// needs it. Does nothing.
void InitLocationCodes();
// "(" + code + ")" of a location number given as text; "(UNK)" when the text is not a number
// or no code has that number.
QString LocationCode(const QString &locationNumber);

// ---- Languages ----

// The name of one language bit value ("Unknow" for a value that is not one of them).
QString OfflineLanguageName(int bit);
// The names of the bits in a language value, sorted and joined by " - "; with countOnly the
// mark "(M" + count + ")" when more than one name was produced, else "". A negative value is
// not a set of languages: it gives the single name "Unknow".
QString OfflineLanguages(int value, bool countOnly);

// ---- Masks ----

QString DefaultRomNamingMask();          // "%u - %n %o"
QString DefaultDescriptionMask();        // "%u %n %o %m"
// The mask, or the default description mask when it is blank.
QString DescMaskOrDefault(const QString &mask);
// The trimmed mask when it holds at least one placeholder, else the default naming mask; made
// safe as one file name.
QString ValidateRomNamingMask(const QString &mask);
// The size in words for "%i": 1048576 gives "1 MBytes", 1536 gives "1.50 KBytes".
QString OfflineSizeWords(const QString &size);
// The mask with every placeholder replaced by the game's field, in one pass (a title that holds
// "%o" keeps it), trimmed and made safe as one file name.
QString ApplyDescMask(const QString &mask, const TOfflineGameInfo &game);

// ---- Format icons ----

// Index into the main window's shared image list of a DAT format letter ("X", "C", "O", ...).
int FormatImageIndex(const QString &formatLetter);
