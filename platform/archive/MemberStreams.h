#pragma once
// Members of an archive read one after another as byte streams, decoded in memory: nothing is
// written to disk. Folders, links and special files are passed over.
#include "platform/ByteSource.h"
#include "platform/archive/ArchiveListing.h"

#include <QString>
#include <QStringList>
#include <functional>

class ZipReader;

struct TStreamedMember
{
    QString name;        // as stored, "/" separators
    int index = -1;      // position in the listing the walk was given, -1 when not known
    qint64 size = -1;    // uncompressed size from the headers, -1 when not known
    bool encrypted = false;
};

// Receives each file member with a source over its data; a member whose data cannot be read
// (encrypted, damaged, cut short) reports it through its source's Read and Error. The walk ends
// early when the visitor returns false.
using TMemberVisitor = std::function<bool(const TStreamedMember &member, TByteSource &data)>;

// The file members of an open zip, in the order of its listing (ZipReader::List()).
// False with error set when the walk could not finish.
bool StreamZipMembers(ZipReader &zip, const ArchiveListing &listing, const TMemberVisitor &visit,
                      QString &error);

// The file members of any archive libarchive reads (rar, 7z, ...), made of these volumes (first
// volume first), in stored order. A member's data that fails stops the walk after its visit,
// since libarchive cannot go on past damaged data. False with error set when the walk could not
// finish.
bool StreamLibarchiveMembers(const QStringList &volumes, const TMemberVisitor &visit, QString &error);
