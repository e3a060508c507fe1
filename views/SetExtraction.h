#pragma once
// Gives the ROM files of sets out of a profile's folders and set archives into a destination
// folder as loose files, or copies whole set archives. Nothing is ever overwritten (a taken name
// gets "(1)", "(2)" ... before its extension), and nothing is written or removed outside the
// destination and the extraction folder: every name from a DAT is checked element by element,
// and every target is checked to lie inside the destination after links are resolved.
//
// Works on the user-interface thread; the caller's callbacks show progress and pump events.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class TArchiveSlots;

struct TExtractionRom
{
    QString RomName; // as the DAT gives it: "\" separates inner folders, a trailing "\" is a folder
    int Type = 0;    // 0 ROM, 1 sample, 2 disk
};

struct TExtractionSet
{
    QString SetName;
    // Per type: the profile's folder of that type ("" when none is usable) and the set path in it
    // (folder + set name + ".zip", ".rar", ".7z" or "/"; "*" when the set name cannot name one
    // entry of the folder).
    QString Folders[3];
    QString SetPaths[3];
    QList<TExtractionRom> Roms;
};

// True when every element of a DAT name is a plain name: no empty, "." or ".." element, no
// leading separator, no drive letter, no NUL. A trailing "\" (a folder entry) is allowed.
bool IsSafeDatRelativeName(const QString &name);

class TSetExtraction
{
public:
    // destination: an existing folder; copyWhole: copy set archives unchanged; subfolders: one
    // folder per set below the destination (extraction only).
    TSetExtraction(TArchiveSlots &archiveSlots, const QString &destination, bool copyWhole, bool subfolders);

    // Forgets the extraction slots (and their folders) before the first set.
    void Begin();
    // One set (or the chosen ROMs of one set); stops between ROMs when StopRequested says so.
    void ExtractSet(const TExtractionSet &set);
    // Forgets the slots again, adds the missing-folder lines, closes the source zip.
    void End();

    int Count = 0;       // files written
    QStringList Errors;  // the error lines, in order
    bool Missing[3] = {};

    std::function<bool()> StopRequested;
    std::function<void(int line, const QString &text)> ShowLine;
    std::function<void()> PumpEvents;

private:
    void ExtractRom(const TExtractionSet &set, const TExtractionRom &rom);
    bool OpenSource(const QString &path, bool &same);
    // Whether the ROM is there; memberName receives the archive entry that holds it (the ROM name
    // itself for a plain folder).
    bool Present(const QString &path, const QString &romName, QString &memberName);
    bool ObtainMember(const QString &romName);
    QString TargetFor(const TExtractionSet &set, const QString &path, const QString &romName) const;
    bool Contained(const QString &path) const;
    bool MakeFolder(const QString &folder);
    void Error(const QString &text);

    TArchiveSlots &archives;
    QString destination;
    QString destinationCanonical;
    bool copyWhole;
    bool subfolders;
    QString currentArchive;
    int state = -1; // -1 not usable, 0 folder or plain file, 1 zip, 2 rar, 3 7z
    QStringList copiedFiles; // upper-cased sources already copied in the current set
    QString shownUpper;
};

