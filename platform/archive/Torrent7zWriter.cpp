/*
 * Packs files into one solid LZMA 7z archive with fixed settings, appends a checksum footer, and
 * can check such a footer later. Writing follows a strict order: 32 placeholder bytes, the packed
 * stream, the header describing it, the real first 32 bytes patched over the placeholder, then the
 * footer, whose CRC covers that start and the final length. One member list passes through these
 * steps; packing fills in the CRCs that the header then stores. The output goes to a staged file
 * that is committed over the target only after it was written and closed without error.
 */
#include "platform/archive/Torrent7zWriter.h"
#include "platform/FileNames.h"

#include "platform/archive/StagedArchive.h"
#include "platform/archive/TorrentZipWriter.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr qsizetype kChunk = 256 * 1024;
// The writer and the checker both cut the body's ends to this length, and FooterBlock pads to it,
// so a change here makes existing footers fail.
constexpr int kCrcBlock = 128;
constexpr quint32 kDictionary = 16u << 20;
const QByteArray kSevenZipSignature("7z\xBC\xAF\x27\x1C", 6);
// 16-byte seed, a flag byte, the name and version of the format.
const QByteArray kT7zSignature("\xa9\x9f\xd1\x57\x08\xa9\xd7\xea\x29\x64\xb2\x36\x1b\x83\x52\x33\x00torrent7z_0.9beta", 34);
// Four CRC bytes plus the 34 signature bytes, so 38 bytes lie between the end of the 7z body and
// the end of the file.
constexpr int kFooterSize = kTorrent7zFooterSize;

// Ids that introduce the sections and properties of the 7z header. Header() writes them in the
// nesting the format expects, each opened section being closed by its own kEnd.
enum : quint8 {
    kEnd = 0x00,
    kHeader = 0x01,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnPackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnPackSize = 0x0C,
    kNumUnPackStream = 0x0D,
    kEmptyStream = 0x0E,
    kEmptyFile = 0x0F,
    kName = 0x11,
};

// Appends the low bytes of value, lowest first; higher bytes are dropped, so the caller must pick
// a width that fits. 0x1234 in 4 bytes gives 34 12 00 00.
void PutLe(QByteArray &out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// The format's variable-length number: the leading one bits of the first byte count the bytes
// that follow (little-endian low part); the rest of the first byte holds the high part.
void PutNumber(QByteArray &out, quint64 value)
{
    // Each round tests whether value fits in 7 * (extra + 1) bits and, if not, sets one more
    // leading bit. For 300 the first round fails (limit 128) and sets 0x80; the second fits (limit
    // 16384) and adds 300 >> 8 = 1. The bytes are 81 2C. A value of 2^56 or more runs through all
    // eight rounds and gives FF followed by eight full bytes.
    quint8 first = 0;
    quint8 mask = 0x80;
    int extra = 0;
    for (; extra < 8; ++extra) {
        if (value < (quint64(1) << (7 * (extra + 1)))) {
            first |= quint8(value >> (8 * extra));
            break;
        }
        first |= mask;
        mask >>= 1;
    }
    out.append(char(first));
    for (int i = 0; i < extra; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Packs the flags with the first one in the highest bit of the first byte, rounding up to whole
// bytes. True, false, true becomes A0; nine flags take two bytes, the unused bits staying zero.
QByteArray BitVector(const QList<bool> &bits)
{
    QByteArray out((bits.size() + 7) / 8, '\0');
    for (qsizetype i = 0; i < bits.size(); ++i)
        if (bits[i])
            out[i / 8] = char(quint8(out[i / 8]) | (0x80 >> (i % 8)));
    return out;
}

// The size in front of the data lets a reader skip a property it does not know, so data must be
// complete before it is written here.
void PutProperty(QByteArray &out, quint8 id, const QByteArray &data)
{
    out.append(char(id));
    PutNumber(out, quint64(data.size()));
    out.append(data);
}

// One archive entry on its way through the writer. Size is taken before packing and checked again
// while reading; crc stays 0 until WritePackedStream has read the file, and for folders and empty
// files it is not used.
struct Member
{
    QByteArray name;
    QString file;
    bool folder = false;
    quint64 size = 0;
    quint32 crc = 0;
};

// Thin wrapper over a descriptor that it does not close. Position() counts only what Write
// appended, and pwrite and pread leave the descriptor's own offset alone, so patching the start
// does not disturb where the next Write lands.
class Output
{
public:
    explicit Output(int fd) : fd_(fd) {}
    bool Write(const char *data, qsizetype size)
    {
        // write() may take only part of the data or be interrupted by a signal, so the loop goes
        // on from what was accepted. A return of 0 would otherwise repeat forever and is reported
        // as a full disk.
        qsizetype done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size_t(size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                err_ = n < 0 ? errno : ENOSPC;
                return false;
            }
            done += n;
        }
        position_ += quint64(size);
        return true;
    }
    bool Write(const QByteArray &bytes) { return Write(bytes.constData(), bytes.size()); }
    bool PWrite(quint64 at, const QByteArray &bytes)
    {
        if (::pwrite(fd_, bytes.constData(), size_t(bytes.size()), off_t(at)) != bytes.size()) {
            err_ = errno ? errno : ENOSPC;
            return false;
        }
        return true;
    }
    bool PRead(quint64 at, QByteArray &bytes)
    {
        return ::pread(fd_, bytes.data(), size_t(bytes.size()), off_t(at)) == bytes.size();
    }
    quint64 Position() const { return position_; }
    int Err() const { return err_; }

private:
    int fd_;
    quint64 position_ = 0;
    int err_ = 0;
};

// Compresses the members' contents, in order, as one LZMA stream without end marker.
bool WritePackedStream(Output &out, QList<Member> &members, quint64 &packedSize, QByteArray &properties, QString &error)
{
    lzma_options_lzma options;
    // The preset fills in all fields first; the assignments below then pin the ones that shape the
    // stream. Set in the other order, the preset would overwrite them.
    lzma_lzma_preset(&options, 9);
    options.dict_size = kDictionary;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.mode = LZMA_MODE_NORMAL;
    options.nice_len = 273;
    options.mf = LZMA_MF_BT4;
    options.depth = 0;
    options.ext_flags = 0; // no end marker: the header holds the size
    options.ext_size_low = 0;
    options.ext_size_high = 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&z, filters) != LZMA_OK) {
        error = QStringLiteral("the LZMA encoder could not start");
        return false;
    }
    properties.clear();
    // The 5 property bytes a decoder needs: one byte combining lc, lp and pb, here (2 * 5 + 0) * 9
    // + 3 = 93, then the dictionary size in 4 bytes. They are taken from options so that they
    // cannot differ from what the encoder used.
    properties.append(char((options.pb * 5 + options.lp) * 9 + options.lc));
    PutLe(properties, options.dict_size, 4);

    QByteArray in(kChunk, Qt::Uninitialized), packed(kChunk, Qt::Uninitialized);
    const quint64 start = out.Position();
    bool ok = true;
    z.next_out = reinterpret_cast<uint8_t *>(packed.data());
    z.avail_out = size_t(packed.size());
    // Writes the used part of the packed buffer and hands the whole buffer back to the encoder.
    // With nothing produced it succeeds without writing.
    auto flushOut = [&]() {
        const qsizetype produced = packed.size() - qsizetype(z.avail_out);
        z.next_out = reinterpret_cast<uint8_t *>(packed.data());
        z.avail_out = size_t(packed.size());
        return produced <= 0 || out.Write(packed.constData(), produced);
    };
    // Runs the encoder until it has taken all pending input (LZMA_RUN) or has ended the stream
    // (LZMA_FINISH). Output is written whenever the buffer is full and once more at the end. After
    // LZMA_RUN some output may still sit in the buffer or in the encoder; the next call carries on
    // with it.
    auto drain = [&](lzma_action action) {
        for (;;) {
            const lzma_ret rc = lzma_code(&z, action);
            if (rc != LZMA_OK && rc != LZMA_STREAM_END) {
                error = QStringLiteral("LZMA compression failed (%1)").arg(int(rc));
                return false;
            }
            if (z.avail_out == 0 && !flushOut())
                return false;
            if (rc == LZMA_STREAM_END)
                return flushOut();
            if (action == LZMA_RUN && z.avail_in == 0)
                return true;
        }
    };
    for (Member &m : members) {
        // Header() uses the same test to choose which members have a stream. If the two differed,
        // sizes and CRCs would be matched to the wrong data.
        if (m.folder || m.size == 0)
            continue;
        QFile file;
        if (!OpenFileForReading(file, m.file)) {
            error = QStringLiteral("cannot read %1").arg(m.file);
            ok = false;
            break;
        }
        uLong crc = crc32(0, nullptr, 0);
        quint64 total = 0;
        for (;;) {
            const qint64 n = file.read(in.data(), kChunk);
            if (n < 0) {
                error = QStringLiteral("cannot read %1").arg(m.file);
                ok = false;
                break;
            }
            if (n == 0)
                break;
            crc = crc32(crc, reinterpret_cast<const Bytef *>(in.constData()), uInt(n));
            total += quint64(n);
            z.next_in = reinterpret_cast<const uint8_t *>(in.constData());
            z.avail_in = size_t(n);
            // The read buffer is reused for the next piece, so the encoder must have consumed this
            // one before the loop goes on.
            if (!drain(LZMA_RUN)) {
                ok = false;
                break;
            }
        }
        if (!ok)
            break;
        // The sizes found before packing go into the header, and a reader splits the solid stream
        // by them. One file that grew or shrank would shift every member after it, so the whole
        // write fails.
        if (total != m.size) {
            error = QStringLiteral("%1 changed size while it was read").arg(m.file);
            ok = false;
            break;
        }
        m.crc = quint32(crc);
    }
    // The stream is ended once, after the last member, which is what makes the archive solid: the
    // dictionary carries over from one file to the next.
    if (ok)
        ok = drain(LZMA_FINISH);
    lzma_end(&z);
    packedSize = out.Position() - start;
    return ok;
}

// Describes the packed stream and the member list, uncompressed. It can run only after packing,
// since it needs the packed size and each member's CRC. Members must be in the order they were
// packed in, because nothing else links a name to its data.
QByteArray Header(const QList<Member> &members, quint64 packedSize, const QByteArray &properties)
{
    QList<const Member *> streams;
    quint64 unpacked = 0;
    for (const Member &m : members)
        if (!m.folder && m.size > 0) {
            streams << &m;
            unpacked += m.size;
        }
    QByteArray h;
    h.append(char(kHeader));
    if (!streams.isEmpty()) {
        h.append(char(kMainStreamsInfo));
        h.append(char(kPackInfo));
        PutNumber(h, 0); // pack position
        PutNumber(h, 1); // pack streams
        h.append(char(kSize));
        PutNumber(h, packedSize);
        h.append(char(kEnd));

        h.append(char(kUnPackInfo));
        h.append(char(kFolder));
        PutNumber(h, 1); // folders
        h.append(char(0)); // not external
        PutNumber(h, 1); // coders
        h.append(char(0x23)); // 3-byte codec id, simple coder, with properties
        h.append("\x03\x01\x01", 3); // LZMA
        PutNumber(h, quint64(properties.size()));
        h.append(properties);
        h.append(char(kCodersUnPackSize));
        PutNumber(h, unpacked);
        h.append(char(kEnd));

        h.append(char(kSubStreamsInfo));
        h.append(char(kNumUnPackStream));
        PutNumber(h, quint64(streams.size()));
        h.append(char(kSize));
        // The last size is left out, as the format has the reader derive it from the total. With
        // sizes 5 and 7 the total 12 is written above and only 5 here.
        for (qsizetype i = 0; i + 1 < streams.size(); ++i)
            PutNumber(h, streams[i]->size);
        h.append(char(kCrc));
        h.append(char(1)); // all defined
        for (const Member *m : streams)
            PutLe(h, m->crc, 4);
        h.append(char(kEnd));
        h.append(char(kEnd));
    }

    h.append(char(kFilesInfo));
    PutNumber(h, quint64(members.size()));
    // emptyStream has one bit for each member, emptyFile only one for each member without data,
    // telling empty files from folders. For a 5-byte file, an empty file and a folder the bits are
    // 0,1,1 (60) and 1,0 (80).
    QList<bool> emptyStream, emptyFile;
    bool anyEmpty = false, anyEmptyFile = false;
    for (const Member &m : members) {
        const bool empty = m.folder || m.size == 0;
        emptyStream << empty;
        anyEmpty |= empty;
        if (empty) {
            emptyFile << !m.folder;
            anyEmptyFile |= !m.folder;
        }
    }
    if (anyEmpty)
        PutProperty(h, kEmptyStream, BitVector(emptyStream));
    if (anyEmptyFile)
        PutProperty(h, kEmptyFile, BitVector(emptyFile));
    QByteArray names;
    names.append(char(0)); // not external
    for (const Member &m : members) {
        // A name's bytes that are not UTF-8 are stored as 7-Zip stores them (U+EF00 + byte), so
        // that 7-Zip and our reader give the same bytes back.
        QString name = FileNameFromBytes(m.name);
        // The slash is not stored: a reader knows a folder by its set empty-stream bit without an
        // empty-file bit.
        if (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        for (const QChar c : name) {
            const char16_t u = c.unicode();
            PutLe(names, u >= 0xDC80 && u <= 0xDCFF ? u - 0xDC00 + 0xEF00 : u, 2);
        }
        // Names have no length in front; a 16-bit zero ends each one.
        PutLe(names, 0, 2);
    }
    PutProperty(h, kName, names);
    h.append(char(kEnd));
    h.append(char(kEnd));
    return h;
}

quint32 Crc(const QByteArray &bytes)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
}

// The block the footer's CRC covers: first and last 128 bytes of the body (zero-padded), the
// body's length, and the footer with FF FF FF FF in place of its CRC.
QByteArray FooterBlock(const QByteArray &first, const QByteArray &last, quint64 bodyLength, const QByteArray &signature)
{
    // Zeros come first, so a body shorter than 128 bytes leaves padding behind each copy. The
    // total is 128 + 128 + 8 + 4 + 34 = 302 bytes.
    QByteArray block(2 * kCrcBlock, '\0');
    std::memcpy(block.data(), first.constData(), size_t(std::min<qsizetype>(first.size(), kCrcBlock)));
    std::memcpy(block.data() + kCrcBlock, last.constData(), size_t(std::min<qsizetype>(last.size(), kCrcBlock)));
    PutLe(block, bodyLength, 8);
    block.append("\xFF\xFF\xFF\xFF", 4);
    block.append(signature);
    return block;
}

} // namespace

bool WriteTorrent7zFromFiles(const QString &target, const QList<Torrent7zSource> &sources, QString *error,
                             const ArchiveReplaceGuard *guard)
{
    QString why;
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    QList<Member> members;
    for (const Torrent7zSource &s : sources) {
        Member m;
        m.name = s.name;
        m.folder = s.name.endsWith('/');
        if (!m.folder) {
            // The size is fixed here, before anything is written, so a missing file fails without
            // a staged file having been prepared.
            const qint64 size = FileSizeByName(s.file);
            if (size < 0)
                return fail(QStringLiteral("%1 is missing").arg(s.file));
            m.file = s.file;
            m.size = quint64(size);
        }
        members << m;
    }
    // A folder entry that holds other members says nothing the members do not say.
    QList<Member> kept;
    // Since the folder's name ends with a slash, "a/" matches "a/b" but not "ab". The length test
    // keeps an entry from matching itself, so a folder without members stays in the archive.
    for (const Member &m : members) {
        if (m.folder && std::any_of(members.cbegin(), members.cend(), [&](const Member &o) {
                return o.name.size() > m.name.size() && o.name.startsWith(m.name);
            }))
            continue;
        kept << m;
    }
    // Order decides the bytes of a solid stream, so the input order must not show through. Only
    // entries with identical names keep the order they were given in.
    std::stable_sort(kept.begin(), kept.end(), [](const Member &a, const Member &b) { return TorrentZipNameLess(a.name, b.name); });
    if (kept.isEmpty())
        return fail(QStringLiteral("no members for %1").arg(target));

    StagedArchive staged(target);
    if (guard)
        staged.Guard(*guard);
    if (!staged.Prepare(StagedArchive::Start::EmptyFile))
        return fail(staged.Error());
    // Read access is needed as well, because the footer step reads both ends of the body back.
    const int fd = ::open(FileNameBytes(staged.StagedPath()).constData(), O_RDWR | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("cannot write %1: %2").arg(staged.StagedPath(), QString::fromLocal8Bit(std::strerror(errno))));
    Output out(fd);
    // Holds the place of the start header, whose contents depend on the packed size and the
    // header's CRC and are known only later.
    bool ok = out.Write(QByteArray(32, '\0'));
    quint64 packedSize = 0;
    QByteArray properties;
    if (ok)
        ok = WritePackedStream(out, kept, packedSize, properties, why);
    QByteArray start;
    quint64 bodyLength = 0;
    if (ok) {
        const QByteArray header = Header(kept, packedSize, properties);
        ok = out.Write(header);
        QByteArray next;
        // These 20 bytes give the header's distance from byte 32, its length and its CRC. With 6
        // signature bytes, 2 version bytes and their own 4-byte CRC they fill the 32 reserved
        // bytes exactly.
        PutLe(next, packedSize, 8);
        PutLe(next, quint64(header.size()), 8);
        PutLe(next, Crc(header), 4);
        start = kSevenZipSignature;
        start.append(char(0));
        start.append(char(4));
        PutLe(start, Crc(next), 4);
        start.append(next);
        ok = ok && out.PWrite(0, start);
        bodyLength = out.Position();
    }
    if (ok) {
        // Read back only after the start was patched, or the CRC would cover the placeholder
        // zeros. For a body under 128 bytes both pieces hold the whole body.
        QByteArray first(int(std::min<quint64>(bodyLength, kCrcBlock)), '\0');
        QByteArray last(int(std::min<quint64>(bodyLength, kCrcBlock)), '\0');
        ok = out.PRead(0, first) && out.PRead(bodyLength - quint64(last.size()), last);
        if (ok) {
            QByteArray footer;
            PutLe(footer, Crc(FooterBlock(first, last, bodyLength, kT7zSignature)), 4);
            footer.append(kT7zSignature);
            ok = out.Write(footer);
        }
    }
    if (!ok && why.isEmpty())
        why = QStringLiteral("cannot write %1: %2").arg(staged.StagedPath(), QString::fromLocal8Bit(std::strerror(out.Err())));
    // The descriptor is closed on failure too, but a close error is reported only if nothing
    // failed earlier, so the first reason is kept.
    if (::close(fd) != 0 && ok) {
        why = QStringLiteral("cannot write %1").arg(staged.StagedPath());
        ok = false;
    }
    if (!ok)
        return fail(why);
    if (!staged.Commit())
        return fail(staged.Error());
    return true;
}

bool IsTorrent7zSignature(const QByteArray &signature)
{
    // Must come first: it makes index 16 below valid for input of any length.
    if (signature.size() != kT7zSignature.size())
        return false;
    // The flag byte after the seed differs between writers; the rest must match.
    QByteArray expected = kT7zSignature;
    expected[16] = signature[16];
    return signature == expected;
}

bool HasValidTorrent7zFooter(const QString &path)
{
    QFile file;
    if (!OpenFileForReading(file, path))
        return false;
    const qint64 size = file.size();
    // 32 + 38 = 70 bytes is the least that can hold a start header and a footer; it also keeps
    // bodyLength from going negative.
    if (size < 32 + kFooterSize)
        return false;
    const quint64 bodyLength = quint64(size - kFooterSize);
    if (!file.seek(0))
        return false;
    const QByteArray first = file.read(std::min<qint64>(qint64(bodyLength), kCrcBlock));
    if (!first.startsWith(kSevenZipSignature))
        return false;
    const qint64 lastAt = qint64(bodyLength) - std::min<qint64>(qint64(bodyLength), kCrcBlock);
    if (!file.seek(lastAt))
        return false;
    const QByteArray last = file.read(qint64(bodyLength) - lastAt);
    // Reading the last piece left the file position at the end of the body, so the footer follows
    // without another seek.
    const QByteArray footer = file.read(kFooterSize);
    if (footer.size() != kFooterSize)
        return false;
    const QByteArray signature = footer.mid(4);
    if (!IsTorrent7zSignature(signature))
        return false;
    quint32 stored = 0;
    for (int i = 3; i >= 0; --i)
        stored = (stored << 8) | quint8(footer[i]);
    // The signature found in the file is used, not the constant, so a footer with another flag
    // byte is checked against the CRC its own writer computed. Only the two ends and the length
    // are covered, so a change in the middle of the body goes unnoticed.
    return Crc(FooterBlock(first, last, bodyLength, signature)) == stored;
}
