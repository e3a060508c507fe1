#pragma once
// A file of a root that a fix takes to the backup folder (to rebuild its set from it) is noted in
// the program folder before it moves, and the note goes once the hand-over is over: the file
// stayed out with its set complete, or went back where it was. A note that a killed run left is
// finished by a later run: the file goes back to its free place in the root, so that a set the
// user had complete is never left in the backup folder.
//
// A note is trusted no further than the folders it names: the file is looked for only among the
// backup folder's own entries, by its identity, and goes back only into the folder it came from
// while that folder exists on the device it was on (a drive that is not mounted leaves an empty
// mount point: nothing is made there). A note that cannot be finished now is kept for later.
#include <QString>
#include <QStringList>
#include <vector>

class THandOverJournal
{
public:
    // The journal file of the program folder.
    static QString DefaultPath();
    explicit THandOverJournal(const QString &path = DefaultPath());

    // Noted before original moves into backupFolder; false when the note cannot be written (the
    // file must then stay where it is).
    bool Note(const QString &original, const QString &backupFolder);
    // The hand-over of original is over.
    void Forget(const QString &original);

    struct TFinished
    {
        QString Original;
        QString Moved;  // where it was found in the backup folder ("" not found)
        bool PutBack = false;
        bool Kept = false; // the note stays for a later run
        QString Error;  // why it could not go back
    };
    // The hand-overs a killed run left whose backup folder is one of backupFolders and whose file
    // came from inside one of roots (both as absolute paths): each file still in the backup
    // folder whose place is free goes back there. Returns what was put back, what could not be
    // and why; notes of other folders, and those that could not be finished, are kept.
    std::vector<TFinished> FinishLeftOvers(const QStringList &backupFolders, const QStringList &roots);

private:
    struct TEntry
    {
        QString Original;
        QString BackupFolder;
        quint64 Device = 0, Inode = 0;
        qint64 Size = 0, Modified = 0;
        quint64 FolderDevice = 0; // the device of the folder the file came from (0: not known)
    };
    std::vector<TEntry> Read() const;
    bool Write(const std::vector<TEntry> &entries) const;

    QString path;
};
