/*
 * Exercises the INI reader and writer by parsing text from memory, by a round trip through a saved
 * file, and by parsing written bytes directly. Most lookups pass a fallback that differs from the
 * expected value, so a missed key cannot pass as a hit. Every test builds its own IniFile objects,
 * so no parsed state carries over between tests.
 */
#include "app/IniFile.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using namespace pelagor::test;

TEST(IniFileTest, ReadsLikeTheProfileStringInterface)
{
    IniFile ini;
    // The input opens with a UTF-8 byte order mark and mixes CRLF with LF line ends. The semicolon
    // also ends the last hex escape; a letter from a to f there would be read as part of it.
    ini.Parse("\xEF\xBB\xBF; comment\r\n"
              "orphan=1\r\n"
              "[ Misc ]\r\n"
              "  Lang = 5  \r\n"
              "lang=6\r\n"
              "Name=\"  padded  \"\r\n"
              "Quote='x'\r\n"
              "Half=\"open\r\n"
              "Path=/a=b/c\r\n"
              "=novalue\r\n"
              "[misc]\r\n"
              "Later=1\r\n"
              "[Other]\n"
              "Greek=Ελληνικά\n");
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("MISC"), QStringLiteral("LANG"), -1), 5)
        << "section and key ignore case; the first key wins";
    EXPECT_EQ(ini.ReadString(QStringLiteral("Misc"), QStringLiteral("Name"), {}),
              QStringLiteral("  padded  "));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Misc"), QStringLiteral("Quote"), {}), QStringLiteral("x"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Misc"), QStringLiteral("Half"), {}), QStringLiteral("\"open"));
    // Only the first equals sign separates key from value.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Misc"), QStringLiteral("Path"), {}), QStringLiteral("/a=b/c"));
    EXPECT_FALSE(ini.HasKey(QStringLiteral("Misc"), QStringLiteral("Later")))
        << "a repeated section is not searched";
    // The orphan line precedes every section header, so even an empty section name must not reach
    // it.
    EXPECT_FALSE(ini.HasKey(QString(), QStringLiteral("orphan")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Other"), QStringLiteral("Greek"), {}),
              QStringLiteral("Ελληνικά"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Other"), QStringLiteral("Missing"), QStringLiteral("d")),
              QStringLiteral("d"));
}

TEST(IniFileTest, NumbersAreDecimalOnly)
{
    // The 20-digit case exceeds the 64-bit range and yields no value, while 3000000000 fits qint64
    // though not int.
    const std::pair<const char *, std::optional<qint64>> cases[] = {
        {"12", 12},   {"-7", -7},     {"+3", 3},   {" 4 ", 4}, {"0x10", std::nullopt},
        {"$10", std::nullopt}, {"12abc", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt},
        {"99999999999999999999", std::nullopt}, {"3000000000", 3000000000LL},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        IniFile ini;
        ini.Parse(QByteArray("[S]\nK=") + text + '\n');
        EXPECT_EQ(ini.ReadNumber(QStringLiteral("S"), QStringLiteral("K")), expected);
    }
    IniFile ini;
    ini.Parse("[S]\nBig=3000000000\nLow=5\n");
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("S"), QStringLiteral("Big"), 9), 9) << "does not fit an int";
    // Low is 5, below the range 10 to 20: the result is the default 9, not a value clamped to 10.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("S"), QStringLiteral("Low"), 9, 10, 20), 9);
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("S"), QStringLiteral("Low"), false));
}

TEST(IniFileTest, WrittenValuesReadBackUnchanged)
{
    IniFile out;
    const QStringList values = {QStringLiteral(" lead"), QStringLiteral("trail "),
                                QStringLiteral("\"both\""), QStringLiteral("'one'"),
                                QStringLiteral("a=b"), QStringLiteral("日本語"), QString()};
    for (int i = 0; i < values.size(); ++i)
        out.WriteString(QStringLiteral("S"), QStringLiteral("k%1").arg(i), values[i]);
    out.WriteString(QStringLiteral("T"), QStringLiteral("x"), QStringLiteral("1"));
    // Differs from S and k0 only in case, so it must overwrite the first value; the loop below
    // therefore starts at 1.
    out.WriteString(QStringLiteral("s"), QStringLiteral("K0"), QStringLiteral("replaced"));
    const QString path = NewTempDir() + QStringLiteral("/a.ini");
    ASSERT_TRUE(out.Save(path));
    IniFile in;
    ASSERT_TRUE(in.Load(path));
    EXPECT_EQ(in.ReadString(QStringLiteral("S"), QStringLiteral("k0"), {}), QStringLiteral("replaced"));
    // The last value is empty, and the "?" default tells a stored empty value from a missing key.
    for (int i = 1; i < values.size(); ++i)
        EXPECT_EQ(in.ReadString(QStringLiteral("S"), QStringLiteral("k%1").arg(i), QStringLiteral("?")),
                  values[i]) << i;
    ASSERT_EQ(in.Sections().size(), 2) << "a later write goes to its existing section";
    EXPECT_EQ(in.Sections()[1].name, QStringLiteral("T"));
}

TEST(IniFileTest, LineBreaksInAValueCannotAddKeys)
{
    IniFile out;
    out.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("a\n[X]\r\nEvil=1"));
    IniFile in;
    in.Parse(out.ToBytes());
    // A raw line break would start section X and make this 2.
    EXPECT_EQ(in.Sections().size(), 1);
    EXPECT_FALSE(in.HasKey(QStringLiteral("S"), QStringLiteral("Evil")));
}
