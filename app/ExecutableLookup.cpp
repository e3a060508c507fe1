// Which program opens a file (the desktop's default application for its MIME type, as the
// freedesktop mimeapps.list and .desktop files record it) and whether a file is a program.
#include "app/PathHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QTextStream>

namespace {

// One [section] of a freedesktop key file: keys and their raw values.
using KeyFileSection = QHash<QString, QString>;

// A file that can't be opened gives an empty section, so callers simply move on to the next list.
// If the wanted section appears twice, its keys are merged.
KeyFileSection ReadKeyFileSection(const QString &path, QStringView wanted)
{
    KeyFileSection keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    QTextStream stream(&file);
    bool inSection = false;
    QString line;
    while (stream.readLineInto(&line)) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            // Cuts off both brackets: "[Default Applications]" has 22 characters, and mid(1, 20)
            // leaves the name. Any other line starting with a bracket ends the wanted section.
            inSection = trimmed.endsWith(QLatin1Char(']')) && QStringView(trimmed).mid(1, trimmed.size() - 2) == wanted;
            continue;
        }
        const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
        // Splits at the first equals sign only, so "Exec=env A=b tool" keeps the value "env A=b
        // tool". Lines with no key before the sign are dropped.
        if (inSection && eq > 0) {
            const QString key = trimmed.left(eq).trimmed();
            if (!keys.contains(key)) // the first occurrence counts
                keys.insert(key, trimmed.mid(eq + 1).trimmed());
        }
    }
    return keys;
}

QStringList SplitList(const QString &value)
{
    // These lists usually end in a semicolon; skipping empty parts makes "a.desktop;b.desktop;"
    // two entries, not three.
    return value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

QStringList ApplicationFolders()
{
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

// mimeapps.list files from the most to the least important, desktop-specific ones first.
QStringList MimeAppsLists()
{
    QStringList desktops;
    // The variable can name several desktops: "ubuntu:GNOME" makes each folder offer
    // ubuntu-mimeapps.list, then gnome-mimeapps.list, then mimeapps.list.
    for (const QString &d : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << d.toLower();
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    folders += ApplicationFolders();
    QStringList lists;
    for (const QString &folder : folders) {
        for (const QString &desktop : desktops)
            lists << folder + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list");
        lists << folder + QStringLiteral("/mimeapps.list");
    }
    return lists;
}

// The installed file of a desktop-file id ("kde-foo.desktop" may live in "kde/foo.desktop").
QString DesktopFilePath(const QString &id)
{
    // The ID is joined to a folder path below, so one that holds a slash or starts with a dot is
    // refused to keep the lookup inside the application folders.
    if (id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.')))
        return QString();
    for (const QString &folder : ApplicationFolders()) {
        QString candidate = folder + QLatin1Char('/') + id;
        if (QFileInfo(candidate).isFile())
            return candidate;
        QString nested = id;
        // Replaces dashes one after another from the left and keeps earlier replacements:
        // "kde-foo-bar.desktop" is tried as "kde/foo-bar.desktop", then as "kde/foo/bar.desktop".
        // All forms are tried in one folder before the next folder.
        for (qsizetype dash = nested.indexOf(QLatin1Char('-')); dash > 0;
             dash = nested.indexOf(QLatin1Char('-'), dash + 1)) {
            nested[dash] = QLatin1Char('/');
            candidate = folder + QLatin1Char('/') + nested;
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
    }
    return QString();
}

// The first word of an Exec line, unquoted; "env VAR=value" prefixes are skipped.
QString ExecProgram(const QString &exec)
{
    // Splits the whole line first, then picks the program. For env LANG=C "my app" %f the words
    // are env, LANG=C, my app and %f, and the result is my app.
    QStringList words;
    QString word;
    bool quoted = false;
    bool inWord = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        // A backslash escapes the next character only inside quotes; elsewhere, or as the very
        // last character, it is kept as text.
        if (quoted && c == QLatin1Char('\\') && i + 1 < exec.size()) {
            word += exec.at(++i);
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
            // A quote opens a word even when nothing follows inside it, so "" counts as an empty
            // word.
            inWord = true;
        } else if (!quoted && c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    qsizetype first = 0;
    if (!words.isEmpty() && words.first() == QLatin1String("env")) {
        first = 1;
        while (first < words.size() && words.at(first).contains(QLatin1Char('=')))
            ++first;
    }
    // A line holding nothing but env and assignments names no program and gives an empty result.
    return first < words.size() ? words.at(first) : QString();
}

QString ProgramOfDesktopFile(const QString &id)
{
    const QString path = DesktopFilePath(id);
    if (path.isEmpty())
        return QString();
    const KeyFileSection entry = ReadKeyFileSection(path, u"Desktop Entry");
    // In a desktop file, Hidden=true means the entry counts as deleted, although the file exists.
    if (entry.value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return QString();
    const QString program = ExecProgram(entry.value(QStringLiteral("Exec")));
    if (program.isEmpty())
        return QString();
    // A full path must be an executable regular file itself; a bare name is searched for in PATH.
    if (program.startsWith(QLatin1Char('/')))
        return QFileInfo(program).isExecutable() && QFileInfo(program).isFile() ? program : QString();
    return QStandardPaths::findExecutable(program);
}

QString FirstUsableApplication(const QStringList &ids)
{
    // An entry whose program is not installed is passed over, so a stale default doesn't block the
    // ones after it.
    for (const QString &id : ids) {
        const QString program = ProgramOfDesktopFile(id);
        if (!program.isEmpty())
            return program;
    }
    return QString();
}

// Each stage goes through all its files before the next stage begins, so a default in the least
// important list still beats an added association in the most important one.
QString ProgramForMimeType(const QString &mimeType, const QStringList &lists)
{
    // The chosen default first; then what the user or system associated; then what is installed.
    for (const QString &list : lists) {
        const KeyFileSection defaults = ReadKeyFileSection(list, u"Default Applications");
        const QString program = FirstUsableApplication(SplitList(defaults.value(mimeType)));
        if (!program.isEmpty())
            return program;
    }
    for (const QString &list : lists) {
        const KeyFileSection added = ReadKeyFileSection(list, u"Added Associations");
        const QString program = FirstUsableApplication(SplitList(added.value(mimeType)));
        if (!program.isEmpty())
            return program;
    }
    for (const QString &folder : ApplicationFolders()) {
        const KeyFileSection cache = ReadKeyFileSection(folder + QStringLiteral("/mimeinfo.cache"), u"MIME Cache");
        const QString program = FirstUsableApplication(SplitList(cache.value(mimeType)));
        if (!program.isEmpty())
            return program;
    }
    return QString();
}

} // namespace

QString FindExecutableFor(const QString &file)
{
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return QString();
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
    if (!type.isValid())
        return QString();
    const QStringList lists = MimeAppsLists();
    // The file's own type goes through all three stages before any ancestor is tried. For a C
    // source, text/x-csrc comes before text/plain.
    QStringList candidates{type.name()};
    candidates += type.allAncestors(); // a C source opens with the text editor when nothing closer does
    for (const QString &candidate : candidates) {
        const QString program = ProgramForMimeType(candidate, lists);
        if (!program.isEmpty())
            return program;
    }
    return QString();
}

bool IsExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    // The execute permission alone isn't enough, since some file systems set it on every file; the
    // content is checked below.
    if (path.isEmpty() || !info.isFile() || !info.isExecutable())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the \x7F escape. A file shorter than four bytes can still match "#!".
    return head == QByteArrayLiteral("\x7F" "ELF") || head.startsWith("#!");
}
