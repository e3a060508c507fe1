// Set folders whose names differ from their sets' only in letter case: the rebuild writes into the
// folder that is there (in the set's case once it may be renamed) instead of making a second one
// beside it, and a second one left by an earlier run hands its files over to the first.
#include "scanner/ScanRun.h"

#include "app/FailureCause.h"
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/PathHelpers.h"
#include "platform/FileMoves.h"
#include "platform/FileNames.h"
#include "scanner/RemovalGate.h"

#include <dirent.h>
#include <sys/stat.h>

namespace {

const QString kLineBreak = QStringLiteral("\n\r");

// The sub-folders of folder by their upper-cased names (links are not followed).
QHash<QString, QStringList> SubFoldersByCase(const QString &folder)
{
    QHash<QString, QStringList> out;
    const QByteArray base = FileNameBytes(folder);
    DIR *dir = ::opendir(base.constData());
    if (!dir)
        return out;
    while (const dirent *item = ::readdir(dir)) {
        const QByteArray name(item->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::lstat((base + '/' + name).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const QString text = FileNameFromBytes(name);
        out[text.toUpper()].append(text);
    }
    ::closedir(dir);
    return out;
}

} // namespace

bool TScanRun::SetNamedExactly(const QString &name) const
{
    const QString key = name.toUpper();
    const int at = FindSetByKey(lists.Sets, key);
    if (at < 0)
        return false;
    // Sets whose names differ only in case share the key: look at every one of them.
    for (int i = at; i >= 0 && lists.Sets[size_t(i)].Key == key; --i)
        if (lists.Sets[size_t(i)].SetName == name)
            return true;
    for (size_t i = size_t(at) + 1; i < lists.Sets.size() && lists.Sets[i].Key == key; ++i)
        if (lists.Sets[i].SetName == name)
            return true;
    return false;
}

bool TScanRun::FixSetFolderCase(const QString &path, const QString &wanted)
{
    const unsigned char answer =
        Ask(GetLangText(173) + kLineBreak + path + kLineBreak + GetLangText(170) + kLineBreak + wanted, dkFixCase);
    const QString detail = path + kLineBreak + QLatin1Char(' ') + GetLangText(170) + QLatin1Char(' ') + wanted;
    if (answer != kAnswerYes && answer != daYesToAll) {
        Log(lekWarning, 2, GetLangText(173), detail);
        return false;
    }
    NoteFilesChanging();
    QString error;
    // A folder: no bytes of it were read, and a rename moves none.
    if (!RemovalGate::RenameNoReplace(path, wanted, {}, &error)) {
        Log(lekError, 2, GetLangText(173), detail + kLineBreak + QLatin1Char(' ') + FailureCause(error));
        return false;
    }
    NoteRenamedFolder(path, wanted);
    Log(lekDone, 2, GetLangText(173), detail);
    return true;
}

QString TScanRun::SetFolderFor(const QString &root, const QString &setName)
{
    const QString wanted = root + QString(setName).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (PathTaken(wanted))
        return wanted; // the set's own folder (or, where names fold case, the folder that is it)
    const qsizetype cut = wanted.lastIndexOf(QLatin1Char('/'));
    const QString parent = wanted.left(cut);
    const QString leaf = wanted.mid(cut + 1);
    auto listed = foldersByCase.find(parent);
    if (listed == foldersByCase.end())
        listed = foldersByCase.insert(parent, SubFoldersByCase(parent));
    // A folder named exactly like another set of the DAT is that set's, whatever its case.
    const QString setParent = setName.left(setName.size() - leaf.size());
    QString other;
    for (const QString &name : listed->value(leaf.toUpper())) {
        if (name == leaf || SetNamedExactly(setParent + name))
            continue;
        if (!other.isEmpty())
            return wanted; // more than one: none of them is known to be the set's
        other = name;
    }
    if (other.isEmpty())
        return wanted;
    const QString found = parent + QLatin1Char('/') + other;
    if (!FolderExistsW(found))
        return wanted;
    if (!FixSetFolderCase(found + QLatin1Char('/'), wanted + QLatin1Char('/')))
        return found;
    QStringList &names = (*listed)[leaf.toUpper()];
    names.removeAll(other);
    names.append(leaf);
    return wanted;
}

bool TScanRun::IsCaseTwinOfSetFolder(const QString &path, const QString &setFolder, const QString &folderName)
{
    if (SetNamedExactly(folderName) || !FolderExistsW(setFolder))
        return false;
    // Where the file system folds case the two names are one folder, only spelt otherwise.
    return !IsSameFolderFolded(path, setFolder);
}
