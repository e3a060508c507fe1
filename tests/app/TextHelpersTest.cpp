/*
 * Checks the text helpers in three groups: string and number conversions held against tables of
 * inputs and expected texts, the guess whether a file is UTF-8, and the in-place reformatting of
 * XML files. The conversions that format for the user read the process-wide default locale, so the
 * tests that change it also put it back. The file tests write exact bytes into a temporary folder,
 * run the helper on the path and look at its verdict or at the bytes then on disk. For XML they
 * also compare the parsed content before and after, since a new layout must not change the data.
 */
#include "app/TextHelpers.h"

#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <QtNumeric>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace pelagor::test;

namespace {

// One row of the NthField table. The texts are UTF-16 literals, so accented letters reach the
// helper without depending on an 8-bit encoding, and n counts from 1.
struct FieldCase
{
    const char16_t *text;
    const char16_t *separator;
    int n;
    const char16_t *expected;
};

// Empty fields count: "a,,c" has an empty second field and "c" as its third, and the separator at
// the end of "a," opens an empty second one. A caller therefore can't take an empty result for a
// missing field.
TEST(NthField, GivesTheField)
{
    const FieldCase cases[] = {
        {u"", u",", 1, u""},
        {u"a,b", u",", 1, u"a"},
        {u"a,b", u",", 2, u"b"},
        {u"a,,c", u",", 2, u""},
        {u"a,,c", u",", 3, u"c"},
        {u",a", u",", 1, u""},
        {u"a,", u",", 2, u""},
        // beyond the last field: the last field
        {u"a,b", u",", 3, u"b"},
        {u"a b", u" ", 5, u"b"},
        {u"abc", u":", 2, u"abc"},
        // separators longer than one character
        {u"a::b::c", u"::", 2, u"b"},
        {u"a::b::c", u"::", 3, u"c"},
        {u"\u00e9\u00e8|x", u"|", 1, u"\u00e9\u00e8"},
    };
    for (const FieldCase &c : cases)
        EXPECT_EQ(NthField(QString::fromUtf16(c.text), QString::fromUtf16(c.separator), c.n),
                  QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.text).toStdString() << " field " << c.n;
}

// The count is the number of separators plus one, except that an empty text has 0 fields. With its
// two backslashes "a\b\" has 3, the last of them empty.
TEST(FieldCount, CountsNonOverlappingSeparators)
{
    EXPECT_EQ(FieldCount(QString(), QStringLiteral(",")), 0);
    EXPECT_EQ(FieldCount(QStringLiteral("abc"), QStringLiteral(",")), 1);
    EXPECT_EQ(FieldCount(QStringLiteral(","), QStringLiteral(",")), 2);
    EXPECT_EQ(FieldCount(QStringLiteral("a\\b\\"), QStringLiteral("\\")), 3);
    // "aaa" holds "aa" once without overlap.
    EXPECT_EQ(FieldCount(QStringLiteral("aaa"), QStringLiteral("aa")), 2);
}

// One pass from left to right: in "aaa" the first "aa" becomes "a" and the search goes on behind
// it, giving "aa"; looking at the result again would shrink it to "a". For the same reason "." can
// become ".." without growing forever. An empty search text leaves the input unchanged.
TEST(ReplaceAll, DoesNotRescanOrLoopOnEmptyFind)
{
    EXPECT_EQ(ReplaceAll(QStringLiteral("aaa"), QStringLiteral("aa"), QStringLiteral("a")), QStringLiteral("aa"));
    EXPECT_EQ(ReplaceAll(QStringLiteral("abc"), QString(), QStringLiteral("x")), QStringLiteral("abc"));
    EXPECT_EQ(ReplaceAll(QStringLiteral("a.b.c"), QStringLiteral("."), QStringLiteral("..")),
              QStringLiteral("a..b..c"));
}

// The number is a least width: "7" gets three zeros to reach 4, while "12345" is already longer
// and keeps its digits.
TEST(PadZeros, PadsButNeverCuts)
{
    EXPECT_EQ(PadZeros(QStringLiteral("7"), 4), QStringLiteral("0007"));
    EXPECT_EQ(PadZeros(QStringLiteral("12345"), 4), QStringLiteral("12345"));
    EXPECT_EQ(PadZeros(QString(), 2), QStringLiteral("00"));
}

// Counts and stamps a user reads follow that user's locale; sizes with decimals keep ".".
class UserFormats : public ::testing::Test
{
protected:
    // Runs after a failed check too, so a locale set by one test can't leak into the next.
    void TearDown() override { QLocale::setDefault(saved); }
    // Filled from the default locale when the fixture is built, which happens before the test body
    // can change that default.
    const QLocale saved;
};

// Numbers are rounded to whole ones before grouping, so 1234.5 reads "1.235" in German. Zero gives
// "0", but 0.4 gives an empty text, which keeps "nothing" apart from "less than one".
TEST_F(UserFormats, CountsGroupDigitsTheUsersWay)
{
    const struct
    {
        QLocale locale;
        double number;
        const char *expected;
    } cases[] = {
        {QLocale(QLocale::German, QLocale::Germany), 1234567, "1.234.567"},
        {QLocale(QLocale::German, QLocale::Germany), 1234.5, "1.235"},
        {QLocale(QLocale::German, QLocale::Germany), -1234567, "-1.234.567"},
        {QLocale(QLocale::German, QLocale::Germany), 45000.0 * 1000000, "45.000.000.000"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 2254, "2,254"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 1500, "1,500"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 999, "999"},
        {QLocale::c(), 2254, "2,254"}, // LANG=C: still no "." an English reader takes for decimals
        {QLocale(QLocale::English, QLocale::UnitedStates), 0, "0"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 0.4, ""}, // non-zero but rounds to 0
    };
    for (const auto &c : cases) {
        // Must come before the formatting call, which gets no locale of its own and follows the
        // one applied here.
        ApplyUserDateTimeFormats(c.locale);
        EXPECT_EQ(FormatThousands(c.number).toStdString(), c.expected) << c.locale.name().toStdString() << " " << c.number;
    }
    // Sizes shown take the user's decimal point; the C form stays for names built from sizes.
    ApplyUserDateTimeFormats(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FormatByteSize(1536 * CurrencyScale), QStringLiteral("1,50 KB"));
    // 1023 is still below the step to KB. The number has no group separator, unlike in
    // FormatThousands, where German would write a point after the 1.
    EXPECT_EQ(FormatByteSize(1023 * CurrencyScale), QStringLiteral("1023,00 Bytes"));
    // A locale passed in wins over the user's: German is still applied here, yet the text has a
    // point.
    EXPECT_EQ(FormatByteSize(1536 * CurrencyScale, QLocale::c()), QStringLiteral("1.50 KB"));
    ApplyUserDateTimeFormats(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(FormatByteSize(1536 * CurrencyScale), QStringLiteral("1.50 KB"));
}

TEST_F(UserFormats, DateAndTimeInTheUsersShortDateAndTimeWithSeconds)
{
    // The values tell the forms apart: 17 can't be a month, so swapped day and month would show,
    // and the one-digit hour shows whether a locale pads it ("08" in German, "8" in US English).
    const QDateTime when(QDate(2026, 12, 17), QTime(8, 30, 5));
    const struct
    {
        QLocale locale;
        const char *expected;
    } cases[] = {
        {QLocale(QLocale::German, QLocale::Germany), "17.12.26 08:30:05"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "12/17/26 8:30:05 AM"},
        {QLocale(QLocale::Spanish, QLocale::Spain), "17/12/26 8:30:05"}, // its zone stands in brackets
        {QLocale(QLocale::Chinese, QLocale::China), "2026/12/17 08:30:05"}, // ... or in front
    };
    for (const auto &c : cases) {
        ApplyUserDateTimeFormats(c.locale);
        const QString text = UserDateTimeText(when);
        EXPECT_EQ(text.toStdString(), c.expected);
        EXPECT_FALSE(text.contains(when.timeZoneAbbreviation())) << "a stamp shows the local clock, no zone";
    }
    // An invalid date-time gives an empty text instead of a made-up date.
    EXPECT_EQ(UserDateTimeText(QDateTime()), QString());
}

// Each unit is 1024 of the one before, and the text has two decimals even for whole bytes. The
// qint64 casts keep products such as 5 * 1024 * 1024 * 1024 from overflowing a 32-bit int.
TEST(FormatByteSize, DividesUpToTerabytes)
{
    const struct
    {
        Currency bytes;
        const char *expected;
    } cases[] = {
        {0, "0.00 Bytes"},
        {1023, "1023.00 Bytes"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1024 * 1024 - 1, "1024.00 KB"}, // 1023.999 KB shows rounded, still in KB
        {qint64(5) * 1024 * 1024 * 1024, "5.00 GB"},
        {qint64(1) << 40, "1.00 TB"},
        {qint64(800) << 40, "800.00 TB"}, // near the largest size the currency form holds
    };
    // Sizes go in as fixed-point numbers with 10000 to the byte, so 15000 means 1.5 bytes. For 800
    // TB the scaled value is about 8.8e18, close below the signed 64-bit limit of about 9.2e18.
    for (const auto &c : cases)
        EXPECT_EQ(FormatByteSize(c.bytes * CurrencyScale, QLocale::c()), QString::fromLatin1(c.expected)) << c.bytes;
    // Fractions of a byte (the currency form keeps four decimals).
    EXPECT_EQ(FormatByteSize(15000, QLocale::c()), QStringLiteral("1.50 Bytes"));
}

// Parts of a second are cut off, not rounded: 61999 ms is 61 whole seconds, hence 00:01:01.
// Negative times read as zero, and hours run on past 24 instead of turning into days. The colons
// rest on the default locale of the test process, because the clock follows it.
TEST(MillisecondsToClock, WholeSecondsWithLongHours)
{
    EXPECT_EQ(MillisecondsToClock(0), QStringLiteral("00:00:00"));
    EXPECT_EQ(MillisecondsToClock(-5), QStringLiteral("00:00:00"));
    EXPECT_EQ(MillisecondsToClock(999), QStringLiteral("00:00:00"));
    EXPECT_EQ(MillisecondsToClock(61999), QStringLiteral("00:01:01"));
    EXPECT_EQ(MillisecondsToClock(3600000), QStringLiteral("01:00:00"));
    EXPECT_EQ(MillisecondsToClock(216000000), QStringLiteral("60:00:00"));
    // The cast is needed because 3.6e11 ms doesn't fit in 32 bits; divided by 3600000 it makes
    // 100000 hours.
    EXPECT_EQ(MillisecondsToClock(qint64(360000000) * 1000), QStringLiteral("100000:00:00"));
}

// The local time 01:46:40 gives exactly the number that the same clock reading has in UTC, so the
// result doesn't depend on the machine's zone. The 900 ms are dropped, not rounded up.
TEST(DateTimeToUnix, ReadsTheWallClockWithoutZoneConversion)
{
    const QDateTime local(QDate(2001, 9, 9), QTime(1, 46, 40, 900), Qt::LocalTime);
    EXPECT_EQ(DateTimeToUnix(local), 1000000000);
    EXPECT_EQ(DateTimeToUnix(QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC)), 0);
}

// Sixteen digits fill the 64 bits, so sixteen F's come back as -1. Leading zeros are free, which
// is why nineteen digits can still give 1, but a seventeenth significant digit throws. Signs,
// blanks, a 0x prefix and an empty text throw as well, so a caller has to expect ConvertError.
TEST(HexToInt64, ReadsEitherCaseAndRejectsJunk)
{
    EXPECT_EQ(HexToInt64(QStringLiteral("ff")), 255);
    EXPECT_EQ(HexToInt64(QStringLiteral("DEADbeef")), 0xDEADBEEFLL);
    EXPECT_EQ(HexToInt64(QStringLiteral("0000000000000000001")), 1);
    EXPECT_EQ(HexToInt64(QStringLiteral("FFFFFFFFFFFFFFFF")), -1);
    for (const char *bad : {"", "xyz", "12 ", "-1", "0x10", "10000000000000000"})
        EXPECT_THROW(HexToInt64(QString::fromLatin1(bad)), ConvertError) << bad;
}

// The input is fixed-point with four decimals: 2555000 stands for 255.5, whose whole part 255 is
// FF, and 9999 stands for 0.9999, which gives 0. The digits are upper case without leading zeros.
TEST(CurrencyToHex, IntegerPartOnly)
{
    EXPECT_EQ(CurrencyToHex(2555000), QStringLiteral("FF"));
    EXPECT_EQ(CurrencyToHex(0), QStringLiteral("0"));
    EXPECT_EQ(CurrencyToHex(9999), QStringLiteral("0"));
    EXPECT_EQ(CurrencyToHex(qint64(0x123456789) * CurrencyScale), QStringLiteral("123456789"));
}

// Ports from 1 to 65535 are kept; 0, negative numbers and anything above give the fallback passed
// as the second argument.
TEST(SmallNumberHelpers, PortsAndPercentTexts)
{
    EXPECT_EQ(ValidPortOr(0, 7000), 7000);
    EXPECT_EQ(ValidPortOr(1, 7000), 1);
    EXPECT_EQ(ValidPortOr(65535, 7000), 65535);
    EXPECT_EQ(ValidPortOr(65536, 7000), 7000);
    EXPECT_EQ(ValidPortOr(-80, 7000), 7000);
    // The test process is a German user's: a percentage made from 0 / 0 reads "0,00 %".
    EXPECT_EQ(FixPercentText(QStringLiteral("NAN %")), QStringLiteral("0,00 %"));
    EXPECT_EQ(FixPercentText(QStringLiteral("INF %")), QStringLiteral("0,00 %"));
    // A text with a real number is handed back as it came, its point included, even though this
    // process formats with a comma.
    EXPECT_EQ(FixPercentText(QStringLiteral("12.50 %")), QStringLiteral("12.50 %"));
}

// Percentages and elapsed times follow the user's own number and time forms, whatever the
// language of the texts.
TEST(UserForms, PercentagesAndClocksFollowTheUsersLocale)
{
    // This test has no fixture to restore the default locale, so it keeps a copy here before the
    // loop changes it.
    const QLocale saved;
    const struct
    {
        QLocale locale;
        const char *zero, *part, *closeUp, *hour, *zeroClock;
    } cases[] = {
        {QLocale(QLocale::German, QLocale::Germany), "0,00 %", "30,65 %", "19,67", "01:00:00", "00:00:00"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "0.00 %", "30.65 %", "19.67", "01:00:00", "00:00:00"},
        {QLocale(QLocale::French, QLocale::France), "0,00 %", "30,65 %", "19,67", "01:00:00", "00:00:00"},
        {QLocale(QLocale::Finnish, QLocale::Finland), "0,00 %", "30,65 %", "19,67", "01.00.00", "00.00.00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        // The helpers below take no locale argument and read the default one, so it has to be set
        // anew for each row.
        QLocale::setDefault(c.locale);
        EXPECT_EQ(UserPercentText(0.0), QString::fromUtf8(c.zero));
        EXPECT_EQ(UserPercentText(30.6512), QString::fromUtf8(c.part));
        // Not-a-number reads as zero in the user's form, the same text that FixPercentText makes
        // of a ready-made "NAN %".
        EXPECT_EQ(UserPercentText(qQNaN()), QString::fromUtf8(c.zero));
        EXPECT_EQ(FixPercentText(QStringLiteral("NAN %")), QString::fromUtf8(c.zero));
        // Two decimals with rounding: 19.6666 becomes 19.67. This helper leaves out the percent
        // sign that UserPercentText adds.
        EXPECT_EQ(UserPercentNumber(19.6666), QString::fromUtf8(c.closeUp));
        EXPECT_EQ(MillisecondsToClock(3600000), QString::fromUtf8(c.hour));
        EXPECT_EQ(MillisecondsToClock(0), QString::fromUtf8(c.zeroClock));
    }
    // Other tests count on the starting locale, such as the one that expects "0,00 %" from
    // FixPercentText. The checks in the loop don't leave the function when they fail, so this line
    // is still reached.
    QLocale::setDefault(saved);
}

TEST(Classification, NonAsciiAndUrls)
{
    EXPECT_FALSE(HasNonAsciiText(QStringLiteral("plain/ascii\x7f")));
    EXPECT_TRUE(HasNonAsciiText(QStringLiteral("caf\u00e9")));

    EXPECT_TRUE(IsWebUrl(QStringLiteral("https://example.org")));
    EXPECT_TRUE(IsWebUrl(QStringLiteral("www")));        // the last-field rule
    EXPECT_TRUE(IsWebUrl(QStringLiteral("www.example.org")));
    EXPECT_FALSE(IsWebUrl(QStringLiteral("http:")));
    EXPECT_FALSE(IsWebUrl(QStringLiteral("http:   ")));
    EXPECT_TRUE(IsWebUrl(QStringLiteral("mAiLtO:x")));
    EXPECT_FALSE(IsWebUrl(QStringLiteral("www.")));
    EXPECT_FALSE(IsWebUrl(QStringLiteral("/home/user/roms")));
    EXPECT_FALSE(IsWebUrl(QStringLiteral("file:///tmp/x")));

    EXPECT_TRUE(IsFileUrl(QStringLiteral("file:///tmp/x")));
    EXPECT_FALSE(IsFileUrl(QStringLiteral("FILE:")));
    EXPECT_FALSE(IsFileUrl(QStringLiteral("http://x")));
}

// Escaping twice changes the text twice, since the "&" of "&lt;" is escaped again. Callers must
// pass raw text and do so once.
TEST(XmlEscape, EscapesAllFiveAndExistingEntitiesAgain)
{
    EXPECT_EQ(XmlEscape(QStringLiteral("a&b<c>d'e\"f")), QStringLiteral("a&amp;b&lt;c&gt;d&apos;e&quot;f"));
    EXPECT_EQ(XmlEscape(QStringLiteral("&lt;")), QStringLiteral("&amp;lt;"));
}

// The result is not a plain inverse of XmlEscape: "<", ">" and the double quote come out as "-",
// and the codes 160 and 173 vanish. An entity that is malformed or stands for a refused code stays
// in the text as written, so "&#xZZ;" survives unchanged.
TEST(XmlUnescapeName, DecodesNamesSafely)
{
    const struct
    {
        const char16_t *in;
        const char16_t *out;
    } cases[] = {
        {u"A &amp; B", u"A & B"},
        {u"A &#65;&#x42;;", u"A AB;"},
        {u"  untouched  ", u"  untouched  "},      // no ";": not even trimmed
        {u"a &lt;b&gt; &quot;c&quot;;", u"a -b- -c-;"},
        {u"it&apos;s;", u"it's;"},
        {u"no&#160;break&#173;s;", u"nobreaks;"},
        {u"caf&#233; &#x1F600;", u"caf\u00e9 \U0001F600"},
        {u"&#65;&#65;x&#65;", u"AAxA"},
        {u"  &#66;  ", u"B"},                      // trimmed once changed
        {u"&; &#; &#xZZ; &#12a;", u"&; &#; &#xZZ; &#12a;"},
        // never NUL, control characters, surrogates or codes beyond Unicode
        {u"a&#0;b&#9;c&#x1F;d&#127;e&#xD800;f&#1114112;g&#99999999999999;",
         u"a&#0;b&#9;c&#x1F;d&#127;e&#xD800;f&#1114112;g&#99999999999999;"},
        {u"&amp;#65;", u"A"}, // "&amp;" decodes first, then the entity it leaves
    };
    for (const auto &c : cases)
        EXPECT_EQ(XmlUnescapeName(QString::fromUtf16(c.in)), QString::fromUtf16(c.out))
            << QString::fromUtf16(c.in).toStdString();
}

// The folder is made with the fixture, so each test gets a new one and can count the files in it.
// Write gives the path that the helper under test then takes.
class TextFileTest : public ::testing::Test
{
protected:
    QString dir_ = NewTempDir(QStringLiteral("text"));
    QString Write(const QString &name, const QByteArray &bytes) { return WriteFile(dir_ + "/" + name, bytes); }
};

// What counts is a byte from 0x80 to 0xBF together with the byte before it. After ASCII, as in
// "a\xB0", the pair speaks against UTF-8; after a lead byte, as in C3 A9, it speaks for it. The
// lone E9 is no such byte and counts for neither side. Without any evidence, as in a missing,
// empty or ASCII file, the answer is yes.
TEST_F(TextFileTest, LooksLikeUtf8FileWeighsContinuationBytes)
{
    EXPECT_TRUE(LooksLikeUtf8File(dir_ + "/missing.dat"));
    EXPECT_TRUE(LooksLikeUtf8File(Write("empty.dat", QByteArray())));
    EXPECT_TRUE(LooksLikeUtf8File(Write("ascii.dat", "plain ascii\n")));
    EXPECT_FALSE(LooksLikeUtf8File(Write("latin.dat", "a\xB0z")));
    EXPECT_TRUE(LooksLikeUtf8File(Write("lone.dat", "a\xE9z")));
    EXPECT_TRUE(LooksLikeUtf8File(Write("utf8.dat", QStringLiteral("caf\u00e9 d\u00e9j\u00e0 \u00b0").toUtf8())));

    // A pair split by the 128-byte block border is not examined.
    QByteArray split(128, 'a');
    split += "\xB0";
    // The "b" is joined separately because a hex escape takes in as many hex digits as follow, so
    // "\xB0b" would not be the byte B0 and a letter.
    EXPECT_TRUE(LooksLikeUtf8File(Write("split.dat", split + "b")));
    // Blocks far into a large file still count.
    QByteArray large(3 * 1024 * 1024, 'a');
    large += "x\xB0y";
    EXPECT_FALSE(LooksLikeUtf8File(Write("large.dat", large)));
}

// Plain ASCII is passed over in runs: a pair that counts is found at every place of a block,
// the block's last pair included, and still not across the border.
TEST_F(TextFileTest, LooksLikeUtf8FileFindsPairsAtEveryPlaceOfABlock)
{
    // The byte B0 stands at index "at" with an "a" before it. Starting at 1 gives it a neighbour
    // in the same block, and 127 makes it the block's last byte.
    for (int at = 1; at < 128; ++at) {
        SCOPED_TRACE(at);
        const QByteArray head(at, 'a');
        // One pair against UTF-8 at that place, in the first block and in a later one.
        EXPECT_FALSE(LooksLikeUtf8File(Write("against.dat", head + "\xB0" + QByteArray(300, 'b'))));
        // 1024 is eight whole blocks, so the pair keeps its place within the ninth one.
        EXPECT_FALSE(LooksLikeUtf8File(Write("later.dat", QByteArray(1024, 'c') + head + "\xB0")));
        // Two pairs against and, from that place on, three for it, of which the block holds those
        // that end before its border: two or more outweigh the two against.
        const QByteArray mixed = "z\xB0z\xB0" + QByteArray(at, 'd');
        // The pairs for UTF-8 end at at + 6, at + 8 and at + 10. With at = 120 two of them fit
        // into the 128 bytes and the 2:2 tie goes to UTF-8; with at = 121 the second is cut, and
        // 1:2 says no.
        EXPECT_EQ(LooksLikeUtf8File(Write("mixed.dat", (mixed + "\xC3\xA9\xC3\xA9\xC3\xA9").left(128) + "e")),
                  at + 8 <= 128);
    }
}

// A large file is weighed in stretches on several threads: pairs anywhere count once, wherever
// the stretches meet, and a pair split by a block border (where stretches meet) never counts.
TEST_F(TextFileTest, LooksLikeUtf8FileWeighsEveryStretchOfALargeFile)
{
    constexpr qsizetype MiB = 1024 * 1024;
    struct Case
    {
        const char *name;
        std::vector<std::pair<qsizetype, QByteArray>> pairs; // at what offset, which bytes
        bool utf8;
    };
    const QByteArray against = "a\xB0", forIt = "\xC3\xA9";
    // Each row has three pairs on one side and two on the other, so missing or double counting can
    // tip the result. In the split row the "a" is the last byte before a border and the three
    // pairs against drop out; moved on by one byte, in the row after it, they count and win 3:2.
    const Case cases[] = {
        {"against first, for last", {{10, against}, {20, against}, {30, against}, {19 * MiB + 5, forIt}, {19 * MiB + 50, forIt}}, false},
        {"for first, against last", {{10, forIt}, {20, forIt}, {30, forIt}, {19 * MiB + 5, against}, {19 * MiB + 50, against}}, true},
        {"spread over the middle", {{3 * MiB + 1, against}, {7 * MiB + 2, against}, {11 * MiB + 3, forIt}, {13 * MiB + 4, forIt},
                                    {17 * MiB + 5, forIt}}, true},
        {"split where stretches may meet", {{5 * MiB - 1, against}, {10 * MiB - 1, against}, {15 * MiB - 1, against},
                                             {2 * MiB + 7, forIt}, {12 * MiB + 7, forIt}}, true},
        {"against just after a meeting point", {{5 * MiB, against}, {10 * MiB, against}, {15 * MiB, against},
                                                 {2 * MiB + 7, forIt}, {12 * MiB + 7, forIt}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each pair replaces as many bytes as it has, so the size stays at 20 MiB and the other
        // offsets stay true.
        QByteArray bytes(20 * MiB, 'a');
        for (const auto &[at, pair] : c.pairs)
            bytes.replace(at, pair.size(), pair);
        EXPECT_EQ(LooksLikeUtf8File(Write("large.dat", bytes)), c.utf8);
    }
    // One pair against in an otherwise plain file decides it, in whichever MiB it stands.
    QByteArray plain(17 * MiB, 'a');
    for (qsizetype mib = 0; mib < 17; ++mib) {
        SCOPED_TRACE(mib);
        // The factor 331 moves the pair to another place in each MiB. In these 17 rounds it never
        // falls across a 128-byte border, where it would not count: round 1 gives 331, which is 75
        // bytes into its block. Check this again when changing the factor or the number of rounds.
        const qsizetype at = mib * MiB + (mib * 331) % (MiB - 2);
        plain[at + 1] = '\xB0';
        EXPECT_FALSE(LooksLikeUtf8File(Write("one.dat", plain)));
        // Puts the plain letter back, so that the next round again has a single pair to find.
        plain[at + 1] = 'a';
    }
}

TEST(AbortByException, ThrowsTheProgramsOwnKind)
{
    EXPECT_THROW(AbortByException(), AbortException);
}

// ---- ReformatXmlFile ----

const QByteArray MameLike =
    "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
    "<!DOCTYPE mame [\n"
    "<!ELEMENT mame (machine+)>\n"
    "\t<!ATTLIST mame build CDATA #IMPLIED>\n"
    "<!ELEMENT machine (description, year?, rom*)>\n"
    "\t<!ATTLIST machine name CDATA #REQUIRED>\n"
    "\t<!ATTLIST machine isbios (yes|no) \"no\">\n"
    "<!ELEMENT description (#PCDATA)>\n"
    "<!ELEMENT year (#PCDATA)>\n"
    "<!ELEMENT rom EMPTY>\n"
    "\t<!ATTLIST rom name CDATA #REQUIRED>\n"
    "\t<!ATTLIST rom crc CDATA #IMPLIED>\n"
    "]>\n"
    "<mame build=\"0.1 &amp; more\"><machine name=\"puckman\"><description>Pac &amp; Man &lt;Japan&gt; "
    "\xC3\xA9</description><year>1980</year><rom name=\"a.6e\" crc=\"c1e6ab10\"/><rom name=\"b.6f\" "
    "crc=\"1a6fb2d4\"></rom></machine><!-- note --><machine name=\"blank\"><description> </description>"
    "</machine></mame>";

// Adds a comparison of parsed documents to the temporary folder. Text made up of white space is
// left out of it, because reformatting adds such text between elements; tests that care about
// blanks inside an element look at the bytes instead.
class ReformatXmlTest : public TextFileTest
{
protected:
    // Every element and its attributes and text, in order, for comparing documents.
    static QStringList Content(const QByteArray &xml)
    {
        QStringList out;
        QXmlStreamReader r(xml);
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement()) {
                QString line = "<" + r.name().toString();
                // The reader also reports defaults declared in a DTD, for both documents alike.
                // Comparing the lists thus can't show whether a default was written into the file,
                // and the isbios check has to search the bytes.
                for (const auto &a : r.attributes())
                    line += " " + a.name().toString() + "=" + a.value().toString();
                out << line;
            } else if (r.isCharacters() && !r.isWhitespace()) {
                out << "text:" + r.text().toString();
            } else if (r.isEndElement()) {
                out << "</" + r.name().toString();
            }
        }
        // An error also ends the loop, so without this check two documents broken at the same
        // place could pass as equal.
        EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
        return out;
    }
};

TEST_F(ReformatXmlTest, PutsEveryElementOnItsOwnLine)
{
    const QString path = Write("mame.xml", MameLike);
    const auto permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther;
    QFile::setPermissions(path, permissions);
    ASSERT_TRUE(ReformatXmlFile(path));
    // The mask leaves out the bits for the current user, which Qt reports in addition to those of
    // the owner that were set above.
    EXPECT_EQ(QFile::permissions(path) & 0x7077, permissions); // owner, group, others
    const QByteArray after = ReadFile(path);
    const QList<QByteArray> lines = after.split('\n');

    EXPECT_EQ(lines.value(0), QByteArray("<?xml version=\"1.0\" standalone=\"yes\"?>"));
    EXPECT_TRUE(after.contains("<!DOCTYPE mame [\n<!ELEMENT mame (machine+)>\n\t<!ATTLIST mame"));
    EXPECT_TRUE(after.contains("<!ATTLIST machine isbios (yes|no) \"no\">"));
    // Defaults declared in the DTD are not written out.
    EXPECT_FALSE(after.contains("isbios=")) << after.constData();

    QList<QByteArray> trimmed;
    // The checks on single lines ignore the indentation and so test just the line breaks; the
    // depth is checked on the raw bytes further down.
    for (const QByteArray &l : lines)
        trimmed << l.trimmed();
    EXPECT_TRUE(trimmed.contains("<machine name=\"puckman\">"));
    EXPECT_TRUE(trimmed.contains("<description>Pac &amp; Man &lt;Japan&gt; \xC3\xA9</description>"));
    EXPECT_TRUE(trimmed.contains("<year>1980</year>"));
    EXPECT_TRUE(trimmed.contains("<rom name=\"a.6e\" crc=\"c1e6ab10\"/>"));
    EXPECT_TRUE(trimmed.contains("<rom name=\"b.6f\" crc=\"1a6fb2d4\"/>"));
    EXPECT_TRUE(trimmed.contains("<description> </description>"));
    EXPECT_TRUE(trimmed.contains("<!-- note -->"));
    EXPECT_TRUE(trimmed.contains("</mame>"));
    // Deeper elements are indented deeper.
    EXPECT_TRUE(after.contains("\n\t\t<rom name=\"a.6e\""));

    EXPECT_EQ(Content(after), Content(MameLike));

    // A second run changes nothing.
    ASSERT_TRUE(ReformatXmlFile(path));
    EXPECT_EQ(ReadFile(path), after);
}

TEST_F(ReformatXmlTest, FailuresLeaveTheFileAsItWas)
{
    const QByteArray cases[] = {
        "<?xml version=\"1.0\"?><datafile><game name=\"a\"></datafile>", // mismatched tags
        "<datafile><game name=\"a\"/>",                                  // cut short
        "not xml at all",
        "",
        // An entity that would have to be fetched from outside: refused, never fetched.
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"/etc/passwd\">]><d>&x;</d>",
    };
    // A new number per case keeps the files side by side, so the count at the end can reveal a
    // leftover. Hidden files are listed too, as a temporary file may have a name with a leading
    // dot.
    int i = 0;
    for (const QByteArray &bytes : cases) {
        const QString path = Write(QString("broken%1.xml").arg(i++), bytes);
        EXPECT_FALSE(ReformatXmlFile(path)) << bytes.constData();
        EXPECT_EQ(ReadFile(path), bytes);
    }
    EXPECT_FALSE(ReformatXmlFile(dir_ + "/missing.xml"));
    EXPECT_FALSE(QFile::exists(dir_ + "/missing.xml"));
    // Nothing was left behind beside the files.
    EXPECT_EQ(QDir(dir_).entryList(QDir::Files | QDir::Hidden).size(), int(std::size(cases)));
}

TEST_F(ReformatXmlTest, UnwritableFolderLeavesTheFileAsItWas)
{
    const QString path = Write("ro/list.xml", MameLike);
    {
        ReadOnlyFolder readOnly(dir_ + "/ro");
        // If the folder can't be made read-only, the call below could succeed, and its result
        // would say nothing about this case.
        if (!readOnly.ready)
            GTEST_SKIP() << "cannot make a read-only folder here (" << qPrintable(readOnly.why) << ")";
        EXPECT_FALSE(ReformatXmlFile(path));
    }
    EXPECT_EQ(ReadFile(path), MameLike);
    EXPECT_EQ(QDir(dir_ + "/ro").entryList(QDir::Files | QDir::Hidden), QStringList{"list.xml"});
}

TEST_F(ReformatXmlTest, EntityExpansionBombIsRefused)
{
    QByteArray bomb = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
    // Each entity from b to j refers five times to the one before it, so &j; stands for 5^9,
    // nearly two million, copies of the text of a. The document is well formed, which means the
    // refusal comes from the expansion and not from the syntax.
    for (char c = 'b'; c <= 'j'; ++c)
        bomb += QByteArray("<!ENTITY ") + c + " \"" + QByteArray("&") + char(c - 1) + ";"
                + QByteArray("&") + char(c - 1) + ";&" + char(c - 1) + ";&" + char(c - 1) + ";\">";
    bomb += "]><d>&j;</d>";
    const QString path = Write("bomb.xml", bomb);
    EXPECT_FALSE(ReformatXmlFile(path));
    EXPECT_EQ(ReadFile(path), bomb);
}

TEST_F(ReformatXmlTest, KeepsTheDeclaredEncodingAndMark)
{
    // ISO-8859-1 stays ISO-8859-1: the declaration and the bytes agree afterwards.
    const QByteArray latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><d><n>caf\xE9</n></d>";
    const QString latinPath = Write("latin.xml", latin);
    ASSERT_TRUE(ReformatXmlFile(latinPath));
    const QByteArray latinAfter = ReadFile(latinPath);
    EXPECT_TRUE(latinAfter.startsWith("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"));
    // The single byte E9 must remain: written as C3 A9 it would be UTF-8 under a declaration that
    // still says ISO-8859-1.
    EXPECT_TRUE(latinAfter.contains("<n>caf\xE9</n>"));

    // A UTF-8 byte-order mark is kept.
    const QByteArray bom = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><d><n>x</n></d>";
    const QString bomPath = Write("bom.xml", bom);
    ASSERT_TRUE(ReformatXmlFile(bomPath));
    EXPECT_TRUE(ReadFile(bomPath).startsWith("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));

    // UTF-16 with its mark stays UTF-16.
    const QString utf16Text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><d><n>\u00e9</n></d>");
    // FF FE marks little-endian order, while the text behind it is copied in the machine's own
    // order, so this input is right on a little-endian host.
    QByteArray utf16("\xFF\xFE", 2);
    utf16 += QByteArray(reinterpret_cast<const char *>(utf16Text.utf16()), utf16Text.size() * 2);
    const QString utf16Path = Write("utf16.xml", utf16);
    ASSERT_TRUE(ReformatXmlFile(utf16Path));
    const QByteArray utf16After = ReadFile(utf16Path);
    ASSERT_TRUE(utf16After.startsWith("\xFF\xFE"));
    // Skips the two bytes of the mark and halves the rest, because the size is in bytes and
    // fromUtf16 wants 16-bit units.
    const QString decoded = QString::fromUtf16(reinterpret_cast<const char16_t *>(utf16After.constData() + 2),
                                               (utf16After.size() - 2) / 2);
    EXPECT_TRUE(decoded.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n")));
    EXPECT_TRUE(decoded.contains(QStringLiteral("<n>\u00e9</n>")));
}

// As the DTD isn't read, &nbsp; has no known value. It is written back as it stood instead of
// failing the file, unlike an external entity that the document itself declares.
TEST_F(ReformatXmlTest, ExternalDoctypeIsKeptAndNeverLoaded)
{
    const QByteArray logiqx =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
        "\"http://127.0.0.1:9/datafile.dtd\">\n"
        "<datafile><game name=\"a\"><description>x&nbsp;y</description></game></datafile>";
    const QString path = Write("logiqx.xml", logiqx);
    ASSERT_TRUE(ReformatXmlFile(path));
    EXPECT_EQ(ReadFile(path),
              QByteArray("<?xml version=\"1.0\"?>\n"
                         "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
                         "\"http://127.0.0.1:9/datafile.dtd\">\n"
                         "<datafile>\n\t<game name=\"a\">\n\t\t<description>x&nbsp;y</description>\n"
                         "\t</game>\n</datafile>\n"));
}

// An element with text beside its child elements stays on one line, since added white space would
// become part of its text. The references for line feed, tab and carriage return stay references:
// written raw in an attribute, a line break would be read back as a blank.
TEST_F(ReformatXmlTest, MixedContentCommentsAndEscapesSurvive)
{
    const QString path = Write("mixed.xml",
                               "<?xml version=\"1.0\"?>\n<!-- top -->\n<d>\n  <p>Mixed <b>bold</b> and <i>it</i>.</p>\n"
                               "  <e>  </e>\n  <x a=\"1&#10;2&#9;&quot;&lt;\">&#13;<![CDATA[<raw>]]></x>\n"
                               "  <!-- in -->\n  <?pi x?>\n</d>\n<!-- end -->\n");
    ASSERT_TRUE(ReformatXmlFile(path));
    EXPECT_EQ(ReadFile(path), QByteArray("<?xml version=\"1.0\"?>\n<!-- top -->\n<d>\n"
                                         "\t<p>Mixed <b>bold</b> and <i>it</i>.</p>\n"
                                         "\t<e>  </e>\n"
                                         "\t<x a=\"1&#10;2&#9;&quot;&lt;\">&#13;<![CDATA[<raw>]]></x>\n"
                                         "\t<!-- in -->\n\t<?pi x?>\n</d>\n<!-- end -->\n"));
}

// Indentation stops growing at a depth no DAT reaches, so a deeply nested file grows by a bounded
// factor instead of by the square of its depth; shallow levels keep one tab per level.
TEST_F(ReformatXmlTest, DeepNestingGrowsTheFileLinearly)
{
    // The input is 280001 bytes long, so the limit below is about 5.6 MB. One tab per level all
    // the way down would need about 1.6 billion tabs.
    constexpr int depth = 40000;
    QByteArray deep;
    for (int i = 0; i < depth; ++i)
        deep += "<a>";
    deep += "x";
    for (int i = 0; i < depth; ++i)
        deep += "</a>";
    const QString path = Write("deep.xml", deep);
    ASSERT_TRUE(ReformatXmlFile(path));
    const QByteArray after = ReadFile(path);
    EXPECT_LT(after.size(), 20 * deep.size());
    EXPECT_TRUE(after.startsWith("<a>\n\t<a>\n\t\t<a>\n"));
    EXPECT_EQ(Content(after), Content(deep));
    EXPECT_EQ(QDir(dir_).entryList(QDir::Files | QDir::Hidden), QStringList{"deep.xml"});
}

// An element that holds just text keeps it on its own line, and the output ends with a line break
// even though the input had none.
TEST_F(ReformatXmlTest, FileWithoutDeclarationGetsNone)
{
    const QString path = Write("plain.xml", "<datafile><header><name>x</name></header></datafile>");
    ASSERT_TRUE(ReformatXmlFile(path));
    EXPECT_EQ(ReadFile(path), QByteArray("<datafile>\n\t<header>\n\t\t<name>x</name>\n\t</header>\n</datafile>\n"));
}

} // namespace
