#pragma once
// Text, number and XML helpers shared by every subsystem. Their edge behaviour (missing
// separators, empty fields, rounding) is relied upon by the callers: change nothing lightly.
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QtGlobal>
#include <stdexcept>

// A byte count in fixed-point form: the value times 10,000, as the Space and Size columns keep it.
using Currency = qint64;
constexpr Currency CurrencyScale = 10000;

// Thrown only to leave the current protected block at once; the caller's own handler catches it
// and the user never sees it.
class AbortException : public std::exception
{
public:
    const char *what() const noexcept override { return "Operation aborted"; }
};

[[noreturn]] void AbortByException();

// A text that should have been a number and is not.
class ConvertError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// True for a blank or a control character (everything up to U+0020).
bool IsBlankOrControl(QChar c);

// Trims leading and trailing blanks and control characters, which is not the same set as
// QString::trimmed (that one keeps most control characters).
QString TrimBlanksAndControls(const QString &text);

// ---- Splitting and joining (the separator may be longer than one character) ----

// Replaces every occurrence of find, left to right, without overlap and without searching the
// inserted text again. An empty find leaves the text unchanged.
QString ReplaceAll(const QString &text, const QString &find, const QString &replacement);

// Field n (from 1) of the text split at the separator. With a one-character separator a field
// beyond the last gives the last field; a text without the separator is its own field 1 (and 2...).
QString NthField(const QString &text, const QString &separator, int n);

// 0 for an empty text, else 1 + the number of non-overlapping separators ("a\b\" at "\" gives 3).
int FieldCount(const QString &text, const QString &separator);

// Puts "0" characters in front until the text has the given length ("7", 4 gives "0007").
QString PadZeros(const QString &text, int width);

// ---- What the user reads: dates, times and counts in the user's own formats ----

// The user's regional formats: the system's (LC_TIME, LC_NUMERIC, LANG), or the ones a test
// process chose so that its expectations hold on every machine.
QLocale UserLocale();
void SetUserLocaleForTests(const QLocale &locale);

// Start-up: the user's regional formats become the ones every shown date, time and count uses
// (QLocale()). Numbers in files never go through them: they use the fixed "." form.
void ApplyUserDateTimeFormats(const QLocale &user = UserLocale());

// A date and time as the user reads them: the short date, a blank and the time with its seconds
// (no time zone), in the formats of QLocale(): "17.12.26 08:30:05" for a German user.
QString UserDateTimeText(const QDateTime &when);
// The same, but only the date when the time is exactly midnight ("17.12.26"), as the reports
// write their dates.
QString UserDateTimeTextOrDate(const QDateTime &when);

// The number rounded to a whole number, with the user's digit grouping ("1.234.567" for a German
// user, "1,234,567" for an English one); "0" for zero; a non-zero number that rounds to 0 gives "".
QString FormatThousands(double number);

// "1023.00 Bytes", "1.00 KB", "1.50 KB", ... up to "TB" (larger sizes stay in TB), with the
// locale's decimal point: the user's for what is shown ("1,50 KB" for a German user),
// QLocale::c() where the text becomes part of a name.
QString FormatByteSize(Currency size, const QLocale &locale = QLocale());

// ---- Numbers and sizes (the locale-free forms, and the elapsed clock with the user's separator) ----

// "hh:mm:ss" of the whole seconds, joined by the user's time separator (UserTimeSeparator);
// hours may have more than two digits; "00:00:00" for <= 0.
QString MillisecondsToClock(qint64 milliseconds);

// The mark between hours and minutes in the user's time format (QLocale()): ":" for most users,
// "." for a Finnish one.
QString UserTimeSeparator();

// Whole seconds from 1970-01-01 00:00 to the date-time's own wall-clock fields, truncated; no
// time-zone conversion is applied.
qint64 DateTimeToUnix(const QDateTime &dateTime);

// The text read as hexadecimal (either case, up to 16 digits); throws ConvertError when it is
// empty or not hexadecimal.
qint64 HexToInt64(const QString &text);

// The integer part of the value as upper-case hexadecimal without leading zeros (255.5 gives FF).
QString CurrencyToHex(Currency value);

// The port when it lies in 1..65535, else the fallback.
int ValidPortOr(int port, int fallback);

// "NAN %" and "INF %" become 0 as the user reads it ("0,00 %" for a German user); any other text
// comes back unchanged.
QString FixPercentText(const QString &text);

// A percentage as the user reads it: two decimals with the user's decimal sign and grouping, a
// blank and "%" ("12,50 %" for a German user); a value that is not a number reads as 0.
QString UserPercentText(double percent);
// The same number without the sign ("12,50"), for the places that write "%" close up.
QString UserPercentNumber(double percent);

// ---- Classification ----

// True when any character is above U+007F.
bool HasNonAsciiText(const QString &text);

// http:, https:, ftp:, mailto:, gopher:, telnet:, news:, nntp: with something after the colon,
// or www.<something>.
bool IsWebUrl(const QString &text);

// file:<something>.
bool IsFileUrl(const QString &text);

// ---- XML ----

// Escapes & < > ' and the double quote (an existing entity gets its "&" escaped again).
QString XmlEscape(const QString &text);

// Decodes a name or description read from an XML DAT; the characters a file name cannot hold
// become "-". Only a text that contains ";" is changed. Numeric entities that would give NUL,
// another control character, a surrogate or a code above U+10FFFF are left as they are.
QString XmlUnescapeName(const QString &text);

// Re-indents an XML file so that every element starts its own line, keeping the declaration and
// an internal DOCTYPE. Streams the file (never builds a tree), resolves no external entity,
// writes beside the target and renames into place only on success. Returns false, with the file
// left exactly as it was, when the file is missing, unreadable, not well-formed or not writable.
bool ReformatXmlFile(const QString &path);

// Guesses whether a text file without a byte-order mark is UTF-8. A missing file gives true.
bool LooksLikeUtf8File(const QString &path);
