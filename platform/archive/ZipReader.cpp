#include "platform/archive/ZipReader.h"

#include <QFile>

#include <QHash>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <zip.h>

namespace {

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
    for (qsizetype at = tail.indexOf("PK\x05\x06"); at >= 0 && at + recordSize <= tail.size();
         at = tail.indexOf("PK\x05\x06", at + 1)) {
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

} // namespace

ZipReader::~ZipReader()
{
    Close();
}

bool ZipReader::Open(const QString &archivePath)
{
    Close();
    path = archivePath;
    error.clear();
    multiVolume = false;
    selfExtracting = false;
    QFile probe(archivePath);
    if (probe.open(QIODevice::ReadOnly)) {
        const QByteArray head = probe.read(2);
        selfExtracting = head.size() == 2 && head != "PK";
        if (TooManyEndRecords(probe)) {
            zip_error_t detail;
            zip_error_init_with_code(&detail, ZIP_ER_INCONS);
            error = QString::fromUtf8(zip_error_strerror(&detail));
            zip_error_fini(&detail);
            return false;
        }
    }
    int code = 0;
    const QByteArray native = QFile::encodeName(archivePath);
    handle = zip_open(native.constData(), ZIP_RDONLY, &code);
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

void ZipReader::Close()
{
    if (handle)
        zip_discard(handle);
    handle = nullptr;
}

ArchiveListing ZipReader::List() const
{
    ArchiveListing out;
    out.volumePaths = {path};
    out.selfExtracting = selfExtracting;
    out.multiVolume = multiVolume;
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
        ArchiveMember member;
        member.name = QString::fromUtf8(st.name);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(handle, zip_uint64_t(i), 0, &system, &attributes);
        const bool dosFolder = (system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS
                                || system == ZIP_OPSYS_VFAT)
                               && (attributes & 0x10);
        if (system == ZIP_OPSYS_UNIX) {
            const mode_t mode = mode_t(attributes >> 16);
            member.isLink = S_ISLNK(mode);
            member.isFolder = S_ISDIR(mode);
        }
        member.isFolder = member.isFolder || dosFolder || member.name.endsWith(QLatin1Char('/'));
        member.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        if (!member.isFolder) {
            member.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
            member.hasCrc = st.valid & ZIP_STAT_CRC;
            member.crc = member.hasCrc ? st.crc : 0;
        }
        if (member.encrypted)
            out.encryptedData = true;
        out.members.append(member);
    }
    out.ok = true;
    return out;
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
