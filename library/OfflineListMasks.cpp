/*
 * Turns the raw values of an OfflineList game into the text of set names and descriptions.
 * Location, language and size numbers become words first; ApplyDescMask then puts them in place of
 * the mask's placeholders. DescMaskOrDefault and ValidateRomNamingMask settle a usable mask before
 * that. The functions keep nothing between calls, so the results depend on the arguments alone.
 */
#include "library/OfflineListMasks.h"

#include "app/PathHelpers.h"
#include "app/TextHelpers.h"
#include "library/DatLineReader.h"

#include <QStringList>
#include <array>

namespace {
// The position is the location number, so the order must not change: 0 gives "(EU)", 7 gives
// "(JP)".
constexpr std::array<const char *, 26> LocationCodes = {
    "EU", "US", "DE", "CN", "ES", "FR", "IT", "JP", "NL", "GB", "DK", "FI", "NO",
    "PL", "PT", "SE", "UE", "JUE", "JU", "AU", "KN", "BR", "KS", "EUB", "EBU", "UB"};

// The eleven placeholder letters that follow "%".
bool IsPlaceholderLetter(QChar c)
{
    // Case counts: "%N" is plain text. A letter added here also needs a case in PlaceholderValue,
    // whose default would otherwise give the CRC.
    static const QString letters = QStringLiteral("npsueaogimc");
    return letters.contains(c);
}

// Returns a reference into game or sizeWords, so both must outlive the use of the result.
const QString &PlaceholderValue(QChar letter, const TOfflineGameInfo &game, const QString &sizeWords)
{
    switch (letter.unicode()) {
    case 'n': return game.title;
    case 'p': return game.publisher;
    case 's': return game.saveType;
    case 'u': return game.releaseNumber;
    case 'e': return game.comment;
    case 'a': return game.languageNames;
    case 'o': return game.locationCode;
    case 'g': return game.sourceRom;
    case 'i': return sizeWords;
    case 'm': return game.multiLanguage;
    default: return game.crc; // 'c'
    }
}

bool HasPlaceholder(const QString &mask)
{
    // The bound leaves room for the letter, so a "%" at the very end is no placeholder.
    for (qsizetype i = 0; i + 1 < mask.size(); ++i)
        if (mask[i] == u'%' && IsPlaceholderLetter(mask[i + 1]))
            return true;
    return false;
}
}

void InitLocationCodes() {}

QString LocationCode(const QString &locationNumber)
{
    bool ok = false;
    const int number = TrimBlanks(locationNumber).toInt(&ok);
    if (!ok || number < 0 || number >= int(LocationCodes.size()))
        return QStringLiteral("(UNK)");
    return QStringLiteral("(") + QLatin1String(LocationCodes[number]) + QStringLiteral(")");
}

QString OfflineLanguageName(int bit)
{
    switch (bit) {
    case 0: return QStringLiteral("German - Turkish");
    case 1: return QStringLiteral("French");
    case 2: return QStringLiteral("English");
    case 4: return QStringLiteral("Chinese");
    case 8: return QStringLiteral("Danish");
    case 16: return QStringLiteral("Dutch");
    case 32: return QStringLiteral("Finish");
    case 64: return QStringLiteral("German");
    case 128: return QStringLiteral("Italian");
    case 256: return QStringLiteral("Japanese");
    case 512: return QStringLiteral("Norwegian");
    case 1024: return QStringLiteral("Polish");
    case 2048: return QStringLiteral("Portuguese");
    case 4096: return QStringLiteral("Spanish");
    case 8192: return QStringLiteral("Swedish");
    case 16384: return QStringLiteral("English (UK)");
    case 32768: return QStringLiteral("Portuguese (BR)");
    case 65536: return QStringLiteral("Korean");
    default: return QStringLiteral("Unknow");
    }
}

QString OfflineLanguages(int value, bool countOnly)
{
    // Takes the value apart from the highest bit down. 16386 is 16384 + 2: "English (UK)" comes
    // first, so bit 2 becomes "English (US)", and the count mark is "(M2)".
    QStringList names;
    if (value < 0) {
        // Halving the bit would never reach a negative value.
        names << OfflineLanguageName(-1);
    } else {
        qint64 v = value;
        qint64 bit = 65536;
        bool seenUk = false;
        for (;;) {
            // For value 0 the bit halves down to 0, which equals v, and the single name of case 0
            // results.
            while (bit > v)
                bit /= 2;
            const bool last = (v == bit);
            if (!last)
                v -= bit;
            QString name = OfflineLanguageName(int(bit));
            if (bit == 16384)
                seenUk = true;
            else if (bit == 2 && seenUk)
                name += QStringLiteral(" (US)");
            names << name;
            if (last)
                break;
        }
    }
    if (countOnly)
        return names.size() > 1 ? QStringLiteral("(M%1)").arg(names.size()) : QString();
    // Bits come out in falling order, so 66 yields German, then English; sorting makes it "English
    // - German".
    names.sort(Qt::CaseInsensitive);
    return names.join(QStringLiteral(" - "));
}

QString DefaultRomNamingMask() { return QStringLiteral("%u - %n %o"); }

QString DefaultDescriptionMask() { return QStringLiteral("%u %n %o %m"); }

QString DescMaskOrDefault(const QString &mask)
{
    return TrimBlanks(mask).isEmpty() ? DefaultDescriptionMask() : mask;
}

QString ValidateRomNamingMask(const QString &mask)
{
    const QString trimmed = TrimBlanks(mask);
    // A mask without a placeholder would give every game the same set name, hence the fallback.
    return SanitizePath(HasPlaceholder(trimmed) ? trimmed : DefaultRomNamingMask(), false);
}

QString OfflineSizeWords(const QString &size)
{
    bool ok = false;
    qint64 bytes = TrimBlanks(size).toLongLong(&ok);
    // The bound keeps the multiplication by CurrencyScale within 64 bits; a larger, negative or
    // unreadable size counts as 0.
    if (!ok || bytes < 0 || bytes > std::numeric_limits<qint64>::max() / CurrencyScale)
        bytes = 0;
    // The fixed locale keeps names equal on all systems and supplies the point that the removal of
    // ".00" relies on.
    const QString text = FormatByteSize(bytes * CurrencyScale, QLocale::c()); // part of set names
    const qsizetype blank = text.lastIndexOf(u' ');
    QString unit = blank >= 0 ? text.mid(blank + 1) : QString();
    // "MB" becomes "MBytes", while "Bytes" is already whole.
    if (unit != QStringLiteral("Bytes"))
        unit += QStringLiteral("ytes");
    const QString words = (blank >= 0 ? text.left(blank) : text) + u' ' + unit;
    return ReplaceAll(words, QStringLiteral(".00"), QString());
}

QString ApplyDescMask(const QString &mask, const TOfflineGameInfo &game)
{
    const QString sizeWords = mask.contains(QStringLiteral("%i")) ? OfflineSizeWords(game.size) : QString();
    QString out;
    out.reserve(mask.size() + 64);
    for (qsizetype i = 0; i < mask.size(); ++i) {
        if (mask[i] == u'%' && i + 1 < mask.size() && IsPlaceholderLetter(mask[i + 1])) {
            out += PlaceholderValue(mask[i + 1], game, sizeWords);
            // Steps over the letter as well. An unknown pair such as "%x" takes the other branch
            // and stays as written.
            ++i;
        } else {
            out += mask[i];
        }
    }
    // Trimmed after the replacement, because an empty field can leave a blank at the end: "%u - %n
    // %o" without a location does.
    return SanitizePath(TrimBlanks(out), false);
}

int FormatImageIndex(const QString &formatLetter)
{
    // An empty or longer text gets the same icon as an unknown letter; lower-case letters count as
    // unknown too.
    if (formatLetter.size() != 1)
        return 41;
    switch (formatLetter[0].unicode()) {
    case 'X': return 15;
    case 'C': return 13;
    case 'O': return 14;
    case 'R': return 16;
    case 'S': return 19;
    case 'H': return 40;
    case 'D': return 43;
    case 'N': return 44;
    default: return 41;
    }
}
