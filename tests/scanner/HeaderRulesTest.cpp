/*
 * Checks how an XML rule file turns into rules and how those rules turn a ROM file into a changed
 * copy. In the fixture, Load writes a rule file and reads it into the shared rules object, and
 * Applied then runs these rules on a file with the given bytes and hands back the bytes of the
 * copy. Load therefore comes before Applied, and each Load replaces the rules of the one before
 * it. The tests at the end need no rules: they cover the SHA-1 kept in a CHD header and the
 * helpers for bit texts, hex digits and CRCs.
 */
#include "scanner/BitTexts.h"
#include "scanner/HeaderRules.h"

#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace pelagor::test;

namespace {

// Keeps the ROM and the rule file in dir and the copies in its work folder, so that a copy made
// beside the user's file would show.
class HeaderRulesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = NewTempDir(QStringLiteral("hdr"));
        QDir().mkpath(dir + "/work");
        rules.CopyFolder = dir + "/work";
    }

    // Loads a rule file made of the body inside a detector element.
    bool Load(const QByteArray &body, QString *errorOut = nullptr)
    {
        const QString path = WriteFile(dir + "/rules.xml", "<?xml version=\"1.0\"?>\n<detector>\n"
                                                           "\t<name>Test skipper</name>\n" + body + "</detector>\n");
        QString error;
        const bool ok = rules.LoadHeaderRules(path, error);
        if (errorOut)
            *errorOut = error;
        // A load has to succeed without an error text or fail with one; checking it here covers
        // every rule file that goes through Load.
        EXPECT_EQ(ok, error.isEmpty()) << qPrintable(error);
        return ok;
    }

    // The bytes of the copy the rules make of a file with these bytes; "-" when none is made.
    QByteArray Applied(const QByteArray &bytes)
    {
        const QString file = WriteFile(dir + "/rom.bin", bytes);
        const QString copy = ApplyHeaderRules(file, rules);
        EXPECT_EQ(ReadFile(file), bytes); // the user's file is never touched
        // "-" keeps "no copy" apart from a copy without bytes, which comes back as an empty array.
        if (copy.isEmpty())
            return "-";
        EXPECT_TRUE(copy.startsWith(rules.CopyFolder)) << qPrintable(copy);
        const QByteArray out = ReadFile(copy);
        // ApplyHeaderRules leaves the copy to its caller. Removing it here lets a test expect an
        // empty work folder and keeps one call's copy out of the next.
        QFile::remove(copy);
        return out;
    }

    QString dir;
    THeaderRules rules;
};

QByteArray Hex(const char *text)
{
    // fromHex skips characters that are not hex digits, so a slip in a literal gives other bytes
    // and no error.
    return QByteArray::fromHex(text);
}

} // namespace

TEST_F(HeaderRulesTest, DataTestsStripAHeaderIntoTheWorkFolderOnly)
{
    ASSERT_TRUE(Load("\t<rule start_offset=\"10\">\n\t\t<data offset=\"0\" value=\"4E45531A\"/>\n\t</rule>\n"));
    ASSERT_TRUE(rules.Loaded());
    // Offsets in a rule file are hexadecimal: start_offset 10 is 16, the 4 bytes of the value plus
    // these 12, so the copy begins at "payload".
    const QByteArray header = Hex("4E45531A") + QByteArray(12, '\x01');
    EXPECT_EQ(Applied(header + "payload"), "payload");
    EXPECT_EQ(Applied("4E45531A" + QByteArray(20, 'x')), "-"); // text, not the bytes
    EXPECT_EQ(Applied(Hex("4E4553")), "-");                     // too short to hold the value
    // Nothing but the user's file is beside it; the work folder is empty again.
    QStringList files = QDir(dir).entryList(QDir::Files);
    files.sort();
    EXPECT_EQ(files, (QStringList{"rom.bin", "rules.xml"}));
    EXPECT_TRUE(QDir(dir + "/work").isEmpty());
    // Closed rules apply no more.
    rules.Close();
    EXPECT_EQ(Applied(header + "payload"), "-");
}

TEST_F(HeaderRulesTest, TestKindsOffsetsAndExpectedResults)
{
    struct Case
    {
        const char *test;
        QByteArray file;
        bool applies;
    };
    // Eight bytes, at offsets 0 to 7. A negative offset counts from the end: -2 is 6, where AABB
    // stands, while -3 is 5 and finds 02AA. EOF puts the value flush with the end, which for two
    // bytes is 6 again.
    const QByteArray rom = Hex("4E45531A0102AABB");
    const QByteArray po2(65536, 'x'), notPo2(65537, 'x'), seventeen(17, 'x'), sixteen(16, 'x');
    // The bit tests combine the file's bytes with the mask and compare the outcome with the value:
    // 4E and F0 give 40, 45 or 02 gives 47 and not 45, BB xor FF gives 44. A result of false turns
    // the test round, so a match then makes the rule fail. File sizes are hexadecimal as well: 10
    // is 16 and 11 is 17. "greater" is strict, so 16 bytes do not pass it, and without an operator
    // the size must be equal.
    const Case cases[] = {
        {"<data offset=\"0\" value=\"4E45531A\" result=\"false\"/>", rom, false},
        {"<data offset=\"0\" value=\"4E45531B\" result=\"false\"/>", rom, true},
        {"<data offset=\"4\" value=\"0102\"/>", rom, true},
        {"<data offset=\"EOF\" value=\"AABB\"/>", rom, true},
        {"<data offset=\"-2\" value=\"AABB\"/>", rom, true},
        {"<data offset=\"-3\" value=\"AABB\"/>", rom, false},
        {"<data offset=\"-20\" value=\"AABB\"/>", rom, false}, // before the start: the rule fails
        {"<data offset=\"7\" value=\"BBCC\"/>", rom, false},   // runs past the end
        {"<and offset=\"0\" mask=\"F0\" value=\"40\"/>", rom, true},
        {"<and offset=\"0\" mask=\"F0\" value=\"50\"/>", rom, false},
        {"<and offset=\"0\" mask=\"F0F0\" value=\"4040\" result=\"0\"/>", rom, false},
        {"<or offset=\"1\" mask=\"01\" value=\"45\"/>", rom, true},
        {"<or offset=\"1\" mask=\"02\" value=\"45\"/>", rom, false},
        {"<xor offset=\"-1\" mask=\"FF\" value=\"44\"/>", rom, true},
        {"<xor offset=\"EOF\" mask=\"FFFF\" value=\"5544\"/>", rom, true},
        {"<xor offset=\"EOF\" mask=\"FFFF\" value=\"5544\" result=\"false\"/>", rom, false},
        {"<file size=\"PO2\"/>", po2, true},
        {"<file size=\"PO2\"/>", notPo2, false},
        {"<file size=\"PO2\" result=\"false\"/>", notPo2, true},
        {"<file size=\"10\" operator=\"greater\"/>", seventeen, true},
        {"<file size=\"10\" operator=\"greater\"/>", sixteen, false},
        {"<file size=\"10\" operator=\"less\"/>", seventeen, false},
        {"<file size=\"10\"/>", sixteen, true},
        {"<file size=\"11\" operator=\"equal\"/>", seventeen, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.test);
        // The rule cuts one byte because a rule that changes nothing makes no copy, and a passed
        // test could not be told from a failed one.
        ASSERT_TRUE(Load(QByteArray("<rule start_offset=\"1\">\n") + c.test + "\n</rule>\n"));
        const QByteArray copy = Applied(c.file);
        EXPECT_EQ(copy != "-", c.applies);
        if (c.applies)
            EXPECT_EQ(copy, c.file.mid(1));
    }
    // All tests of a rule must pass; the first rule that passes is the one applied.
    ASSERT_TRUE(Load("<rule start_offset=\"2\">\n<data offset=\"0\" value=\"4E\"/>\n<data offset=\"1\" value=\"00\"/>\n</rule>\n"
                     "<rule start_offset=\"3\">\n<data offset=\"0\" value=\"4E\"/>\n</rule>\n"
                     "<rule start_offset=\"4\"/>\n"));
    // The first rule finds 4E at 0 but 45 in place of 00 at 1, so it fails. The second passes and
    // cuts three bytes, and the third, which would cut four, is not reached.
    EXPECT_EQ(Applied(rom), rom.mid(3));
    EXPECT_EQ(Applied("zzzzzz"), "zz"); // a rule without tests always passes
}

// A word swap reverses each group of four bytes, so the size has to be a multiple of four. A byte
// swap exchanges the two bytes of each pair and leaves an odd last byte where it is. A bit swap
// mirrors the bits within each byte: C1 is 11000001 and becomes 10000011, which is 83.
TEST_F(HeaderRulesTest, OperationsOnSmallFiles)
{
    struct Case
    {
        const char *rule;
        QByteArray in;
        QByteArray out; // "-": no copy
    };
    // end_offset is the first byte left out: 1 to 3 keeps the bytes at 1 and 2. An end past the
    // file is filled with zeros: 2 to 8 asks for six bytes, the file has three of them, and three
    // zeros follow. A start past the end still makes a copy, an empty one. With both a start and
    // an operation, the swap works on what the cut leaves.
    const Case cases[] = {
        {"<rule operation=\"wordswap\"/>", Hex("01020304"), Hex("04030201")},
        {"<rule operation=\"wordswap\"/>", Hex("0102030405060708"), Hex("0403020108070605")},
        {"<rule operation=\"wordswap\"/>", Hex("010203"), "-"}, // size not a multiple of 4
        {"<rule operation=\"byteswap\"/>", Hex("010203"), Hex("020103")},
        {"<rule operation=\"byteswap\"/>", Hex("01020304"), Hex("02010403")},
        {"<rule operation=\"bitswap\"/>", Hex("01"), Hex("80")},
        {"<rule operation=\"bitswap\"/>", Hex("C1F0"), Hex("830F")},
        {"<rule operation=\"none\"/>", Hex("0102"), "-"},                              // kept as it is
        {"<rule start_offset=\"0\" end_offset=\"EOF\"/>", Hex("0102"), "-"},
        {"<rule start_offset=\"1\" end_offset=\"3\"/>", Hex("0102030405"), Hex("0203")},
        {"<rule start_offset=\"2\" end_offset=\"8\"/>", Hex("0102030405"), Hex("030405000000")}, // padded
        {"<rule start_offset=\"0\" end_offset=\"-1\"/>", Hex("01020304"), Hex("010203")},
        {"<rule start_offset=\"-2\"/>", Hex("01020304"), Hex("0304")},
        {"<rule start_offset=\"8\"/>", Hex("0102"), ""},                               // nothing left
        {"<rule start_offset=\"2\" operation=\"byteswap\"/>", Hex("AAAA01020304"), Hex("02010403")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        ASSERT_TRUE(Load(QByteArray(c.rule) + "\n"));
        // In hex text "-" reads 2d, so a copy holding just the byte 2D would look like no copy; no
        // case may expect one.
        EXPECT_EQ(Applied(c.in).toHex(), c.out == "-" ? QByteArray("2d") : c.out.toHex());
    }
    // A word swap that cannot apply lets the next rule be tried.
    ASSERT_TRUE(Load("<rule operation=\"wordswap\"/>\n<rule operation=\"byteswap\"/>\n"));
    EXPECT_EQ(Applied(Hex("010203")), Hex("020103"));

    // The operation alone: never replaces an existing file, leaves nothing behind on failure.
    const QString source = WriteFile(dir + "/src.bin", Hex("0102030405"));
    const QString target = dir + "/work/out.bin";
    // 2 is the byte swap and 3, further down, the word swap. The range 0 to 5 is the whole source:
    // 01 02 and 03 04 are swapped as pairs and 05 stays.
    EXPECT_TRUE(ApplyHeaderOperation(source, target, 2, 0, 5));
    EXPECT_EQ(ReadFile(target), Hex("0201040305"));
    EXPECT_FALSE(ApplyHeaderOperation(source, target, 0, 0, 5)); // exists already
    EXPECT_EQ(ReadFile(target), Hex("0201040305"));
    // With the target gone, the next refusal comes from the size and not from a file that is
    // already there.
    QFile::remove(target);
    EXPECT_FALSE(ApplyHeaderOperation(source, target, 3, 0, 5)); // 5 bytes: no word swap
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(ApplyHeaderOperation(dir + "/missing.bin", target, 0, 0, 5));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(ReadFile(source), Hex("0102030405"));
}

TEST_F(HeaderRulesTest, AnyMalformedRuleFileLeavesNoRules)
{
    // In "1O" the second character is the letter O, so the number is not hexadecimal. The words
    // for result depend on the kind of test: data refuses "1" here, while an and test takes "0" in
    // the table of test kinds.
    const char *bad[] = {
        "<data offset=\"0\" value=\"4E\"/>\n<rule start_offset=\"10\"/>\n", // test before any rule
        "<rule start_offset=\"10\">\n<data value=\"4E4\"/>\n</rule>\n",       // odd digits
        "<rule>\n<rule start_offset=\"10\"/>\n<data value=\"4G\"/>\n",        // not hexadecimal (and unclosed)
        "<rule start_offset=\"10\"/>\n<data value=\"4G\"/>\n",                // not hexadecimal
        "<rule start_offset=\"10\"/>\n<data value=\"4E\" result=\"maybe\"/>\n",
        "<rule start_offset=\"10\"/>\n<data value=\"4E\" result=\"1\"/>\n",   // data wants TRUE/FALSE
        "<rule start_offset=\"10\"/>\n<and mask=\"FF\" value=\"4E4E\"/>\n",   // lengths differ
        "<rule start_offset=\"10\"/>\n<or value=\"4E\"/>\n",                  // no mask
        "<rule start_offset=\"10\"/>\n<xor mask=\"FF\" value=\"4E\" offset=\"x\"/>\n",
        "<rule start_offset=\"10\"/>\n<file size=\"10\" operator=\"bigger\"/>\n",
        "<rule start_offset=\"10\"/>\n<file size=\"1O\"/>\n",
        "<rule start_offset=\"10\"/>\n<file operator=\"less\"/>\n",           // no size
        "<rule start_offset=\"1O\"/>\n",
        "<rule start_offset=\"10\" end_offset=\"END\"/>\n",
        "<rule start_offset=\"10\">\n<data value=\"4E\"/>\n</rul>\n",        // not well formed
    };
    for (const char *body : bad) {
        SCOPED_TRACE(body);
        // Loads a good rule first, so the empty rules afterwards show that the failed load cleared
        // them and did not merely add nothing.
        ASSERT_TRUE(Load("<rule start_offset=\"1\"/>\n"));
        QString error;
        EXPECT_FALSE(Load(body, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(error.contains("rules.xml")) << qPrintable(error);
        EXPECT_FALSE(rules.Loaded());
        EXPECT_TRUE(rules.Rules().empty());
        EXPECT_EQ(Applied("abcdef"), "-"); // not half-applied, and the earlier rules are gone
    }
    // An external entity is never fetched: the file is refused.
    WriteFile(dir + "/secret.txt", "4E");
    // The entity names a file that holds 4E, a valid value: a loader that fetched it would end up
    // with a good rule and report success.
    const QString xxe = WriteFile(dir + "/xxe.xml",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE detector [<!ENTITY ext SYSTEM \"file://" + dir.toUtf8()
        + "/secret.txt\">]>\n<detector>\n<rule start_offset=\"1\">\n<data value=\"&ext;\"/>\n</rule>\n</detector>\n");
    QString error;
    EXPECT_FALSE(rules.LoadHeaderRules(xxe, error));
    EXPECT_FALSE(rules.Loaded());
    // XML itself forbids an external entity in an attribute but allows one in the text of an
    // element. Here the syntax is no ground for a refusal, so the error has to speak of the
    // entity.
    const QString xxeText = WriteFile(dir + "/xxe2.xml",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE detector [<!ENTITY ext SYSTEM \"file://" + dir.toUtf8()
        + "/secret.txt\">]>\n<detector>\n<rule start_offset=\"1\"/>\n<name>&ext;</name>\n</detector>\n");
    EXPECT_FALSE(rules.LoadHeaderRules(xxeText, error));
    EXPECT_TRUE(error.contains("entity")) << qPrintable(error);
    EXPECT_FALSE(rules.Loaded());
    // An oversized file is refused before it is parsed; a missing one is reported.
    const QString big = WriteFile(dir + "/big.xml", "<detector>" + QByteArray(2 * 1024 * 1024, ' ') + "</detector>");
    // The file is well-formed and just over 2 MiB, nearly all of it blanks, so its syntax gives no
    // reason to refuse it.
    EXPECT_FALSE(rules.LoadHeaderRules(big, error));
    EXPECT_FALSE(rules.LoadHeaderRules(dir + "/missing.xml", error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(HeaderRulesTest, NamesAndValuesInAnyCaseAndTheOrderOfRules)
{
    // A size test before any rule belongs to none and is ignored; the root, name, author and
    // comments are ignored; tests belong to the rule before them.
    ASSERT_TRUE(Load("\t<!-- a comment -->\n\t<author>someone</author>\n\t<FILE SIZE=\"1\"/>\n"
                     "\t<Rule Start_Offset=\"2\" Operation=\"ByteSwap\">\n"
                     "\t\t<DATA Offset=\"0\" Value=\"abcd\" Result=\"True\"/>\n\t</Rule>\n"
                     "\t<rule start_offset=\"1\">\n\t\t<file size=\"po2\" operator=\"EQUAL\"/>\n\t</rule>\n"));
    // The size test ahead of the rules makes no rule and no error, unlike a data test in that
    // place, which has the whole file refused.
    ASSERT_EQ(rules.Rules().size(), 2u);
    EXPECT_EQ(rules.Rules()[0].Operation, 2);
    EXPECT_EQ(rules.Rules()[0].Tests.size(), 1u);
    EXPECT_EQ(rules.Rules()[1].Tests.size(), 1u);
    // Value "abcd" is compared as the bytes AB CD, so the case of its digits does not matter. The
    // rule cuts these two bytes and swaps the pairs of the other four.
    EXPECT_EQ(Applied(Hex("ABCD01020304")), Hex("02010403"));
    EXPECT_EQ(Applied(Hex("ABCE01020304")), "-"); // 6 bytes: not a power of two
    // The first rule fails at CE, but four bytes are a power of two, so the second one applies and
    // cuts a single byte.
    EXPECT_EQ(Applied(Hex("ABCE0102")), Hex("CE0102"));
}

TEST(HeaderChecksums, ChdHeaderSha1ByVersion)
{
    const QString dir = NewTempDir();
    const QByteArray sha = Hex("0123456789ABCDEF0123456789ABCDEF01234567");
    // Pairs of header version and offset of the SHA-1. Version 6 is expected to be read like
    // version 5.
    for (const auto &[version, offset] : std::initializer_list<std::pair<int, int>>{{3, 80}, {4, 48}, {5, 84}, {6, 84}}) {
        QByteArray head(125, '\0');
        head.replace(0, 8, "MComprHD");
        // The version goes into byte 15 alone; the zeros before it stay.
        head[15] = char(version);
        head.replace(offset, 20, sha);
        const QString path = WriteFile(dir + QStringLiteral("/v%1.chd").arg(version), head + "data");
        EXPECT_EQ(ChdHeaderSha1(path), "0123456789ABCDEF0123456789ABCDEF01234567") << version;
    }
    // "*" is the answer when there is no checksum to read. This file is long enough but lacks the
    // tag at its start.
    EXPECT_EQ(ChdHeaderSha1(WriteFile(dir + "/plain.bin", QByteArray(200, 'x'))), "*");
    // The tag is right and byte 15 says version 5, but the file ends after 16 bytes, well before
    // offset 84.
    EXPECT_EQ(ChdHeaderSha1(WriteFile(dir + "/short.chd", QByteArray("MComprHD") + QByteArray(8, '\5'))), "*");
    EXPECT_EQ(ChdHeaderSha1(dir + "/missing.chd"), "*");
    EXPECT_EQ(ChdHeaderSha1(dir), "*");
}

TEST(HeaderChecksums, BitTextsAndInvertedCrcs)
{
    // 1 counts as a power of two; zero and negative numbers do not. The smallest qint64 is the
    // trap: it has a single bit set, so a test of the bits alone would accept it.
    for (const auto &[value, expected] : std::initializer_list<std::pair<qint64, bool>>{
             {0, false}, {1, true}, {2, true}, {3, false}, {65536, true}, {65537, false}, {-2, false},
             {qint64(1) << 62, true}, {std::numeric_limits<qint64>::min(), false}})
        EXPECT_EQ(IsPowerOfTwo(value), expected) << value;
    // The second argument is the number of the highest bit, not a length: 7 gives eight digits and
    // 0 gives one.
    EXPECT_EQ(IntToBits(5, 7), "00000101");
    EXPECT_EQ(IntToBits(1, 0), "1");
    EXPECT_EQ(ReverseByteBits("00000001"), "10000000");
    // Groups of eight are taken from the left and each is reversed by itself: 11000000 becomes
    // 00000011, and the short rest 11 stays 11.
    EXPECT_EQ(ReverseByteBits("1100000011"), "0000001111");
    EXPECT_EQ(BitsToInt("101"), 5u);
    // A character that is neither 0 nor 1 counts as 0, so this reads as 101. The hex conversions
    // below are stricter and answer bad input with an empty text.
    EXPECT_EQ(BitsToInt("1x1"), 5u);
    // Leading zeros are dropped, so the length does not tell how many hex digits there were; zero
    // itself keeps one digit.
    EXPECT_EQ(HexToBits("0F"), "1111");
    EXPECT_EQ(HexToBits("a1"), "10100001");
    EXPECT_EQ(HexToBits("00"), "0");
    EXPECT_EQ(HexToBits("G"), "");
    // Digits are grouped from the right, as 1 and 1111, so the length need not be a multiple of
    // four.
    EXPECT_EQ(BitsToHex("11111"), "1F");
    EXPECT_EQ(BitsToHex("12"), "");
    // Each hex digit becomes F minus itself: 1 turns into E and A into 5.
    EXPECT_EQ(InvertCrc("1234ABCD"), "EDCB5432");
    EXPECT_EQ(InvertCrc("FFFF5432"), "0000ABCD");
    EXPECT_EQ(InvertCrc("00000000"), "FFFFFFFF");
    // Lower case is accepted, and a short CRC is filled with zeros on the left before it is
    // inverted: 0000ABCD gives FFFF5432.
    EXPECT_EQ(InvertCrc("abcd"), "FFFF5432");
    // Not a CRC: "@", which no stored CRC equals (not "FFFFFFFF", which would match real rows).
    for (const char *bad : {"", "XYZ", "1234ABCG", "123456789", " 1234ABC"})
        EXPECT_EQ(InvertCrc(bad), "@") << bad;
}
