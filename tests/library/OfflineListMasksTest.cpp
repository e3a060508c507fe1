/*
 * Checks the text helpers that turn OfflineList field values into words and file names, plus the
 * test for web addresses. Language bits and location numbers become names through lookup
 * functions; SampleGame puts their results into a game record, and ApplyDescMask fills a mask's
 * placeholders from such a record. The two kinds of mask fall back to different defaults: the ROM
 * naming mask to "%u - %n %o", the description mask to "%u %n %o %m". The tests share no state, so
 * they can run in any order.
 */
#include "library/HttpUrl.h"
#include "library/OfflineListMasks.h"

#include <gtest/gtest.h>

// A value is a sum of language bits. In 65536 + 4096 + 64, Korean is the 65536 bit yet stands
// second, so the names come out in alphabetical order, not in bit order. Zero has a text of its
// own, which looks like two languages but gets no mark.
TEST(OfflineLanguages, NamesAndMultiLanguageMark)
{
    struct Case
    {
        int value;
        const char *names;
        const char *mark;
    };
    const Case cases[] = {
        {3, "English - French", "(M2)"},
        {2, "English", ""},
        {16386, "English (UK) - English (US)", "(M2)"},
        {0, "German - Turkish", ""},
        {1, "French", ""},
        {65536 + 4096 + 64, "German - Korean - Spanish", "(M3)"},
        // The US mark needs the UK bit: English alone stays plain.
        {2 + 128, "English - Italian", "(M2)"},
        // Not a set of languages: no endless halving, one "Unknow" name.
        {-1, "Unknow", ""},
        {-65536, "Unknow", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(OfflineLanguages(c.value, false), QString::fromUtf8(c.names)) << c.value;
        EXPECT_EQ(OfflineLanguages(c.value, true), QString::fromUtf8(c.mark)) << c.value;
    }
}

TEST(OfflineLanguages, ValueAboveTheTableRepeatsTheHighestBitAndEnds)
{
    // 131072 = 2 * 65536: the algorithm takes the highest bit twice.
    EXPECT_EQ(OfflineLanguages(131072, false), QStringLiteral("Korean - Korean"));
    // The name lookup takes a single bit: 3 is English plus French, which OfflineLanguages would
    // split first.
    EXPECT_EQ(OfflineLanguageName(3), QStringLiteral("Unknow"));
}

TEST(LocationCode, NumbersCodesAndUnknown)
{
    EXPECT_EQ(LocationCode(QStringLiteral("1")), QStringLiteral("(US)"));
    EXPECT_EQ(LocationCode(QStringLiteral("0")), QStringLiteral("(EU)"));
    EXPECT_EQ(LocationCode(QStringLiteral("25")), QStringLiteral("(UB)"));
    EXPECT_EQ(LocationCode(QStringLiteral("26")), QStringLiteral("(UNK)"));
    EXPECT_EQ(LocationCode(QStringLiteral("-1")), QStringLiteral("(UNK)"));
    // Text that is no number must not be read as 0, since that would give (EU).
    EXPECT_EQ(LocationCode(QStringLiteral("x")), QStringLiteral("(UNK)"));
    EXPECT_EQ(LocationCode(QString()), QStringLiteral("(UNK)"));
}

namespace {
TOfflineGameInfo SampleGame()
{
    TOfflineGameInfo game;
    game.title = QStringLiteral("T");
    game.releaseNumber = QStringLiteral("0012");
    game.locationCode = LocationCode(QStringLiteral("1"));
    game.languageNames = OfflineLanguages(3, false);
    game.multiLanguage = OfflineLanguages(3, true);
    return game;
}
}

TEST(ApplyDescMask, DefaultMasks)
{
    const TOfflineGameInfo game = SampleGame();
    EXPECT_EQ(ApplyDescMask(DefaultRomNamingMask(), game), QStringLiteral("0012 - T (US)"));
    EXPECT_EQ(ApplyDescMask(DescMaskOrDefault(QString()), game), QStringLiteral("0012 T (US) (M2)"));
}

TEST(ApplyDescMask, EveryPlaceholderOnce)
{
    TOfflineGameInfo game;
    game.title = QStringLiteral("N");
    game.publisher = QStringLiteral("P");
    game.saveType = QStringLiteral("S");
    game.releaseNumber = QStringLiteral("U");
    game.comment = QStringLiteral("E");
    game.languageNames = QStringLiteral("A");
    game.locationCode = QStringLiteral("O");
    game.sourceRom = QStringLiteral("G");
    game.size = QStringLiteral("1048576");
    game.multiLanguage = QStringLiteral("M");
    game.crc = QStringLiteral("C");
    // 1048576 / 1024 / 1024 gives the 1 in "1 MBytes". Unknown placeholders stay as typed, and
    // case counts, so %N is not the title.
    EXPECT_EQ(ApplyDescMask(QStringLiteral("%n%p%s%u%e%a%o%g[%i]%m%c %x %N"), game),
              QStringLiteral("NPSUEAOG[1 MBytes]MC %x %N"));
}

TEST(ApplyDescMask, ReplacedTextIsNotExpandedAgain)
{
    TOfflineGameInfo game = SampleGame();
    // Replacing one placeholder after another over the whole text would turn the title's own %o
    // into (US).
    game.title = QStringLiteral("100%o Fun %n");
    EXPECT_EQ(ApplyDescMask(QStringLiteral("%n %o"), game), QStringLiteral("100%o Fun %n (US)"));
}

TEST(ApplyDescMask, ResultIsOneTrimmedFileName)
{
    TOfflineGameInfo game;
    game.title = QStringLiteral("A/B\\C: D?");
    // The empty location leaves a blank at the end, which is trimmed along with the mask's own.
    // The blank after the colon is inside the name and stays.
    EXPECT_EQ(ApplyDescMask(QStringLiteral("  %n %o  "), game), QStringLiteral("A-B-C- D-"));
    EXPECT_EQ(ApplyDescMask(QStringLiteral("%u %o"), TOfflineGameInfo()), QString());
}

TEST(OfflineSizeWords, UnitsWithoutZeroDecimals)
{
    EXPECT_EQ(OfflineSizeWords(QStringLiteral("1048576")), QStringLiteral("1 MBytes"));
    EXPECT_EQ(OfflineSizeWords(QStringLiteral("1536")), QStringLiteral("1.50 KBytes"));
    EXPECT_EQ(OfflineSizeWords(QStringLiteral("1023")), QStringLiteral("1023 Bytes"));
    EXPECT_EQ(OfflineSizeWords(QStringLiteral("0")), QStringLiteral("0 Bytes"));
    EXPECT_EQ(OfflineSizeWords(QStringLiteral("junk")), QStringLiteral("0 Bytes"));
}

TEST(NamingMasks, ValidationAndDefaults)
{
    EXPECT_EQ(DefaultRomNamingMask(), QStringLiteral("%u - %n %o"));
    EXPECT_EQ(ValidateRomNamingMask(QStringLiteral("  %n [%c]  ")), QStringLiteral("%n [%c]"));
    // %x is no known placeholder, so nothing in this mask would vary from game to game and the
    // default replaces it.
    EXPECT_EQ(ValidateRomNamingMask(QStringLiteral("no placeholder %x")), QStringLiteral("%u - %n %o"));
    EXPECT_EQ(ValidateRomNamingMask(QString()), QStringLiteral("%u - %n %o"));
    // A mask becomes a file name: separators are not allowed in it.
    EXPECT_EQ(ValidateRomNamingMask(QStringLiteral("%u/%n")), QStringLiteral("%u-%n"));
    EXPECT_EQ(DescMaskOrDefault(QStringLiteral("   ")), QStringLiteral("%u %n %o %m"));
    EXPECT_EQ(DescMaskOrDefault(QStringLiteral("%n")), QStringLiteral("%n"));
}

TEST(FormatImageIndex, EveryLetter)
{
    // Z shares 41 with the fallback for empty and unknown letters. Case counts here too, so "x" is
    // unknown while "X" is 15.
    const std::pair<const char *, int> cases[] = {{"X", 15}, {"C", 13}, {"O", 14}, {"R", 16}, {"S", 19},
                                                  {"H", 40}, {"D", 43}, {"N", 44}, {"Z", 41}, {"", 41}, {"x", 41}};
    for (const auto &[letter, index] : cases)
        EXPECT_EQ(FormatImageIndex(QString::fromLatin1(letter)), index) << letter;
}

TEST(IsHttpUrl, OnlyAbsoluteWebAddresses)
{
    // An address is judged exactly as given: a leading blank fails it instead of being trimmed,
    // while the scheme may be in upper case.
    const std::pair<const char *, bool> cases[] = {
        {"http://example.com/dat.zip", true},
        {"HTTPS://example.com/a?b=1&c=2", true},
        {"ftp://example.com/dat.zip", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"http://", false},
        {"http:/relative", false},
        {"example.com/dat.zip", false},
        {"", false},
        {" http://example.com", false},
        {"http://exa mple.com", false},
    };
    for (const auto &[address, expected] : cases)
        EXPECT_EQ(IsHttpUrl(QString::fromLatin1(address)), expected) << address;
}
