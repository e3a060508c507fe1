#pragma once
// Copies loose files from a source folder into the set folders of a profile's ROMs folder: every
// file whose name is a ROM name of the profile goes, unchanged, into the folder of the set that
// holds that ROM. Existing files are never replaced; a set name that would leave the ROMs folder
// is refused; a ROM is marked present only when the copied file has its size and CRC-32.
#include <QHash>
#include <QString>
#include <functional>

class AbsDatabase;

class TSceneCopy
{
public:
    // db: the main database holding the profile's "Y" and "Z" tables; destination: its ROMs folder.
    TSceneCopy(AbsDatabase &db, qint64 profileId, const QString &source, const QString &destination);

    // One of the four refusals, or "" when the run can start. romsFolderDefined: the profile has
    // a ROMs folder row.
    static QString CheckFolders(const QString &source, bool romsFolderDefined, const QString &destination);

    // Lists the source (into listFile), compares and copies. False when the tables could not be
    // read.
    bool Run(const QString &listFile);

    int Copied = 0;
    int Marked = 0;
    bool Stopped = false;

    std::function<void(const QString &line)> Log;
    std::function<bool()> StopRequested;
    std::function<void()> PumpEvents;

private:
    void CopyOne(const QString &path);
    void Write(const QString &line);

    AbsDatabase &db;
    qint64 profileId;
    QString source;
    QString destination;
    QString destinationCanonical;
    struct TRomHit
    {
        qint64 RowId = 0;
        qint64 Master = 0;
        qint64 Size = -1;
        QString Crc;
    };
    QHash<QString, TRomHit> romsByName; // upper-cased ROM name -> its first row
    QHash<qint64, QString> setNames;    // set ID -> Gamename
};
