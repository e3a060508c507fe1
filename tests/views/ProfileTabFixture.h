/*
 * Builds a complete application state for each test: hooks, data module, main window and a new
 * database in a temporary folder. AddProfile then writes a profile straight into the tables with
 * SQL, and Open shows it in a tab, so a profile has to be added before it is opened. The static
 * helpers turn the models of an open tab into plain lists and row numbers for comparison. TearDown
 * closes the tabs first, then the databases, and deletes the window last before the global hooks
 * are emptied.
 */
#pragma once
// A main window with the library's and the views' hooks, a fresh main database and a small
// hand-made profile: a parent with two clones, a BIOS, a set with a sample and a disk and a set
// without ROM rows, with Merge and Dupe rows as the clone resolution leaves them.
#include <QTabWidget>
#include <gtest/gtest.h>

#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/WorkFolders.h"
#include "library/ImportAnswers.h"
#include "library/LibraryHooks.h"
#include "library/LineDatReaders.h"
#include "library/MainDatabase.h"
#include "platform/KeepAwake.h"
#include "tests/common/TestSupport.h"
#include "views/ProfileTab.h"
#include "views/ProfileTabModels.h"
#include "views/ScannerPage.h"
#include "views/ViewsHooks.h"

// Readable failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// Works on process-wide state such as DataModule1 and MainHooks, so two of these fixtures cannot
// be alive at once. A derived class that overrides SetUp or TearDown has to call the base method
// too.
class ProfileTabFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Homepage.clear();
        UseDryRunKeepAwake();
        ShutdownMark = false;
        // Installed anew for every test, because TearDown puts MainHooks back to its empty state.
        InstallDataModuleHooks();
        InstallLibraryHooks();
        InstallLineDatReaders();
        InstallViewsHooks();
        CreateDataModule();
        window = new TFmain;
        window->resize(1100, 700);
        dir = pelagor::test::NewTempDir(QStringLiteral("tabs"));
        // Declared before the database is opened, so that messages raised by the opening go here.
        ScriptedMessages quiet;
        // Created, and not merely opened, proves that the test starts without leftovers from
        // another run.
        ASSERT_EQ(OpenMainDatabase(dir + QStringLiteral("/main.pgx"), true), OpenDatabaseResult::Created);
    }
    void TearDown() override
    {
        // The page can be missing when SetUp stopped early. Tabs are closed while their databases
        // are still open.
        if (TScannerPage *page = ScannerPage())
            page->CloseAllProfileTabs();
        DataModule1->CloseAllDatabases();
        delete window;
        // Empties the hooks so that none can still reach the deleted window.
        MainHooks = TMainHooks{};
        SetImportAnswerer(nullptr);
    }

    AbsDatabase &Db() { return DataModule1->DBDatabase; }

    // Profile `id` with the hand-made sets; Filemode = mode.
    void AddProfile(qint64 id, int mode, const QString &description = QStringLiteral("Arcade test"),
                    const QVariant &haveroms = QVariant(), bool shared = false)
    {
        AbsDatabase &db = Db();
        // Name takes the same text as Description. The totals 6 and 12 are fixed here and must
        // change together with the sets and rows below. Haveroms is whatever the caller passes, by
        // default a null value, and is not computed from the Have column.
        db.execSql(QStringLiteral("INSERT INTO Profiles (ID, Description, Name, Havesets, Haveroms, Version, Filemode, "
                                  "Totalsets, Totalroms, Added, Original, Tree, Shared, splitmerge, splitnomerge, MD5, "
                                  "SHA1, TZ, IMG) VALUES (:id, :d, :d, 0, :h, '1', :m, 6, 12, '2024-01-01T10:00:00.000', "
                                  "'X', 0, :s, 0, 0, 0, 0, 0, 0)"),
                   {{QStringLiteral("id"), id},
                    {QStringLiteral("d"), description},
                    {QStringLiteral("h"), haveroms},
                    {QStringLiteral("m"), QString::number(mode)},
                    {QStringLiteral("s"), shared}});
        // Each profile has its own pair of tables, Y for the sets and Z for the ROM rows. They are
        // created without IF NOT EXISTS, so an id may be added only once per test.
        const QString y = ProfileTableName(u'Y', id);
        const QString z = ProfileTableName(u'Z', id);
        db.execSql(QStringLiteral("CREATE TABLE %1 (ID INTEGER, Description NVARCHAR(255), Gamename NVARCHAR(255))").arg(y));
        db.execSql(QStringLiteral("CREATE TABLE %1 (ID INTEGER, Romname NVARCHAR(255), Space MONEY, CRC VARCHAR(8), "
                                  "MD5 VARCHAR(32), SHA1 VARCHAR(40), Type VARCHAR(1), Setname BIGINT, Setnamemaster BIGINT, "
                                  "Have BOOLEAN, Merge BOOLEAN, Dupe BOOLEAN)")
                       .arg(z));
        // The position gives the set ID: parent is 1, clonea 2, up to nothing with 6. The ROM rows
        // refer to these numbers, so reordering the sets breaks them.
        const char *sets[][2] = {{"Parent Game", "parent"}, {"Clone A", "clonea"}, {"Clone B", "cloneb"},
                                 {"Neo BIOS", "neobios"},    {"Lonely", "lonely"},  {"Nothing", "nothing"}};
        for (int i = 0; i < 6; ++i)
            db.execSql(QStringLiteral("INSERT INTO %1 VALUES (:i, :d, :g)").arg(y),
                       {{QStringLiteral("i"), i + 1}, {QStringLiteral("d"), QString::fromLatin1(sets[i][0])},
                        {QStringLiteral("g"), QString::fromLatin1(sets[i][1])}});
        struct Row
        {
            const char *name;
            int space;
            const char *crc, *sha1, *type;
            // set and master hold set IDs from the list above; the other three are 0 or 1 flags.
            int set, master, have, merge, dupe;
        };
        // Put in where a row's sha1 column reads "SHA", which keeps the table below narrow.
        const QString sha = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");
        const Row rows[] = {
            {"p1.bin", 100, "11111111", "", "0", 1, 1, 1, 0, 0},   // 1 parent
            {"p2.bin", 200, "22222222", "", "0", 1, 1, 1, 0, 0},   // 2 parent
            {"bios.rom", 50, "BBBBBBBB", "", "0", 1, 1, 0, 1, 0},  // 3 parent, merged from the BIOS
            {"p1.bin", 100, "11111111", "", "0", 2, 1, 1, 1, 1},   // 4 clone A: same as the parent's
            {"a1.bin", 300, "AAAAAAAA", "", "0", 2, 1, 0, 0, 0},   // 5 clone A: its own
            {"bios.rom", 50, "BBBBBBBB", "", "0", 2, 2, 0, 1, 0},  // 6 clone A, merged from the BIOS
            {"p2x.bin", 200, "22222222", "", "0", 3, 1, 1, 1, 0},  // 7 clone B: parent's under another name
            {"b1.bin", 10, "B1B1B1B1", "", "0", 3, 1, 1, 0, 0},    // 8 clone B: its own
            {"bios.rom", 50, "BBBBBBBB", "", "0", 4, 4, 1, 0, 0},  // 9 BIOS
            {"lonely.rom", 64, "00000000", "", "0", 5, 5, 1, 0, 0}, // 10 no usable hash
            {"boom.wav", 0, "", "", "1", 5, 5, 0, 0, 0},           // 11 sample
            {"disk1", 0, "", "SHA", "2", 5, 5, 1, 0, 0},           // 12 disk
        };
        // Row IDs run from 1 to 12 and match the numbers in the remarks beside the rows.
        int n = 0;
        for (const Row &r : rows) {
            ++n;
            // No column names are given, so the order of the values must follow the CREATE TABLE
            // above. MD5 is NULL in all rows.
            db.execSql(QStringLiteral("INSERT INTO %1 VALUES (:id, :n, :s, :c, NULL, :sha, :t, :set, :m, :h, :mg, :dp)").arg(z),
                       {{QStringLiteral("id"), n},
                        {QStringLiteral("n"), QString::fromLatin1(r.name)},
                        {QStringLiteral("s"), r.space},
                        {QStringLiteral("c"), QString::fromLatin1(r.crc)},
                        {QStringLiteral("sha"), QByteArray(r.sha1) == "SHA" ? sha : QString()},
                        {QStringLiteral("t"), QString::fromLatin1(r.type)},
                        {QStringLiteral("set"), r.set},
                        {QStringLiteral("m"), r.master},
                        {QStringLiteral("h"), r.have},
                        {QStringLiteral("mg"), r.merge},
                        {QStringLiteral("dp"), r.dupe}});
        }
    }

    TScannerPage *Page() { return ScannerPage(); }
    TProfileTab *Open(qint64 id, const QString &description = QStringLiteral("Arcade test"))
    {
        // Tabs are keyed by the id padded to four digits, so 7 becomes "0007". Looking a tab up
        // needs the same padding.
        const QString tabId = PadZeros(QString::number(id), 4);
        window->OpenProfileTab(tabId, description);
        return Page() ? Page()->Tab(tabId) : nullptr;
    }

    // The set list as "Description have/total size master" lines, in list order.
    static QStringList SetLines(TProfileTab *tab)
    {
        QStringList lines;
        for (int i = 0; i < tab->SetModel->rowCount(); ++i) {
            // A row the model cannot deliver still gets a line, so line numbers stay equal to row
            // numbers.
            const TSetRow *r = tab->SetModel->Row(i);
            if (!r) {
                lines << QStringLiteral("<unreadable>");
                continue;
            }
            // A set without a master leaves a blank at the end, which trimmed removes.
            lines << QStringLiteral("%1 %2/%3 %4 %5").arg(r->Description).arg(r->Have).arg(r->Total).arg(r->Size).arg(r->Master).trimmed();
        }
        return lines;
    }
    static QStringList RomNames(TProfileTab *tab)
    {
        // Names come in the model's current order, and a name that occurs twice is listed twice.
        QStringList names;
        for (int i = 0; i < tab->RomModel->rowCount(); ++i)
            names << tab->RomModel->Row(i)->Romname;
        return names;
    }
    static int RowOf(TProfileTab *tab, const QString &description)
    {
        // Compares the whole description with case and returns the first match, or -1 when there
        // is none.
        for (int i = 0; i < tab->SetModel->rowCount(); ++i)
            if (tab->SetModel->Row(i)->Description == description)
                return i;
        return -1;
    }

    // Created in SetUp and deleted in TearDown, so tests must not delete it.
    TFmain *window = nullptr;
    // Temporary folder that holds the main database file main.pgx.
    QString dir;
};
