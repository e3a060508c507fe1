#pragma once
// A file of a root that a fix takes to the backup folder (to rebuild its set from it) is noted in
// the program folder before it moves, and the note goes once the hand-over is over: the file
// stayed out with its set complete, or went back where it was. A note that a killed run left is
// finished by the next run: the file goes back to its free place in the root, so that a set the
// user had complete is never left in the backup folder.
#include <QString>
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
        QString Error;  // why it could not go back
    };
    // The hand-overs a killed run left: each file still in the backup folder whose place in the
    // root is free goes back there. The notes are cleared.
    std::vector<TFinished> FinishLeftOvers();

private:
    struct TEntry
    {
        QString Original;
        QString BackupFolder;
        quint64 Device = 0, Inode = 0;
        qint64 Size = 0, Modified = 0;
    };
    std::vector<TEntry> Read() const;
    bool Write(const std::vector<TEntry> &entries) const;
    QString FindMoved(const TEntry &entry) const;

    QString path;
};
