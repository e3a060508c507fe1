#include "platform/archive/ZipReader.h"

#include <QFile>

#include <sys/stat.h>
#include <zip.h>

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
