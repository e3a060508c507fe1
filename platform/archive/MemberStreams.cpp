/*
 * Walks the regular files of an archive and lends the visitor a byte source for each, one member
 * at a time. Both kinds of source pass their read results through one shared check that compares
 * the bytes delivered with the declared size. The zip walk opens members by their position in the
 * listing, while the libarchive walk moves a single reader forward through the archive. A source
 * lives on the stack of the loop, so it must not be kept after the visit.
 */
#include "platform/archive/MemberStreams.h"

#include "platform/archive/LibarchiveSupport.h"
#include "platform/archive/ZipReader.h"

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <memory>

namespace {

// The checks every member source makes: a member that ends short of, or runs past, the size its
// header gives is damaged (a missing volume ends quietly short), never a good shorter file.
class TMemberSource : public TByteSource
{
public:
    explicit TMemberSource(qint64 expected) : expected(expected) {}
    qint64 ExpectedSize() const override { return expected; }
    bool Failed() const { return failed; }

protected:
    // Takes the result of each read. With 10 bytes expected, reads of 6, 4 and 0 pass, 6 then 0 is
    // reported as incomplete, and 6 then 5 fails at once because 11 exceeds 10. A negative
    // expected size turns both comparisons off. On a negative result the caller has already set
    // the error text, so it is left alone.
    qint64 Checked(qint64 got, const QString &name)
    {
        if (got < 0) {
            failed = true;
            return -1;
        }
        delivered += got;
        if (expected >= 0 && delivered > expected) {
            error = QStringLiteral("%1 holds more data than its header declares (%2 bytes)").arg(name).arg(expected);
            failed = true;
            return -1;
        }
        if (expected >= 0 && got == 0 && delivered != expected) {
            error = QStringLiteral("%1: data incomplete or damaged (%2 of %3 bytes)")
                        .arg(name).arg(delivered).arg(expected);
            failed = true;
            return -1;
        }
        return got;
    }
    qint64 expected;
    qint64 delivered = 0;
    bool failed = false;
};

class TZipMemberSource : public TMemberSource
{
public:
    TZipMemberSource(zip_t *zip, qint64 index, const TStreamedMember &member)
        : TMemberSource(member.size), name(member.name)
    {
        // Leaves file null, so that Read fails while the text set here stays in place.
        if (member.encrypted) {
            error = QStringLiteral("%1: encrypted member").arg(name);
            return;
        }
        // The listing position doubles as libzip's entry index, so the listing must keep the zip's
        // own entry order with nothing left out.
        file = zip_fopen_index(zip, zip_uint64_t(index), 0);
        if (!file)
            error = QStringLiteral("%1: %2").arg(name, QString::fromUtf8(zip_strerror(zip)));
    }
    ~TZipMemberSource() override
    {
        if (file)
            zip_fclose(file);
    }
    qint64 Read(char *data, qint64 size) override
    {
        if (!file) {
            failed = true;
            return -1;
        }
        const zip_int64_t got = zip_fread(file, data, zip_uint64_t(size));
        if (got < 0)
            error = QStringLiteral("%1: %2").arg(name, QString::fromUtf8(zip_file_strerror(file)));
        return Checked(got, name);
    }

private:
    zip_file_t *file = nullptr;
    QString name;
};

class TLibarchiveMemberSource : public TMemberSource
{
public:
    TLibarchiveMemberSource(archive *reader, const TStreamedMember &member)
        : TMemberSource(member.size), reader(reader), name(member.name), encrypted(member.encrypted)
    {
        if (encrypted)
            error = QStringLiteral("%1: encrypted member").arg(name);
    }
    qint64 Read(char *data, qint64 size) override
    {
        if (encrypted) {
            failed = true;
            return -1;
        }
        const la_ssize_t got = archive_read_data(reader, data, size_t(size));
        if (got < 0)
            error = QStringLiteral("%1: %2").arg(name, QString::fromUtf8(archive_error_string(reader)));
        return Checked(got, name);
    }

private:
    // Borrowed: the walk that made this source frees it. It stands at this member's data only
    // until the next header is read.
    archive *reader;
    QString name;
    bool encrypted;
};

} // namespace

bool StreamZipMembers(ZipReader &zip, const ArchiveListing &listing, const TMemberVisitor &visit,
                      QString &error)
{
    if (!zip.IsOpen()) {
        error = QStringLiteral("archive not open");
        return false;
    }
    zip_t *handle = zip.Handle();
    if (!handle) {
        error = zip.Error();
        return false;
    }
    for (int i = 0; i < listing.members.size(); ++i) {
        const ArchiveMember &stored = listing.members[i];
        if (stored.isFolder || stored.isLink)
            continue;
        TStreamedMember member;
        member.name = stored.name;
        member.index = i;
        member.size = qint64(stored.size);
        member.encrypted = stored.encrypted;
        TZipMemberSource source(handle, i, member);
        // A visitor that stops early counts as success, with no error text.
        if (!visit(member, source))
            return true;
    }
    return true;
}

bool StreamLibarchiveMembers(const QStringList &volumes, const TMemberVisitor &visit, QString &error)
{
    Utf8LocaleScope locale;
    archive *reader = OpenLibarchive(volumes, 1024 * 1024);
    if (!reader) {
        error = QStringLiteral("cannot open %1").arg(volumes.value(0));
        return false;
    }
    std::unique_ptr<archive, int (*)(archive *)> guard(reader, archive_read_free);
    archive_entry *entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            return true;
        // Libarchive's warning code is negative too but lies above its failure codes, so an entry
        // that came with a mere warning is still visited.
        if (status < ARCHIVE_WARN) {
            error = QString::fromUtf8(archive_error_string(reader));
            return false;
        }
        const mode_t type = archive_entry_filetype(entry);
        // A hard link can carry the regular file type, so the type alone does not rule it out.
        if (type != AE_IFREG || archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            continue;
        TStreamedMember member;
        member.name = EntryName(entry);
        member.name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        member.size = archive_entry_size_is_set(entry) ? qint64(archive_entry_size(entry)) : -1;
        member.encrypted = archive_entry_is_encrypted(entry);
        TLibarchiveMemberSource source(reader, member);
        // Data the visitor leaves unread is skipped by the next archive_read_next_header.
        if (!visit(member, source))
            return true;
        // An encrypted member fails without its source touching the reader, so the walk can go on
        // behind it; any other failure ends the walk.
        if (source.Failed() && !member.encrypted) {
            error = source.Error();
            return false;
        }
    }
}
