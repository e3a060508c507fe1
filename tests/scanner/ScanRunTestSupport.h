/*
 * Tests built on this support follow one order: Import loads a DAT made from TRom values and sets
 * the profile, files are written below the ROMs root, Params describes a run over them, and Scan
 * carries it out with a ScriptedHost. Import has to come before Params, Have and Counts, which
 * read the profile id or table name it sets. The outcome can then be read from the database, the
 * folders, the host's log and the run's counters. Params gives the same cache folder and database
 * stamp each time, so a later scan can find what an earlier one stored.
 */
#pragma once
// Small collections for scan and rebuild runs: a DAT made from a list of ROMs, zips built byte by
// byte, a host that records the log and answers questions from a script, and a fixture with a
// database, a ROMs root, a backup folder and a cache folder.
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/WorkFolders.h"
#include "library/DatImport.h"
#include "scanner/ArchiveSlots.h"
#include "scanner/ScanRun.h"
#include "tests/common/TestSupport.h"
#include "tests/library/ImportTestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>

using namespace pelagor::test;

namespace scanrun_test {


struct TLogged
{
    int kind;
    int icon;
    QString message;
    QString detail;
};

class ScriptedHost : public TScanRunHost
{
public:
    std::vector<TLogged> log;
    std::vector<std::pair<int, QString>> questions;
    // The answer per decision kind when asked (2, 1, 0, -1); missing kinds answer 0.
    std::map<int, int> answers;
    // Negative means no stop. With 2, the stop is requested from the moment the second non-empty
    // path is announced and stays requested, because filesSeen is not reset.
    int stopAfterFiles = -1;
    int filesSeen = 0;

    void Log(int kind, int icon, const QString &message, const QString &detail) override
    {
        if (qEnvironmentVariableIsSet("SCANRUN_TEST_LOG"))
            qInfo("%d %d %s | %s", kind, icon, qPrintable(message), qPrintable(detail));
        log.push_back({kind, icon, message, detail});
    }
    int AskDecision(const QString &question, int kind) override
    {
        // Recorded before the lookup, so a question without a scripted answer is seen too.
        questions.push_back({kind, question});
        const auto it = answers.find(kind);
        return it == answers.end() ? 0 : it->second;
    }
    bool CheckStopRequested() override { return stopAfterFiles >= 0 && filesSeen >= stopAfterFiles; }
    void SetCurrentFile(const QString &path) override
    {
        // An empty path names no file; counting it would bring the stop forward.
        if (!path.isEmpty())
            ++filesSeen;
    }

    // Matches texts by their beginning, so an entry may go on after the language text. A negative
    // kind accepts any kind and -2 any icon, which leaves -1 usable as an icon to look for.
    int Count(int textId, int kind = -1, int icon = -2) const
    {
        int n = 0;
        for (const TLogged &e : log)
            if (e.message.startsWith(GetLangText(textId)) && (kind < 0 || e.kind == kind) && (icon == -2 || e.icon == icon))
                ++n;
        return n;
    }
    bool Logged(int textId, int kind, const QString &detailPart) const
    {
        for (const TLogged &e : log)
            if (e.message.startsWith(GetLangText(textId)) && e.kind == kind && e.detail.contains(detailPart))
                return true;
        return false;
    }
};

struct TRom
{
    QString set;
    QString name;
    QByteArray data;
};

inline QString Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex()).toUpper();
}

// Consecutive ROMs of one set share a game element, so a set's ROMs must stand together in the
// list. The list must not be empty, as the last closing tag is written regardless.
inline QByteArray MakeDat(const QList<TRom> &roms)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Scan test</name><description>Scan test</description></header>\n";
    QString current;
    for (const TRom &r : roms) {
        if (r.set != current) {
            if (!current.isEmpty())
                xml += "</game>\n";
            current = r.set;
            xml += "<game name=\"" + r.set.toHtmlEscaped().toUtf8() + "\"><description>" + r.set.toHtmlEscaped().toUtf8()
                   + "</description>\n";
        }
        // The CRC is padded to eight digits: 0x1A2B is written as 00001a2b.
        xml += "<rom name=\"" + r.name.toHtmlEscaped().toUtf8() + "\" size=\"" + QByteArray::number(r.data.size())
               + "\" crc=\"" + QByteArray::number(Crc(r.data), 16).rightJustified(8, '0')
               + "\" md5=\"" + QCryptographicHash::hash(r.data, QCryptographicHash::Md5).toHex()
               + "\" sha1=\"" + QCryptographicHash::hash(r.data, QCryptographicHash::Sha1).toHex() + "\"/>\n";
    }
    xml += "</game>\n</datafile>\n";
    return xml;
}

inline QString Zip(const QString &path, const QList<QPair<QByteArray, QByteArray>> &members)
{
    QList<RawZipEntry> entries;
    for (const auto &[name, data] : members)
        entries.append({name, data});
    return WriteFile(path, BuildRawZip(entries));
}

// The members of a RAR archive as ROMs of the set, with their bytes as the program reads them;
// empty when one cannot be read.
inline QList<TRom> RarMembers(const QString &archive, const QString &set)
{
    QList<TRom> out;
    TArchiveSlots shelf;
    if (!shelf.OpenRarArchive(archive, shelf.RAR1))
        return out;
    const QStringList names = shelf.SourceMemberNames;
    for (const QString &name : names) {
        if (name.endsWith(u'\\'))
            continue;
        const QString folder = NewTempDir(QStringLiteral("rarmember"));
        // A partial list would pass for the whole archive, so one failure discards what was
        // gathered.
        if (!shelf.ExtractFromRar(shelf.RAR1, name, 1, folder))
            return {};
        out.append({set, name, ReadFile(folder + u'/' + name)});
    }
    return out;
}

// Every file below the folders, with its bytes.
inline std::multiset<QByteArray> Contents(const QStringList &folders)
{
    std::multiset<QByteArray> out;
    for (const QString &folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            out.insert(ReadFile(it.next()));
    }
    return out;
}

inline QStringList FileNames(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // The cleaned path has no trailing slash, so each name keeps its leading one: below "/t/roms/"
    // the file "/t/roms/a.zip" gives "/a.zip".
    while (it.hasNext())
        out.append(it.next().mid(QDir::cleanPath(folder).size()));
    // The iterator promises no order, and tests compare whole lists.
    out.sort();
    return out;
}

inline void Touch(const QString &path, qint64 secondsLater)
{
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Sets access and modification time alike and drops the fraction: 100.7 s plus 10 becomes
    // 110.0 s.
    const struct timespec times[2] = {{st.st_mtim.tv_sec + secondsLater, 0}, {st.st_mtim.tv_sec + secondsLater, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

class ScanRunFixture : public ImportDatabaseTest
{
protected:
    void SetUp() override
    {
        ImportDatabaseTest::SetUp();
        roms = dir + QStringLiteral("/roms/");
        backup = dir + QStringLiteral("/backup/");
        cache = dir + QStringLiteral("/cache/");
        QDir().mkpath(roms);
        RebuildFileHook = nullptr;
    }

    void Import(const QList<TRom> &romList)
    {
        ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("test.xml"), MakeDat(romList)), 0), diImported);
        // Takes the highest ID as the profile just imported, so after a second Import the helpers
        // look at the later DAT.
        profile = Int("SELECT MAX(ID) FROM Profiles");
        Z = ProfileTableName(QLatin1Char('Z'), profile);
    }

    TScanRunParams Params(int rootKind = 0)
    {
        TScanRunParams p;
        p.Db = &db;
        p.ProfileId = profile;
        p.RomsPath = roms;
        p.BackupPath = backup;
        p.RootKind = {rootKind, rootKind, rootKind};
        p.CacheFolder = cache;
        p.DatabaseStamp = QStringLiteral("0BADF00D");
        p.ProtectedFolders = {ProgramFolder(), WorkFolder(), cache};
        // One standing answer for each decision kind, by position; tests override single entries
        // through a constant such as dkFixFiles.
        p.DecisionAnswers = {daYesToAll, daYesToAll, daAsk, daNoToAll, daYesToAll, daYesToAll, daAsk};
        return p;
    }

    // A refusal is a test failure here, so a test that expects one has to run TScanRun itself.
    TScanRunCounters Scan(const TScanRunParams &p, ScriptedHost &host)
    {
        TScanRun run(p, host);
        EXPECT_TRUE(run.Execute()) << qPrintable(run.Refusal());
        return run.Counters();
    }

    bool Have(const QString &set, const QString &rom)
    {
        // The table names are pasted in because SQL cannot bind identifiers; set and ROM names are
        // bound, so quotes in them do no harm.
        return Value(QStringLiteral("SELECT Z.Have FROM %1 Z JOIN %2 Y ON Y.ID = Z.Setname WHERE Y.Gamename = :s AND Z.Romname = :r")
                         .arg(Z, ProfileTableName(QLatin1Char('Y'), profile)),
                     {{QStringLiteral("s"), set}, {QStringLiteral("r"), rom}})
                   .toLongLong()
               != 0;
    }
    QString Counts()
    {
        return Text(QStringLiteral("SELECT Havesets || '/' || Haveroms || '/' || Totalsets || '/' || Totalroms "
                                   "FROM Profiles WHERE ID = %1")
                        .arg(profile));
    }

    // Every byte of the input is still in the roots or in the backup folder.
    void ExpectNothingLost(const std::multiset<QByteArray> &before, const QStringList &otherRoots = {})
    {
        const std::multiset<QByteArray> after = Contents(QStringList{roms, backup} + otherRoots);
        // Copies count: if two input files hold the same bytes, two must still exist afterwards,
        // and deleting one as redundant would fail here.
        for (const QByteArray &bytes : before)
            EXPECT_GE(after.count(bytes), before.count(bytes)) << "lost: " << bytes.left(40).toStdString();
    }

    // The three folder paths end in a slash, so tests append names directly; Z is the table name
    // that Have queries.
    QString roms, backup, cache, Z;
    qint64 profile = 0;
};


} // namespace scanrun_test
