// A set whose name holds "%" ("100% Star (Europe)", as real DATs name it) is found under that
// name in every kind of archive, its archive is read through 7-Zip and the RAR reader when it is
// converted, and a rebuild writes its 7z under that name: nothing on the way turns the "%" into
// something else.
#include "tests/scanner/RebuildTestSupport.h"

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

const QString Set = QStringLiteral("100% Star (Europe)");

class PercentSetNamesTest : public RebuildFixture
{
protected:
    static int Errors(const ScriptedHost &host)
    {
        int n = 0;
        for (const TLogged &e : host.log)
            n += e.kind == lekError ? 1 : 0;
        return n;
    }
};

} // namespace

// The set's 7z in a 7z root is complete as it is; in a zip root it is read through 7-Zip and
// converted into the zip of the same name.
TEST_F(PercentSetNamesTest, SevenZipSetIsFoundAndConverted)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QByteArray a = Noise(3000, 1), b = Noise(2000, 2);
    Import({{Set, QStringLiteral("a.bin"), a}, {Set, QStringLiteral("b%20.bin"), b}});
    const QString archive = roms + Set + QStringLiteral(".7z");
    ASSERT_TRUE(SevenZip(archive, {{"a.bin", a}, {"b%20.bin", b}}));
    const QByteArray before = ReadFile(archive);

    ScriptedHost host;
    Scan(Params(3), host);
    EXPECT_EQ(Counts(), QStringLiteral("1/2/1/2"));
    EXPECT_EQ(FileNames(roms), QStringList{u'/' + Set + QStringLiteral(".7z")});
    EXPECT_EQ(ReadFile(archive), before);
    EXPECT_EQ(Errors(host), 0);

    ScriptedHost zipHost;
    Scan(Params(1), zipHost);
    EXPECT_EQ(Counts(), QStringLiteral("1/2/1/2"));
    EXPECT_EQ(FileNames(roms), QStringList{u'/' + Set + QStringLiteral(".zip")});
    const QList<QPair<QString, QByteArray>> members = StoredMembers(roms + Set + QStringLiteral(".zip"));
    EXPECT_EQ(members, (QList<QPair<QString, QByteArray>>{{QStringLiteral("a.bin"), a}, {QStringLiteral("b%20.bin"), b}}));
    EXPECT_EQ(Errors(zipHost), 0);
}

// A RAR set of that name in a zip root is read through the RAR reader and converted into the
// zip of the same name, every member used.
TEST_F(PercentSetNamesTest, RarSetIsReadAndConverted)
{
    const QString fixture = RarFixture("read_format_rar5_multiple_files.rar");
    const QList<TRom> members = RarMembers(fixture, Set);
    ASSERT_EQ(members.size(), 4);
    Import(members);
    ASSERT_TRUE(QFile::copy(fixture, roms + Set + QStringLiteral(".rar")));
    ScriptedHost host;
    Scan(Params(1), host);
    EXPECT_EQ(Counts(), QStringLiteral("1/4/1/4"));
    EXPECT_EQ(FileNames(roms), QStringList{u'/' + Set + QStringLiteral(".zip")});
    EXPECT_EQ(Errors(host), 0);
    EXPECT_TRUE(FileNames(backup).isEmpty()) << qPrintable(FileNames(backup).join(u' '));
}

// A rebuild into a 7z root has 7-Zip write the set's 7z under its name, "%" and all.
TEST_F(PercentSetNamesTest, RebuildWritesTheSevenZipUnderTheSetsName)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QByteArray a = Noise(3000, 3), b = Noise(2000, 4);
    Import({{Set, QStringLiteral("a.bin"), a}, {Set, QStringLiteral("%b%.bin"), b}});
    WriteFile(source + QStringLiteral("loose-a.bin"), a);
    WriteFile(source + QStringLiteral("loose-b.bin"), b);
    ScriptedHost host;
    Scan(RebuildParams(3), host);
    EXPECT_TRUE(Have(Set, QStringLiteral("a.bin")));
    EXPECT_TRUE(Have(Set, QStringLiteral("%b%.bin")));
    EXPECT_EQ(FileNames(roms), QStringList{u'/' + Set + QStringLiteral(".7z")});
    QList<QPair<QString, QByteArray>> stored = StoredMembers(roms + Set + QStringLiteral(".7z"));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (QList<QPair<QString, QByteArray>>{{QStringLiteral("%b%.bin"), b}, {QStringLiteral("a.bin"), a}}));
    EXPECT_EQ(Errors(host), 0);
    ExpectAllPresent({a, b});
}
