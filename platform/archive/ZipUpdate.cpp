#include "platform/archive/ZipUpdate.h"

#include "platform/archive/MemberNames.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

namespace {

QString LibzipError(zip_t *zip)
{
    return QString::fromUtf8(zip_strerror(zip));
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
    const bool exists = QFileInfo::exists(target_);
    if (exists && !fresh) {
        // Read the archive first: a file that is no zip fails here, before anything is created.
        int code = 0;
        zip_t *probe = zip_open(QFile::encodeName(target_).constData(), ZIP_RDONLY, &code);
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
    }
    const bool keepOld = exists && !fresh;
    if (!staged_.Prepare(keepOld ? StagedArchive::Start::OldContent : StagedArchive::Start::EmptyFile))
        return Fail(staged_.Error());
    int code = 0;
    zip_ = zip_open(QFile::encodeName(staged_.StagedPath()).constData(), keepOld ? 0 : ZIP_CREATE | ZIP_TRUNCATE, &code);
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
    if (!QFileInfo(file).isFile()) {
        error_ = QStringLiteral("%1 is missing").arg(file);
        return false;
    }
    zip_source_t *source = zip_source_file(zip_, QFile::encodeName(file).constData(), 0, -1);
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
    const int deflate = ZipDeflateLevel(level);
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

bool ZipArchiveUpdate::DeleteEntry(const QString &listingName, int occurrence)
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
        if (zip_delete(zip_, zip_uint64_t(i)) != 0) {
            error_ = LibzipError(zip_);
            return false;
        }
        return true;
    }
    error_ = QStringLiteral("%1 holds no member %2").arg(target_, listingName);
    return false;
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
    if (zip_close(zip_) != 0) {
        const QString why = LibzipError(zip_);
        zip_discard(zip_);
        zip_ = nullptr;
        Fail(QStringLiteral("cannot write %1: %2").arg(target_, why));
        return Result::Failed;
    }
    zip_ = nullptr;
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
