// The main database that is open when the program closes is the one the next start opens; a
// database that has gone since then gives way to default.pgx.
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "app/Settings.h"
#include "app/WorkFolders.h"
#include "tests/library/MainWindowFixture.h"

namespace {

class StartDatabase : public MainWindowFixture
{
protected:
    // Closes as the program does at exit (settings written), then starts a new main window and
    // lets its first show open the database.
    void Restart(const QString &deleteWhileClosed = QString())
    {
        ASSERT_TRUE(SaveSettings());
        DataModule1->CloseAllDatabases();
        if (!deleteWhileClosed.isEmpty())
            ASSERT_TRUE(QFile::remove(deleteWhileClosed));
        delete window;
        window = new TFmain;
        window->FormShow();
    }
    QString OpenFile() const
    {
        return QFileInfo(DataModule1->DBDatabase.databaseFileName()).canonicalFilePath();
    }
};

} // namespace

TEST_F(StartDatabase, SecondStartReopensTheDatabaseOpenAtExitAndFallsBackWhenItIsGone)
{
    StartMainWindow(QStringLiteral("startdb"));
    if (HasFatalFailure())
        return;
    const QString other = dir + QStringLiteral("/other.pgx");
    {
        ScriptedMessages quiet;
        ASSERT_EQ(OpenMainDatabase(other, true), OpenDatabaseResult::Created);
    }
    EXPECT_EQ(DB, other) << "the database just created is the one to reopen";

    {
        ScriptedMessages messages;
        Restart();
        EXPECT_TRUE(messages.Shown().isEmpty());
    }
    EXPECT_EQ(OpenFile(), QFileInfo(other).canonicalFilePath());

    // Deleted while the program was closed: the default database, created with a message.
    const QString defaultDb = ProgramFolder() + QStringLiteral("default.pgx");
    QFile::remove(defaultDb);
    {
        ScriptedMessages messages;
        Restart(other);
        ASSERT_EQ(messages.Shown().size(), 1);
        EXPECT_EQ(messages.Shown()[0].kind, mkInformation);
    }
    EXPECT_EQ(OpenFile(), QFileInfo(defaultDb).canonicalFilePath());
    EXPECT_EQ(DB, defaultDb);
}
