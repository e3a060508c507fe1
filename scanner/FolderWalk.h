#pragma once
// The recursive folder walk used all over the program. Symbolic links are never followed (a
// link is neither a file nor a folder to the walk; mode 1 removes the link itself) and the
// process's current folder is never changed.
#include <QString>
#include <functional>

class QTextStream;
class TArchiveSlots;

// What the walk does with the files (and sub-folders) it meets.
enum TWalkMode : int {
    wmImportDats = 0,    // import each file as a DAT; recursion after the recurse question
    wmDelete = 1,        // delete files, remove emptied folders (the walked one included)
    wmListFiles = 2,     // write each file, and each sub-folder with a trailing "/", to ListFile
    wmSevenZipList = 3,  // add the path of each file that opens as a 7z to ToolLines
    wmHeaderFiles = 4,   // hand each file name (without folder) to AddHeaderFile
    wmListFolders = 5,   // write each sub-folder with a trailing "/" to ListFile
};

class TFolderWalk
{
public:
    // The open list file of modes 2 and 5 (one path per line).
    QTextStream *ListFile = nullptr;
    qint64 ListedFileCount = 0;
    // The source slot that mode 3 opens 7z archives in.
    TArchiveSlots *Slots = nullptr;

    // Callers' hooks; an empty one does nothing (StopRequested: never stops).
    std::function<void(const QString &path)> AddDatFile;        // mode 0
    std::function<void(const QString &name)> AddHeaderFile;     // mode 4
    std::function<bool()> StopRequested;                        // mode 2: the user cancelled
    std::function<void(const QString &path)> SetCurrentFile;    // mode 2: ScanCurrentFile
    // Modes 2 and 5: when set, a file or sub-folder whose path holds a line break, which no line
    // of the list can hold, is handed here instead of being listed (a sub-folder with its
    // trailing "/", and it is not walked). Unset, it is listed as it is.
    std::function<void(const QString &path)> Unlisted;
    // Asks whether to walk a sub-folder (modes 0, 3, 4): 2 yes to all, 1 yes, 0 no, -1 no to
    // all. Empty: the program's question box with text 49.
    std::function<int(const QString &folder)> AskRecurse;

    // Walks folder with the mask ("*.*" and "*" take every name; otherwise "*" and "?" wildcards,
    // compared without regard to case; a sub-folder is walked only when its own name matches).
    // False when a stop ended the walk or the folder could not be read.
    bool WalkFolder(const QString &folder, const QString &mask, int mode, bool recursive);

private:
    bool WalkLevel(const QString &folder, const QString &mask, int mode, bool recursive, bool &stopped);
    bool CheckStop(bool &stopped);
    void WriteLine(const QString &path);
    bool LeftOffTheList(const QString &path);
    int AskRecurseQuestion(const QString &folder);
};

// True when name matches the walk mask.
bool WalkMaskMatches(const QString &mask, const QString &name);
