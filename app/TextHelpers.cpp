#include "app/TextHelpers.h"

#include <QRegularExpression>

#include "app/EventPump.h"

#include <QFile>
#include <QThread>
#include <algorithm>
#include <optional>
#include <thread>
#include <vector>
#include <cstring>
#include <cmath>

bool IsBlankOrControl(QChar c)
{
    return c.unicode() <= 0x20;
}

QString TrimBlanksAndControls(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlankOrControl(text.at(begin)))
        ++begin;
    while (end > begin && IsBlankOrControl(text.at(end - 1)))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

void AbortByException()
{
    throw AbortException();
}

// ---- Splitting and joining ----

QString ReplaceAll(const QString &text, const QString &find, const QString &replacement)
{
    if (find.isEmpty())
        return text;
    QString result = text;
    // QString::replace works left to right, without overlap, and never rescans what it inserted.
    result.replace(find, replacement);
    return result;
}

QString NthField(const QString &text, const QString &separator, int n)
{
    if (separator.isEmpty())
        return text;
    qsizetype start = 0;
    for (int i = 1; i < n; ++i) {
        const qsizetype pos = text.indexOf(separator, start);
        if (pos < 0)
            break; // nothing left to remove: a field beyond the last gives the last one
        start = pos + separator.size();
    }
    const qsizetype end = text.indexOf(separator, start);
    return end < 0 ? text.mid(start) : text.mid(start, end - start);
}

int FieldCount(const QString &text, const QString &separator)
{
    if (text.isEmpty())
        return 0;
    if (separator.isEmpty())
        return 1;
    // QString::count(QString) counts overlapping matches; fields need non-overlapping ones.
    int count = 1;
    qsizetype pos = text.indexOf(separator);
    while (pos >= 0) {
        ++count;
        pos = text.indexOf(separator, pos + separator.size());
    }
    return count;
}

QString PadZeros(const QString &text, int width)
{
    return text.rightJustified(width, QLatin1Char('0'), false);
}

// ---- Numbers and sizes ----

QString FormatThousands(double number)
{
    if (number == 0)
        return QStringLiteral("0");
    if (!std::isfinite(number))
        return QString();
    const double rounded = std::round(number); // half away from zero
    if (rounded == 0)
        return QString();
    // Counts are read, never parsed back: the user's grouping, even where the locale (C) would
    // leave it out.
    QLocale user;
    user.setNumberOptions(user.numberOptions() & ~QLocale::OmitGroupSeparator);
    return user.toString(rounded, 'f', 0);
}

namespace {
std::optional<QLocale> TestUserLocale;
}

QLocale UserLocale()
{
    return TestUserLocale ? *TestUserLocale : QLocale::system();
}

void SetUserLocaleForTests(const QLocale &locale)
{
    TestUserLocale = locale;
}

void ApplyUserDateTimeFormats(const QLocale &user)
{
    QLocale::setDefault(user);
}

namespace {

// The locale's long time format without its time-zone field ("HH:mm:ss t" becomes "HH:mm:ss"):
// a stamp names the local time the user's clock shows.
QString TimeFormatWithoutZone(const QString &format)
{
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    // Some locales put the zone in brackets ("H:mm:ss (t)").
    out.remove(QStringLiteral("()"));
    out.remove(QStringLiteral("[]"));
    return out.simplified();
}

} // namespace

QString UserDateTimeText(const QDateTime &when)
{
    if (!when.isValid())
        return QString();
    const QLocale user;
    return user.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + user.toString(when.time(), TimeFormatWithoutZone(user.timeFormat(QLocale::LongFormat)));
}

QString UserDateTimeTextOrDate(const QDateTime &when)
{
    if (when.isValid() && when.time() == QTime(0, 0))
        return QLocale().toString(when.date(), QLocale::ShortFormat);
    return UserDateTimeText(when);
}

namespace {

// a / b rounded to the nearest integer, halves away from zero.
qint64 DivRound(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    const qint64 r = a % b;
    if (2 * (r < 0 ? -r : r) >= b)
        return a < 0 ? q - 1 : q + 1;
    return q;
}

} // namespace

QString FormatByteSize(Currency size, const QLocale &locale)
{
    static const char *const units[] = {"Bytes", "KB", "MB", "GB", "TB"};
    const bool negative = size < 0;
    qint64 value = negative ? -size : size; // in 1/10,000 units
    int unit = 0;
    while (unit < 4 && value >= 1024 * CurrencyScale) {
        value = DivRound(value, 1024); // keeps four decimal places, rounded to nearest
        ++unit;
    }
    const qint64 hundredths = DivRound(value, 100);
    QString text = QString::number(hundredths / 100) + locale.decimalPoint()
                   + PadZeros(QString::number(hundredths % 100), 2);
    if (negative && hundredths != 0)
        text.prepend(QLatin1Char('-'));
    return text + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString UserTimeSeparator()
{
    // The first mark between the hours and the minutes of the user's time format ("HH:mm:ss"
    // gives ":", "H.mm.ss" gives "."); a format without one keeps the common colon.
    const QString format = QLocale().timeFormat(QLocale::LongFormat);
    const qsizetype hours = format.indexOf(QRegularExpression(QStringLiteral("[Hh]")));
    if (hours < 0)
        return QStringLiteral(":");
    qsizetype i = hours;
    while (i < format.size() && (format.at(i) == QLatin1Char('H') || format.at(i) == QLatin1Char('h')))
        ++i;
    QString separator;
    while (i < format.size() && format.at(i) != QLatin1Char('m') && !format.at(i).isLetter()
           && format.at(i) != QLatin1Char('\''))
        separator += format.at(i++);
    return i < format.size() && format.at(i) == QLatin1Char('m') && !separator.isEmpty() ? separator
                                                                                          : QStringLiteral(":");
}

QString MillisecondsToClock(qint64 milliseconds)
{
    if (milliseconds <= 0) {
        const QString separator = UserTimeSeparator();
        return QStringLiteral("00") + separator + QStringLiteral("00") + separator + QStringLiteral("00");
    }
    const qint64 seconds = milliseconds / 1000;
    const QString hours = PadZeros(QString::number(seconds / 3600), 2);
    const QString minutes = PadZeros(QString::number(seconds / 60 % 60), 2);
    const QString secs = PadZeros(QString::number(seconds % 60), 2);
    const QString separator = UserTimeSeparator();
    return hours + separator + minutes + separator + secs;
}

qint64 DateTimeToUnix(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return 0;
    // The wall-clock fields read as if they were UTC: no time-zone conversion at all.
    const QDateTime asUtc(dateTime.date(), dateTime.time(), Qt::UTC);
    return asUtc.toMSecsSinceEpoch() / 1000; // truncated toward zero
}

qint64 HexToInt64(const QString &text)
{
    if (text.isEmpty())
        throw ConvertError("'' is not a valid hexadecimal number");
    quint64 value = 0;
    int significant = 0;
    for (QChar c : text) {
        const ushort u = c.unicode();
        int digit;
        if (u >= '0' && u <= '9')
            digit = u - '0';
        else if (u >= 'a' && u <= 'f')
            digit = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F')
            digit = u - 'A' + 10;
        else
            throw ConvertError("'" + text.toStdString() + "' is not a valid hexadecimal number");
        if (significant > 0 || digit != 0)
            ++significant;
        if (significant > 16)
            throw ConvertError("'" + text.toStdString() + "' is too large for 64 bits");
        value = (value << 4) | quint64(digit);
    }
    // Sixteen digits wrap into the sign bit, as a 64-bit hexadecimal literal does.
    return qint64(value);
}

QString CurrencyToHex(Currency value)
{
    const qint64 whole = value / CurrencyScale; // truncated toward zero
    return QString::number(quint64(whole), 16).toUpper();
}

int ValidPortOr(int port, int fallback)
{
    return port >= 1 && port <= 65535 ? port : fallback;
}

QString UserPercentNumber(double percent)
{
    QLocale user;
    user.setNumberOptions(user.numberOptions() & ~QLocale::OmitGroupSeparator);
    return user.toString(std::isfinite(percent) ? percent : 0.0, 'f', 2);
}

QString UserPercentText(double percent)
{
    return UserPercentNumber(percent) + QStringLiteral(" %");
}

QString FixPercentText(const QString &text)
{
    if (text == QLatin1String("NAN %") || text == QLatin1String("INF %"))
        return UserPercentText(0.0);
    return text;
}

// ---- Classification ----

bool HasNonAsciiText(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7F)
            return true;
    }
    return false;
}

bool IsWebUrl(const QString &text)
{
    const QString upper = text.toUpper();
    static const QStringList schemes = {
        QStringLiteral("HTTP"),   QStringLiteral("HTTPS"),  QStringLiteral("FTP"),
        QStringLiteral("MAILTO"), QStringLiteral("GOPHER"), QStringLiteral("TELNET"),
        QStringLiteral("NEWS"),   QStringLiteral("NNTP")};
    const QString colon = QStringLiteral(":");
    if (schemes.contains(NthField(upper, colon, 1)))
        return !TrimBlanksAndControls(NthField(upper, colon, 2)).isEmpty();
    const QString dot = QStringLiteral(".");
    if (NthField(upper, dot, 1) == QLatin1String("WWW"))
        return !TrimBlanksAndControls(NthField(upper, dot, 2)).isEmpty();
    return false;
}

bool IsFileUrl(const QString &text)
{
    const QString upper = text.toUpper();
    const QString colon = QStringLiteral(":");
    return NthField(upper, colon, 1) == QLatin1String("FILE")
           && !TrimBlanksAndControls(NthField(upper, colon, 2)).isEmpty();
}

// ---- XML ----

QString XmlEscape(const QString &text)
{
    QString result = text;
    result.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    result.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    result.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    result.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    result.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return result;
}

namespace {

// The code of a numeric entity body ("#65", "#x41"), or -1 when it is not a number this program
// may put into a name: NUL and other control characters, surrogates and codes above U+10FFFF
// stay as written.
qint64 NumericEntityCode(const QString &body)
{
    if (body.size() < 2 || body.at(0) != QLatin1Char('#'))
        return -1;
    const bool hex = body.at(1) == QLatin1Char('x');
    const QString digits = body.mid(hex ? 2 : 1);
    if (digits.isEmpty() || digits.size() > 12)
        return -1;
    for (QChar c : digits) {
        const ushort u = c.unicode();
        const bool decimalDigit = u >= '0' && u <= '9';
        const bool hexLetter = (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!(decimalDigit || (hex && hexLetter)))
            return -1; // toLongLong would also accept signs and blanks
    }
    bool ok = false;
    const qint64 code = digits.toLongLong(&ok, hex ? 16 : 10);
    if (!ok)
        return -1;
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
        return -1;
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return -1;
    return code;
}

QString DecodeNumericEntities(QString text)
{
    qsizetype i = 0;
    qsizetype entityStart = -1;
    QString collected;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('&')) {
            entityStart = i;
            collected.clear();
        } else if (c == QLatin1Char(';')) {
            if (entityStart >= 0) {
                const qint64 code = NumericEntityCode(collected);
                if (code >= 0) {
                    const QString entity = QLatin1Char('&') + collected + QLatin1Char(';');
                    const char32_t ucs4 = char32_t(code);
                    text.replace(entity, QString::fromUcs4(&ucs4, 1));
                    i = entityStart;
                    entityStart = -1;
                    continue;
                }
            }
            entityStart = -1;
        } else if (entityStart >= 0) {
            collected += c;
        }
        ++i;
    }
    return text;
}

} // namespace

QString XmlUnescapeName(const QString &text)
{
    if (!text.contains(QLatin1Char(';')))
        return text;
    // The characters a file name cannot hold become "-".
    QString result = text;
    result.replace(QLatin1String("&gt;"), QLatin1String("-"));
    result.replace(QLatin1String("&quot;"), QLatin1String("-"));
    result.replace(QLatin1String("&apos;"), QLatin1String("'"));
    result.replace(QLatin1String("&lt;"), QLatin1String("-"));
    result.replace(QLatin1String("&amp;"), QLatin1String("&"));
    result.replace(QLatin1String("&#160;"), QString());
    result.replace(QLatin1String("&#173;"), QString());
    if (result.contains(QLatin1String("&#")))
        result = DecodeNumericEntities(result);
    return TrimBlanksAndControls(result);
}

namespace {

constexpr qint64 Utf8BlockSize = 128;

// Counts, in each block of 128 bytes of a chunk, the pairs of a byte and a following continuation
// byte (0x80-0xBF): for UTF-8 when the first is a lead byte, against when it is plain ASCII.
// Pairs across a block border are not examined.
void CountUtf8Evidence(const uchar *bytes, qint64 size, qint64 &evidenceFor, qint64 &evidenceAgainst)
{
    for (qint64 block = 0; block < size; block += Utf8BlockSize) {
        const qint64 end = std::min<qint64>(block + Utf8BlockSize, size);
        for (qint64 i = block; i + 1 < end; ++i) {
            // Only a byte from 0x80 up can end a pair that counts: runs of plain ASCII (most
            // of a DAT) are passed over eight bytes at a time.
            while (i + 9 <= end) {
                quint64 word;
                std::memcpy(&word, bytes + i + 1, sizeof word);
                if (word & 0x8080808080808080ull)
                    break;
                i += 8;
            }
            if (i + 1 >= end)
                break;
            const uchar next = bytes[i + 1];
            if (next < 0x80 || next > 0xBF)
                continue;
            if (bytes[i] >= 0xC0)
                ++evidenceFor;
            else if (bytes[i] < 0x80)
                ++evidenceAgainst;
        }
    }
}

// The evidence of the file's bytes from `from` to `to` (a multiple of the block size from the
// start), read a MiB at a time; events are pumped between reads when asked.
bool CountUtf8EvidenceOfRange(const QString &path, qint64 from, qint64 to, bool pump, qint64 &evidenceFor,
                              qint64 &evidenceAgainst)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return false;
    constexpr qint64 chunkSize = Utf8BlockSize * 8192; // 1 MiB
    QByteArray chunk;
    for (qint64 at = from; at < to;) {
        if (pump)
            PumpEvents(); // time-gated: cheap when called often
        chunk = file.read(std::min(chunkSize, to - at));
        if (chunk.isEmpty())
            break;
        CountUtf8Evidence(reinterpret_cast<const uchar *>(chunk.constData()), chunk.size(), evidenceFor,
                          evidenceAgainst);
        at += chunk.size();
    }
    return true;
}

} // namespace

bool LooksLikeUtf8File(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const qint64 size = file.size();
    file.close();
    // A large file is counted in stretches on helper threads; the counts do not depend on where
    // the stretches meet, since they meet at block borders.
    constexpr qint64 stretchUnit = Utf8BlockSize * 8192;
    const int helpers = size >= 16 * stretchUnit ? std::clamp(QThread::idealThreadCount(), 1, 8) - 1 : 0;
    const qint64 stretch = (size / (helpers + 1) + stretchUnit) / stretchUnit * stretchUnit;
    std::vector<qint64> evidence(size_t(2 * (helpers + 1)), 0);
    std::vector<std::thread> threads;
    for (int h = 1; h <= helpers; ++h) {
        threads.emplace_back([&, h] {
            CountUtf8EvidenceOfRange(path, std::min(size, h * stretch), std::min(size, (h + 1) * stretch), false,
                                     evidence[size_t(2 * h)], evidence[size_t(2 * h + 1)]);
        });
    }
    const bool opened = CountUtf8EvidenceOfRange(path, 0, helpers > 0 ? std::min(size, stretch) : size, true,
                                                 evidence[0], evidence[1]);
    for (std::thread &t : threads)
        t.join();
    if (!opened)
        return true;
    qint64 evidenceFor = 0;
    qint64 evidenceAgainst = 0;
    for (size_t i = 0; i < evidence.size(); i += 2) {
        evidenceFor += evidence[i];
        evidenceAgainst += evidence[i + 1];
    }
    return evidenceFor >= evidenceAgainst;
}
