#pragma once
// Importing the lists a MAME-type executable writes: it is asked for its usage first, then run
// with "-listxml" or "-listsoftware" with its output captured into the work file "MAME.dat",
// which is imported like any DAT. The executable runs as a program with an argument list (no
// shell), standard input closed.
#include <QString>
#include <functional>

class AbsDatabase;

// Which list to import: asked only when the usage names "[MACHINE]" or "[MEDIA]".
class TMameListChooser
{
public:
    virtual ~TMameListChooser() = default;
    // machineList: the usage names "[MACHINE]" (arcade lists) rather than only "[MEDIA]".
    // Returns 0 for "-listxml", 1 for "-listsoftware", -1 to cancel.
    virtual int ChooseList(bool machineList) = 0;
};

enum class TMameImportOutcome {
    Imported,  // at least one DAT was imported
    Cancelled, // the user cancelled the list choice: nothing imported, nothing to report
    NotValid,  // the executable wrote no list that could be imported
};

struct TMameImportResult
{
    TMameImportOutcome Outcome = TMameImportOutcome::NotValid;
    int ImportResult = 0;      // the DAT import's result (0 when nothing was imported)
    QString Argument;          // "-listxml" or "-listsoftware"
    QString ErrorText;         // for NotValid: text 115 and the executable's path
};

// Runs the executable and imports its list into the folder (a Tree ID). Resets UpdateChoice to
// ask. chooser may be null (then "-listxml" is taken).
TMameImportResult ImportMameExecutable(AbsDatabase &db, const QString &executable, int folder,
                                       TMameListChooser *chooser);

// The same run with the captured list handed to importList (the work file's path), which
// returns whether a DAT was imported; the main window's command imports through the DAT import
// front-end this way. ImportResult stays 0.
TMameImportResult RunMameExecutable(const QString &executable, TMameListChooser *chooser,
                                    const std::function<bool(const QString &workFile)> &importList);

// The list argument for the first line of the usage output: 0 "-listxml" without asking, else
// the chooser decides; empty when cancelled.
QString ChooseMameListArgument(const QString &firstUsageLine, TMameListChooser *chooser);
