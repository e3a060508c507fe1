#pragma once
// The files the program makes beside a user's files under temporary names (a staged archive, a
// copy on its way into place) are written down in the program folder before they are made, with
// the identity (device and inode) of what was made. A killed run leaves such a file behind; the
// next run removes what the record names and nothing else: a file of the user's that merely
// carries a name of the same look is never taken for one of ours.
//
// The record is written through the page cache, not forced to disk: a killed process's writes
// stand, and a power cut that loses the newest lines can only leave one of our own files behind.
// The record is shared by every process of the program (a lock on the program folder orders the
// writes); each
// entry carries the process that made it, so that a run never takes the files of another
// program instance still at work.
#include <QByteArray>
#include <QString>
#include <vector>

#include <sys/types.h>

struct TStagedEntry
{
    QString Path;                              // the staged file
    quint64 FolderDevice = 0, FolderInode = 0; // the folder it was made in
    quint64 Device = 0, Inode = 0;             // the file as last made or noted (0: not made yet)
    qint64 Born = 0;                           // its birth time in ns (0: the file system keeps none)
    qint64 Since = 0;                          // wall clock in ns, taken before it was made
    qint64 Pid = 0, PidStarted = 0;            // the process that made it
    QString LinkOf;                            // it was made as a second name of this file
    bool ToolFiles = false;                    // a tool writes files named after it (".XXXXXX", ".tmp")
    QString PutBack;                           // a user's file set aside from this name, to go back there
};

// The record file (normally "staged.lst" in the program folder); "" keeps no record.
void SetStagingRecordFile(const QString &path);
QString StagingRecordFile();

// Makes a new regular file named stem + 6 random letters or digits + suffix, recorded before it
// is made. Returns its descriptor (read and write), or -1 with errno set (the record could not be
// written: nothing was made). path receives its name.
int CreateStagedFile(const QByteArray &stem, const QByteArray &suffix, mode_t mode, bool toolFiles, QByteArray &path);
// Picks a free name of that form and records it for a file that a tool will make (its identity
// is noted later with NoteStagedFile). False (errno) when it cannot be recorded.
bool ReserveStagedName(const QByteArray &stem, const QByteArray &suffix, bool toolFiles, QByteArray &path);
// Makes a second name (stem + 6 random letters or digits + suffix) of the existing file linkOf,
// recorded before the link is made. False (errno) when it cannot be recorded or linked.
bool LinkStagedName(const QByteArray &stem, const QByteArray &suffix, const QByteArray &linkOf, bool toolFiles,
                    QByteArray &path);
// Renames the file at path aside to a free name stem + 6 random letters or digits in the same
// folder, never over a file. The aside name is recorded first, with the file's identity and its
// own name: a run killed before it is done with the file leaves a record that puts it back.
// False (errno) when it cannot be recorded or renamed. Done with it: ForgetStagedFile(aside).
bool SetAsideRecorded(const QByteArray &path, const QByteArray &stem, QByteArray &aside);
// Notes the identity the staged file has now (a tool wrote a new file under its name).
bool NoteStagedFile(const QByteArray &path);
// The staged file is gone (renamed into place or removed): its entry goes with the next write.
void ForgetStagedFile(const QByteArray &path);

// Whether the file at path is the one recorded: a regular file with the device, inode and (where
// the file system keeps one) birth time given; a new file that reuses the inode number is another.
bool IsRecordedFile(const QString &path, quint64 device, quint64 inode, qint64 born);

// The entries left by processes that no longer run (and none of this process's live ones).
std::vector<TStagedEntry> StagedLeftOverEntries();
// Drops the entries of these paths (done with: removed, gone, or no longer ours).
void SettleStagedEntries(const std::vector<QString> &paths);
