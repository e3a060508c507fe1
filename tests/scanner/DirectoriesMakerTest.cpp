// The directories maker's matching and its run over a folder tree with awkward names.
#include <QDir>
#include <QDirIterator>
#include <gtest/gtest.h>

#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "scanner/DirectoriesMaker.h"
#include "scanner/Udirmaker.h"
#include "platform/WorkerThread.h"
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include "tests/library/MainWindowFixture.h"

using namespace pelagor::test;

namespace {

TEST(DirectoriesMakerMatching, OffersByWholeNameAndByComponent)
{
    const struct
    {
        const char *relative, *name;
        // Counts the ways a folder matches: one when the whole relative path equals the name, one
        // when path components equal the parts of the name split at " - ". "Alpha/" scores both
        // for "Alpha", "x/Alpha/" only the component, and "Alpha-Beta/" neither, because a piece
        // of a component is no match.
        int offers;
    } cases[] = {
        {"Alpha/", "Alpha", 2},               // whole and component
        {"alpha/", "Alpha", 2},               // both ignore case
        {"Alpha/Beta/", "Alpha - Beta", 1},   // nested parts of a " - " name
        {"Beta/", "Alpha - Beta", 0},
        {"Alpha - Beta/", "Alpha - Beta", 1}, // a folder named like the whole name
        {"x/Alpha/", "Alpha", 1},             // a component only
        {"Alpha-Beta/", "Alpha", 0},
        {"", "Alpha", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FolderLineOffers(QString::fromUtf8(c.relative), QString::fromUtf8(c.name)), c.offers)
            << c.relative << " " << c.name;
}

TEST(DirectoriesMakerMatching, BaseIsALeadingPrefixOnly)
{
    EXPECT_EQ(RelativeToBase(QStringLiteral("/b/x/"), QStringLiteral("/b/")), QStringLiteral("x/"));
    // The base text elsewhere in a path is not the base.
    EXPECT_EQ(RelativeToBase(QStringLiteral("/other/b/x/"), QStringLiteral("/b/")), QString());
    // The base is compared with case, unlike the folder names in the matching above. An empty
    // result means the path does not lie under the base.
    EXPECT_EQ(RelativeToBase(QStringLiteral("/B/x/"), QStringLiteral("/b/")), QString());
    // The name is trimmed and its slash becomes a hyphen, so it can only name one folder and not a
    // nested path.
    EXPECT_EQ(DirMakerFolderName(QStringLiteral(" A/B ")), QStringLiteral("A-B"));
    EXPECT_EQ(DirMakerFolderName(QStringLiteral("..")), QString());
    EXPECT_EQ(SuggestedFolder(QStringLiteral("/b/"), QString()), QString());
    // A name that still climbs with ".." gives no suggestion at all, just like an empty name.
    EXPECT_EQ(SuggestedFolder(QStringLiteral("/b/"), QStringLiteral("a/..")), QString());
}

// Runs against a real folder tree and the real directories table, so the tests can check both what
// was stored and what was created on disk.
class DirectoriesMakerTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        StartMainWindow(QStringLiteral("dirmaker"));
        // A fatal assertion inside StartMainWindow only leaves that function, so the failure has
        // to be checked here before the database is used.
        if (HasFatalFailure())
            return;
        // Discards what the start of the window logged, so the entries a test takes later come
        // from its own run.
        TakeQueuedLogEntries();
        base = dir + QStringLiteral("/base/");
        // "Alpha" and "alpha" are separate folders only on a file system that keeps case apart,
        // and the first run test needs both.
        for (const char *folder : {"Alpha-Beta", "Alpha", "alpha", "Gamma/Delta", "Ünïcode Set", "Current"})
            QDir().mkpath(base + QString::fromUtf8(folder));
    }
    QString Stored(qint64 id, const QString &type = QStringLiteral("0"))
    {
        AbsTable &dirs = DataModule1->TDirectories;
        if (!dirs.active())
            dirs.open();
        if (!dirs.locate(QStringLiteral("Profile;Type"), QVariantList{id, type}))
            return QStringLiteral("<none>");
        return dirs.fieldByName(QStringLiteral("Path")).asString();
    }
    QStringList Everything(const QString &folder)
    {
        QStringList all;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.contains(QStringLiteral("main.pgx"))) // the open database's own files come and go
                all.append(path);
        }
        // The iterator promises no order, so two listings can only be compared once sorted.
        all.sort();
        return all;
    }
    QString base;
};

TEST_F(DirectoriesMakerTest, AwkwardNamesSetExactlyTheExpectedFolders)
{
    const QList<TDirMakerProfile> profiles = {
        {1, 1, QStringLiteral("slash"), QStringLiteral("Alpha/Beta")},
        {2, 2, QStringLiteral("dots"), QStringLiteral("..")},
        {3, 3, QStringLiteral("unicode"), QStringLiteral("Ünïcode Set")},
        {4, 4, QStringLiteral("upper"), QStringLiteral("Alpha")},
        {5, 5, QStringLiteral("lower"), QStringLiteral("alpha")},
        {6, 6, QStringLiteral("nested"), QStringLiteral("Gamma - Delta")},
        {7, 7, QStringLiteral("new"), QStringLiteral("Brand New")},
        {8, 8, QStringLiteral("escape"), QStringLiteral("../../outside")},
    };
    // Taken from the test's whole folder and not just the base, so that a folder made beside the
    // base by "../../outside" would show up too.
    const QStringList outsideBefore = Everything(dir);
    TDirMakerOptions options;
    options.base = base;
    options.recursive = true;
    QStringList questions;
    TDirMakerCalls calls;
    // Says yes to each question, so found folders and suggested new ones are both accepted.
    calls.ask = [&](const QString &question, int kind) {
        questions.append(QString::number(kind) + QLatin1Char(':') + question.section(QStringLiteral("\n\r"), -1));
        return 1;
    };
    calls.chooseFolder = [](const TDirMakerProfile &) { return QString(); };
    std::vector<int> taken;
    calls.progress = [&](int count, int) { taken.push_back(count); };
    // False means the run reached its end; a requested stop returns true.
    EXPECT_FALSE(RunDirectoriesMaker(options, profiles, calls));

    EXPECT_EQ(Stored(1), base + QStringLiteral("Alpha-Beta/"));
    EXPECT_EQ(Stored(2), QStringLiteral("<none>")); // skipped by its empty name
    EXPECT_EQ(Stored(3), base + QStringLiteral("Ünïcode Set/"));
    // Matching ignores case, so both folders fit both names. Each profile must still end up with
    // the folder spelled exactly like its own name.
    EXPECT_EQ(Stored(4), base + QStringLiteral("Alpha/"));
    EXPECT_EQ(Stored(5), base + QStringLiteral("alpha/"));
    EXPECT_EQ(Stored(6), base + QStringLiteral("Gamma/Delta/"));
    EXPECT_EQ(Stored(7), base + QStringLiteral("Brand New/"));
    // Both slashes of "../../outside" become hyphens, which turns the climb into one ordinary
    // folder name under the base.
    EXPECT_EQ(Stored(8), base + QStringLiteral("..-..-outside/"));
    // The count also advances for profile 2, which is skipped.
    EXPECT_EQ(taken, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));

    // Only the two new folders appeared, both inside the base.
    QStringList expected = outsideBefore;
    expected << base + QStringLiteral("Brand New") << base + QStringLiteral("..-..-outside");
    expected.sort();
    EXPECT_EQ(Everything(dir), expected);

    const std::vector<TLogEntry> log = TakeQueuedLogEntries();
    int skipped = 0, done = 0;
    for (const TLogEntry &e : log) {
        skipped += e.message == GetLangText(406);
        done += e.kind == lekDone;
    }
    EXPECT_EQ(skipped, 1);
    // Eight profiles less the one skipped for its empty name.
    EXPECT_EQ(done, 7);
}

TEST_F(DirectoriesMakerTest, RulesRememberedAnswersAndTheManualFolder)
{
    // Profile 1 already has the matching folder: it is not offered again.
    AbsTable &dirs = DataModule1->TDirectories;
    if (!dirs.active())
        dirs.open();
    // Type "0" is the one Stored reads by default, so the later check sees whether this row was
    // replaced.
    dirs.append();
    dirs.fieldByName(QStringLiteral("Profile")).setAsLargeInt(1);
    dirs.fieldByName(QStringLiteral("Type")).setAsString(QStringLiteral("0"));
    dirs.fieldByName(QStringLiteral("Path")).setAsString(base + QStringLiteral("Current/"));
    dirs.fieldByName(QStringLiteral("Compression")).setAsInteger(0);
    dirs.post();
    const QList<TDirMakerProfile> profiles = {
        {1, 1, QStringLiteral("Current"), QStringLiteral("Current")},
        {2, 2, QStringLiteral("Alpha"), QStringLiteral("Alpha")},
        {3, 3, QStringLiteral("alpha"), QStringLiteral("alpha")},
        {4, 4, QStringLiteral("Nowhere"), QStringLiteral("Nowhere")},
    };
    TDirMakerOptions options;
    options.base = base;
    QStringList asked;
    const QString manual = dir + QStringLiteral("/picked");
    QDir().mkpath(manual);
    TDirMakerCalls calls;
    // Kind 0 offers a found folder, 1 a suggested new one and 2 picking by hand. The -1 is a no
    // that holds for the rest of the run, while 0 refuses only this question.
    calls.ask = [&](const QString &, int kind) {
        asked.append(QString::number(kind));
        if (kind == 0)
            return -1; // no to all found folders
        if (kind == 1)
            return 0;  // no to the suggestion
        return 1;      // yes: pick one
    };
    calls.chooseFolder = [&](const TDirMakerProfile &) { return manual; };
    RunDirectoriesMaker(options, profiles, calls);
    // Profile 1: its own folder is not offered; suggestion exists already; manual.
    // Profile 2: found (no to all); suggestion exists; manual. Profile 3: found is answered by
    // the remembered no at once; manual. Profile 4: suggestion asked (no); manual.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("2"), QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("2"),
                                  QStringLiteral("1"), QStringLiteral("2")}));
    // The picked folder has no slash at its end; the run adds one before storing it.
    for (qint64 id : {1, 2, 3, 4})
        EXPECT_EQ(Stored(id), manual + QLatin1Char('/')) << id;

    // With the rule for existing folders off, every profile is skipped now.
    options.existing = false;
    asked.clear();
    // The first run stored a folder for all four profiles, so the rule now applies to each of
    // them.
    RunDirectoriesMaker(options, profiles, calls);
    EXPECT_TRUE(asked.isEmpty());

    // A stop before the first profile ends the run at once.
    options.existing = true;
    // The rule is switched back on first, so the silence that follows comes from the stop and not
    // from skipped profiles.
    calls.stopRequested = [] { return true; };
    EXPECT_TRUE(RunDirectoriesMaker(options, profiles, calls));
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(DirectoriesMakerTest, WindowRefusesThenRunsThroughTheQuestionHandOver)
{
    TFdirmaker w;
    // With no base and no rule ticked, both complaints must arrive in a single message, and no run
    // may start.
    w.Edit1->setText(QString());
    for (QCheckBox *box : {w.CheckBox1, w.CheckBox2, w.CheckBox3})
        box->setChecked(false);
    ScriptedMessages script;
    w.BitBtn3Click();
    ASSERT_EQ(script.Shown().size(), 1);
    EXPECT_EQ(script.Shown()[0].kind, mkError);
    EXPECT_TRUE(script.Shown()[0].text.contains(GetLangText(410)));
    EXPECT_TRUE(script.Shown()[0].text.contains(GetLangText(403)));
    EXPECT_FALSE(w.Running());

    w.Edit1->setText(base);
    w.CheckBox1->setChecked(true);
    w.RadioButton2->setChecked(true);
    w.Profiles = {{1, 1, QStringLiteral("Alpha set"), QStringLiteral("Alpha")}};
    // The answer is queued before the start, because the question comes up while the run is under
    // way.
    script.PushAnswer(paYes); // the first found folder
    w.show();
    w.BitBtn3Click();
    // The stored path and the log are complete only after the worker has ended.
    w.BMDThread1->waitUntilDone();
    EXPECT_EQ(Stored(1), base + QStringLiteral("Alpha/"));
    // The earlier refusal is still in the list, so the question is the second entry.
    ASSERT_EQ(script.Shown().size(), 2);
    EXPECT_TRUE(script.Shown()[1].text.startsWith(GetLangText(407) + QStringLiteral(" \"Alpha set\"")));
    EXPECT_TRUE(script.Shown()[1].toAll);
    const std::vector<TLogEntry> log = TakeQueuedLogEntries();
    // Must be fatal, because front and back on an empty log would be undefined.
    ASSERT_GE(log.size(), 3u);
    EXPECT_TRUE(log.front().message.startsWith(GetLangText(404)));
    EXPECT_TRUE(log.back().message.startsWith(GetLangText(405)));
    // The buttons are back in their idle state once the run is over.
    EXPECT_TRUE(w.BitBtn3->isEnabled());
    EXPECT_FALSE(w.BitBtn2->isEnabled());

    // Closing writes the options back.
    w.CheckBox2->setChecked(false);
    w.CheckBox4->setChecked(true);
    w.close();
    // The options are read from these globals only after close, which is what writes them.
    EXPECT_TRUE(Opt1);
    EXPECT_FALSE(Opt2);
    EXPECT_TRUE(Recdir);
    EXPECT_TRUE(Foldname);
}

} // namespace
