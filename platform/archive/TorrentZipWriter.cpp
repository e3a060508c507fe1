/*
 * Writes zip files in TorrentZip form, from plain files or from an existing zip, and recognises
 * files already in that form. The public functions collect members into a list of planned entries,
 * Plan() drops needless folders and sorts, and WritePlanned() writes them to a staged file, either
 * deflating the content or copying a deflate stream that already fits. The central directory comes
 * last, and its CRC goes into the zip comment, which IsTorrentZipped() later checks. A source zip
 * must stay open until writing is over, as its entries are read only then.
 */
#include "platform/archive/TorrentZipWriter.h"
#include "platform/FileMoves.h"
#include "platform/FileNames.h"

#include "platform/archive/StagedArchive.h"
#include "platform/archive/ZipReader.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <libdeflate.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

namespace {

// One fixed time and date for all members, so that file times do not change the archive's bytes.
constexpr quint16 kDosTime = 0xBC00;
constexpr quint16 kDosDate = 0x2198;
constexpr quint16 kFlags = 0x0002;
// The highest 32-bit value marks a field whose real value is in the zip64 extra data. A value
// equal to it therefore needs zip64 too, which is why the tests below use >= and not >.
constexpr quint32 kMax32 = 0xFFFFFFFFu;
constexpr qsizetype kChunk = 64 * 1024;
const QByteArray kCommentPrefix = QByteArrayLiteral("TORRENTZIPPED-");

void Put(QByteArray &out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Reads a little-endian number, the reverse of Put. The caller must have made sure that at + bytes
// lies within the data.
quint64 Get(const QByteArray &in, qsizetype at, int bytes)
{
    quint64 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | quint8(in[at + i]);
    return value;
}

// Folds only A to Z; other bytes, including those of UTF-8 sequences, stay as they are, so the
// order does not depend on a locale.
int FoldAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Pulls the next piece of a member's content into chunk; false on a read error. An empty chunk
// after true means the end.
using ChunkReader = std::function<bool(QByteArray &chunk)>;

// What the central directory needs to know about a member once its data is out. The offset points
// at its local header.
struct WrittenMember
{
    QByteArray name;
    quint32 crc = 0;
    quint64 compressed = 0;
    quint64 size = 0;
    quint64 offset = 0;
};

// The output file: buffered appends plus patching of a header already written.
class Output
{
public:
    explicit Output(int fd) : fd_(fd) {}
    bool Append(const QByteArray &bytes)
    {
        buffer_.append(bytes);
        // The position counts buffered bytes as well, so member offsets are right before anything
        // has reached the disk.
        position_ += quint64(bytes.size());
        return buffer_.size() < 4 * kChunk || Flush();
    }
    bool Flush()
    {
        qsizetype done = 0;
        // After a failure ok_ stays false, so later calls write nothing and return false. The
        // buffer is emptied even then, which keeps it from growing when a caller goes on
        // appending.
        while (ok_ && done < buffer_.size()) {
            const ssize_t n = ::write(fd_, buffer_.constData() + done, size_t(buffer_.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok_ = false;
                err_ = n < 0 ? errno : ENOSPC;
            } else {
                done += n;
            }
        }
        buffer_.clear();
        return ok_;
    }
    bool Patch(quint64 at, const QByteArray &bytes)
    {
        // The header to patch may still be in the buffer, and pwrite at its place would be
        // overwritten by the later flush. pwrite does not move the append position.
        if (!Flush())
            return false;
        if (::pwrite(fd_, bytes.constData(), size_t(bytes.size()), off_t(at)) != bytes.size()) {
            ok_ = false;
            err_ = errno ? errno : ENOSPC;
        }
        return ok_;
    }
    quint64 Position() const { return position_; }
    bool Ok() const { return ok_; }
    int Err() const { return err_; }

private:
    int fd_;
    QByteArray buffer_;
    quint64 position_ = 0;
    bool ok_ = true;
    int err_ = 0;
};

// WriteMember calls this twice, first with CRC and sizes of zero, then with the real ones to patch
// over the first. Both calls must pass the same zip64 value, or the lengths would differ and the
// patch would run into the data.
QByteArray LocalHeader(const WrittenMember &m, bool zip64)
{
    QByteArray h;
    Put(h, 0x04034b50, 4);
    Put(h, zip64 ? 45 : 20, 2);
    Put(h, kFlags, 2);
    Put(h, Z_DEFLATED, 2);
    Put(h, kDosTime, 2);
    Put(h, kDosDate, 2);
    Put(h, m.crc, 4);
    Put(h, zip64 ? kMax32 : m.compressed, 4);
    Put(h, zip64 ? kMax32 : m.size, 4);
    Put(h, quint64(m.name.size()), 2);
    // The zip64 field is 20 bytes: 4 for id and length, 16 for the two sizes.
    Put(h, zip64 ? 20 : 0, 2);
    h.append(m.name);
    if (zip64) {
        Put(h, 0x0001, 2);
        Put(h, 16, 2);
        Put(h, m.size, 8);
        Put(h, m.compressed, 8);
    }
    return h;
}

QByteArray CentralHeader(const WrittenMember &m)
{
    // Only values that do not fit go into the extra field, in the fixed order size, compressed
    // size, offset; a reader tells which are present by the FFFFFFFF marks in the main fields. A
    // 5,000,000,000-byte member packed to 100 bytes near the start of the zip gets 8 bytes of data
    // plus 4 of field header, and its compressed size stays in place.
    QByteArray extra;
    if (m.size >= kMax32)
        Put(extra, m.size, 8);
    if (m.compressed >= kMax32)
        Put(extra, m.compressed, 8);
    if (m.offset >= kMax32)
        Put(extra, m.offset, 8);
    if (!extra.isEmpty()) {
        QByteArray field;
        Put(field, 0x0001, 2);
        Put(field, quint64(extra.size()), 2);
        extra.prepend(field);
    }
    QByteArray h;
    Put(h, 0x02014b50, 4);
    Put(h, 0, 2);
    Put(h, extra.isEmpty() ? 20 : 45, 2);
    Put(h, kFlags, 2);
    Put(h, Z_DEFLATED, 2);
    Put(h, kDosTime, 2);
    Put(h, kDosDate, 2);
    Put(h, m.crc, 4);
    Put(h, std::min<quint64>(m.compressed, kMax32), 4);
    Put(h, std::min<quint64>(m.size, kMax32), 4);
    Put(h, quint64(m.name.size()), 2);
    Put(h, quint64(extra.size()), 2);
    Put(h, 0, 2); // comment
    Put(h, 0, 2); // disk
    Put(h, 0, 2); // internal attributes
    Put(h, 0, 4); // external attributes
    Put(h, std::min<quint64>(m.offset, kMax32), 4);
    h.append(m.name);
    h.append(extra);
    return h;
}

// Deflates one member and leaves its record in m. Returning false with error still empty means the
// output failed; WritePlanned then makes the message from the output's error code.
bool WriteMember(Output &out, const QByteArray &name, quint64 expectedSize, const ChunkReader &read,
                 WrittenMember &m, QString &error)
{
    m = WrittenMember{};
    m.name = name;
    m.offset = out.Position();
    // Chosen from the size expected before reading, because the local header's length must be
    // settled before the first data byte.
    const bool zip64 = expectedSize >= kMax32;
    if (!out.Append(LocalHeader(m, zip64)))
        return false;
    z_stream z{};
    // Level, window and memory settings all shape the deflate stream, so a change to one gives
    // other bytes for the same content. The negative window size asks for a raw stream without
    // zlib's own header and trailer, as zip entries need.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        error = QStringLiteral("zlib could not start");
        return false;
    }
    QByteArray chunk, packed(kChunk * 2, Qt::Uninitialized);
    quint32 crc = 0;
    bool ok = true;
    bool finished = false;
    while (ok && !finished) {
        chunk.clear();
        if (!read(chunk)) {
            error = QStringLiteral("cannot read the content of %1").arg(QString::fromUtf8(name));
            ok = false;
            break;
        }
        // An empty piece means the content has ended and turns into Z_FINISH. A folder entry goes
        // through here once with no data and still gets a short, valid deflate stream.
        const int flush = chunk.isEmpty() ? Z_FINISH : Z_NO_FLUSH;
        crc = quint32(libdeflate_crc32(crc, chunk.constData(), size_t(chunk.size())));
        m.size += quint64(chunk.size());
        z.next_in = reinterpret_cast<Bytef *>(chunk.data());
        z.avail_in = uInt(chunk.size());
        int rc = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef *>(packed.data());
            z.avail_out = uInt(packed.size());
            rc = deflate(&z, flush);
            const qsizetype produced = packed.size() - qsizetype(z.avail_out);
            if (produced > 0) {
                m.compressed += quint64(produced);
                if (!out.Append(packed.left(produced))) {
                    ok = false;
                    break;
                }
            }
        } while (ok && (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END)));
        finished = flush == Z_FINISH;
    }
    deflateEnd(&z);
    if (!ok)
        return false;
    // The size decided the form of the header, and a file that changed in between may be a mix of
    // two states.
    if (m.size != expectedSize) {
        error = QStringLiteral("%1 changed size while it was read").arg(QString::fromUtf8(name));
        return false;
    }
    m.crc = quint32(crc);
    // CRC and compressed size are known only now, so the header is written again over its first
    // version.
    return out.Patch(m.offset, LocalHeader(m, zip64));
}

QByteArray CentralDirectoryEnd(const QList<WrittenMember> &written, quint64 cdOffset, const QByteArray &central)
{
    const quint64 count = quint64(written.size());
    const quint64 cdSize = quint64(central.size());
    uLong cdCrc = crc32(0, nullptr, 0);
    // The CRC covers the central directory alone, not the member data. It is taken in pieces
    // because zlib's length argument is only 32 bits wide.
    for (qsizetype at = 0; at < central.size(); at += kChunk) {
        const qsizetype n = std::min<qsizetype>(kChunk, central.size() - at);
        cdCrc = crc32(cdCrc, reinterpret_cast<const Bytef *>(central.constData() + at), uInt(n));
    }
    QByteArray end;
    // One value that is too large is enough to add the zip64 record and locator; the plain end
    // record below is written either way, with the large values capped.
    const bool zip64 = count >= 0xFFFF || cdSize >= kMax32 || cdOffset >= kMax32;
    if (zip64) {
        // The zip64 record starts right after the central directory, and the locator has to point
        // there.
        const quint64 recordAt = cdOffset + cdSize;
        Put(end, 0x06064b50, 4);
        // The record's length without its first 12 bytes, signature and this field: 56 - 12 = 44.
        Put(end, 44, 8);
        Put(end, 0, 2);
        Put(end, 45, 2);
        Put(end, 0, 4);
        Put(end, 0, 4);
        Put(end, count, 8);
        Put(end, count, 8);
        Put(end, cdSize, 8);
        Put(end, cdOffset, 8);
        Put(end, 0x07064b50, 4);
        Put(end, 0, 4);
        Put(end, recordAt, 8);
        Put(end, 1, 4);
    }
    Put(end, 0x06054b50, 4);
    Put(end, 0, 2);
    Put(end, 0, 2);
    Put(end, std::min<quint64>(count, 0xFFFF), 2);
    Put(end, std::min<quint64>(count, 0xFFFF), 2);
    Put(end, std::min<quint64>(cdSize, kMax32), 4);
    Put(end, std::min<quint64>(cdOffset, kMax32), 4);
    // Padded to 8 digits so that the comment is 14 + 8 = 22 bytes for any CRC; IsTorrentZipped
    // relies on that length. A CRC of 1A2B3 becomes 0001A2B3.
    const QByteArray comment = kCommentPrefix + QByteArray::number(quint32(cdCrc), 16).toUpper().rightJustified(8, '0');
    Put(end, quint64(comment.size()), 2);
    end.append(comment);
    return end;
}

// An entry to write and where its content comes from. WritePlanned looks at copyStream first, then
// zipIndex, then file; with none of them set the entry is written empty.
struct PlannedMember
{
    QByteArray name;
    quint64 size = 0;
    qint64 zipIndex = -1; // entry of the source zip
    bool copyStream = false; // the entry's deflate stream is TorrentZip's already: copied as it is
    QString file;         // or this file; neither for a folder entry
};

// An entry of a TorrentZipped source: its data is inflated once to check it against its CRC,
// then its deflate stream is copied as it is (deflating the same data again at the same settings
// gives the same bytes).
bool CopyMemberStream(Output &out, zip_t *source, const PlannedMember &m, WrittenMember &w, QString &error)
{
    zip_stat_t st;
    zip_stat_init(&st);
    // The header is written in one go from these values, so each must be present. Another method
    // than deflate could not be copied under a header that says deflate.
    if (zip_stat_index(source, zip_uint64_t(m.zipIndex), 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_SIZE)
        || !(st.valid & ZIP_STAT_CRC) || !(st.valid & ZIP_STAT_COMP_METHOD) || st.comp_method != ZIP_CM_DEFLATE) {
        error = QStringLiteral("cannot read %1").arg(QString::fromUtf8(m.name));
        return false;
    }
    QByteArray chunk(kChunk, Qt::Uninitialized);
    // First pass: the entry is inflated to its end and the data thrown away, because libzip can
    // compare the CRC only once it has seen all of it. Nothing has been written to the output yet
    // if this fails.
    zip_file_t *check = zip_fopen_index(source, zip_uint64_t(m.zipIndex), 0);
    bool ok = check != nullptr;
    quint64 inflated = 0;
    for (zip_int64_t n = 0; ok && (n = zip_fread(check, chunk.data(), zip_uint64_t(kChunk))) != 0;) {
        ok = n > 0;
        inflated += ok ? quint64(n) : 0;
    }
    if (check && zip_fclose(check) != 0)
        ok = false;
    if (!ok || inflated != st.size) {
        error = QStringLiteral("the stored CRC of %1 does not match its data").arg(QString::fromUtf8(m.name));
        return false;
    }
    w = WrittenMember{};
    w.name = m.name;
    w.crc = st.crc;
    w.size = st.size;
    w.compressed = st.comp_size;
    w.offset = out.Position();
    // All values are known beforehand, so no patch is needed. The zip64 rule is the one
    // WriteMember uses, which keeps copied and newly packed members alike.
    if (!out.Append(LocalHeader(w, st.size >= kMax32)))
        return false;
    // Second pass: ZIP_FL_COMPRESSED returns the stored bytes without inflating them.
    zip_file_t *raw = zip_fopen_index(source, zip_uint64_t(m.zipIndex), ZIP_FL_COMPRESSED);
    ok = raw != nullptr;
    quint64 copied = 0;
    for (zip_int64_t n = 0; ok && (n = zip_fread(raw, chunk.data(), zip_uint64_t(kChunk))) != 0;) {
        ok = n > 0 && out.Append(chunk.left(qsizetype(n)));
        copied += n > 0 ? quint64(n) : 0;
    }
    if (raw)
        zip_fclose(raw);
    if (!ok || copied != st.comp_size) {
        // A message is set only for a failed read. If the output failed, error stays empty and
        // WritePlanned reports the write error.
        if (error.isEmpty() && out.Ok())
            error = QStringLiteral("cannot read %1").arg(QString::fromUtf8(m.name));
        return false;
    }
    return true;
}

// Drops folder entries that hold another member and sorts the rest.
void Plan(QList<PlannedMember> &members)
{
    // The entry with the longest name has no other below it, so a list that was not empty stays
    // so. The callers can therefore test for emptiness before calling this.
    QList<PlannedMember> kept;
    for (const PlannedMember &m : members) {
        if (m.name.endsWith('/')) {
            const bool holdsOthers = std::any_of(members.cbegin(), members.cend(), [&](const PlannedMember &o) {
                return o.name.size() > m.name.size() && o.name.startsWith(m.name);
            });
            if (holdsOthers)
                continue;
        }
        kept << m;
    }
    // The stable sort matters only for entries with identical names, which keep their given order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const PlannedMember &a, const PlannedMember &b) { return TorrentZipNameLess(a.name, b.name); });
    members = kept;
}

// Writes the planned members into the staged file and renames it over target.
bool WritePlanned(const QString &target, const QList<PlannedMember> &members, zip_t *source, QString &error,
                  const ArchiveReplaceGuard *guard = nullptr)
{
    StagedArchive staged(target);
    if (guard)
        staged.Guard(*guard);
    if (!staged.Prepare(StagedArchive::Start::EmptyFile)) {
        error = staged.Error();
        return false;
    }
    const int fd = ::open(FileNameBytes(staged.StagedPath()).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("cannot write %1: %2").arg(staged.StagedPath(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    Output out(fd);
    QList<WrittenMember> written;
    bool ok = true;
    for (const PlannedMember &m : members) {
        if (m.copyStream) {
            WrittenMember w;
            if (!(ok = CopyMemberStream(out, source, m, w, error)))
                break;
            written << w;
            continue;
        }
        ChunkReader reader;
        // Declared inside the loop because the reader refers to it; file and reader live for
        // exactly one member.
        QFile file;
        zip_file_t *entry = nullptr;
        if (m.zipIndex >= 0) {
            entry = zip_fopen_index(source, zip_uint64_t(m.zipIndex), 0);
            if (!entry) {
                error = QStringLiteral("cannot read %1: %2").arg(QString::fromUtf8(m.name), QString::fromUtf8(zip_strerror(source)));
                ok = false;
                break;
            }
            // The piece is cut to what was read, so the end of the entry gives an empty piece, the
            // sign WriteMember waits for.
            reader = [entry](QByteArray &chunk) {
                chunk.resize(kChunk);
                const zip_int64_t n = zip_fread(entry, chunk.data(), zip_uint64_t(kChunk));
                if (n < 0)
                    return false;
                chunk.resize(qsizetype(n));
                return true;
            };
        } else if (!m.file.isEmpty()) {
            if (!OpenFileForReading(file, m.file)) {
                error = QStringLiteral("cannot read %1").arg(m.file);
                ok = false;
                break;
            }
            reader = [&file](QByteArray &chunk) {
                chunk.resize(kChunk);
                const qint64 n = file.read(chunk.data(), kChunk);
                if (n < 0)
                    return false;
                chunk.resize(qsizetype(n));
                return true;
            };
        } else {
            reader = [](QByteArray &chunk) {
                chunk.clear();
                return true;
            };
        }
        WrittenMember w;
        ok = WriteMember(out, m.name, m.size, reader, w, error);
        // The close comes before the test of ok, so the entry is closed after a failure too. A CRC
        // error found by libzip can show up at this close, when the data has already been written,
        // and still makes the whole write fail.
        if (entry && zip_fclose(entry) != 0 && ok) {
            error = QStringLiteral("the stored CRC of %1 does not match its data").arg(QString::fromUtf8(m.name));
            ok = false;
        }
        if (!ok)
            break;
        written << w;
    }
    if (ok) {
        // Taken before the directory is appended: this is where it starts, and the end record
        // needs it.
        const quint64 cdOffset = out.Position();
        QByteArray central;
        for (const WrittenMember &w : written)
            central.append(CentralHeader(w));
        // The results of these two calls can be ignored, since a failed write is remembered and
        // the Flush below returns it.
        out.Append(central);
        out.Append(CentralDirectoryEnd(written, cdOffset, central));
        ok = out.Flush();
    }
    if (!out.Ok() && error.isEmpty())
        error = QStringLiteral("cannot write %1: %2").arg(staged.StagedPath(), QString::fromLocal8Bit(std::strerror(out.Err())));
    // A close can report a write error that came late, so it has to happen before the commit. An
    // earlier error keeps its message.
    if (::close(fd) != 0 && ok) {
        error = QStringLiteral("cannot write %1").arg(staged.StagedPath());
        ok = false;
    }
    if (!ok)
        return false;
    if (!staged.Commit()) {
        error = staged.Error();
        return false;
    }
    return true;
}

// Opens a zip for reading and plans every entry as it stands. Null, with the reason, when the
// zip or one of its entries cannot be read.
zip_t *OpenAndPlanZip(const QString &path, int flags, bool copyStream, QList<PlannedMember> &planned, QString &why)
{
    if (ZipHasBytesInFront(path)) {
        why = QStringLiteral("%1 has other data in front of its archive: it is read, never changed").arg(path);
        return nullptr;
    }
    // The rewrite keeps only what the directory lists.
    if (!ZipListingSpansFile(path, &why))
        return nullptr;
    int code = 0;
    zip_t *source = zip_open(FileNameBytes(path).constData(), ZIP_RDONLY | flags, &code);
    if (!source) {
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        why = QStringLiteral("%1 cannot be read as a zip: %2").arg(path, QString::fromUtf8(zip_error_strerror(&err)));
        zip_error_fini(&err);
        return nullptr;
    }
    const zip_int64_t count = zip_get_num_entries(source, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        // Raw names are taken without conversion, so the bytes in the old directory are the bytes
        // in the new one.
        const char *raw = zip_get_name(source, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!raw || zip_stat_index(source, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            zip_discard(source);
            why = QStringLiteral("cannot read the entries of %1").arg(path);
            return nullptr;
        }
        PlannedMember m;
        m.name = QByteArray(raw);
        m.size = st.size;
        // The index is valid only for this open handle, so planned entries must not outlive it.
        m.zipIndex = i;
        m.copyStream = copyStream;
        planned << m;
    }
    return source;
}

} // namespace

// Orders by folded bytes first, then by length, then by the real bytes: "a.bin" comes before
// "B.bin", "ab" after "a", and "A" before "a". The last step gives names that differ only in case
// a fixed order. Equal names give false, as the sort requires.
bool TorrentZipNameLess(const QByteArray &a, const QByteArray &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // The cast makes the comparison unsigned, so bytes from 0x80 up sort after ASCII on
        // platforms where char is signed too.
        const int x = FoldAscii(quint8(a[i])), y = FoldAscii(quint8(b[i]));
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return std::memcmp(a.constData(), b.constData(), size_t(n)) < 0;
}

// Checks the end of the file and the directory's CRC, but not the order or the data of the
// members. That is why CopyMemberStream still inflates each entry before trusting its CRC.
bool IsTorrentZipped(const QString &zipPath)
{
    QFile file;
    if (!OpenFileForReading(file, zipPath))
        return false;
    const qint64 size = file.size();
    // The 22-byte end record plus the 22-byte comment. Requiring the comment length to be 22 makes
    // sure the record really starts 44 bytes before the end.
    constexpr int kEnd = 22 + 22;
    if (size < kEnd || !file.seek(size - kEnd))
        return false;
    const QByteArray end = file.read(kEnd);
    if (end.size() != kEnd || Get(end, 0, 4) != 0x06054b50 || Get(end, 20, 2) != 22)
        return false;
    const QByteArray comment = end.mid(22);
    if (!comment.startsWith(kCommentPrefix))
        return false;
    bool okHex = false;
    const quint32 stated = comment.mid(kCommentPrefix.size()).toUInt(&okHex, 16);
    if (!okHex)
        return false;
    quint64 cdSize = Get(end, 12, 4), cdOffset = Get(end, 16, 4);
    // A zip that needs zip64 only for its number of members has real values in these two fields,
    // so the lookup can be skipped for it.
    if (cdSize == kMax32 || cdOffset == kMax32) {
        // Zip64: the locator sits right before the end record.
        if (size < kEnd + 20 + 56 || !file.seek(size - kEnd - 20))
            return false;
        const QByteArray locator = file.read(20);
        // The locator holds the record's position at byte 8; the record holds the directory's size
        // at byte 40 and its start at byte 48.
        if (locator.size() != 20 || Get(locator, 0, 4) != 0x07064b50 || !file.seek(qint64(Get(locator, 8, 8))))
            return false;
        const QByteArray record = file.read(56);
        if (record.size() != 56 || Get(record, 0, 4) != 0x06064b50)
            return false;
        cdSize = Get(record, 40, 8);
        cdOffset = Get(record, 48, 8);
    }
    if (cdOffset + cdSize > quint64(size) || !file.seek(qint64(cdOffset)))
        return false;
    uLong crc = crc32(0, nullptr, 0);
    quint64 left = cdSize;
    while (left > 0) {
        const QByteArray piece = file.read(qint64(std::min<quint64>(left, kChunk)));
        // An empty read before the directory is complete means an error or a file that got
        // shorter; without this test the loop would not end.
        if (piece.isEmpty())
            return false;
        crc = crc32(crc, reinterpret_cast<const Bytef *>(piece.constData()), uInt(piece.size()));
        left -= quint64(piece.size());
    }
    return quint32(crc) == stated;
}

bool WriteTorrentZipFromFiles(const QString &target, const QList<TorrentZipSource> &members, QString *error)
{
    QList<PlannedMember> planned;
    for (const TorrentZipSource &s : members) {
        PlannedMember m;
        m.name = s.name;
        // A source without a file is planned with size 0 and becomes an entry without content, as
        // folders need.
        if (!s.file.isEmpty()) {
            const qint64 size = FileSizeByName(s.file);
            if (size < 0) {
                if (error)
                    *error = QStringLiteral("%1 is missing").arg(s.file);
                return false;
            }
            m.file = s.file;
            m.size = quint64(size);
        }
        planned << m;
    }
    if (planned.isEmpty()) {
        if (error)
            *error = QStringLiteral("no members for %1").arg(target);
        return false;
    }
    Plan(planned);
    QString why;
    const bool ok = WritePlanned(target, planned, nullptr, why);
    // Set on success too, where why is empty, so an older message in the caller's string does not
    // remain.
    if (error)
        *error = why;
    return ok;
}

// Adds files to a zip, or creates it if target does not exist. The existing entries are planned
// first and the added ones laid over them, then the whole archive is written anew.
bool WriteTorrentZipUpdate(const QString &target, const QList<TorrentZipSource> &added, QString *error,
                           const ArchiveReplaceGuard *guard)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QList<PlannedMember> planned;
    zip_t *source = nullptr;
    if (PathTaken(target)) {
        QString why;
        // If the zip already has TorrentZip form its streams can be copied, which saves deflating
        // them again; otherwise each entry is packed anew.
        source = OpenAndPlanZip(target, 0, IsTorrentZipped(target), planned, why);
        if (!source)
            return fail(why);
        if (planned.isEmpty()) {
            zip_discard(source);
            return fail(QStringLiteral("%1 is an empty zip").arg(target));
        }
    }
    for (const TorrentZipSource &s : added) {
        PlannedMember m;
        m.name = s.name;
        const qint64 size = FileSizeByName(s.file);
        if (size < 0) {
            if (source)
                zip_discard(source);
            return fail(QStringLiteral("%1 is missing").arg(s.file));
        }
        m.file = s.file;
        m.size = quint64(size);
        // Names are compared byte for byte, so "A.bin" does not replace "a.bin". The new entry
        // replaces the planned one as a whole, which also clears its zip index and copy mark, and
        // the content then comes from the file.
        const auto same = std::find_if(planned.begin(), planned.end(), [&](const PlannedMember &o) { return o.name == m.name; });
        if (same != planned.end())
            *same = m;
        else
            planned << m;
    }
    if (planned.isEmpty())
        return fail(QStringLiteral("no members for %1").arg(target));
    Plan(planned);
    QString why;
    const bool ok = WritePlanned(target, planned, source, why, guard);
    // Discarded only after writing, since the members are read from it until then. Discard rather
    // than close, because nothing was changed through this handle.
    if (source)
        zip_discard(source);
    return ok || fail(why);
}

// Rewrites a zip in place into TorrentZip form. A zip already in that form is left untouched, so a
// repeated call costs only the check.
TorrentZipOutcome TorrentZipArchive(const QString &zipPath, QString *error, const ArchiveReplaceGuard *guard)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return TorrentZipOutcome::Failed;
    };
    if (IsTorrentZipped(zipPath))
        return TorrentZipOutcome::AlreadyDone;
    QList<PlannedMember> planned;
    QString why;
    // The consistency check makes libzip compare local headers with the directory before the zip
    // is replaced. Streams are not copied, since those of another packer would not have the
    // expected bytes.
    zip_t *source = OpenAndPlanZip(zipPath, ZIP_CHECKCONS, false, planned, why);
    if (!source)
        return fail(why);
    if (planned.isEmpty()) {
        zip_discard(source);
        return fail(QStringLiteral("%1 has no members").arg(zipPath));
    }
    Plan(planned);
    const bool ok = WritePlanned(zipPath, planned, source, why, guard);
    zip_discard(source);
    if (!ok)
        return fail(why);
    return TorrentZipOutcome::Rewritten;
}
