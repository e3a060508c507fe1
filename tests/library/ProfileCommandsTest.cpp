// The Profiles page's context menu driven offscreen: its enabling rules for no, one and several
// selected rows, deleting profiles, the options, XML DATs and fixDATs written through the menu,
// and the properties window stepping with Next and Previous through the selection and changing
// a split mode.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/LangTexts.h"
#include "app/TextHelpers.h"
#include "library/DatImport.h"
#include "library/FolderTreeView.h"
#include "library/ProfileCommands.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "library/ScriptedDialogs.h"
#include "library/Uproperties.h"
#include "tests/library/MainWindowFixture.h"

using namespace pelagor::test;

namespace {

// Builds a DAT whose clone repeats the parent's a.bin with the same name, size and CRC and adds a
// c.bin of its own. That makes 2 sets with 4 ROM entries, or 3 once the shared a.bin is merged;
// the split mode test counts on these numbers. The two texts go into the XML unescaped, so they
// must not contain characters such as & or <.
QByteArray CloneDat(const QString &name, const QString &description)
{
    return QStringLiteral(R"DAT(<?xml version="1.0"?>
<datafile>
	<header><name>%1</name><description>%2</description></header>
	<game name="parent"><description>Parent</description>
		<rom name="a.bin" size="4" crc="11111111"/>
		<rom name="b.bin" size="4" crc="22222222"/></game>
	<game name="clone" cloneof="parent"><description>Clone</description>
		<rom name="a.bin" size="4" crc="11111111"/>
		<rom name="c.bin" size="4" crc="33333333"/></game>
</datafile>
)DAT")
        .arg(name, description)
        .toUtf8();
}

// Starts each test with the main window and three imported, never scanned profiles in rows 0 to 2.
// Tests often change the database directly, and then have to call RefreshProfileList before the
// list's rows can be expected to show it.
class ProfileCommandsTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        StartMainWindow(QStringLiteral("commands"));
        // A fatal assertion inside StartMainWindow returns only from that function, so SetUp has
        // to stop by itself before it uses the page.
        if (HasFatalFailure())
            return;
        page = ProfileListPage();
        ASSERT_NE(page, nullptr);
        // Set ahead of the imports below. The properties test relies on the profiles starting out
        // as "Split / Merged".
        NewDatChoice = 2;
        UpdateChoice = 1;
        Deffilemode = 1;
        for (const auto &[name, description] : {std::pair{"A", "Alpha"}, std::pair{"B", "Beta"}, std::pair{"C", "Gamma"}})
            ASSERT_EQ(ImportDatFile(Db(), WriteFile(dir + QStringLiteral("/dats/%1.xml").arg(QLatin1String(name)),
                                                    CloneDat(QLatin1String(name), QLatin1String(description))),
                                    0),
                      diImported);
        page->RefreshProfileList(false);
        ASSERT_EQ(page->Model->rowCount(), 3);
    }
    void TearDown() override
    {
        // The hooks set by the tests capture local variables by reference. Left in place, the hook
        // would refer to variables that are gone once the test has ended.
        ChooseFolderHook = nullptr;
        MainWindowFixture::TearDown();
    }

    AbsDatabase &Db() { return DataModule1->DBDatabase; }
    // Makes exactly the given rows the selection and the first of them the current row. The
    // current index is moved with NoUpdate so that this step selects nothing itself; the rows are
    // then added one by one. An empty list only clears the selection.
    void Select(std::initializer_list<int> rows)
    {
        auto *selection = page->VirtualStringTree2->selectionModel();
        selection->clearSelection();
        if (rows.size() > 0)
            selection->setCurrentIndex(page->Model->index(*rows.begin(), 0), QItemSelectionModel::NoUpdate);
        for (int row : rows)
            selection->select(page->Model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Updates the menu before looking the action up, so the enabled state belongs to the present
    // selection and not to an earlier one. The name is the action's object name, not its visible
    // text.
    QAction *Action(const char *name)
    {
        Open();
        auto *a = page->PopupMenu2->findChild<QAction *>(QString::fromLatin1(name));
        EXPECT_NE(a, nullptr) << name;
        return a;
    }
    bool Enabled(const char *name) { return Action(name)->isEnabled(); }
    void Open() { UpdateProfilesPopupMenu(page, QStringLiteral("cell")); }
    // Row numbers shift when profiles are deleted or the list is refilled, so the tests read the
    // ids they need beforehand and compare by id afterwards.
    qint64 Id(int row) { return page->Model->Row(row)->Id; }

    TProfileListPage *page = nullptr;
};

// Commands that share one rule: disabled without a selection, enabled for one row or more. Those
// that need exactly one row, Sendtogenerator1 and Jumptoprofiledirectory1, are checked apart from
// this list.
const char *const NeedOneOrMore[] = {"Loadselectedprofiles1", "Batchrunselectedprofiles1", "Rebuildall1", "friendfix1",
                                     "createxmldat1", "Community1", "Options1", "Delete1", "Properties1", "Dirmaker1"};

TEST_F(ProfileCommandsTest, MenuItemsFollowTheSelection)
{
    Select({});
    Open();
    for (const char *name : NeedOneOrMore)
        EXPECT_FALSE(Enabled(name)) << name;
    EXPECT_FALSE(Enabled("Jumptoprofiledirectory1"));
    EXPECT_FALSE(Enabled("Sendtogenerator1"));
    // These do not act on selected rows, so they stay available with nothing selected as long as
    // the list has rows.
    EXPECT_TRUE(Enabled("Selectall1"));
    EXPECT_TRUE(Enabled("Invertselection1"));
    EXPECT_TRUE(Enabled("adddats1"));
    EXPECT_FALSE(Enabled("Setmd51Activate")) << "stays disabled";
    EXPECT_TRUE(Enabled("Setmd51Deactivate"));

    Select({1});
    Open();
    for (const char *name : NeedOneOrMore)
        EXPECT_TRUE(Enabled(name)) << name;
    EXPECT_TRUE(Enabled("Sendtogenerator1"));
    EXPECT_TRUE(Enabled("Jumptoprofiledirectory1")) << "ALL is selected in the tree";

    Select({0, 2});
    Open();
    for (const char *name : NeedOneOrMore)
        EXPECT_TRUE(Enabled(name)) << name;
    // Both work on one profile only, so a second selected row turns them off again.
    EXPECT_FALSE(Enabled("Sendtogenerator1"));
    EXPECT_FALSE(Enabled("Jumptoprofiledirectory1"));

    // From ALL, the jump selects DEFAULT (the profiles' folder) and the profile's row; there the
    // jump has nowhere else to go.
    Select({2});
    // Read before the jump, because the jump changes the selected tree node and with it what the
    // list shows.
    const qint64 id = Id(2);
    Action("Jumptoprofiledirectory1")->trigger();
    EXPECT_EQ(TFolderTreeView::KindOf(page->TreeView1->currentItem()), TFolderTreeView::DefaultNode);
    ASSERT_EQ(page->VirtualStringTree2->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(Id(page->VirtualStringTree2->selectionModel()->selectedRows()[0].row()), id);
    Open();
    EXPECT_FALSE(Enabled("Jumptoprofiledirectory1"));

    // Options: counted only where they change.
    page->VirtualStringTree2->selectAll();
    {
        ScriptedMessages messages;
        // With TZ cleared for all three profiles, the first Activate changes 3 of them. The second
        // finds the option already set and must report 0, though the same three rows are selected.
        Db().execSql(QStringLiteral("UPDATE Profiles SET TZ = 0"));
        Action("Settz1Activate")->trigger();
        Action("Settz1Activate")->trigger();
        ASSERT_EQ(messages.Shown().size(), 2);
        EXPECT_EQ(messages.Shown()[0].text, QStringLiteral("3 ") + GetLangText(562));
        EXPECT_EQ(messages.Shown()[1].text, QStringLiteral("0 ") + GetLangText(562));
    }
}

TEST_F(ProfileCommandsTest, DeleteAsksAndRemovesTheSelectedProfiles)
{
    // Rows 0 and 2 leave an unselected row between them, so a deletion that ran from the first to
    // the last selected row would be noticed.
    Select({0, 2});
    const qint64 first = Id(0), last = Id(2), kept = Id(1);
    {
        ScriptedMessages messages;
        messages.PushAnswer(paNo);
        Action("Delete1")->trigger();
        ASSERT_EQ(messages.Shown().size(), 1);
        EXPECT_EQ(messages.Shown()[0].text, GetLangText(78));
    }
    EXPECT_EQ(page->Model->rowCount(), 3);
    {
        ScriptedMessages messages;
        messages.PushAnswer(paYes);
        // Nothing is selected again after the No, so this also shows that declining leaves the
        // selection as it was.
        Action("Delete1")->trigger();
        EXPECT_EQ(messages.Shown().size(), 1) << "no error box";
    }
    ASSERT_EQ(page->Model->rowCount(), 1);
    EXPECT_EQ(Id(0), kept);
    // A deleted profile must take its own Y and Z tables and its Directories rows with it. The
    // kept profile's Z table is checked below, so that the clean-up is known to stop at the
    // selected ids.
    for (qint64 id : {first, last}) {
        EXPECT_FALSE(Db().tableExists(ProfileTableName(u'Y', id)));
        EXPECT_FALSE(Db().tableExists(ProfileTableName(u'Z', id)));
        EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT COUNT(*) FROM Directories WHERE Profile = %1").arg(id)).toInt(), 0);
    }
    EXPECT_TRUE(Db().tableExists(ProfileTableName(u'Z', kept)));
    Select({});
    // The remaining profile was never scanned, so switching that state off in the filter empties
    // the list while the profile stays in the database.
    page->SetFilter(psNeverScanned, false);
    Open();
    EXPECT_FALSE(Enabled("Selectall1")) << "an empty list";
}

TEST_F(ProfileCommandsTest, ExportAndFixDatsThroughTheMenu)
{
    const QString out = dir + QStringLiteral("/out/");
    QDir().mkpath(out);
    QString asked;
    // Stands in for the folder dialog: it answers with the output folder and keeps the caption,
    // which shows which command asked.
    ChooseFolderHook = [&](const QString &caption, const QString &) {
        asked = caption;
        return out;
    };
    // Equal descriptions make both exports want the name Same.xml, so the second one has to get a
    // number instead of overwriting the first.
    Db().execSql(QStringLiteral("UPDATE Profiles SET Description = 'Same'"));
    page->RefreshProfileList(false);
    Select({0, 1});
    {
        ScriptedMessages messages;
        Action("createxmldat1")->trigger();
        ASSERT_EQ(messages.Shown().size(), 1);
        EXPECT_EQ(messages.Shown()[0].kind, mkInformation);
        EXPECT_EQ(messages.Shown()[0].text, QStringLiteral("2 ") + GetLangText(590));
    }
    EXPECT_EQ(asked, GetLangText(589) + QStringLiteral(" :"));
    // The directory listing is sorted by name, and "(" sorts before ".", hence the numbered file
    // comes first.
    EXPECT_EQ(QDir(out).entryList(QDir::Files), (QStringList{QStringLiteral("Same(1).xml"), QStringLiteral("Same.xml")}));
    // The chosen folder is remembered for each command separately: CreateXML for the export, FFix
    // for the fixDATs below.
    EXPECT_EQ(IniDirs.CreateXML, out);

    // One profile complete, one never scanned: the complete one is skipped with its line.
    Db().execSql(QStringLiteral("UPDATE Profiles SET Haveroms = Totalroms WHERE ID = %1").arg(Id(0)));
    // Having as many ROMs as the total is what makes a profile complete; the refresh brings the
    // changed count into the list's rows.
    page->RefreshProfileList(false);
    Select({0, 1});
    {
        ScriptedMessages messages;
        Action("friendfix1")->trigger();
        ASSERT_EQ(messages.Shown().size(), 1);
        // One skipped profile turns the closing message from information into a warning. Its text
        // holds the line for the skipped profile, an empty line and the number of files written,
        // here 1 of 2 selected.
        EXPECT_EQ(messages.Shown()[0].kind, mkWarning);
        EXPECT_EQ(messages.Shown()[0].text,
                  GetLangText(393) + QStringLiteral(" : Same\n\n1 ") + GetLangText(590));
    }
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("fix_Same.xml")));
    EXPECT_EQ(IniDirs.FFix, out);
    // Only the export's caption ends in " :"; the fixDAT one is the command's own text.
    EXPECT_EQ(asked, GetLangText(508));
}

// On the profile-tab page the chosen profiles are the open tabs; a tab showing the complete
// status is skipped with a line naming the profile's description, shown with the count.
TEST_F(ProfileCommandsTest, FixDatsOfTheOpenTabsReportTheSkippedCompleteOnes)
{
    const QString out = dir + QStringLiteral("/tabfix/");
    QDir().mkpath(out);
    QString asked;
    ChooseFolderHook = [&](const QString &caption, const QString &) {
        asked = caption;
        return out;
    };
    // The tab toolbar's fixDAT button: its hint names the active tab's fixDAT.
    auto *button = new QToolButton(window);
    // The button is connected to nothing; the command can find it only by this object name. Its
    // hint becomes the folder dialog's caption when just the active tab is asked for, as the
    // second case expects.
    button->setObjectName(QStringLiteral("SpeedButton40"));
    button->setToolTip(QStringLiteral("Fixdat"));
    // Tabs are known by the profile id padded to four digits, so id 1 is "0001". The hooks below
    // must hand out the same form, or the id would not match its tab.
    const QString alpha = PadZeros(QString::number(Id(0)), 4), beta = PadZeros(QString::number(Id(1)), 4);
    ASSERT_EQ(page->Model->Row(0)->Description, QStringLiteral("Alpha"));
    MainHooks.OpenProfileTabIds = [&] { return QStringList{alpha, beta}; };
    MainHooks.GetCurrentProfileId = [&] { return alpha; };
    MainHooks.ProfileTabStateImage = [&](const QString &id) { return id == alpha ? 4 : 1; }; // 4: complete, shared
    // Page 1 holds the profile tabs. While it is shown, CreateFixDats works on the tabs reported
    // by the hooks instead of the rows selected in the list.
    window->PageControl1->setCurrentIndex(1);
    struct Case
    {
        bool allTabs;
        QString expected;
        QStringList files;
        QString caption;
    };
    const Case cases[] = {
        {true, GetLangText(393) + QStringLiteral(" : Alpha\n\n1 ") + GetLangText(590), {QStringLiteral("fix_Beta.xml")},
         GetLangText(329)},
        // Only the active tab, which is complete: nothing written, but the user is told why.
        {false, GetLangText(393) + QStringLiteral(" : Alpha\n\n0 ") + GetLangText(590), {}, QStringLiteral("Fixdat")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.allTabs);
        // Files of the case before would otherwise show up in this one: the second case expects an
        // empty folder after the first has written fix_Beta.xml.
        for (const QString &f : QDir(out).entryList(QDir::Files))
            QFile::remove(out + f);
        ScriptedMessages messages;
        CreateFixDats(page, c.allTabs);
        ASSERT_EQ(messages.Shown().size(), 1);
        EXPECT_EQ(messages.Shown()[0].kind, mkWarning);
        EXPECT_EQ(messages.Shown()[0].text, c.expected);
        EXPECT_EQ(QDir(out).entryList(QDir::Files), c.files);
        EXPECT_EQ(asked, c.caption);
    }
    window->PageControl1->setCurrentIndex(0);
    delete button;
}

TEST_F(ProfileCommandsTest, PropertiesStepThroughTheSelectionAndChangeTheSplitMode)
{
    Select({0, 2});
    const qint64 first = Id(0), last = Id(2);
    const QString z = ProfileTableName(u'Z', last);
    // Makes the last profile look fully scanned: each of its entries is marked as present, and the
    // counts match the DAT's 4 ROM entries and 2 sets. The mode change later has to undo this.
    Db().execSql(QStringLiteral("UPDATE %1 SET Have = 1").arg(z));
    Db().execSql(QStringLiteral("UPDATE Profiles SET Haveroms = 4, Havesets = 2 WHERE ID = %1").arg(last));
    page->RefreshProfileList(false);
    Select({0, 2});
    // Without this precondition, the check for an unscanned row at the end would pass even if the
    // mode change did nothing.
    ASSERT_TRUE(page->Model->Row(2)->Scanned);

    ScriptedDialogs dialogs;
    ScriptedMessages messages;
    // The step is queued before the menu command runs, because the window is modal: the command
    // returns only after the window has closed. The step therefore has to end with a click that
    // closes it.
    dialogs.Push([&](QDialog *d) {
        auto *w = qobject_cast<TFproperties *>(d);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->ProfileId(), first);
        if (const QString shots = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR"); !shots.isEmpty())
            w->grab().save(shots + QStringLiteral("/properties.png")); // for a person to look at
        // The position counts within the selection, not the list: 2 rows are selected out of 3.
        EXPECT_EQ(w->Label14->text(), QStringLiteral("1 / 2"));
        EXPECT_FALSE(w->SpeedButton2->isEnabled());
        EXPECT_TRUE(w->SpeedButton1->isEnabled());
        w->SpeedButton1->click(); // the unselected middle row is skipped
        EXPECT_EQ(w->ProfileId(), last);
        EXPECT_EQ(w->Label14->text(), QStringLiteral("2 / 2"));
        EXPECT_FALSE(w->SpeedButton1->isEnabled());
        EXPECT_TRUE(w->SpeedButton2->isEnabled());
        w->SpeedButton2->click();
        EXPECT_EQ(w->ProfileId(), first);
        // Goes forward again so that the mode change below is made on the last profile, the one
        // prepared as scanned.
        w->SpeedButton1->click();
        ASSERT_EQ(w->ComboBox1->count(), 3) << "the clone's a.bin is merged: all three modes";
        EXPECT_EQ(w->ComboBox1->currentText(), QStringLiteral("Split / Merged"));

        // Declined: nothing changes, not even the description.
        w->Edit1->setText(QStringLiteral("Renamed"));
        w->ComboBox1->setCurrentIndex(0);
        messages.PushAnswer(paNo);
        w->BitBtn2->click();
        // Accepted.
        w->Edit1->setText(QStringLiteral("Renamed"));
        w->ComboBox1->setCurrentIndex(0);
        messages.PushAnswer(paYes);
        w->BitBtn2->click();
        // The dash stands where the number of present ROMs was, as the profile now counts as
        // unscanned. The total fell from 4 to 3, because the clone's a.bin is no longer counted
        // beside the parent's.
        EXPECT_EQ(w->Panel3->text(), QStringLiteral("- / 3"));
        w->BitBtn3->click();
    });
    Action("Properties1")->trigger();
    EXPECT_EQ(dialogs.Shown(), QStringList{QStringLiteral("Fproperties")});
    // Two messages in all: the question that was declined and the one that was accepted. Stepping
    // between the profiles must not ask anything.
    ASSERT_EQ(messages.Shown().size(), 2);
    EXPECT_EQ(messages.Shown()[0].text, GetLangText(283));
    // Presence marks made under the old mode no longer fit the rearranged sets, so each one has to
    // be cleared.
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE Have <> 0").arg(z)).toInt(), 0);
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT Filemode FROM Profiles WHERE ID = %1").arg(last)).toString(),
              QStringLiteral("0"));
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT Totalroms FROM Profiles WHERE ID = %1").arg(last)).toInt(), 3);
    // Read without a refresh by the test: the window itself has to bring the list's row up to
    // date.
    const TProfileRow *row = page->Model->Row(2);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->Scanned) << "the list shows the profile as never scanned";
    EXPECT_EQ(row->Totalroms, 3);
    EXPECT_EQ(row->Filemode, QStringLiteral("0"));
    EXPECT_EQ(row->Description, QStringLiteral("Renamed"));
}

// The properties window of a profile from a DAT that is not OfflineList shows the header's
// author, homepage and e-mail as stored, and Apply or OK writes back only what the user changed:
// untouched fields stay as stored, even where an edit could not hold them (a homepage longer
// than the edit's 255 characters, an e-mail with blanks around it).
TEST_F(ProfileCommandsTest, PropertiesShowTheHeaderFieldsAndKeepWhatTheUserLeftAlone)
{
    // 25 characters of address plus 300 times "h" make 325, well over the 255 that the edit can
    // hold.
    const QString longHome = QStringLiteral("https://dats.example.org/") + QString(300, QLatin1Char('h'));
    // Both formats carry the same header values, so one set of expected values serves for both.
    // The second pass runs with the first pass's profile still in the database.
    for (const bool clrMamePro : {false, true}) {
        SCOPED_TRACE(clrMamePro ? "ClrMamePro DAT" : "XML DAT");
        const QByteArray dat =
            clrMamePro ? QByteArrayLiteral("clrmamepro (\n\tname \"Header D\"\n\tdescription \"Delta\"\n"
                                           "\tcategory \"Consoles\"\n\tversion 2024\n\tdate 2024-05-06\n"
                                           "\tauthor \"Jane Doe\"\n\thomeweb \"https://dats.example.org/d\"\n"
                                           "\temail jane@example.org\n)\n\ngame (\n\tname g\n\tdescription G\n"
                                           "\trom ( name a.bin size 4 crc 11111111 )\n)\n")
                       : QByteArrayLiteral("<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Header D</name>"
                                           "<description>Delta</description><category>Consoles</category>"
                                           "<version>2024</version><date>2024-05-06</date><author>Jane Doe</author>"
                                           "<homepage>https://dats.example.org/d</homepage><email>jane@example.org</email>"
                                           "</header>\n<game name=\"g\"><description>G</description>"
                                           "<rom name=\"a.bin\" size=\"4\" crc=\"11111111\"/></game>\n</datafile>\n");
        const QString path = WriteFile(dir + (clrMamePro ? QStringLiteral("/dats/d.dat") : QStringLiteral("/dats/d.xml")), dat);
        ASSERT_EQ(ImportDatFile(Db(), path, 0), diImported);
        // The highest id belongs to the profile just imported; its name and description would not
        // single it out in the second pass.
        const qint64 id = Db().queryValue(QStringLiteral("SELECT MAX(ID) FROM Profiles")).toLongLong();
        // Reads the database afresh on each call, so it can be used before, during and after the
        // window. A column name cannot be a bound value, which is why it is put into the
        // statement's text while the id is bound.
        const auto stored = [&](const char *field) {
            return Db()
                .queryValue(QStringLiteral("SELECT %1 FROM Profiles WHERE ID = :id").arg(QLatin1String(field)),
                            {{QStringLiteral("id"), id}})
                .toString();
        };
        ASSERT_EQ(stored("Original"), clrMamePro ? QStringLiteral("C") : QStringLiteral("X"));
        ASSERT_EQ(stored("Author"), QStringLiteral("Jane Doe"));
        page->RefreshProfileList(false);
        // The row is searched by id, because the new profile's place depends on the list's sorting
        // and on the profiles already there.
        int row = -1;
        for (int r = 0; r < page->Model->rowCount(); ++r)
            if (Id(r) == id)
                row = r;
        ASSERT_GE(row, 0);

        // Both initialisers below fill this by position, so a change in the order of the fields
        // has to be made there as well.
        struct Shown
        {
            QString description, date, author, category, homepage, email;
        };
        const auto profile = [&] {
            return Shown{stored("Description"), stored("Date"), stored("Author"),
                         stored("Category"), stored("Homeweb"), stored("Email")};
        };
        const auto expectStored = [&](const Shown &want) {
            const Shown now = profile();
            EXPECT_EQ(now.description.toStdString(), want.description.toStdString());
            EXPECT_EQ(now.date.toStdString(), want.date.toStdString());
            EXPECT_EQ(now.author.toStdString(), want.author.toStdString());
            EXPECT_EQ(now.category.toStdString(), want.category.toStdString());
            EXPECT_EQ(now.homepage.toStdString(), want.homepage.toStdString());
            EXPECT_EQ(now.email.toStdString(), want.email.toStdString());
        };
        const Shown imported{QStringLiteral("Delta"),     QStringLiteral("2024-05-06"),
                             QStringLiteral("Jane Doe"),  QStringLiteral("Consoles"),
                             QStringLiteral("https://dats.example.org/d"), QStringLiteral("jane@example.org")};
        expectStored(imported);

        // Shown as stored; Apply without a change keeps all; one field changed, only it changes.
        Select({row});
        ScriptedDialogs dialogs;
        ScriptedMessages messages;
        dialogs.Push([&](QDialog *d) {
            auto *w = qobject_cast<TFproperties *>(d);
            ASSERT_NE(w, nullptr);
            ASSERT_EQ(w->ProfileId(), id);
            EXPECT_EQ(w->Edit1->text().toStdString(), imported.description.toStdString());
            EXPECT_EQ(w->Edit4->text().toStdString(), imported.date.toStdString());
            EXPECT_EQ(w->Edit5->text().toStdString(), imported.author.toStdString());
            EXPECT_EQ(w->Edit6->text().toStdString(), imported.category.toStdString());
            EXPECT_EQ(w->Edit7->text().toStdString(), imported.homepage.toStdString());
            EXPECT_EQ(w->Edit8->text().toStdString(), imported.email.toStdString());
            // Apply leaves the window open, so the stored values can be checked while it is still
            // shown.
            w->BitBtn2->click();
            expectStored(imported);
            EXPECT_EQ(w->Edit5->text().toStdString(), imported.author.toStdString()) << "still shown after Apply";
            // A changed field is stored trimmed, "John Roe". Blanks around a text survive only in
            // a field the user did not touch, as with the e-mail below.
            w->Edit5->setText(QStringLiteral("  John Roe "));
            w->BitBtn1->click();
        });
        Action("Properties1")->trigger();
        ASSERT_EQ(dialogs.Shown(), QStringList{QStringLiteral("Fproperties")});
        // Only a change of split mode asks for confirmation; editing the header fields must not.
        EXPECT_TRUE(messages.Shown().isEmpty());
        Shown renamed = imported;
        renamed.author = QStringLiteral("John Roe");
        expectStored(renamed);
        // The list works from a second database with its own copy of the profiles, so a saved
        // change has to leave that copy intact too.
        EXPECT_EQ(DataModule1->DBProfilesview
                      .queryValue(QStringLiteral("SELECT Homeweb FROM Profiles WHERE ID = :id"), {{QStringLiteral("id"), id}})
                      .toString(),
                  imported.homepage)
            << "the list's copy keeps the homepage too";

        // Stored texts the edits cannot hold as they are stay as stored when left alone.
        Db().execSql(QStringLiteral("UPDATE Profiles SET Homeweb = :h, Email = :e WHERE ID = :id"),
                     {{QStringLiteral("h"), longHome}, {QStringLiteral("e"), QStringLiteral(" jane@example.org ")},
                      {QStringLiteral("id"), id}});
        Shown odd = renamed;
        odd.homepage = longHome;
        odd.email = QStringLiteral(" jane@example.org ");
        page->RefreshProfileList(false);
        Select({row});
        ScriptedDialogs again;
        again.Push([&](QDialog *d) {
            auto *w = qobject_cast<TFproperties *>(d);
            ASSERT_NE(w, nullptr);
            // The edit shows 255 of the 325 stored characters. Comparing its text with the stored
            // one would therefore report a change the user never made, and saving it would cut the
            // homepage.
            EXPECT_EQ(w->Edit7->text(), longHome.left(255));
            // One real change makes sure that something is written, so the long homepage and the
            // padded e-mail are put at risk by an actual save.
            w->Edit6->setText(QStringLiteral("Handhelds"));
            w->BitBtn1->click();
        });
        Action("Properties1")->trigger();
        ASSERT_EQ(again.Shown(), QStringList{QStringLiteral("Fproperties")});
        odd.category = QStringLiteral("Handhelds");
        expectStored(odd);
    }
}

} // namespace
