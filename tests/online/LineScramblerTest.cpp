#include "online/LineScrambler.h"

#include "app/Settings.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

QByteArray Unscrambled(const QByteArray &text, const QByteArray &key)
{
    const auto out = ScrambleText(ScrambleMode::Unscramble, text, key);
    EXPECT_TRUE(out.has_value()) << text.constData();
    return out.value_or(QByteArray("<failed>"));
}

TEST(LineScrambler, WorkedExampleFollowsTheArithmetic)
{
    // start 0x10, key "AB": ((16+'h') mod 255) ^ 'A' = 120 ^ 65 = 57 (0x39);
    // ((57+'i') mod 255) ^ 'B' = 162 ^ 66 = 224 (0xE0); the key cycles back to 'A' for '!':
    // ((224+33) mod 255) ^ 65 = 2 ^ 65 = 67 (0x43).
    const auto out = ScrambleTextWithStart("hi!", "AB", 0x10);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, QByteArray("1039E043"));
    EXPECT_EQ(Unscrambled(*out, "AB"), QByteArray("hi!"));
    // Lower-case digits read like upper-case ones.
    EXPECT_EQ(Unscrambled("1039e043", "AB"), QByteArray("hi!"));
}

TEST(LineScrambler, EveryByteValueRoundTripsForEveryStartValue)
{
    const QByteArray keys[] = {QByteArray("k"), QByteArray("\x01\xFF\x80 key", 7),
                               QByteArray("a key much longer than any text here")};
    for (const QByteArray &key : keys) {
        for (int start = 0; start < 256; ++start) {
            for (int b = 1; b <= 254; ++b) {
                const QByteArray plain(1, static_cast<char>(b));
                const auto out = ScrambleTextWithStart(plain, key, start);
                ASSERT_TRUE(out.has_value());
                ASSERT_EQ(out->size(), 4);
                ASSERT_EQ(Unscrambled(*out, key), plain) << "start " << start << " byte " << b;
            }
        }
        // A long text with every byte value 1..254 chains the carried value through each pair.
        QByteArray all;
        for (int b = 1; b <= 254; ++b)
            all.append(static_cast<char>(b));
        for (int start : {0, 1, 127, 254, 255}) {
            const auto out = ScrambleTextWithStart(all, key, start);
            ASSERT_TRUE(out.has_value());
            EXPECT_EQ(out->size(), 2 + 2 * all.size());
            EXPECT_EQ(Unscrambled(*out, key), all);
        }
    }
}

TEST(LineScrambler, ZeroAnd255AreNotToldApart)
{
    for (int start : {0, 100, 254, 255}) {
        for (const char b : {'\x00', '\xFF'}) {
            const auto out = ScrambleTextWithStart(QByteArray(1, b), "key", start);
            ASSERT_TRUE(out.has_value());
            const QByteArray expected(1, start == 255 ? '\x00' : '\xFF');
            EXPECT_EQ(Unscrambled(*out, "key"), expected) << start;
        }
    }
}

TEST(LineScrambler, OutputIsUpperCaseHexWithARandomStart)
{
    const QByteArray text("Same text, said twice");
    QSet<QByteArray> seen;
    for (int i = 0; i < 16; ++i) {
        const auto out = ScrambleText(ScrambleMode::Scramble, text, "key");
        ASSERT_TRUE(out.has_value());
        for (const char c : *out)
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << out->constData();
        EXPECT_EQ(Unscrambled(*out, "key"), text);
        seen.insert(*out);
    }
    EXPECT_GT(seen.size(), 1);
}

TEST(LineScrambler, KeyUseAndEdgeLengths)
{
    // A one-byte key applies to every position, the same as that byte repeated.
    EXPECT_EQ(ScrambleTextWithStart("abcdef", "Z", 7), ScrambleTextWithStart("abcdef", "ZZZZZZ", 7));
    // A key longer than the text uses only its first bytes.
    EXPECT_EQ(ScrambleTextWithStart("abc", "xyz", 7), ScrambleTextWithStart("abc", "xyz-unused", 7));

    // Empty text: empty in every mode, even with an empty key.
    for (int mode : {0, 1, 2, -1})
        EXPECT_EQ(ScrambleText(mode, QByteArray(), QByteArray()), std::optional<QByteArray>(QByteArray()));
    // Unknown modes give an empty text.
    EXPECT_EQ(ScrambleText(2, "abc", "key"), std::optional<QByteArray>(QByteArray()));
    // Empty key with a non-empty text fails both ways.
    EXPECT_FALSE(ScrambleText(0, "abc", QByteArray()).has_value());
    EXPECT_FALSE(ScrambleText(1, "1039E043", QByteArray()).has_value());

    struct Case { const char *text; bool ok; const char *plain; };
    const Case cases[] = {
        {"1", false, nullptr},       // no pair at all
        {"10", false, nullptr},      // a start pair and nothing to read
        {"1G39", false, nullptr},    // not hexadecimal in the start pair
        {"10 9", false, nullptr},    // not hexadecimal in a pair
        {"1039E0Z3", false, nullptr},
        {"1039E0431", true, "hi!"},  // a trailing odd character is ignored
    };
    for (const Case &c : cases) {
        const auto out = ScrambleText(1, c.text, "AB");
        EXPECT_EQ(out.has_value(), c.ok) << c.text;
        if (c.ok && out)
            EXPECT_EQ(*out, QByteArray(c.plain)) << c.text;
    }
    // Three characters: the third is read as a one-digit value: c = 9, d = 9 ^ 'A' = 72,
    // r = 0x10 <= d, plain = 72 - 16 = 56 ('8').
    EXPECT_EQ(ScrambleText(1, "109", "AB"), std::optional<QByteArray>(QByteArray("8")));
}

TEST(LineScrambler, SessionAndProgramKeyWrappers)
{
    ClearSessionKey();
    EXPECT_FALSE(ScrambleWithSessionKey("text").has_value());
    SetSessionKey("session");
    const auto scrambled = ScrambleWithSessionKey("text");
    ASSERT_TRUE(scrambled.has_value());
    EXPECT_EQ(UnscrambleWithSessionKey(*scrambled), std::optional<QByteArray>("text"));
    ClearSessionKey();

    const QString saved = Programkey;
    Programkey = QString::fromLatin1(DefaultProgramkey);
    const auto stored = ScrambleTextWithStart("https://example.invalid/cat.xml", DefaultProgramkey, 42);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(UnscrambleWithProgramKey(*stored),
              std::optional<QByteArray>("https://example.invalid/cat.xml"));
    Programkey = saved;
}

} // namespace
