// The main window's request and sharing commands on a hand-made profile in a real main window.
#include "tests/views/ProfileTabFixture.h"

#include "app/LangTexts.h"
#include "library/ProfileListPage.h"
#include "online/CommunityClient.h"
#include "online/RequestCommands.h"
#include "online/RequestList.h"
#include "online/Userver.h"

#include <QFile>
#include <QLabel>

namespace {

// Joins each request as "set/file" in the order LoadRequests returns, so comparing the list checks
// order as well as content, and a file name wanted by two sets stays two entries.
QStringList RequestNames(AbsDatabase &db)
{
    QStringList names;
    for (const RequestRow &r : LoadRequests(db))
        names << r.setname + QLatin1Char('/') + r.filename;
    return names;
}

class RequestCommands : public ProfileTabFixture
{
protected:
    // The base fixture runs first because the steps after it use DataModule1. The request database
    // is closed before its files are deleted, so each test starts from an empty list.
    void SetUp() override
    {
        ProfileTabFixture::SetUp();
        InstallRequestHooks();
        Fserver = new TFserver;
        const QString file = RequestsListFile();
        DataModule1->DBMyquerys.close();
        // SQLite's side files go with the database: a write-ahead log or journal left behind could
        // be applied to the new file of the same name.
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(file + QLatin1String(suffix));
    }
    void TearDown() override
    {
        // Undone in reverse: the window goes first, then the database it worked on is closed, and
        // the base fixture comes last.
        delete Fserver;
        DataModule1->DBMyquerys.close();
        ProfileTabFixture::TearDown();
    }
};

} // namespace

TEST_F(RequestCommands, MissingRomsOfTheActiveProfileAreAddedOnce)
{
    AddProfile(1, 2);
    ASSERT_TRUE(Open(1));
    ScriptedMessages messages;
    window->SendMissingToRequests(3);
    AbsDatabase &list = *Fserver->RequestsDb();
    // bios.rom is expected twice, under parent and clonea: a request is told apart by its set, not
    // by file name alone.
    const QStringList expected = {QStringLiteral("parent/bios.rom"), QStringLiteral("clonea/a1.bin"),
                                  QStringLiteral("clonea/bios.rom"), QStringLiteral("lonely/boom.wav")};
    EXPECT_EQ(RequestNames(list), expected);
    ASSERT_EQ(messages.Shown().size(), 1);
    EXPECT_EQ(messages.Shown().last().kind, mkInformation);
    EXPECT_EQ(messages.Shown().last().text, QStringLiteral("4 ") + GetLangText(523));
    // The counter is padded to four digits, so 4 requests read "0004".
    EXPECT_EQ(Fserver->Panel28->text(), QStringLiteral("0004"));

    // Again: nothing new, each ROM named once in a warning.
    window->SendMissingToRequests(3);
    EXPECT_EQ(RequestNames(list), expected);
    ASSERT_EQ(messages.Shown().size(), 2);
    EXPECT_EQ(messages.Shown().last().kind, mkWarning);
    const QStringList lines = messages.Shown().last().text.split(QLatin1Char('\n'));
    // Four warnings, one for each ROM already listed, plus the closing count: 4 + 1 = 5 lines.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.first(), GetLangText(524) + QStringLiteral(" : Arcade test > bios.rom"));
    EXPECT_EQ(lines.last(), QStringLiteral("0 ") + GetLangText(523));
}

TEST_F(RequestCommands, SharingTheActiveProfileMarksItsTab)
{
    AddProfile(1, 2, QStringLiteral("Arcade test"), 5);
    ASSERT_TRUE(Open(1));
    const int before = CallHook(MainHooks.ProfileTabStateImage, QStringLiteral("0001"));
    // An unshared tab's image lies in 0 to 3 and sharing adds 4, so image 2 would become 6 and
    // return to 2 afterwards.
    ASSERT_GE(before, 0);
    ASSERT_LT(before, 4);
    CallHook(MainHooks.ShareCurrentProfile, true);
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT Shared FROM Profiles WHERE ID = 1")).toInt(), 1);
    EXPECT_EQ(CallHook(MainHooks.ProfileTabStateImage, QStringLiteral("0001")), before + 4);
    CallHook(MainHooks.ShareCurrentProfile, false);
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT Shared FROM Profiles WHERE ID = 1")).toInt(), 0);
    EXPECT_EQ(CallHook(MainHooks.ProfileTabStateImage, QStringLiteral("0001")), before);
}
