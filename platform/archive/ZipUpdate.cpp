#include "platform/archive/ZipUpdate.h"
#include "platform/ByteSource.h"
#include "platform/FileMoves.h"
#include "platform/FileNames.h"

#include "platform/archive/MemberNames.h"
#include "platform/archive/ZipReader.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <semaphore>
#include <zip.h>
#include <zlib.h>

namespace {

QString LibzipError(zip_t *zip)
{
    return QString::fromUtf8(zip_strerror(zip));
}

// Files up to this size are deflated in one piece in memory; larger ones stream through zlib.
constexpr qint64 kWholeFileDeflateLimit = qint64(8) << 20;

// A member whose data is deflated by libdeflate (the same format as zlib's at the same level,
// in a fraction of the time) when libzip first reads it at the commit; libzip then copies the
// deflated bytes as they are, with the CRC and size given here.
struct TDeflatedFile
{
    QByteArray path;
    int level = 6;
    bool ready = false;
    std::unique_ptr<unsigned char[]> packed; // left uninitialised: every byte used is written
    size_t packedSize = 0;
    quint64 size = 0;
    quint32 crc = 0;
    time_t mtime = 0;
    size_t at = 0;
    zip_error_t error;
};

// The whole file into data (size bytes expected; a file that grew meanwhile is read to its end).
bool ReadWhole(int fd, std::unique_ptr<unsigned char[]> &data, size_t &size)
{
    size_t capacity = size + 1, done = 0;
    data.reset(new unsigned char[capacity]);
    for (;;) {
        if (done == capacity) {
            std::unique_ptr<unsigned char[]> larger(new unsigned char[capacity * 2]);
            std::memcpy(larger.get(), data.get(), done);
            data = std::move(larger);
            capacity *= 2;
        }
        const ssize_t n = ::read(fd, data.get() + done, capacity - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += size_t(n);
    }
    size = done;
    return true;
}

bool DeflateFile(TDeflatedFile &d)
{
    if (d.ready && d.packed)
        return true;
    // A file and its deflated copy are held in memory while it is deflated: no more of them at
    // once than there are cores (more would not go faster).
    static std::counting_semaphore<> deflating(std::max(1, QThread::idealThreadCount()));
    deflating.acquire();
    struct TRelease
    {
        ~TRelease() { deflating.release(); }
    } release;
    const int fd = ::open(d.path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        zip_error_set(&d.error, ZIP_ER_OPEN, errno);
        return false;
    }
    struct stat st {};
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        size = size_t(st.st_size);
        ok = ReadWhole(fd, data, size);
    }
    const int readErr = errno;
    ::close(fd);
    if (!ok) {
        zip_error_set(&d.error, ZIP_ER_READ, readErr);
        return false;
    }
    // One compressor per thread and level: setting one up costs more than a small file.
    struct TCompressors
    {
        libdeflate_compressor *byLevel[13] = {};
        ~TCompressors()
        {
            for (libdeflate_compressor *c : byLevel)
                if (c)
                    libdeflate_free_compressor(c);
        }
    };
    thread_local TCompressors compressors;
    libdeflate_compressor *&c = compressors.byLevel[d.level];
    if (!c && !(c = libdeflate_alloc_compressor(d.level))) {
        zip_error_set(&d.error, ZIP_ER_MEMORY, 0);
        return false;
    }
    const size_t bound = libdeflate_deflate_compress_bound(c, size);
    d.packed.reset(new unsigned char[bound]);
    d.packedSize = libdeflate_deflate_compress(c, data.get(), size, d.packed.get(), bound);
    if (d.packedSize == 0) {
        zip_error_set(&d.error, ZIP_ER_INTERNAL, 0);
        return false;
    }
    d.size = size;
    d.crc = quint32(libdeflate_crc32(0, data.get(), size));
    d.mtime = st.st_mtime;
    d.ready = true;
    return true;
}

zip_int64_t DeflatedFileCallback(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    TDeflatedFile &d = *static_cast<TDeflatedFile *>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        if (!DeflateFile(d))
            return -1;
        d.at = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const size_t n = std::min<size_t>(size_t(length), d.packedSize - d.at);
        std::memcpy(data, d.packed.get() + d.at, n);
        d.at += n;
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
        // libzip has copied the data; what it asks from here on is the stat.
        d.packed.reset();
        return 0;
    case ZIP_SOURCE_STAT: {
        zip_stat_t *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->comp_method = ZIP_CM_DEFLATE;
        st->valid = ZIP_STAT_COMP_METHOD;
        if (d.ready) {
            st->size = d.size;
            st->comp_size = d.packedSize;
            st->crc = d.crc;
            st->mtime = d.mtime;
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_MTIME;
        } else {
            // Asked before the data is read: what the file system says (the data is read once,
            // when libzip opens the source at the commit).
            struct stat fs {};
            if (::stat(d.path.constData(), &fs) != 0) {
                zip_error_set(&d.error, ZIP_ER_READ, errno);
                return -1;
            }
            st->size = quint64(fs.st_size);
            st->mtime = fs.st_mtime;
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        }
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&d.error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&d.error);
        delete &d;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&d.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// The source of a member deflated at level (1, 6 or 9), or nullptr when the file is too large
// to be held whole (libzip then reads and deflates it itself).
zip_source_t *DeflatedFileSource(zip_t *zip, const QString &file, int level)
{
    if (FileSizeByName(file) > kWholeFileDeflateLimit)
        return nullptr;
    auto *d = new TDeflatedFile;
    d->path = FileNameBytes(file);
    d->level = level;
    zip_error_init(&d->error);
    zip_source_t *source = zip_source_function(zip, DeflatedFileCallback, d);
    if (!source) {
        zip_error_fini(&d->error);
        delete d;
    }
    return source;
}

} // namespace

int ZipDeflateLevel(int level)
{
    if (level == 0)
        return 0;
    if (level >= 1 && level <= 5)
        return 1;
    if (level >= 6 && level <= 8)
        return 6;
    return 9;
}

ZipArchiveUpdate::ZipArchiveUpdate(const QString &target) : target_(target), staged_(target) {}

ZipArchiveUpdate::~ZipArchiveUpdate()
{
    Cancel();
}

bool ZipArchiveUpdate::Fail(const QString &why)
{
    error_ = why;
    Cancel();
    return false;
}

bool ZipArchiveUpdate::Open(bool fresh)
{
    Cancel();
    error_.clear();
    const bool exists = PathTaken(target_);
    if (exists && !fresh) {
        // Read the archive first: a file that is no zip fails here, before anything is created.
        int code = 0;
        zip_t *probe = zip_open(FileNameBytes(target_).constData(), ZIP_RDONLY, &code);
        if (!probe) {
            zip_error_t err;
            zip_error_init_with_code(&err, code);
            const QString why = QString::fromUtf8(zip_error_strerror(&err));
            zip_error_fini(&err);
            return Fail(QStringLiteral("%1 cannot be read as a zip: %2").arg(target_, why));
        }
        const zip_int64_t entries = zip_get_num_entries(probe, 0);
        zip_discard(probe);
        if (entries <= 0)
            return Fail(QStringLiteral("%1 is an empty zip").arg(target_));
        if (ZipHasBytesInFront(target_))
            return Fail(QStringLiteral("%1 has other data in front of its archive: it is read, never changed").arg(target_));
        // libzip's rewrite keeps only what the directory lists.
        if (QString why; !ZipListingSpansFile(target_, &why))
            return Fail(why);
    }
    const bool keepOld = exists && !fresh;
    if (!staged_.Prepare(keepOld ? StagedArchive::Start::OldContent : StagedArchive::Start::EmptyFile))
        return Fail(staged_.Error());
    int code = 0;
    zip_ = zip_open(FileNameBytes(staged_.StagedPath()).constData(), keepOld ? 0 : ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip_) {
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        const QString why = QString::fromUtf8(zip_error_strerror(&err));
        zip_error_fini(&err);
        return Fail(QStringLiteral("cannot open %1: %2").arg(staged_.StagedPath(), why));
    }
    return true;
}

bool ZipArchiveUpdate::AddFile(const QString &file, const QString &memberName, int level)
{
    if (!zip_)
        return Fail(QStringLiteral("the archive is not open"));
    if (!IsFileByName(file)) {
        error_ = QStringLiteral("%1 is missing").arg(file);
        return false;
    }
    const int deflate = ZipDeflateLevel(level);
    zip_source_t *source = deflate > 0 ? DeflatedFileSource(zip_, file, deflate) : nullptr;
    if (!source)
        source = zip_source_file(zip_, FileNameBytes(file).constData(), 0, -1);
    if (!source) {
        error_ = LibzipError(zip_);
        return false;
    }
    const QByteArray name = memberName.toUtf8();
    const zip_int64_t index = zip_file_add(zip_, name.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        error_ = LibzipError(zip_);
        zip_source_free(source);
        return false;
    }
    const int rc = deflate == 0 ? zip_set_file_compression(zip_, zip_uint64_t(index), ZIP_CM_STORE, 0)
                                : zip_set_file_compression(zip_, zip_uint64_t(index), ZIP_CM_DEFLATE, zip_uint32_t(deflate));
    if (rc != 0) {
        error_ = LibzipError(zip_);
        zip_delete(zip_, zip_uint64_t(index));
        return false;
    }
    // Entries keep other copies of the same name only when they were stored before this add.
    return true;
}

bool ZipArchiveUpdate::DeleteMember(const QString &memberName)
{
    if (!zip_)
        return Fail(QStringLiteral("the archive is not open"));
    const QByteArray name = memberName.toUtf8();
    bool any = false;
    const zip_int64_t count = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *stored = zip_get_name(zip_, zip_uint64_t(i), 0);
        if (stored && name == stored) {
            if (zip_delete(zip_, zip_uint64_t(i)) != 0) {
                error_ = LibzipError(zip_);
                return false;
            }
            any = true;
        }
    }
    if (!any)
        error_ = QStringLiteral("%1 holds no member %2").arg(target_, memberName);
    return any;
}

bool ZipArchiveUpdate::DeleteEntry(const QString &listingName, int occurrence, const QString &expectedCrc)
{
    if (!zip_)
        return Fail(QStringLiteral("the archive is not open"));
    const zip_int64_t count = zip_get_num_entries(zip_, 0);
    int seen = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *stored = zip_get_name(zip_, zip_uint64_t(i), 0);
        if (!stored || QByteArray(stored).endsWith('/')
            || MemberNameToListingName(QString::fromUtf8(stored)) != listingName || seen++ != occurrence)
            continue;
        if (!expectedCrc.isEmpty() && !EntryHolds(quint64(i), expectedCrc)) {
            changed_ = true;
            error_ = QStringLiteral("%1 was changed by another program since it was read: its entry %2 holds other bytes "
                                   "now; it is kept as it is")
                         .arg(target_, listingName);
            return false;
        }
        if (zip_delete(zip_, zip_uint64_t(i)) != 0) {
            error_ = LibzipError(zip_);
            return false;
        }
        return true;
    }
    error_ = QStringLiteral("%1 holds no member %2").arg(target_, listingName);
    return false;
}

bool ZipArchiveUpdate::EntryHolds(quint64 index, const QString &expectedCrc)
{
    bool ok = false;
    const quint32 expected = expectedCrc.toUInt(&ok, 16);
    zip_stat_t st;
    zip_stat_init(&st);
    if (!ok || zip_stat_index(zip_, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_CRC) || st.crc != expected)
        return false;
    if (!staged_.StampBlind())
        return true;
    // The copy may be of a version written after the listing was read: its data is read back
    // (libzip checks it against the listing's CRC-32 at its end).
    zip_file_t *file = zip_fopen_index(zip_, zip_uint64_t(index), 0);
    if (!file)
        return false;
    uLong sum = crc32(0, nullptr, 0);
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    zip_int64_t n = 0;
    while ((n = zip_fread(file, buffer.get(), 1 << 16)) > 0)
        sum = crc32(sum, reinterpret_cast<const Bytef *>(buffer.get()), uInt(n));
    zip_fclose(file);
    return n == 0 && quint32(sum) == expected;
}

QStringList ZipArchiveUpdate::EntryNames() const
{
    QStringList names;
    if (!zip_)
        return names;
    const zip_int64_t count = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char *stored = zip_get_name(zip_, zip_uint64_t(i), 0))
            names << QString::fromUtf8(stored);
    return names;
}

int ZipArchiveUpdate::EntryCount() const
{
    return int(EntryNames().size());
}

int ZipArchiveUpdate::FileCount() const
{
    int files = 0;
    for (const QString &name : EntryNames())
        files += name.endsWith(QLatin1Char('/')) ? 0 : 1;
    return files;
}

ZipArchiveUpdate::Result ZipArchiveUpdate::Commit()
{
    if (!zip_) {
        if (error_.isEmpty())
            error_ = QStringLiteral("the archive is not open");
        return Result::Failed;
    }
    if (EntryCount() == 0) {
        // libzip would delete the file; the caller decides what happens to the old archive.
        Cancel();
        return Result::Emptied;
    }
    // A large member takes long to compress: whoever follows the bytes of a file sees it move.
    zip_register_progress_callback_with_state(
        zip_, 0.01,
        [](zip_t *, double done, void *target) {
            ReportFileBytes(*static_cast<const QString *>(target), qint64(done * 10000.0), 10000);
        },
        nullptr, &target_);
    if (zip_close(zip_) != 0) {
        const QString why = LibzipError(zip_);
        zip_discard(zip_);
        zip_ = nullptr;
        Fail(QStringLiteral("cannot write %1: %2").arg(target_, why));
        return Result::Failed;
    }
    zip_ = nullptr;
    ReportFileBytes(target_, 10000, 10000); // libzip stops short of the whole
    if (!staged_.Commit()) {
        error_ = staged_.Error();
        return Result::Failed;
    }
    return Result::Written;
}

void ZipArchiveUpdate::Cancel()
{
    if (zip_) {
        zip_discard(zip_);
        zip_ = nullptr;
    }
    staged_.Discard();
}
