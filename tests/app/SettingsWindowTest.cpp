// The settings window: what each page's Apply puts into the settings file, the live language
// switch, and the rules of its controls.
#include <QCheckBox>
#include <QComboBox>
#include <QStandardItemModel>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/DatSources.h"
#include "app/IniFile.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/Usettings.h"
#include "app/WorkFolders.h"
#include "platform/KeepAwake.h"
#include "tests/common/TestSupport.h"

using namespace pelagor::test;

namespace {

// Returns each key as "section/key" in file order and leaves the values out, so two files with
// different settings but the same layout compare equal. A file holding "[MISC]" and then
// "Timeout=45" gives "MISC/Timeout".
QStringList KeyOrder(const QByteArray &file)
{
    QStringList keys;
    QString section;
    for (const QByteArray &raw : file.split('\n')) {
        // trimmed() also takes off the carriage return that splitting at '\n' leaves on a CRLF
        // line; without that, mid() below would cut the '\r' and keep the closing bracket in the
        // section name.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'['))
            section = line.mid(1, line.size() - 2);
        else if (line.contains(u'='))
            keys << section + u'/' + line.section(u'=', 0, 0);
    }
    return keys;
}

// Builds a real main window and settings dialog for each test. The settings themselves are
// globals: a test edits controls, Apply moves them into the globals, and SaveSettings() writes the
// globals to the file. FormShow() goes the other way and fills the controls from the globals, so a
// test that sets a global by hand calls it afterwards.
class SettingsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A loopback address, so that a request to the home page would stay on this machine.
        Homepage = QStringLiteral("http://127.0.0.1:9/");
        Searchupdates = false;
        UseDryRunKeepAwake();
        ShutdownMark = false;
        main = new TFmain;
        Homepage = QStringLiteral("http://127.0.0.1:9/"); // read again from the file by the start
        Searchupdates = false;
        ASSERT_TRUE(SaveSettings());
        // The reference for the key order check in ApplyAndSave(). It is taken after the save
        // above, so it holds the layout this program writes and not what an earlier file had.
        before = ReadFile(SettingsFilePath());
        dialog = new TFsettings(main);
        dialog->show();
        QTest::qWait(20);
    }

    void TearDown() override
    {
        // Deletes whatever the member points at now. A test that rebuilds the dialog must
        // therefore store the new one in the member. The dialog goes before the main window it was
        // built with.
        delete dialog;
        delete main;
        // The hooks are not part of the fixture and would outlive it. A lambda left here by a test
        // could be called by the next one, and one that captured locals by reference would then
        // read dead variables.
        MainHooks = TMainHooks{};
        TFsettings::ChooseFolderHook = nullptr;
        // Both halves of the state go back, the globals and the file; the next test's TFmain reads
        // the file at its start and would otherwise pick up these values.
        ResetSettingsToDefaults();
        QFile::remove(SettingsFilePath());
    }

    // Applies, writes the file as the close would, and reads it back; the keys keep their order.
    IniFile ApplyAndSave()
    {
        // Apply can raise a message, such as the community notice; this object collects it for as
        // long as the function runs.
        ScriptedMessages quiet;
        QTest::mouseClick(dialog->BitBtn2, Qt::LeftButton);
        // EXPECT and not ASSERT, because the fatal googletest macros return without a value and so
        // do not compile in a function that returns an IniFile.
        EXPECT_TRUE(SaveSettings());
        const QByteArray after = ReadFile(SettingsFilePath());
        EXPECT_EQ(KeyOrder(after), KeyOrder(before));
        IniFile ini;
        ini.Parse(after);
        return ini;
    }

    // The default "<missing>" makes an absent key fail visibly and keeps it apart from a key that
    // is present but empty.
    static QString Value(const IniFile &ini, const char *section, const char *key)
    {
        return ini.ReadString(QString::fromLatin1(section), QString::fromLatin1(key), QStringLiteral("<missing>"));
    }

    TFmain *main = nullptr;
    TFsettings *dialog = nullptr;
    QByteArray before;
};

} // namespace

TEST_F(SettingsWindow, GeneralPageApply)
{
    dialog->CheckBox4->setChecked(true);
    dialog->CheckBox9->setChecked(!Preventoff);
    // Still the old value negated, although the box was changed one line up: a control reaches its
    // global on Apply, not when it is toggled. Reading Preventoff after ApplyAndSave() would give
    // the opposite expectation.
    const bool preventoff = !Preventoff;
    dialog->Edit4->setText(QStringLiteral("45"));
    const IniFile ini = ApplyAndSave();
    EXPECT_EQ(Value(ini, "MISC", "Searchupdates"), "1");
    EXPECT_EQ(Value(ini, "MISC", "Preventoff"), preventoff ? "1" : "0");
    EXPECT_EQ(Value(ini, "MISC", "Timeout"), "45");
    // The file keeps the number as typed, 45, while the global holds a thousand times that.
    EXPECT_EQ(Timeout, 45000);
    EXPECT_EQ(Value(ini, "MISC", "OwnWB"), "0") << "the browser page is hidden: its option goes off";
    EXPECT_FALSE(dialog->TntButton1->isVisible()) << "the network-drives fix has nothing to do here";
}

// A compression setting is one number: the list's index times ten plus the slider's level. Index 2
// with level 5 gives 25, index 1 with level 9 gives 19, index 3 with level 0 gives 30. Index 0 is
// "No compression" and disables the slider.
TEST_F(SettingsWindow, DirectoriesPageApplyAndCompressionBoxes)
{
    const QString backup = NewTempDir(QStringLiteral("backup")) + u'/';
    dialog->Edit1->setText(backup);
    dialog->Edit5->setText(QStringLiteral("/nowhere/at/all/"));
    dialog->TntComboBox2->setCurrentIndex(2);
    dialog->TrackBar1->setValue(5);
    // The numbering of lists and sliders is shifted by one: TntComboBox2 goes with TrackBar1,
    // TntComboBox3 with TrackBar2, TntComboBox4 with TrackBar3.
    dialog->TntComboBox3->setCurrentIndex(0);
    EXPECT_FALSE(dialog->TrackBar2->isEnabled()) << "no compression: its own slider only";
    EXPECT_TRUE(dialog->TrackBar1->isEnabled());
    dialog->TntComboBox3->setCurrentIndex(1);
    EXPECT_TRUE(dialog->TrackBar2->isEnabled());
    dialog->TrackBar2->setValue(9);
    dialog->TntComboBox4->setCurrentIndex(3);
    dialog->TrackBar3->setValue(0);
    const IniFile ini = ApplyAndSave();
    EXPECT_EQ(Value(ini, "MISC", "Defbackuppath"), backup);
    EXPECT_EQ(Value(ini, "MISC", "Deftempdir"), "/nowhere/at/all/") << "not checked on Apply";
    EXPECT_EQ(Value(ini, "MISC", "Defromscomp"), "25");
    EXPECT_EQ(Value(ini, "MISC", "Defsamplescomp"), "19");
    EXPECT_EQ(Value(ini, "MISC", "Defchdscomp"), "30");

    // Shown again: 25 is Rar at level 5; codes outside 10..39 are "No compression".
    Defromscomp = 25;
    // 40 lies just above the valid codes and -1 below them, so both ends of the range are tried;
    // each must select index 0.
    Defsamplescomp = 40;
    Defchdscomp = -1;
    dialog->FormShow();
    EXPECT_EQ(dialog->TntComboBox2->currentIndex(), 2);
    EXPECT_EQ(dialog->TrackBar1->value(), 5);
    EXPECT_EQ(dialog->TntComboBox3->currentIndex(), 0);
    EXPECT_EQ(dialog->TntComboBox4->currentIndex(), 0);
    EXPECT_FALSE(dialog->TrackBar3->isEnabled());

    // "Rar" can be chosen (a rar root is scanned); its item says that no RAR archive is written.
    for (QComboBox *box : {dialog->TntComboBox2, dialog->TntComboBox3, dialog->TntComboBox4}) {
        // The enabled state of a single entry is reached through QStandardItemModel, the model a
        // QComboBox has by default. The cast gives null for another model, and the ASSERT stops
        // before it is used.
        const auto *model = qobject_cast<QStandardItemModel *>(box->model());
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(box->itemText(2), QStringLiteral("Rar"));
        EXPECT_TRUE(model->item(2)->isEnabled());
        EXPECT_TRUE(box->itemData(2, Qt::ToolTipRole).toString().contains(QStringLiteral("RAR")));
        EXPECT_TRUE(model->item(1)->isEnabled());
        EXPECT_TRUE(model->item(3)->isEnabled());
    }
}

TEST_F(SettingsWindow, UpdaterPageApplyKeepsTheHiddenGroups)
{
    // The hidden groups keep what they had, whatever the buttons do.
    DatGroupSelection = DefaultDatGroupSelection();
    // Gives hidden group 12 an "off" entry while 3, 13 and 14 stay on. With both states present, a
    // window that forced the hidden groups either way would fail. The bar in "12|" keeps the
    // prefix from matching a longer number.
    for (QString &entry : DatGroupSelection)
        if (entry.startsWith(QLatin1String("12|")))
            entry = QStringLiteral("12|0");
    dialog->FormShow();
    EXPECT_EQ(dialog->ListView1->count(), DatSourceCount() - 4);
    for (int i = 0; i < dialog->ListView1->count(); ++i) {
        // The item's user data holds the group number plus one. The row cannot serve as the
        // number, because the four hidden groups leave gaps in the list.
        const int number = dialog->ListView1->item(i)->data(Qt::UserRole).toInt() - 1;
        EXPECT_TRUE(number != 3 && number != 12 && number != 13 && number != 14) << number;
    }
    // The button works on the listed rows; had it reached the hidden groups, 3, 13 and 14 would be
    // saved as 0 below.
    QTest::mouseClick(dialog->SpeedButton15, Qt::LeftButton); // uncheck all
    dialog->ListView1->item(0)->setCheckState(Qt::Checked);
    const int firstGroup = dialog->ListView1->item(0)->data(Qt::UserRole).toInt() - 1;
    const IniFile ini = ApplyAndSave();
    for (const QString &entry : DatGroupSelection) {
        const int number = entry.section(u'|', 0, 0).toInt();
        const QString key = QStringLiteral("D%1").arg(number);
        // The "?" default matches neither "1" nor "0", so a group without its key in the file
        // fails in whichever branch it takes.
        const QString value = ini.ReadString(QStringLiteral("DATERS"), key, QStringLiteral("?"));
        if (number == 3 || number == 13 || number == 14)
            EXPECT_EQ(value, "1") << key.toStdString();
        else if (number == 12)
            EXPECT_EQ(value, "0") << key.toStdString();
        else
            EXPECT_EQ(value, number == firstGroup ? "1" : "0") << key.toStdString();
    }
}

TEST_F(SettingsWindow, CommunityPageApply)
{
    dialog->Edit6->setText(QStringLiteral("  Collector  "));
    dialog->Edit10->setText(QStringLiteral("0"));
    dialog->ComboBox3->setCurrentIndex(dialog->ComboBox3->findText(QStringLiteral("7")));
    // Index -1 means no selection, so there is no text to turn into a number; 3 is expected in its
    // place.
    dialog->Combobox4->setCurrentIndex(-1);
    dialog->Edit7->setText(QStringLiteral("120"));
    dialog->Edit8->setText(QString());
    dialog->CheckBox13->setChecked(true);
    dialog->CheckBox14->setChecked(true);
    dialog->CheckBox12->setChecked(true);
    dialog->CheckBox11->setChecked(true);
    IniFile ini = ApplyAndSave();
    EXPECT_EQ(Value(ini, "COMMUNITY", "Username"), "Collector");
    EXPECT_EQ(dialog->Edit6->text(), "Collector");
    EXPECT_EQ(Value(ini, "COMMUNITY", "Port"), "10001") << "port 0 is not a port";
    EXPECT_EQ(Value(ini, "COMMUNITY", "Upslots"), "7");
    EXPECT_EQ(Value(ini, "COMMUNITY", "Downslots"), "3") << "nothing selected";
    EXPECT_EQ(Value(ini, "COMMUNITY", "Upspeed"), "120");
    EXPECT_EQ(Value(ini, "COMMUNITY", "Downspeed"), "0");
    EXPECT_EQ(Value(ini, "COMMUNITY", "Firewall"), "1");
    EXPECT_EQ(Value(ini, "COMMUNITY", "Agressive"), "1");
    EXPECT_EQ(Value(ini, "COMMUNITY", "Startupconnect"), "1");
    EXPECT_EQ(Value(ini, "COMMUNITY", "Defprofileshare"), "1");

    dialog->Edit10->setText(QStringLiteral("2345"));
    ini = ApplyAndSave();
    EXPECT_EQ(Value(ini, "COMMUNITY", "Port"), "2345");
    // The port was 2345 after the step before. Expecting 2345 again shows that an empty field
    // keeps the former value, whereas a typed 0 ended as 10001 above.
    dialog->Edit10->setText(QString());
    ini = ApplyAndSave();
    EXPECT_EQ(Value(ini, "COMMUNITY", "Port"), "2345") << "an empty port leaves the former one";
}

TEST_F(SettingsWindow, MiscPageApply)
{
    dialog->CheckBox1->setChecked(true);
    dialog->CheckBox2->setChecked(true);
    dialog->TntCheckBox1->setChecked(true);
    // 50 is under the minimum of 100 and is replaced by 500, not raised to 100. The 2500 further
    // down is in range and stays as typed.
    dialog->Edit2->setText(QStringLiteral("50"));
    dialog->ComboBox1->setCurrentIndex(2);
    // The placeholders must be stored unexpanded, so the saved text is compared character for
    // character.
    dialog->Edit3->setText(QStringLiteral("%u - %n"));
    IniFile ini = ApplyAndSave();
    EXPECT_EQ(Value(ini, "MISC", "Gridlines"), "1");
    EXPECT_EQ(Value(ini, "MISC", "Showasbytes"), "1");
    EXPECT_EQ(Value(ini, "MISC", "Colorsortcolumns"), "1");
    EXPECT_EQ(Value(ini, "MISC", "Maxloglines"), "500") << "below 100";
    EXPECT_EQ(Value(ini, "MISC", "Deffilemode"), "2");
    EXPECT_EQ(Value(ini, "MISC", "Offlinelistfile"), "%u - %n");
    dialog->Edit2->setText(QStringLiteral("2500"));
    ini = ApplyAndSave();
    EXPECT_EQ(Value(ini, "MISC", "Maxloglines"), "2500");
}

TEST_F(SettingsWindow, AdvancedPageApply)
{
    for (QCheckBox *box : {dialog->CheckBox6, dialog->CheckBox15, dialog->CheckBox16, dialog->CheckBox17, dialog->CheckBox18})
        box->setChecked(true);
    dialog->CheckBox3->setChecked(true);
    const IniFile ini = ApplyAndSave();
    for (const char *key : {"Solidcomp", "DefMD5", "DefSHA1", "DefTz", "DefT7z", "UseRAR5"})
        EXPECT_EQ(Value(ini, "MISC", key), "1") << key;
}

TEST_F(SettingsWindow, Rar5WarningOnlyWhenTheUserChecksIt)
{
    ScriptedMessages script;
    // The box has to start unchecked, so that the click turns it on. The click stands for the
    // user; setChecked() and FormShow() change the box from code.
    dialog->CheckBox3->setChecked(false);
    QTest::mouseClick(dialog->CheckBox3, Qt::LeftButton);
    // ASSERT, because Shown()[0] on the next line would read past the end of an empty list.
    ASSERT_EQ(script.Shown().size(), 1);
    EXPECT_EQ(script.Shown()[0].text, GetLangText(586));
    UseRAR5 = true;
    dialog->FormShow();
    EXPECT_EQ(script.Shown().size(), 1) << "filling the window warns of nothing";
}

TEST_F(SettingsWindow, LanguageSwitchTranslatesTheMainWindowAtOnce)
{
    // A small table for two languages: the text number plus 1000 times the language, so text 9 is
    // looked up as 9 for language 0 and as 1009 for language 1. The byte order mark is written as
    // a hex escape, which ends at the first character that is not a hex digit; here that is the
    // 'h' of "head".
    LoadLangTable(QStringLiteral("\xFEFFhead\r\n{\r\n4,\"Profiles\"\r\n9,\"Settings\"\r\n1004,\"Perfiles\"\r\n1009,\"Opciones\"\r\n}\r\n").toUtf8());
    Lang = 0;
    dialog->FormShow();
    ASSERT_EQ(main->PageControl1->tabText(0), "Profiles");
    // Found by the language number kept as item data, since the row depends on how the names sort.
    const int spanish = dialog->TntComboBox1->findData(1);
    ASSERT_GE(spanish, 0);
    dialog->TntComboBox1->setCurrentIndex(spanish);
    // Read just before the click, so the comparison below shows that Apply alone changes the
    // globals and the windows but leaves the file untouched.
    const QByteArray fileBefore = ReadFile(SettingsFilePath());
    QTest::mouseClick(dialog->BitBtn2, Qt::LeftButton);
    EXPECT_EQ(Lang, 1);
    EXPECT_EQ(main->PageControl1->tabText(0), "Perfiles");
    EXPECT_EQ(main->PageControl1->tabText(7), "Opciones");
    EXPECT_EQ(dialog->windowTitle(), "Opciones");
    EXPECT_EQ(dialog->TntComboBox1->currentData().toInt(), 1) << "the refilled list keeps the choice";
    EXPECT_EQ(ReadFile(SettingsFilePath()), fileBefore) << "the file waits for the close";
    // TearDown() does not restore the language table, so the test does; the texts of later tests
    // would otherwise come from the small table above.
    Lang = 0;
    ResetLangTable();
}

TEST_F(SettingsWindow, LanguageListIsSortedByName)
{
    QStringList names;
    for (int i = 0; i < dialog->TntComboBox1->count(); ++i)
        names << dialog->TntComboBox1->itemText(i);
    EXPECT_EQ(names.size(), LanguageCount() + 1);
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(names, sorted);
    // The selection is checked through the item data, because a row number in a sorted list says
    // nothing about the language.
    EXPECT_EQ(dialog->TntComboBox1->currentData().toInt(), Lang);
}

TEST_F(SettingsWindow, FolderChooserStartsAtTheDeepestExistingFolder)
{
    const QString root = NewTempDir(QStringLiteral("deep"));
    QDir().mkpath(root + QStringLiteral("/a/b"));
    // Only "/a/b" was created, so "c" and "d" do not exist and the chooser has to climb two levels
    // to find its start folder.
    dialog->Edit1->setText(root + QStringLiteral("/a/b/c/d/"));
    QString started;
    // Stands in for the folder dialog and records the start folder it is given. It captures locals
    // by reference, which holds because the hook runs during the click and is replaced before the
    // test ends.
    TFsettings::ChooseFolderHook = [&](const QString &, const QString &start) {
        started = start;
        // Returned without a trailing slash on purpose: the field is expected to show "/a/", so
        // the window adds it.
        return root + QStringLiteral("/a");
    };
    QTest::mouseClick(dialog->SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(started, root + QStringLiteral("/a/b/"));
    EXPECT_EQ(dialog->Edit1->text(), root + QStringLiteral("/a/"));
    // An empty string is how the chooser reports a cancel; the field must then still show the
    // folder from the settings.
    TFsettings::ChooseFolderHook = [](const QString &, const QString &) { return QString(); };
    QTest::mouseClick(dialog->SpeedButton17, Qt::LeftButton);
    EXPECT_EQ(dialog->Edit9->text(), Downloadsfolder) << "a cancel changes nothing";
}

TEST_F(SettingsWindow, PlaceholderButtonsInsertAndExplain)
{
    dialog->TreeView1->setCurrentItem(dialog->TreeView1->topLevelItem(4));
    EXPECT_EQ(dialog->PageControl1->currentIndex(), 4);
    dialog->Edit3->setText(QStringLiteral("%n-XX-%c"));
    // Selects the two characters from position 3, the "XX". The button's "%a" replaces them, and
    // the cursor ends behind the insertion at 3 + 2 = 5.
    dialog->Edit3->setSelection(3, 2);
    QTest::mouseClick(dialog->SpeedButton[7], Qt::LeftButton); // "%a"
    EXPECT_EQ(dialog->Edit3->text(), "%n-%a-%c");
    EXPECT_EQ(dialog->Edit3->cursorPosition(), 5);

    // The events are sent straight to the button, so the test does not depend on where the real
    // pointer is. sendEvent() does not take ownership, which is why the same object on the stack
    // can be sent again below.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(dialog->SpeedButton[7], &enter);
    EXPECT_EQ(dialog->Panel5->text(), GetLangText(230));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(dialog->SpeedButton[7], &leave);
    EXPECT_TRUE(dialog->Panel5->text().isEmpty());
    // A second button shows that the help text follows the button's index: 7 gives text 230 and 12
    // gives 235, both the index plus 223.
    QCoreApplication::sendEvent(dialog->SpeedButton[12], &enter);
    EXPECT_EQ(dialog->Panel5->text(), GetLangText(235));
}

TEST_F(SettingsWindow, CommunityNoticeNamesTheChangedFields)
{
    // The server is reported as running under exactly the name and port of the settings. The
    // lambdas read the globals when called, not when assigned, so they agree with the settings at
    // that moment.
    MainHooks.CommunityServerListening = [] { return true; };
    MainHooks.CommunityNickname = [] { return Username; };
    MainHooks.CommunityServerPort = [] { return Port; };
    {
        // In its own scope, so that this object is gone before the second one is made and each
        // counts the messages of its own click.
        ScriptedMessages script;
        QTest::mouseClick(dialog->BitBtn2, Qt::LeftButton);
        EXPECT_TRUE(script.Shown().isEmpty()) << "nothing changed";
    }
    // Now both the name and the port differ from the settings, and one message has to name the two
    // fields together.
    MainHooks.CommunityNickname = [] { return QStringLiteral("Someoneelse"); };
    MainHooks.CommunityServerPort = [] { return 1; };
    ScriptedMessages script;
    QTest::mouseClick(dialog->BitBtn2, Qt::LeftButton);
    ASSERT_EQ(script.Shown().size(), 1);
    EXPECT_EQ(script.Shown()[0].kind, mkWarning);
    EXPECT_EQ(script.Shown()[0].text, GetLangText(615) + "\r\n\r\n" + GetLangText(526) + "   - " + GetLangText(539) + "  ")
        << "the labels joined by \" - \", without their colons";
}

TEST_F(SettingsWindow, TrayOptionIsOffWithoutASystemTray)
{
    // Whether there is a tray depends on the desktop the test runs on, so the test is skipped
    // where one exists.
    if (TFmain::TrayAvailable())
        GTEST_SKIP() << "this display has a system tray";
    EXPECT_FALSE(dialog->CheckBox10->isEnabled());
    EXPECT_FALSE(dialog->CheckBox10->isChecked());
}

TEST_F(SettingsWindow, CreditsNameNoOneAndOkClosesAfterApplying)
{
    const QString credits = dialog->Richedit1->toPlainText();
    EXPECT_TRUE(credits.contains(QStringLiteral("Version > 0.049")));
    EXPECT_TRUE(credits.contains(QStringLiteral("[BETATESTERS & MISC]")));
    dialog->CheckBox2->setChecked(!Showasbytes);
    // Taken before OK is clicked, while Showasbytes still has its old value; afterwards the
    // negation would be the wrong expectation.
    const bool wanted = !Showasbytes;
    QTest::mouseClick(dialog->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(Showasbytes, wanted);
    EXPECT_FALSE(dialog->isVisible());
}

// The home page is the base of the update check, the Help tab, the Donate picture and the
// credits' address: the window shows it, and without one each of them says so instead of
// silently doing nothing.
TEST_F(SettingsWindow, HomePageIsShownAndItsAbsenceIsSaid)
{
    // The dialog is built anew for each case, after Homepage has been set, so that its texts and
    // enabled states come from that value.
    delete dialog;
    Homepage = QStringLiteral("http://127.0.0.1:9/");
    dialog = new TFsettings(main);
    dialog->show();
    QTest::qWait(20);
    EXPECT_EQ(dialog->HomepageEdit->text(), QStringLiteral("http://127.0.0.1:9/"));
    EXPECT_TRUE(dialog->HomepageEdit->isReadOnly());
    EXPECT_TRUE(dialog->CheckBox4->isEnabled());
    delete dialog;

    Homepage.clear();
    // The wish to check is on while there is no address. The box shows it as off, but that display
    // must not flow back into the setting on Apply.
    Searchupdates = true;
    dialog = new TFsettings(main);
    dialog->show();
    QTest::qWait(20);
    EXPECT_TRUE(dialog->HomepageEdit->text().isEmpty());
    // No check happens at start, and the greyed box must not claim one does.
    EXPECT_FALSE(dialog->CheckBox4->isChecked());
    EXPECT_EQ(dialog->HomepageEdit->placeholderText(), NoHomePageText());
    EXPECT_FALSE(dialog->CheckBox4->isEnabled()) << "an update check without an address to ask";
    EXPECT_EQ(dialog->CheckBox4->toolTip(), NoHomePageText());
    EXPECT_TRUE(dialog->Richedit1->toPlainText().contains(QStringLiteral("Url > ") + NoHomePageText()));

    {
        // Closed before the next ScriptedMessages is made, so that a message raised by Apply is
        // not counted with the one from the picture.
        ScriptedMessages quiet;
        QTest::mouseClick(dialog->BitBtn2, Qt::LeftButton);
    }
    EXPECT_TRUE(Searchupdates) << "the stored wish holds again once a home page is set";

    ScriptedMessages script;
    QTest::mouseClick(dialog->Image325, Qt::LeftButton);
    ASSERT_EQ(script.Shown().size(), 1) << "the Donate picture does nothing, silently";
    EXPECT_EQ(script.Shown()[0].text, NoHomePageText());
}

// The Information and Donate pages and the RAR choice's hint read in the chosen language; the
// names the credits give (program title, "Url > ", the testers' heading) stay as they are.
TEST_F(SettingsWindow, CreditsDonationAndRarHintFollowTheLanguage)
{
    const int saved = Lang;
    for (int lang : {2, 3}) {
        // Adds the language number to each failure message inside the loop, since the same checks
        // run for both languages.
        SCOPED_TRACE(lang);
        Lang = lang;
        delete dialog;
        // Rebuilt after Lang has changed, so that the texts are produced in that language.
        dialog = new TFsettings(main);
        dialog->show();
        QTest::qWait(20);
        const QString credits = dialog->Richedit1->toPlainText();
        for (int text : {txCreditsDevelopers, txCreditsSeeHomePage, txCreditsTranslators, txCreditsTesters})
            EXPECT_TRUE(credits.contains(GetLangText(text))) << text << "\n" << credits.toStdString();
        // The check above would also pass if GetLangText() gave the English text for this
        // language. Requiring the English phrases to be absent rules that out.
        for (const char *english : {"The Pelagor developers", "see the home page", "The volunteer translators",
                                    "Everyone who tried"})
            EXPECT_FALSE(credits.contains(QLatin1String(english))) << english;
        EXPECT_TRUE(credits.contains(QStringLiteral("[BETATESTERS & MISC]")));
        EXPECT_EQ(dialog->DonateText->text(), GetLangText(txDonateText));
        EXPECT_FALSE(dialog->DonateText->text().contains(QLatin1String("volunteers")));
        // The hint is a template, so only its fixed beginning, up to the first '%', is compared
        // with the tooltip, where the placeholder may have been filled in.
        for (QComboBox *box : {dialog->TntComboBox2, dialog->TntComboBox3, dialog->TntComboBox4})
            EXPECT_TRUE(box->itemData(2, Qt::ToolTipRole).toString().startsWith(GetLangText(txRarRootHint).section(QLatin1Char('%'), 0, 0)))
                << box->itemData(2, Qt::ToolTipRole).toString().toStdString();
    }
    Lang = saved;
}
