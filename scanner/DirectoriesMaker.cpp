/*
 * Assigns folders to profiles by matching folder names against a base folder's listing and asking
 * the user about each candidate. RunDirectoriesMaker lists the base once, then takes each profile
 * through up to three steps: matching folders, a new folder under the base, and a manual choice.
 * The helpers before it compute names and offers from plain texts, while the profile functions
 * read and write the shared database tables and are called inside sync. Answers meant for the
 * whole run are kept per step, so a later profile may pass a step without a question.
 */
#include "scanner/DirectoriesMaker.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/PathHelpers.h"
#include "platform/FileMoves.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"
#include "scanner/FolderWalk.h"
#include "scanner/ScanFolderChecks.h"

namespace {

QString WithSlash(const QString &path)
{
    // An empty path stays empty; adding a slash would turn "no folder" into the root.
    if (path.isEmpty())
        return path;
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

const QString kLineBreak = QStringLiteral("\n\r");

// The components of a relative folder path, without empty ones.
QStringList Components(const QString &relative)
{
    return relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

QString DirMakerFolderName(const QString &field)
{
    return SanitizePath(field, false).trimmed();
}

QString RelativeToBase(const QString &line, const QString &base)
{
    // Every text starts with an empty base, so without the first test the whole line would count
    // as relative. The prefix comparison is case-sensitive.
    if (base.isEmpty() || !line.startsWith(base))
        return QString();
    return line.mid(base.size());
}

// With the name "Alpha", "Alpha/" counts 2 (the remainder is "/" and a component matches), while
// "Tools/Alpha/" counts 1, by its component only. With "Acme - Games", "Acme/Games/" also counts
// 1, by the remainder only, as neither component is the full name.
int FolderLineOffers(const QString &relative, const QString &folderName)
{
    if (relative.isEmpty() || folderName.isEmpty())
        return 0;
    int offers = 0;
    QString nested = folderName.toUpper();
    nested.replace(QStringLiteral(" - "), QStringLiteral("/"));
    QString rest = relative.toUpper();
    rest.remove(nested);
    if (rest == QLatin1String("/"))
        ++offers;
    for (const QString &component : Components(relative))
        if (component.compare(folderName, Qt::CaseInsensitive) == 0)
            ++offers;
    return offers;
}

QStringList FolderOffers(const QStringList &lines, const QString &base, const QString &folderName,
                         const QString &currentPath)
{
    QStringList exact;
    QStringList loose;
    for (const QString &line : lines) {
        // An exact text comparison, so currentPath needs the same trailing slash that the listed
        // lines carry.
        if (!currentPath.isEmpty() && line == currentPath)
            continue;
        const QString relative = RelativeToBase(line, base);
        const int offers = FolderLineOffers(relative, folderName);
        if (offers == 0)
            continue;
        // On this system "Alpha" and "alpha" are two folders: the one with the name's own letters
        // is offered first.
        bool sameLetters = false;
        for (const QString &component : Components(relative))
            sameLetters = sameLetters || component == folderName;
        // Covers names split over two levels: "Acme - Games" equals no single component of
        // "Acme/Games/", yet the letters match exactly and the line belongs in the first group.
        QString nested = folderName;
        nested.replace(QStringLiteral(" - "), QStringLiteral("/"));
        sameLetters = sameLetters || relative.contains(nested);
        for (int i = 0; i < offers; ++i)
            (sameLetters ? exact : loose).append(line);
    }
    // The order matters once a yes is remembered: the run then takes the first line without
    // asking.
    return exact + loose;
}

QString SuggestedFolder(const QString &base, const QString &folderName)
{
    // A name with a slash would reach more than one level below the base.
    if (base.isEmpty() || folderName.isEmpty() || folderName.contains(QLatin1Char('/')))
        return QString();
    const QString suggestion = WithSlash(base + folderName);
    const QString canonicalBase = CanonicalFolder(base);
    const QString canonical = CanonicalFolder(suggestion);
    // Directly inside the base, never the base itself or beside it.
    if (!FolderWithin(canonical, canonicalBase) || canonical == canonicalBase)
        return QString();
    // The canonical forms serve the check only; the caller gets base + name as written.
    return suggestion;
}

QStringList ListBaseFolders(const QString &base, bool recursive)
{
    QString text;
    QTextStream stream(&text);
    TFolderWalk walk;
    walk.ListFile = &stream;
    QString folder = base;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    walk.WalkFolder(folder, QStringLiteral("*.*"), wmListFolders, recursive);
    // The stream buffers its output, so text is complete only after the flush.
    stream.flush();
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines) {
        // Splitting at "\n" leaves the "\r" of a CRLF line end in place, where it would become
        // part of the path.
        line.remove(QLatin1Char('\r'));
        line = WithSlash(line);
    }
    return lines;
}

int ProfileFolderType(AbsDatabase &db, qint64 profileId)
{
    // The ID is padded to at least four digits: 12 gives "Z0012", 12345 gives "Z12345".
    const QString table = QStringLiteral("Z%1").arg(profileId, 4, 10, QLatin1Char('0'));
    auto has = [&](int type) {
        AbsQuery q;
        q.setDatabase(&db);
        q.setSql(QStringLiteral("SELECT 1 FROM %1 WHERE Type = :t LIMIT 1").arg(table));
        q.setParam(QStringLiteral("t"), QString::number(type));
        try {
            q.open();
            const bool found = !q.isEmpty();
            q.close();
            return found;
        } catch (...) {
            // A query that fails counts as having no row of that type, so a profile whose table
            // cannot be read ends up as type 0.
            return false;
        }
    };
    // The first hit wins, so this order decides for a table that holds rows of several types.
    if (has(0))
        return 0;
    if (has(2))
        return 2;
    if (has(1))
        return 1;
    return 0;
}

QString StoredProfileFolder(qint64 profileId, int type)
{
    AbsTable &dirs = DataModule1->TDirectories;
    if (!dirs.active())
        dirs.open();
    // The type is passed as text, the same form in which StoreProfileFolder writes it.
    if (!dirs.locate(QStringLiteral("Profile;Type"), QVariantList{profileId, QString::number(type)}))
        return QString();
    return WithSlash(dirs.fieldByName(QStringLiteral("Path")).asString().trimmed());
}

bool StoreProfileFolder(qint64 profileId, int type, const QString &path)
{
    AbsTable &dirs = DataModule1->TDirectories;
    try {
        if (!dirs.active())
            dirs.open();
        // Locating first keeps a second save for the same profile and type from adding another
        // row; the edited row keeps its Compression value.
        if (dirs.locate(QStringLiteral("Profile;Type"), QVariantList{profileId, QString::number(type)})) {
            dirs.edit();
        } else {
            dirs.append();
            dirs.fieldByName(QStringLiteral("Profile")).setAsLargeInt(profileId);
            dirs.fieldByName(QStringLiteral("Type")).setAsString(QString::number(type));
            dirs.fieldByName(QStringLiteral("Compression")).setAsInteger(Defromscomp);
        }
        dirs.fieldByName(QStringLiteral("Path")).setAsString(path);
        dirs.post();
        return true;
    } catch (...) {
        // The table object is shared, so a pending edit or append must not stay behind for the
        // next user. Cancel may throw as well, and that must not replace the false result.
        try {
            dirs.cancel();
        } catch (...) {
        }
        return false;
    }
}

namespace {

QString Quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// One remembered answer per question: 2 answers yes from then on, -1 no.
int Decide(int &remembered, const std::function<int()> &ask)
{
    // A remembered 2 or -1 answers without calling ask. Answers 1 and 0 hold for this question
    // only, so callers can treat 1 or more as yes and 0 as no.
    if (remembered == 2)
        return 1;
    if (remembered == -1)
        return 0;
    const int answer = ask();
    if (answer == 2 || answer == -1)
        remembered = answer;
    return answer == 2 ? 1 : (answer == -1 ? 0 : answer);
}

} // namespace

bool RunDirectoriesMaker(const TDirMakerOptions &options, const QList<TDirMakerProfile> &profiles,
                         const TDirMakerCalls &calls)
{
    // Without a stopRequested callback the run cannot be stopped.
    auto stopped = [&] { return calls.stopRequested && calls.stopRequested(); };
    auto sync = [&](const std::function<void()> &fn) {
        if (calls.sync)
            calls.sync(fn);
        else
            fn();
    };
    // Taken once for all profiles, so folders created later in the run are not among the offers.
    const QStringList lines = ListBaseFolders(options.base, options.recursive);
    // One slot per step, in the order found, suggested, manual. They outlive the profile loop, but
    // a yes to all in one step does not answer the others.
    int remembered[3] = {0, 0, 0};
    int taken = 0;
    const QString none = GetLangText(347);
    for (const TDirMakerProfile &profile : profiles) {
        if (stopped())
            return true;
        // Counted before the filter below, so skipped profiles advance the progress too.
        ++taken;
        if (calls.progress)
            calls.progress(taken, profile.position);
        int type = 0;
        QString current;
        // The function writes to locals by reference, so sync must not return before it has
        // finished.
        sync([&] {
            type = ProfileFolderType(DataModule1->DBDatabase, profile.id);
            current = StoredProfileFolder(profile.id, type);
        });
        const QString folderName = DirMakerFolderName(options.nameFromName ? profile.name : profile.description);
        bool processed = false;
        // Exactly one of the three options applies, chosen by the state of the stored folder.
        if (current.isEmpty())
            processed = options.undefined;
        else if (FolderExistsW(current))
            processed = options.existing;
        else
            processed = options.missing;
        if (!processed || folderName.isEmpty()) {
            AddLogEntry(lekWarning, 13, GetLangText(406), profile.description);
            continue;
        }
        const QString currentText = current.isEmpty() ? none : current;
        bool set = false;

        // A sub-folder of the base named like the profile.
        for (const QString &line : FolderOffers(lines, options.base, folderName, current)) {
            if (stopped())
                return true;
            const int answer = Decide(remembered[0], [&] {
                return calls.ask(GetLangText(407) + QLatin1Char(' ') + Quoted(profile.description) + kLineBreak +
                                     GetLangText(414) + kLineBreak + currentText + kLineBreak + GetLangText(415) +
                                     kLineBreak + line,
                                 0);
            });
            const QString detail = profile.description + kLineBreak + QLatin1Char(' ') + line;
            if (answer >= 1) {
                bool ok = false;
                sync([&] { ok = StoreProfileFolder(profile.id, type, line); });
                AddLogEntry(ok ? lekDone : lekError, 15, GetLangText(411), detail);
                set = true;
                break;
            }
            // Each declined offer is logged, even when a remembered no declined it unasked. A
            // folder offered twice comes round again after a plain no.
            AddLogEntry(lekWarning, 15, GetLangText(411), detail);
        }

        // A new folder base + name.
        if (!set && !stopped()) {
            const QString suggestion = SuggestedFolder(options.base, folderName);
            // A suggestion that is empty or that PathTaken reports is passed over without a
            // question or log entry, and the manual step follows.
            if (!suggestion.isEmpty() && !PathTaken(suggestion)) {
                const int answer = Decide(remembered[1], [&] {
                    return calls.ask(GetLangText(408) + QLatin1Char(' ') + Quoted(profile.description) + kLineBreak +
                                         GetLangText(414) + kLineBreak + currentText + kLineBreak + GetLangText(415) +
                                         kLineBreak + suggestion,
                                     1);
                });
                const QString detail = profile.description + kLineBreak + QLatin1Char(' ') + suggestion;
                if (answer >= 1) {
                    // The path is stored only after the folder has been made and found to exist.
                    bool ok = MakeFolderPath(suggestion) && FolderExistsW(suggestion);
                    if (ok)
                        sync([&] { ok = StoreProfileFolder(profile.id, 0, suggestion); });
                    AddLogEntry(ok ? lekDone : lekError, 14, GetLangText(412), detail);
                    // If making or storing the folder failed, set stays false and the user may
                    // still pick one by hand.
                    set = ok;
                } else {
                    AddLogEntry(lekWarning, 14, GetLangText(412), detail);
                }
            }
        }

        // A folder the user picks.
        if (!set && !stopped()) {
            // A remembered yes skips only the question; the folder chooser still opens for each
            // profile that gets this far.
            const int answer = Decide(remembered[2], [&] {
                return calls.ask(GetLangText(409) + QLatin1Char(' ') + Quoted(profile.description) +
                                     QStringLiteral(" ?") + kLineBreak + GetLangText(414) + kLineBreak + currentText,
                                 2);
            });
            if (answer >= 1) {
                // With no chooser, or an empty choice, WithSlash keeps the text empty and nothing
                // is stored.
                const QString chosen = calls.chooseFolder ? WithSlash(calls.chooseFolder(profile)) : QString();
                if (!chosen.isEmpty()) {
                    bool ok = false;
                    sync([&] { ok = StoreProfileFolder(profile.id, 0, chosen); });
                    if (ok)
                        AddLogEntry(lekDone, 16, GetLangText(413), profile.description + kLineBreak + QLatin1Char(' ') + chosen);
                    else
                        AddLogEntry(lekError, 16, GetLangText(413), profile.description);
                } else {
                    AddLogEntry(lekWarning, 16, GetLangText(413), profile.description);
                }
            } else {
                AddLogEntry(lekWarning, 16, GetLangText(413), profile.description);
            }
        }
    }
    // Asked once more because a stop during the last profile may only skip its remaining steps
    // without leaving the loop early.
    return stopped();
}
