#include "platform/archive/ZipReader.h"
#include "platform/archive/ArchiveLimits.h"
#include "platform/FileNames.h"

#include <QFile>

#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <vector>
#include <zip.h>

namespace {

// The next end record's signature at or after from, or -1. Every zip a scan opens has its tail
// searched from the front, once for each record in it: a plain byte search, not a text one.
qsizetype NextEndRecord(const QByteArray &tail, qsizetype from)
{
    if (from < 0 || from >= tail.size())
        return -1;
    const size_t at = std::string_view(tail.constData(), size_t(tail.size())).find(std::string_view("PK\x05\x06", 4), size_t(from));
    return at == std::string_view::npos ? -1 : qsizetype(at);
}

// libzip tries every end-of-central-directory record in the last 64 KB of the file and reads the
// whole central directory (and every local header) for each record that points at one. An archive
// writer puts one such record at the end; an archive updated by appending has a few. Thousands of
// them make the open take seconds for nothing: such a file is refused before libzip sees it.
constexpr int MostEndRecords = 64;
// Past this many central-directory entries to be read for the records, a file with more than one
// record is refused too (a single record, however large its directory, is always libzip's).
constexpr quint64 MostEntriesRead = 4000000;

quint32 Le32(const char *p)
{
    return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8 | quint32(quint8(p[2])) << 16
        | quint32(quint8(p[3])) << 24;
}

quint16 Le16(const char *p)
{
    return quint16(quint8(p[0]) | quint8(p[1]) << 8);
}

// True when the tail holds more end records pointing at a central directory than a real archive
// has. Records that point nowhere cost libzip nothing and are not counted; zip64 records are
// counted without following them (a real zip64 archive has one).
bool TooManyEndRecords(QFile &file)
{
    constexpr qint64 recordSize = 22;
    constexpr qint64 tailSize = 65535 + recordSize + 20; // longest comment, record, zip64 locator
    const qint64 size = file.size();
    const qint64 tailStart = std::max<qint64>(0, size - tailSize);
    if (!file.seek(tailStart))
        return false;
    const QByteArray tail = file.read(size - tailStart);
    QHash<quint64, bool> directoryAt; // central-directory offset -> a header is there
    int records = 0;
    quint64 entries = 0;
    for (qsizetype at = NextEndRecord(tail, 0); at >= 0 && at + recordSize <= tail.size();
         at = NextEndRecord(tail, at + 1)) {
        const char *r = tail.constData() + at;
        const quint16 count = Le16(r + 10);
        const quint32 length = Le32(r + 12);
        const quint32 offset = Le32(r + 16);
        const bool zip64 = count == 0xFFFF || length == 0xFFFFFFFF || offset == 0xFFFFFFFF;
        if (!zip64) {
            if (quint64(offset) + length > quint64(tailStart + at))
                continue; // libzip rejects it at once
            if (count > 0) {
                auto it = directoryAt.find(offset);
                if (it == directoryAt.end()) {
                    char magic[4] = {};
                    const bool read = file.seek(qint64(offset)) && file.read(magic, 4) == 4;
                    it = directoryAt.insert(offset, read && std::memcmp(magic, "PK\x01\x02", 4) == 0);
                }
                if (!it.value())
                    continue;
            }
        }
        ++records;
        entries += count;
        if (records > MostEndRecords || (records > 1 && entries > MostEntriesRead))
            return true;
    }
    return false;
}

// The length of bytes put in front of an archive without moving its offsets (a self-extractor
// stub glued on, or what "cat a.zip b.zip" gives): the directory of the end record that closes
// the file lies that much later than the record says. 0 when it lies where it says, for Zip64
// records and when nothing fits. Other readers take such a file as the archive it ends with.
qint64 UnmovedPrefixLength(QFile &file)
{
    constexpr qint64 recordSize = 22;
    constexpr qint64 tailSize = 65535 + recordSize;
    const qint64 size = file.size();
    const qint64 tailStart = std::max<qint64>(0, size - tailSize);
    if (!file.seek(tailStart))
        return 0;
    const QByteArray tail = file.read(size - tailStart);
    for (qsizetype at = tail.lastIndexOf("PK\x05\x06"); at >= 0;
         at = at > 0 ? tail.lastIndexOf("PK\x05\x06", at - 1) : -1) {
        if (at + recordSize > tail.size() || at + recordSize + Le16(tail.constData() + at + 20) != tail.size())
            continue;
        const char *r = tail.constData() + at;
        const quint64 length = Le32(r + 12), offset = Le32(r + 16);
        if (Le16(r + 10) == 0xFFFF || length == 0xFFFFFFFF || offset == 0xFFFFFFFF)
            return 0;
        const qint64 shift = tailStart + at - qint64(offset + length);
        if (shift <= 0)
            return 0;
        char magic[4] = {};
        if (length > 0
            && !(file.seek(shift + qint64(offset)) && file.read(magic, 4) == 4 && std::memcmp(magic, "PK\x01\x02", 4) == 0))
            return 0;
        return shift;
    }
    return 0;
}

// What the directory says about one entry, shared by both ways of reading it.
ArchiveMember MemberOf(QString name, quint8 system, quint32 attributes, bool encrypted, quint64 size, quint32 crc)
{
    ArchiveMember member;
    member.name = std::move(name);
    const bool dosFolder = (system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS || system == ZIP_OPSYS_VFAT)
                           && (attributes & 0x10);
    if (system == ZIP_OPSYS_UNIX) {
        const mode_t mode = mode_t(attributes >> 16);
        member.isLink = S_ISLNK(mode);
        member.isFolder = S_ISDIR(mode);
    }
    member.isFolder = member.isFolder || dosFolder || member.name.endsWith(QLatin1Char('/'));
    member.encrypted = encrypted;
    if (!member.isFolder) {
        member.size = size;
        member.hasCrc = true;
        member.crc = crc;
    }
    return member;
}

quint64 Le64(const char *p)
{
    return quint64(Le32(p)) | quint64(Le32(p + 4)) << 32;
}

bool ReadAt(int fd, char *into, qint64 length, qint64 offset)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, into + done, size_t(length - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// A name as libzip hands it back with its default flags, for the names it would not convert:
// printable ASCII always, and UTF-8 when the entry says so. Anything else (CP437 guesses,
// control characters, broken UTF-8) is left to libzip.
bool PlainName(const char *bytes, int length, bool utf8Flag, QString &out)
{
    bool ascii = true;
    for (int i = 0; i < length; ++i) {
        const quint8 c = quint8(bytes[i]);
        if ((c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t')
            continue;
        if (!utf8Flag || c < 0x80)
            return false;
        ascii = false;
    }
    if (ascii) {
        out = QString::fromLatin1(bytes, length);
        return true;
    }
    out = QString::fromUtf8(bytes, length);
    return out.toUtf8() == QByteArray::fromRawData(bytes, length);
}

// Lists an archive in its usual form from the end record and the central directory alone: the
// end record (with its comment) closes the file, the directory (and a Zip64 end record) sits
// right before it and every entry is whole and plain. False for anything else (appended data,
// more than one end record in sight, spanned or damaged archives, unusual names or extra fields),
// which libzip then reads as before. Set zips need one read of the file's last block.
// head receives the file's first two bytes when the tail read reached them (headRead).
bool ReadPlainDirectory(int fd, qint64 fileSize, QList<ArchiveMember> &members, char *head, bool &headRead)
{
    constexpr qint64 recordSize = 22;
    constexpr qint64 zip64LocatorSize = 20;
    constexpr qint64 zip64RecordSize = 56;
    constexpr qint64 firstTail = 4096;
    constexpr qint64 longestTail = 65535 + recordSize + zip64LocatorSize;
    headRead = false;
    if (fileSize < recordSize)
        return false;

    // The first tail is read into the stack: most archives need nothing more, and a heap
    // buffer per archive costs more than the read when thousands are listed on several threads.
    char firstBuffer[firstTail];
    QByteArray longBuffer;
    QByteArray tail;
    qint64 tailStart = 0;
    qint64 record = -1;
    for (qint64 want : {firstTail, longestTail}) {
        const qint64 length = std::min(fileSize, want);
        if (length <= tail.size())
            break;
        tailStart = fileSize - length;
        char *into = firstBuffer;
        if (want != firstTail) {
            longBuffer.resize(qsizetype(length));
            into = longBuffer.data();
        }
        if (!ReadAt(fd, into, length, tailStart))
            return false;
        tail = QByteArray::fromRawData(into, qsizetype(length));
        if (tailStart == 0 && length >= 2) {
            head[0] = into[0];
            head[1] = into[1];
            headRead = true;
        }
        // The record whose comment runs exactly to the end of the file.
        for (qsizetype at = tail.lastIndexOf("PK\x05\x06"); at >= 0;
             at = at > 0 ? tail.lastIndexOf("PK\x05\x06", at - 1) : -1) {
            if (at + recordSize <= tail.size() && at + recordSize + Le16(tail.constData() + at + 20) == tail.size()) {
                record = at;
                break;
            }
        }
        if (record >= 0)
            break;
    }
    if (record < 0)
        return false;
    // libzip weighs every record it sees against the others: leave such files to it.
    if (NextEndRecord(tail, 0) != record || NextEndRecord(tail, record + 1) >= 0)
        return false;

    const char *r = tail.constData() + record;
    if (Le16(r + 4) != 0 || Le16(r + 6) != 0 || Le16(r + 8) != Le16(r + 10))
        return false; // spanned
    quint64 entries = Le16(r + 10);
    quint64 directorySize = Le32(r + 12);
    quint64 directoryOffset = Le32(r + 16);
    qint64 directoryEnd = tailStart + record;
    const bool zip64 = record >= zip64LocatorSize
                       && std::memcmp(r - zip64LocatorSize, "PK\x06\x07", 4) == 0;
    if (zip64) {
        const char *locator = r - zip64LocatorSize;
        const qint64 locatorAt = directoryEnd - zip64LocatorSize;
        const quint64 recordAt = Le64(locator + 8);
        if (Le32(locator + 4) != 0 || Le32(locator + 16) > 1 || recordAt + zip64RecordSize != quint64(locatorAt))
            return false;
        char z[zip64RecordSize];
        const qint64 inTail = qint64(recordAt) - tailStart;
        if (inTail >= 0)
            std::memcpy(z, tail.constData() + inTail, zip64RecordSize);
        else if (!ReadAt(fd, z, zip64RecordSize, qint64(recordAt)))
            return false;
        if (std::memcmp(z, "PK\x06\x06", 4) != 0 || Le64(z + 4) != zip64RecordSize - 12 || Le32(z + 16) != 0
            || Le32(z + 20) != 0 || Le64(z + 24) != Le64(z + 32))
            return false;
        // The short record either defers to the long one or agrees with it.
        const quint64 entries64 = Le64(z + 32), size64 = Le64(z + 40), offset64 = Le64(z + 48);
        if ((entries != 0xFFFF && entries != entries64) || (directorySize != 0xFFFFFFFF && directorySize != size64)
            || (directoryOffset != 0xFFFFFFFF && directoryOffset != offset64))
            return false;
        entries = entries64;
        directorySize = size64;
        directoryOffset = offset64;
        directoryEnd = qint64(recordAt);
    }
    if (directoryOffset + directorySize != quint64(directoryEnd) || directorySize > (1u << 30)
        || entries > directorySize / 46 + (directorySize == 0 ? 0 : 1))
        return false;

    QByteArray read;
    const char *directory = nullptr;
    if (qint64(directoryOffset) >= tailStart) {
        directory = tail.constData() + (qint64(directoryOffset) - tailStart);
    } else {
        read.resize(qsizetype(directorySize));
        if (!ReadAt(fd, read.data(), qint64(directorySize), qint64(directoryOffset)))
            return false;
        directory = read.constData();
    }

    QList<ArchiveMember> out;
    out.reserve(qsizetype(entries));
    quint64 at = 0;
    while (at < directorySize) {
        if (quint64(out.size()) == entries || directorySize - at < 46)
            return false;
        const char *e = directory + at;
        if (std::memcmp(e, "PK\x01\x02", 4) != 0)
            return false;
        const quint8 system = quint8(e[5]);
        const quint16 flags = Le16(e + 8);
        const quint16 method = Le16(e + 10);
        const quint32 crc = Le32(e + 16);
        quint64 compressed = Le32(e + 20);
        quint64 size = Le32(e + 24);
        const quint16 nameLength = Le16(e + 28), extraLength = Le16(e + 30), commentLength = Le16(e + 32);
        quint32 disk = Le16(e + 34);
        const quint32 attributes = Le32(e + 38);
        quint64 offset = Le32(e + 42);
        const quint64 whole = 46ull + nameLength + extraLength + commentLength;
        if (whole > directorySize - at || method == 99)
            return false;
        // Extra fields must tile their area exactly; a Zip64 field fills in the marked values.
        const char *extra = e + 46 + nameLength;
        for (quint32 x = 0; x < extraLength;) {
            if (extraLength - x < 4)
                return false;
            const quint16 id = Le16(extra + x), length = Le16(extra + x + 2);
            if (length > extraLength - x - 4)
                return false;
            if (id == 0x7075)
                return false; // a Unicode name that libzip may put in place of the stored one
            if (id == 0x0001) {
                const char *v = extra + x + 4;
                quint32 left = length;
                auto take = [&](quint64 &value) {
                    if (left < 8)
                        return false;
                    value = Le64(v);
                    v += 8;
                    left -= 8;
                    return true;
                };
                if (size == 0xFFFFFFFF && !take(size))
                    return false;
                if (compressed == 0xFFFFFFFF && !take(compressed))
                    return false;
                if (offset == 0xFFFFFFFF && !take(offset))
                    return false;
                if (disk == 0xFFFF) {
                    if (left < 4)
                        return false;
                    disk = Le32(v);
                }
            }
            x += 4u + length;
        }
        if (size == 0xFFFFFFFF || compressed == 0xFFFFFFFF || offset == 0xFFFFFFFF || disk != 0
            || offset >= directoryOffset)
            return false;
        QString name;
        if (!PlainName(e + 46, nameLength, flags & 0x0800, name))
            return false;
        out.append(MemberOf(std::move(name), system, attributes, flags & 0x0001, size, crc));
        at += whole;
    }
    if (quint64(out.size()) != entries)
        return false;
    members = std::move(out);
    return true;
}

} // namespace

ZipDirectoryClaim ZipDirectoryClaimed(const QString &path)
{
    constexpr qint64 recordSize = 22, locatorSize = 20, zip64RecordSize = 56;
    ZipDirectoryClaim claim;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return claim;
    const qint64 size = file.size();
    const qint64 tailStart = std::max<qint64>(0, size - (65535 + recordSize + locatorSize));
    if (!file.seek(tailStart))
        return claim;
    const QByteArray tail = file.read(size - tailStart);
    for (qsizetype at = NextEndRecord(tail, 0); at >= 0 && at + recordSize <= tail.size();
         at = NextEndRecord(tail, at + 1)) {
        const char *r = tail.constData() + at;
        const bool closesFile = at + recordSize + Le16(r + 20) == tail.size();
        quint64 entries = Le16(r + 10), bytes = Le32(r + 12), offset = Le32(r + 16);
        const quint64 end = quint64(tailStart + at); // libzip wants the directory before it
        // A zip64 locator sends every reader to the zip64 record, whose counts stand where the
        // short record holds its markers (tools that always write zip64 mark a one-member zip so).
        if (at >= locatorSize && std::memcmp(r - locatorSize, "PK\x06\x07", 4) == 0) {
            const quint64 recordAt = Le64(r - locatorSize + 8);
            const quint64 locatorAt = end - locatorSize;
            char z[zip64RecordSize];
            if (recordAt > locatorAt || locatorAt - recordAt < quint64(zip64RecordSize) || !file.seek(qint64(recordAt))
                || file.read(z, zip64RecordSize) != zip64RecordSize || std::memcmp(z, "PK\x06\x06", 4) != 0) {
                claim.damaged = claim.damaged || closesFile;
                continue;
            }
            const quint64 entries64 = Le64(z + 32), bytes64 = Le64(z + 40), offset64 = Le64(z + 48);
            entries = entries == 0xFFFF ? entries64 : std::max(entries, entries64);
            bytes = bytes == 0xFFFFFFFF ? bytes64 : std::max(bytes, bytes64);
            offset = offset == 0xFFFFFFFF ? offset64 : std::min(offset, offset64);
        }
        if (bytes > end || offset > end - bytes)
            continue; // libzip refuses a directory that runs past its record
        claim.found = true;
        claim.entries = std::max(claim.entries, entries);
        claim.directoryBytes = std::max(claim.directoryBytes, bytes);
    }
    return claim;
}

ZipReader::~ZipReader()
{
    Close();
}

bool ZipReader::Open(const QString &archivePath)
{
    const QByteArray native = FileNameBytes(archivePath);
    int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return Open(archivePath, fd, fd >= 0 ? qint64(st.st_size) : -1);
}

bool ZipReader::Open(const QString &archivePath, int fd, qint64 size)
{
    Close();
    path = archivePath;
    error.clear();
    multiVolume = false;
    selfExtracting = false;
    archiveStart = 0;
    if (fd >= 0) {
        char head[2];
        bool headRead = false;
        directoryRead = ReadPlainDirectory(fd, size, plainMembers, head, headRead);
        if (directoryRead)
            selfExtracting = size >= 2 && (headRead || ReadAt(fd, head, 2, 0)) && std::memcmp(head, "PK", 2) != 0;
        if (directoryRead) {
            listedFile = fd; // kept, so that libzip later reads this very file
            return true;
        }
        ::close(fd);
    }
    QFile probe;
    if (OpenFileForReading(probe, archivePath)) {
        const QByteArray head = probe.read(2);
        selfExtracting = head.size() == 2 && head != "PK";
        if (TooManyEndRecords(probe)) {
            zip_error_t detail;
            zip_error_init_with_code(&detail, ZIP_ER_INCONS);
            error = QString::fromUtf8(zip_error_strerror(&detail));
            zip_error_fini(&detail);
            return false;
        }
        archiveStart = UnmovedPrefixLength(probe);
    }
    // libzip would take the first archive of "cat a.zip b.zip", or nothing: the archive the
    // file ends with is read from where it starts.
    if (archiveStart > 0 && OpenHandle()) {
        selfExtracting = true;
        return true;
    }
    archiveStart = 0;
    return OpenHandle();
}

bool ZipReader::OpenHandle() const
{
    int code = 0;
    const QByteArray native = FileNameBytes(path);
    if (archiveStart > 0) {
        zip_error_t failure;
        zip_error_init(&failure);
        zip_source_t *window = zip_source_file_create(native.constData(), zip_uint64_t(archiveStart), -1, &failure);
        handle = window ? zip_open_from_source(window, ZIP_RDONLY, &failure) : nullptr;
        if (!handle && window)
            zip_source_free(window);
        code = zip_error_code_zip(&failure);
        zip_error_fini(&failure);
    } else {
        handle = zip_open(native.constData(), ZIP_RDONLY, &code);
    }
    if (!handle) {
        zip_error_t detail;
        zip_error_init_with_code(&detail, code);
        error = QString::fromUtf8(zip_error_strerror(&detail));
        zip_error_fini(&detail);
        multiVolume = code == ZIP_ER_MULTIDISK;
        return false;
    }
    return true;
}

zip_t *ZipReader::Handle() const
{
    if (handle || !directoryRead)
        return handle;
    // Listed from the directory alone: libzip opens the same file only now that members are
    // read. Indices are shared with the listing, so both must see the same entries.
    const int copy = ::fcntl(listedFile, F_DUPFD_CLOEXEC, 0);
    int code = ZIP_ER_OPEN;
    handle = copy >= 0 ? zip_fdopen(copy, ZIP_RDONLY, &code) : nullptr;
    if (!handle) {
        if (copy >= 0)
            ::close(copy); // libzip closes it only on success
        zip_error_t detail;
        zip_error_init_with_code(&detail, code);
        error = QString::fromUtf8(zip_error_strerror(&detail));
        zip_error_fini(&detail);
    } else if (zip_get_num_entries(handle, 0) != zip_int64_t(plainMembers.size())) {
        zip_discard(handle);
        handle = nullptr;
        error = QStringLiteral("libzip reads other entries than the directory lists");
    }
    return handle;
}

void ZipReader::Close()
{
    if (handle)
        zip_discard(handle);
    handle = nullptr;
    if (listedFile >= 0)
        ::close(listedFile);
    listedFile = -1;
    directoryRead = false;
    plainMembers.clear();
}

ArchiveListing ZipReader::List() const
{
    ArchiveListing out;
    out.volumePaths = {path};
    out.selfExtracting = selfExtracting;
    out.multiVolume = multiVolume;
    if (directoryRead) {
        out.members = plainMembers;
        for (const ArchiveMember &member : out.members)
            out.encryptedData = out.encryptedData || member.encrypted;
        out.ok = true;
        return out;
    }
    if (!handle) {
        out.error = error;
        return out;
    }
    const zip_int64_t count = zip_get_num_entries(handle, 0);
    out.members.reserve(qsizetype(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // Names come back as UTF-8: flagged UTF-8 names as they are, others guessed (CP437 is
        // converted).
        if (zip_stat_index(handle, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            out.error = QString::fromUtf8(zip_strerror(handle));
            return out;
        }
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(handle, zip_uint64_t(i), 0, &system, &attributes);
        const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        ArchiveMember member = MemberOf(QString::fromUtf8(st.name), system, attributes, encrypted,
                                        (st.valid & ZIP_STAT_SIZE) ? st.size : 0, st.crc);
        member.hasCrc = !member.isFolder && (st.valid & ZIP_STAT_CRC);
        if (!member.hasCrc)
            member.crc = 0;
        if (member.encrypted)
            out.encryptedData = true;
        out.members.append(member);
    }
    out.ok = true;
    return out;
}

bool ZipHasBytesInFront(const QString &path)
{
    QFile file;
    if (!OpenFileForReading(file, path))
        return false;
    const QByteArray head = file.read(4);
    if (head.size() == 4 && !head.startsWith("PK\x03\x04") && !head.startsWith("PK\x05\x06"))
        return true;
    return UnmovedPrefixLength(file) > 0; // "cat a.zip b.zip" starts like a zip
}

namespace {

// One listed entry's place: its local header's offset and the bytes of data behind the header.
struct TEntrySpan
{
    quint64 Offset = 0;
    quint64 Compressed = 0;
    bool Descriptor = false; // a data descriptor follows the data
};

// The entries' places from the central directory that ends at directoryEnd, or false (why set).
bool ReadEntrySpans(const QByteArray &directory, quint64 entries, std::vector<TEntrySpan> &spans, QString &why)
{
    quint64 at = 0;
    const quint64 size = quint64(directory.size());
    while (at < size) {
        if (size - at < 46 || std::memcmp(directory.constData() + at, "PK\x01\x02", 4) != 0) {
            why = QStringLiteral("its central directory holds other bytes than entries");
            return false;
        }
        const char *e = directory.constData() + at;
        TEntrySpan span;
        span.Descriptor = Le16(e + 8) & 0x0008;
        span.Compressed = Le32(e + 20);
        quint64 uncompressed = Le32(e + 24);
        span.Offset = Le32(e + 42);
        quint32 disk = Le16(e + 34);
        const quint16 nameLength = Le16(e + 28), extraLength = Le16(e + 30), commentLength = Le16(e + 32);
        const quint64 whole = 46ull + nameLength + extraLength + commentLength;
        if (whole > size - at) {
            why = QStringLiteral("its central directory is cut short");
            return false;
        }
        const char *extra = e + 46 + nameLength;
        for (quint32 x = 0; x + 4 <= extraLength;) {
            const quint16 id = Le16(extra + x), length = Le16(extra + x + 2);
            if (length > extraLength - x - 4)
                break;
            if (id == 0x0001) {
                const char *v = extra + x + 4;
                quint32 left = length;
                for (quint64 *value : {&uncompressed, &span.Compressed, &span.Offset}) {
                    if (*value != 0xFFFFFFFF || left < 8)
                        continue;
                    *value = Le64(v);
                    v += 8;
                    left -= 8;
                }
                if (disk == 0xFFFF && left >= 4)
                    disk = Le32(v);
            }
            x += 4u + length;
        }
        if (disk != 0) {
            why = QStringLiteral("it is part of a multi-volume archive");
            return false;
        }
        spans.push_back(span);
        at += whole;
    }
    if (spans.size() != entries) {
        why = QStringLiteral("its central directory lists %1 entries, its end record %2").arg(spans.size()).arg(entries);
        return false;
    }
    return true;
}

} // namespace

bool ZipListingSpansFile(const QString &path, QString *whyOut)
{
    QString why;
    auto refuse = [&](const QString &text) {
        if (whyOut)
            *whyOut = QStringLiteral("%1 holds bytes its listing does not show (%2): it is kept as it is").arg(path, text);
        return false;
    };
    const int fd = ::open(FileNameBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    struct TClose
    {
        int fd;
        ~TClose() { ::close(fd); }
    } closeLater{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(QStringLiteral("it is not a regular file"));
    const qint64 fileSize = st.st_size;
    constexpr qint64 recordSize = 22, locatorSize = 20, record64Size = 56;
    const qint64 tailLength = std::min<qint64>(fileSize, 65535 + recordSize);
    QByteArray tail(qsizetype(tailLength), Qt::Uninitialized);
    if (!ReadAt(fd, tail.data(), tailLength, fileSize - tailLength))
        return refuse(QStringLiteral("it cannot be read"));
    // The end record whose comment runs exactly to the last byte of the file.
    qsizetype record = -1;
    for (qsizetype at = tail.lastIndexOf("PK\x05\x06"); at >= 0; at = at > 0 ? tail.lastIndexOf("PK\x05\x06", at - 1) : -1) {
        if (at + recordSize <= tail.size() && at + recordSize + Le16(tail.constData() + at + 20) == tail.size()) {
            record = at;
            break;
        }
    }
    if (record < 0)
        return refuse(QStringLiteral("data behind its end record"));
    const char *r = tail.constData() + record;
    quint64 entries = Le16(r + 10), directorySize = Le32(r + 12), directoryOffset = Le32(r + 16);
    qint64 directoryEnd = fileSize - tailLength + record;
    if (directoryEnd >= locatorSize + record64Size && record >= locatorSize
        && std::memcmp(r - locatorSize, "PK\x06\x07", 4) == 0) {
        // Zip64: its record and locator sit right before the end record, the directory before them.
        const quint64 record64At = Le64(r - locatorSize + 8);
        if (record64At + record64Size > quint64(directoryEnd - locatorSize))
            return refuse(QStringLiteral("a Zip64 locator that points elsewhere"));
        char z[record64Size];
        if (!ReadAt(fd, z, record64Size, qint64(record64At)) || std::memcmp(z, "PK\x06\x06", 4) != 0)
            return refuse(QStringLiteral("a Zip64 locator that points elsewhere"));
        if (record64At + 12 + Le64(z + 4) != quint64(directoryEnd - locatorSize))
            return refuse(QStringLiteral("bytes between its Zip64 end record and its locator"));
        entries = Le64(z + 32);
        directorySize = Le64(z + 40);
        directoryOffset = Le64(z + 48);
        directoryEnd = qint64(record64At);
    }
    if (directoryOffset + directorySize != quint64(directoryEnd))
        return refuse(QStringLiteral("bytes between its central directory and its end record"));
    if (directorySize > quint64(fileSize) || entries > directorySize / 46 + 1)
        return refuse(QStringLiteral("an end record that does not fit the file"));
    QByteArray directory(qsizetype(directorySize), Qt::Uninitialized);
    if (!ReadAt(fd, directory.data(), qint64(directorySize), qint64(directoryOffset)))
        return refuse(QStringLiteral("it cannot be read"));
    std::vector<TEntrySpan> spans;
    spans.reserve(size_t(entries));
    if (!ReadEntrySpans(directory, entries, spans, why))
        return refuse(why);
    std::sort(spans.begin(), spans.end(), [](const TEntrySpan &a, const TEntrySpan &b) { return a.Offset < b.Offset; });
    // The local entries tile the file from its first byte up to the central directory.
    quint64 next = 0;
    for (const TEntrySpan &span : spans) {
        if (span.Offset != next)
            return refuse(span.Offset > next ? QStringLiteral("%1 bytes no entry lists at offset %2").arg(span.Offset - next).arg(next)
                                             : QStringLiteral("entries that overlap at offset %1").arg(span.Offset));
        char local[30];
        if (span.Offset + 30 > directoryOffset || !ReadAt(fd, local, 30, qint64(span.Offset))
            || std::memcmp(local, "PK\x03\x04", 4) != 0)
            return refuse(QStringLiteral("an entry whose local header is missing at offset %1").arg(span.Offset));
        next = span.Offset + 30 + Le16(local + 26) + Le16(local + 28) + span.Compressed;
        if (span.Descriptor) {
            // CRC-32 and two sizes of 4 or 8 bytes, with or without its signature: whichever
            // reaches exactly the next entry (or the directory).
            const quint64 following = &span == &spans.back() ? directoryOffset : (&span + 1)->Offset;
            bool fits = false;
            for (quint64 length : {12, 16, 20, 24})
                fits = fits || next + length == following;
            if (fits)
                next = following;
        }
        if (next > directoryOffset)
            return refuse(QStringLiteral("an entry that runs into its central directory"));
    }
    if (next != directoryOffset)
        return refuse(QStringLiteral("%1 bytes no entry lists at offset %2").arg(directoryOffset - next).arg(next));
    return true;
}

ArchiveListing ListZipArchive(const QString &path)
{
    ZipReader reader;
    if (!reader.Open(path)) {
        ArchiveListing out;
        out.volumePaths = {path};
        out.error = reader.Error();
        out.multiVolume = reader.MultiVolume();
        out.selfExtracting = reader.SelfExtracting();
        return out;
    }
    return reader.List();
}
