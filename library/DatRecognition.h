#pragma once
// Tells the format of a DAT from its first significant lines, leaving the file positioned where
// the format's reader goes on.
#include <QString>
#include <QStringList>

class TDatTextFile;

// Format numbers of the dispatch.
enum TDatFormat : int {
    dfUnknown = -1,
    dfXml = 0, // datafile, MAME list, software list
    dfClrMamePro = 1,
    dfOfflineList = 2,
    dfRomCenter = 3,
    dfHashfile = 4,
    dfDosCenter = 5,
};

// The software lists found while recognising: one entry per list, "description\n\rname",
// kept sorted without regard to case, a second entry equal but for case refused.
class TSoftwareListNames
{
public:
    bool Add(const QString &entry);
    void Clear() { entries.clear(); }
    qsizetype Count() const { return entries.size(); }
    bool IsEmpty() const { return entries.isEmpty(); }
    const QString &At(qsizetype i) const { return entries.at(i); }
    // The description and name parts of an entry.
    static QString DescriptionOf(const QString &entry);
    static QString NameOf(const QString &entry);

private:
    QStringList entries;
};

struct TDatRecognition
{
    int Format = dfUnknown;
    // "MAME " or "MESS " and the build of a MAME list's root element; empty otherwise.
    QString MameBuildText;
    TSoftwareListNames SoftwareListNames;
};

// Reads lines until one decides the format. The file is then positioned after that line (at
// its start for a ClrMamePro file opening with a game block).
TDatRecognition RecognizeDatFormat(TDatTextFile &file);

// Reads the rest of the file collecting "softwarelist" elements (name and description).
void CollectSoftwareLists(TDatTextFile &file, TSoftwareListNames &names);
