// A fake "mame" shell script stands in for a MAME-type executable.
#include "app/CommandRunner.h"
#include "library/MameExecutable.h"
#include "tests/library/ImportTestSupport.h"
#include "tests/library/MameListFixtures.h"

#include <QDir>
#include <QFile>

using namespace pelagor::test;

namespace {

// Checks ImportMameExecutable without any window: a shell script plays the executable, and this
// class stands in for the user who picks a list. The import asks the script for its usage, lets
// the chooser decide where the usage offers lists, runs the script again for the list and imports
// it into the fixture's database. The tests compare the outcome, the rows written and the script's
// log.
class Chooser : public TMameListChooser
{
public:
    explicit Chooser(int answer) : answer(answer) {}
    int ChooseList(bool machineList) override
    {
        ++asked;
        sawMachine = machineList;
        return answer;
    }
    // 0 takes the machine list, 1 the software lists and -1 cancels.
    int answer;
    // Tells a chooser that was passed over from one that was asked.
    int asked = 0;
    // Also false when no question was asked, so it means something only together with a call.
    bool sawMachine = false;
};

class MameExecutableTest : public ImportDatabaseTest
{
protected:
    // A script whose usage line is `usage`; it logs its arguments beside itself. The folder
    // name has blanks and shell characters: nothing may be interpreted by a shell.
    QString MakeMame(const QByteArray &usage, bool writesLists = true)
    {
        const QString folder = dir + QStringLiteral("/my mame $(touch pwned) ;");
        QDir().mkpath(folder);
        WriteFile(folder + QStringLiteral("/listxml.txt"), MameMachineList);
        WriteFile(folder + QStringLiteral("/listsoftware.txt"), MameSoftwareLists);
        log = folder + QStringLiteral("/args.log");
        // One bar-terminated entry per argument, appended on every start. The stdin marker appears
        // only if a line could be read, so an exact match of the log also proves that no input was
        // delivered.
        QByteArray script = "#!/bin/sh\nhere=$(dirname \"$0\")\nprintf '%s|' \"$@\" >> \"$here/args.log\"\n"
                            "read line && echo stdin-was-open >> \"$here/args.log\"\n"
                            "case \"$1\" in\n  -showusage) echo '" + usage + "' ;;\n";
        if (writesLists)
            script += "  -listxml) cat \"$here/listxml.txt\" ;;\n  -listsoftware) cat \"$here/listsoftware.txt\" ;;\n";
        script += "esac\n";
        const QString exe = WriteFile(folder + QStringLiteral("/mame"), script);
        QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return exe;
    }
    // Set by MakeMame, so it can be read only after a script has been made.
    QString log;
};

} // namespace

TEST_F(MameExecutableTest, MachineListImportedThroughTheChooser)
{
    const QString exe = MakeMame("Usage:  mame [machine] [media] [software] [options]");
    Chooser chooser(0);
    // A choice left over from an earlier import; the run has to end with it back at -1.
    UpdateChoice = 2;
    const TMameImportResult r = ImportMameExecutable(db, exe, 0, &chooser);
    EXPECT_EQ(r.Outcome, TMameImportOutcome::Imported);
    EXPECT_EQ(chooser.asked, 1);
    EXPECT_TRUE(chooser.sawMachine);
    EXPECT_EQ(UpdateChoice, -1);
    EXPECT_EQ(Text("SELECT Name FROM Profiles"), "MAME");
    // Put together from "MAME" and the build attribute of the list's root element.
    EXPECT_EQ(Text("SELECT Version FROM Profiles"), "MAME 0.261 (mame0261)");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Z0001"), 1);
    // Run as a program with its arguments, standard input closed, the work file removed.
    EXPECT_EQ(ReadFile(log), "-showusage|-listxml|");
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/pwned")));
    EXPECT_FALSE(QFile::exists(MameDatFile()));
}

TEST_F(MameExecutableTest, SoftwareListsWhenChosen)
{
    Chooser chooser(1);
    const TMameImportResult r = ImportMameExecutable(db, MakeMame("Usage: mess [media] [software]"), 0, &chooser);
    EXPECT_EQ(r.Outcome, TMameImportOutcome::Imported);
    // The usage names [media] but not [machine], and the chooser is told so.
    EXPECT_FALSE(chooser.sawMachine);
    EXPECT_EQ(r.Argument, "-listsoftware");
    EXPECT_EQ(Text("SELECT Description FROM Y0001"), "Super Mario Bros.");
    EXPECT_EQ(ReadFile(log), "-showusage|-listsoftware|");
}

TEST_F(MameExecutableTest, CancelImportsNothingAndReportsNothing)
{
    Chooser chooser(-1);
    const TMameImportResult r = ImportMameExecutable(db, MakeMame("Usage: mame [machine]"), 0, &chooser);
    EXPECT_EQ(r.Outcome, TMameImportOutcome::Cancelled);
    // An empty text sets a cancelled run apart from a failed one, which names the executable.
    EXPECT_TRUE(r.ErrorText.isEmpty());
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 0);
    EXPECT_EQ(ReadFile(log), "-showusage|");
}

TEST_F(MameExecutableTest, UsageWithoutMarkersTakesTheMachineListWithoutAsking)
{
    // The answer 1 would lead to -listsoftware. Getting -listxml shows that it was not used.
    Chooser chooser(1);
    const TMameImportResult r = ImportMameExecutable(db, MakeMame("something else"), 0, &chooser);
    EXPECT_EQ(r.Outcome, TMameImportOutcome::Imported);
    EXPECT_EQ(chooser.asked, 0);
    EXPECT_EQ(r.Argument, "-listxml");
}

TEST_F(MameExecutableTest, ExecutableWithoutListsIsNotValid)
{
    // Answers the usage query but prints nothing for a list, so the run fails only after the
    // choice.
    const QString exe = MakeMame("Usage: mame [machine]", false);
    Chooser chooser(0);
    const TMameImportResult r = ImportMameExecutable(db, exe, 0, &chooser);
    EXPECT_EQ(r.Outcome, TMameImportOutcome::NotValid);
    EXPECT_TRUE(r.ErrorText.endsWith(exe));
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 0);

    // A path that cannot be started gives the same outcome as a program without lists.
    const TMameImportResult missing = ImportMameExecutable(db, dir + QStringLiteral("/nope"), 0, &chooser);
    EXPECT_EQ(missing.Outcome, TMameImportOutcome::NotValid);
}
