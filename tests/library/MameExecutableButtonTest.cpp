// The Profiles page's "Add DAT from MAME based EXE" button driven offscreen: a shell script
// written by the test plays the executable, the file dialog and the list-choice dialog are
// answered through their test hooks, and the list lands in the profile list through the DAT
// import front-end.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRadioButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/CommandRunner.h"
#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "library/DatImportFrontEnd.h"
#include "library/ProfileCommands.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "library/ScriptedDialogs.h"
#include "library/Usoftselect.h"
#include "tests/library/MainWindowFixture.h"
#include "tests/library/MameListFixtures.h"

using namespace pelagor::test;

namespace {

// Clicks the real button on a real main window and follows the whole path: file dialog, usage
// query, list choice, list output, DAT import, profile list. Each test writes a shell script as
// the executable, sets the file dialog's answer and queues answers for the later dialogs before
// the click. The click returns only when everything is done, so the checks follow directly. The
// script's log shows which arguments it was started with, in order, and the shown dialogs and
// messages tell how far the run got.
class MameExecutableButtonTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        StartMainWindow(QStringLiteral("mamebutton"));
        // A failed ASSERT inside StartMainWindow leaves only that function, so the failure has to
        // be asked for here before the window is used.
        if (HasFatalFailure())
            return;
        page = ProfileListPage();
        ASSERT_NE(page, nullptr);
        // A shell would run the $(...) part, split at the semicolon and strip the quotes. The path
        // works only if the program is started directly, without a shell.
        folder = dir + QStringLiteral("/emu $(touch pwned) ;'x'");
        QDir().mkpath(folder);
        // Must match the file the script writes, args.log in its own folder.
        log = folder + QStringLiteral("/args.log");
    }
    void TearDown() override
    {
        // The hook holds a pointer to this fixture and would dangle once the test object is gone.
        ChooseMameExecutableHook = nullptr;
        MainWindowFixture::TearDown();
    }

    // A script answering -showusage with `usage` and, when writesLists, -listxml and
    // -listsoftware with the lists above. It logs its arguments and whether stdin was open.
    QString MakeMame(const QByteArray &usage, bool writesLists = true, bool executable = true)
    {
        WriteFile(folder + QStringLiteral("/listxml.txt"), MameMachineList);
        WriteFile(folder + QStringLiteral("/listsoftware.txt"), MameSoftwareLists);
        // Each argument is appended with a bar, so two runs leave "-showusage|-listxml|". "read"
        // succeeds only if standard input delivers a line, and the marker then spoils the log
        // comparison. The usage text sits in single quotes and must not contain one itself.
        QByteArray script = "#!/bin/sh\nhere=$(dirname \"$0\")\nprintf '%s|' \"$@\" >> \"$here/args.log\"\n"
                            "read line && echo stdin-was-open >> \"$here/args.log\"\n"
                            "case \"$1\" in\n  -showusage) echo '" + usage + "' ;;\n";
        // Without these branches the script prints nothing for a list argument and still ends
        // normally, so the caller has to notice the empty output.
        if (writesLists)
            script += "  -listxml) cat \"$here/listxml.txt\" ;;\n  -listsoftware) cat \"$here/listsoftware.txt\" ;;\n";
        script += "esac\n";
        const QString exe = WriteFile(folder + QStringLiteral("/mame"), script);
        QFile::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (executable)
            permissions |= QFileDevice::ExeOwner;
        QFile::setPermissions(exe, permissions);
        return exe;
    }
    // The file dialog answers with `chosen`, remembering the title and start folder it got.
    void Choose(const QString &chosen)
    {
        // The path is captured by value, because the hook runs after this function has returned.
        ChooseMameExecutableHook = [this, chosen](const QString &title, const QString &start) {
            dialogTitle = title;
            dialogStart = start;
            return chosen;
        };
    }
    QStringList Descriptions()
    {
        QStringList out;
        for (int i = 0; i < page->Model->rowCount(); ++i)
            out << page->Model->Row(i)->Description;
        return out;
    }

    TProfileListPage *page = nullptr;
    QString folder, log, dialogTitle, dialogStart;
};

} // namespace

TEST_F(MameExecutableButtonTest, ButtonImportsTheChosenListThroughTheDialog)
{
    const QString exe = MakeMame("Usage:  mame [machine] [media] [software] [options]");
    // Neither "gone" nor "deeper" exists, so the dialog has to walk up two levels and start in the
    // test's own folder.
    IniDirs.Importexe = dir + QStringLiteral("/gone/deeper/");
    Choose(exe);
    ScriptedDialogs dialogs;
    QString firstItem, caption;
    dialogs.Push([&](QDialog *d) {
        caption = d->windowTitle();
        auto *item0 = d->findChild<QRadioButton *>(QStringLiteral("TntRadioGroup1Item0"));
        auto *item1 = d->findChild<QRadioButton *>(QStringLiteral("TntRadioGroup1Item1"));
        ASSERT_TRUE(item0 && item1);
        firstItem = item0->text();
        EXPECT_TRUE(item0->isChecked());
        // The second item stands for the software lists, which is why the log below shows
        // -listsoftware.
        item1->setChecked(true);
        ClickDialogButton(d, QStringLiteral("TntBitBtn1"));
    });
    dialogs.PushClick(QStringLiteral("BitBtn2")); // the new-DAT dialog: Yes
    ScriptedMessages messages;
    page->SpeedButton27->click();

    EXPECT_EQ(dialogTitle, GetLangText(106));
    EXPECT_EQ(QDir(dialogStart).canonicalPath(), QDir(dir).canonicalPath()) << "the deepest existing folder";
    EXPECT_EQ(dialogs.Shown(), (QStringList{QStringLiteral("Fsoftselect"), QStringLiteral("Fnewdat")}));
    EXPECT_EQ(caption, GetLangText(137));
    EXPECT_EQ(firstItem, GetLangText(581));
    ASSERT_EQ(messages.Shown().size(), 1);
    EXPECT_EQ(messages.Shown()[0].kind, mkInformation);
    EXPECT_EQ(messages.Shown()[0].text, QStringLiteral("1 ") + GetLangText(50));
    EXPECT_EQ(Descriptions(), QStringList{QStringLiteral("NES cartridges")});
    EXPECT_EQ(ReadFile(log), "-showusage|-listsoftware|") << "arguments as a list, stdin closed";
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/pwned")));
    // The list passes through a work file, which must be gone after the import.
    EXPECT_FALSE(QFile::exists(MameDatFile()));
    EXPECT_EQ(IniDirs.Importexe, folder + QLatin1Char('/'));
    EXPECT_EQ(ImportedDatCount, 0);
    EXPECT_TRUE(ImportErrorLines().isEmpty());

    // The next run starts where the executable was, and "[media]" alone names BIOS lists;
    // Ok on the first item takes the machine list.
    const QString mess = MakeMame("Usage: mess [media] [software]");
    // The script appends to its log, so the first run's arguments would still be in it.
    QFile::remove(log);
    Choose(mess);
    // The selection is left alone: the first item is already checked when the dialog opens.
    dialogs.Push([&](QDialog *d) {
        firstItem = d->findChild<QRadioButton *>(QStringLiteral("TntRadioGroup1Item0"))->text();
        ClickDialogButton(d, QStringLiteral("TntBitBtn1"));
    });
    dialogs.PushClick(QStringLiteral("BitBtn2"));
    page->SpeedButton27->click();
    EXPECT_EQ(QDir(dialogStart).canonicalPath(), QDir(folder).canonicalPath());
    EXPECT_EQ(firstItem, GetLangText(583));
    EXPECT_EQ(ReadFile(log), "-showusage|-listxml|");
    // The machine list was imported second but comes first, so the rows are not in order of
    // import.
    EXPECT_EQ(Descriptions(), (QStringList{QStringLiteral("MAME 0.261 (mame0261)"), QStringLiteral("NES cartridges")}));
}

TEST_F(MameExecutableButtonTest, CancellingTheChoiceImportsNothingAndSaysNothing)
{
    Choose(MakeMame("Usage: mame [machine]"));
    ScriptedDialogs dialogs;
    // Cancels the list choice. By then the usage has been asked for, so the log holds that one
    // call and no list argument.
    dialogs.PushClick(QStringLiteral("TntBitBtn2"));
    ScriptedMessages messages;
    page->SpeedButton27->click();
    EXPECT_EQ(dialogs.Shown(), QStringList{QStringLiteral("Fsoftselect")});
    EXPECT_TRUE(messages.Shown().isEmpty());
    EXPECT_EQ(ReadFile(log), "-showusage|");
    EXPECT_EQ(page->Model->rowCount(), 0);

    // No choice in the file dialog: nothing runs at all.
    QFile::remove(log);
    Choose(QString());
    page->SpeedButton27->click();
    EXPECT_TRUE(messages.Shown().isEmpty());
    EXPECT_FALSE(QFile::exists(log));
}

TEST_F(MameExecutableButtonTest, FilesThatCannotGiveAListAreRefused)
{
    struct Case
    {
        const char *what;
        // Empty means that the script is written inside the loop.
        QString chosen;
        bool runs; // the file is started
    };
    // Every script has the same path, folder/mame. Writing the one without lists here as well
    // would replace this file and make it executable, so that one waits for its turn in the last
    // case.
    const QString plain = MakeMame("Usage: mame [machine]", true, false);
    const std::vector<Case> cases{
        {"a file without the execute permission", plain, false},
        {"a folder", folder, false},
        {"a missing file", folder + QStringLiteral("/nope"), false},
        {"a program that writes no list", QString(), true},
    };
    // A copy, since the path may be filled in below.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        // The log's existence tells whether the file was started, so one left from an earlier case
        // must not count.
        QFile::remove(log);
        if (c.chosen.isEmpty())
            c.chosen = MakeMame("something else", false);
        Choose(c.chosen);
        ScriptedDialogs dialogs;
        ScriptedMessages messages;
        page->SpeedButton27->click();
        EXPECT_TRUE(dialogs.Shown().isEmpty());
        ASSERT_EQ(messages.Shown().size(), 1);
        EXPECT_EQ(messages.Shown()[0].kind, mkError);
        EXPECT_EQ(messages.Shown()[0].text, GetLangText(115) + QLatin1Char(' ') + c.chosen);
        EXPECT_EQ(QFile::exists(log), c.runs);
        // This usage text has no marker to offer a choice from, so the program goes straight to
        // -listxml without a dialog and fails on the empty output.
        if (c.runs)
            EXPECT_EQ(ReadFile(log), "-showusage|-listxml|");
        EXPECT_EQ(page->Model->rowCount(), 0);
        EXPECT_FALSE(QFile::exists(MameDatFile()));
    }
}
