#pragma once
// What an archive reader found in an archive: its members as stored and the facts about the
// archive as a whole. Readers never extract anything to produce it.
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

struct ArchiveMember
{
    QString name;          // as stored, with "/" separators (a folder may or may not end in "/")
    bool isFolder = false;
    bool hasCrc = false;   // false when the archive stores no CRC-32 for the member
    quint32 crc = 0;
    quint64 size = 0;      // uncompressed
    bool encrypted = false;
    bool isLink = false;   // symbolic or hard link: never extracted
};

struct ArchiveListing
{
    bool ok = false;            // the archive was read to its end
    QString error;              // why not, when !ok
    QList<ArchiveMember> members;
    bool multiVolume = false;   // part of a multi-volume set
    bool firstVolume = true;    // the first volume of that set (true when not multi-volume)
    bool selfExtracting = false;// the archive is preceded by an executable stub
    bool encryptedData = false; // at least one member is encrypted
    bool encryptedHeaders = false; // the member list itself is encrypted (nothing could be listed)
    bool unsupported = false;   // the reader cannot handle this archive; another lister may
    QStringList volumePaths;    // every volume read, the opened one first
    // A 7z read by the program's own reader: how many bytes between its start header and its last
    // header no packed stream holds (gaps, or streams that overlap); -1 when not known.
    qint64 bytesOutsideStreams = -1;
};
