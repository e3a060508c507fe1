/*
 * Builds a member list from RAR headers alone, without unpacking data, and follows the archive
 * through its volumes. ListRarArchive locates the signature, which fixes the format, then runs
 * ReadRar4 or ReadRar5 once per volume. Each of these hops from block to block by header and data
 * size and fills a VolumeOutcome that says whether to open the file NextRarVolumeName derives. One
 * RarLister must serve the whole set, since it remembers the member split across a volume border.
 * RarListingSpansFile runs the same readers over a single file to compare where the blocks end
 * with where the file ends.
 */
#include "platform/archive/RarHeaderReader.h"
#include "platform/archive/ArchiveLimits.h"

#include "platform/archive/ArchiveFile.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <libdeflate.h>

namespace {

// The explicit lengths keep the final zero byte, which would otherwise end the string. The first
// six bytes are common to both markers and the seventh tells the formats apart.
const QByteArray kRar4Signature("Rar!\x1a\x07\x00", 7);
const QByteArray kRar5Signature("Rar!\x1a\x07\x01\x00", 8);
// Self-extracting stubs are a few hundred KiB; look a little further than the largest known.
constexpr qint64 kStubSearchLimit = 4 * 1024 * 1024;
// Bounds the volume loop in ListRarArchive.
constexpr int kMaxVolumes = 100000;
// The header size comes from the file itself, so this bounds how much ReadRar5 loads for one
// header.
constexpr qint64 kMaxRar5HeaderSize = 2 * 1024 * 1024;

// The bytes 0x34 0x12 give 0x1234. Going through quint8 keeps a byte such as 0xff from being
// sign-extended over the other half.
quint16 Le16(const char *p)
{
    return quint16(quint8(p[0]) | (quint8(p[1]) << 8));
}

// Each byte is widened to 32 unsigned bits before its shift, since a top byte of 0x80 or more
// would otherwise be shifted into the sign bit of an int.
quint32 Le32(const char *p)
{
    return quint32(quint8(p[0])) | (quint32(quint8(p[1])) << 8) | (quint32(quint8(p[2])) << 16)
           | (quint32(quint8(p[3])) << 24);
}

quint32 Crc32(const char *data, qint64 size)
{
    return quint32(libdeflate_crc32(0, data, size_t(size)));
}

// RAR 1.5-4.x block types and flags.
enum : quint8 { kMainBlock = 0x73, kFileBlock = 0x74, kServiceBlock = 0x7a, kEndBlock = 0x7b };
// The meaning of a bit depends on the block type it is read from: 0x0001 is kMainVolume in a main
// block, kFileSplitBefore in a file block and kEndNextVolume in an end block.
enum : quint16 {
    kMainVolume = 0x0001,
    kMainNewNumbering = 0x0010,
    kMainEncryptedHeaders = 0x0080,
    kMainFirstVolume = 0x0100,
    kFileSplitBefore = 0x0001,
    kFileSplitAfter = 0x0002,
    kFileEncrypted = 0x0004,
    kFileDirectoryMask = 0x00e0,
    kFileLarge = 0x0100,
    kFileUnicodeName = 0x0200,
    kLongBlock = 0x8000,
    kEndNextVolume = 0x0001,
};

// Names stored with the unicode flag hold the 8-bit name, a zero byte, then the wide name in a
// compact form that refers back to the 8-bit name.
QString DecodeRar4WideName(const QByteArray &ascii, const QByteArray &encoded)
{
    // Bounds the output, since a single length byte can ask for up to 129 characters.
    const int maxChars = 4096;
    QString out;
    int pos = 0;
    if (encoded.isEmpty())
        return QString::fromLatin1(ascii);
    // The high half shared by many characters of the name. With 0x04 here, a later low byte of
    // 0x10 under code 1 gives U+0410.
    const quint8 highByte = quint8(encoded[pos++]);
    quint8 flags = 0;
    int flagBits = 0;
    // Past the end it yields zero, so a name cut off in the middle of a code still decodes without
    // reading outside the buffer.
    auto byteAt = [&](int i) { return i < encoded.size() ? quint8(encoded[i]) : quint8(0); };
    std::u16string wide;
    while (pos < encoded.size() && int(wide.size()) < maxChars) {
        // One flag byte serves four codes of two bits, taken from the top. 0x1b is 00 01 10 11: a
        // plain byte, a byte with the shared high half, a full 16-bit unit, then a run.
        if (flagBits == 0) {
            flags = byteAt(pos++);
            flagBits = 8;
        }
        switch (flags >> 6) {
        case 0:
            wide.push_back(char16_t(byteAt(pos++)));
            break;
        case 1:
            wide.push_back(char16_t(byteAt(pos++) | (highByte << 8)));
            break;
        case 2:
            wide.push_back(char16_t(byteAt(pos) | (byteAt(pos + 1) << 8)));
            pos += 2;
            break;
        default: {
            // A run copies from the 8-bit name at the position the output has reached. Length byte
            // 0x03 copies 5 characters as they are; 0x83 also covers 5, but adds the correction
            // byte to each and puts the shared high half on top. Positions behind the end of the
            // 8-bit name count as zero.
            int length = byteAt(pos++);
            if (length & 0x80) {
                const quint8 correction = byteAt(pos++);
                for (length = (length & 0x7f) + 2; length > 0 && int(wide.size()) < maxChars; --length) {
                    const int i = int(wide.size());
                    const quint8 base = i < ascii.size() ? quint8(ascii[i]) : 0;
                    wide.push_back(char16_t(((base + correction) & 0xff) | (highByte << 8)));
                }
            } else {
                for (length += 2; length > 0 && int(wide.size()) < maxChars; --length) {
                    const int i = int(wide.size());
                    wide.push_back(char16_t(i < ascii.size() ? quint8(ascii[i]) : 0));
                }
            }
            break;
        }
        }
        flags = quint8(flags << 2);
        flagBits -= 2;
    }
    out = QString::fromUtf16(wide.data(), qsizetype(wide.size()));
    return out;
}

QString DecodeEightBitName(const QByteArray &bytes)
{
    // Names without the unicode flag are in the creator's code page; UTF-8 when they decode as
    // such (Linux and macOS creators), Latin-1 otherwise so that no byte is lost.
    QString utf8 = QString::fromUtf8(bytes);
    if (!utf8.contains(QChar::ReplacementCharacter))
        return utf8;
    return QString::fromLatin1(bytes);
}

// Seven bits per byte, lowest group first, the top bit saying that more follow: 0xac 0x02 gives
// 0x2c + (2 << 7) = 300. On success pos stands just behind the number. False when the data ends
// first or when ten bytes pass without a final one.
bool ReadVint(const char *data, qint64 size, qint64 &pos, quint64 &value)
{
    value = 0;
    for (int shift = 0; shift < 70 && pos < size; shift += 7) {
        const quint8 byte = quint8(data[pos++]);
        value |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// What one pass of ReadRar4 or ReadRar5 learned about its volume. Start each volume with a fresh
// one, or hasNext and lastSplitAfter would carry over from the volume before.
struct VolumeOutcome
{
    bool isVolume = false;
    bool newNumbering = true;
    bool firstVolume = true;
    bool hasNext = false;      // the volume says another one follows
    bool lastSplitAfter = false;
    bool stop = false;         // nothing more can be read (encrypted headers, not first)
    qint64 end = -1;           // where the volume's last block ends (its end block, else the last block read)
};

// Appends to a listing the caller owns, over volumes read in order. The split state survives
// between calls, which is what joins a member's parts.
class RarLister
{
public:
    RarLister(ArchiveListing &out, qint64 maxMembers, bool *overLimit) : out(out), maxMembers(maxMembers), overLimit(overLimit) {}

    bool ReadRar4(const ArchiveFile &file, qint64 start, bool opened, VolumeOutcome &volume);
    bool ReadRar5(const ArchiveFile &file, qint64 start, bool opened, VolumeOutcome &volume);

private:
    // Members added so far stay in the listing; only the error text is set.
    bool Fail(const QString &text)
    {
        out.error = text;
        return false;
    }
    bool AddOrContinue(ArchiveMember member, bool splitBefore, bool splitAfter);

    ArchiveListing &out;
    // Negative means no limit.
    qint64 maxMembers;
    // May be null. Set to true when the limit is hit, so that the caller can tell this from
    // damage; it is not cleared here.
    bool *overLimit;
    int pendingSplit = -1; // member whose data continues in the next volume
};

// Folds the parts of a split member into one entry. A file spread over three volumes is appended
// at its first header, stays pending through the second and takes its CRC from the third. A part
// marked as continued while nothing is pending becomes an entry of its own.
bool RarLister::AddOrContinue(ArchiveMember member, bool splitBefore, bool splitAfter)
{
    if (splitBefore && pendingSplit >= 0) {
        // A continued member: the last part's header carries the CRC of the whole file.
        ArchiveMember &existing = out.members[pendingSplit];
        if (!splitAfter) {
            existing.crc = member.crc;
            existing.hasCrc = member.hasCrc;
            pendingSplit = -1;
        }
        existing.encrypted = existing.encrypted || member.encrypted;
        return true;
    }
    // Reached only by new entries, so the later parts of a split member do not count. With a limit
    // of 3, the fourth entry fails.
    if (maxMembers >= 0 && out.members.size() >= maxMembers) {
        if (overLimit)
            *overLimit = true;
        return Fail(QStringLiteral("more members than allowed"));
    }
    out.members.append(member);
    // An index rather than a pointer, because a later append may move the members in memory.
    pendingSplit = splitAfter ? int(out.members.size() - 1) : -1;
    return true;
}

// Walks the blocks behind the signature at start. opened is true for the volume the listing begins
// with, and only then are multiVolume and firstVolume written. False means damage or too many
// members, with the text in out.error; true with volume.stop set means the walk ended on purpose
// before the files.
bool RarLister::ReadRar4(const ArchiveFile &file, qint64 start, bool opened, VolumeOutcome &volume)
{
    qint64 pos = start + kRar4Signature.size();
    bool sawMain = false;
    bool firstFile = true;
    // The part common to all blocks is 7 bytes: CRC at 0, type at 2, flags at 3, header size at 5.
    // A shorter rest ends the loop and stays outside volume.end.
    while (pos + 7 <= file.Size()) {
        QByteArray base;
        if (!file.ReadExact(pos, 7, base))
            return Fail(QStringLiteral("truncated header"));
        const quint8 type = quint8(base[2]);
        const quint16 flags = Le16(base.constData() + 3);
        const quint16 headSize = Le16(base.constData() + 5);
        // A smaller size would not cover the common part, and a size of 0 without data would leave
        // pos standing still for ever.
        if (headSize < 7)
            return Fail(QStringLiteral("damaged header"));
        QByteArray header;
        if (!file.ReadExact(pos, headSize, header))
            return Fail(QStringLiteral("truncated header"));
        const char *h = header.constData();
        quint64 dataSize = 0;
        // File and service blocks have their packed size read without asking for kLongBlock; the
        // upper half exists only with kFileLarge.
        if ((type == kFileBlock || type == kServiceBlock) && headSize >= 11) {
            dataSize = Le32(h + 7);
            if ((flags & kFileLarge) && headSize >= 36)
                dataSize |= quint64(Le32(h + 32)) << 32;
        } else if ((flags & kLongBlock) && headSize >= 11) {
            dataSize = Le32(h + 7);
        }

        if (type == kMainBlock) {
            sawMain = true;
            volume.isVolume = flags & kMainVolume;
            volume.newNumbering = flags & kMainNewNumbering;
            if (opened) {
                out.multiVolume = volume.isVolume;
                out.firstVolume = !volume.isVolume || (flags & kMainFirstVolume);
            }
            // Nothing behind this header can be read, yet this is no failure: ListRarArchive
            // reports ok with encryptedHeaders set.
            if (flags & kMainEncryptedHeaders) {
                out.encryptedHeaders = true;
                volume.stop = true;
                return true;
            }
            if (opened && volume.isVolume && !(flags & kMainFirstVolume) && !volume.newNumbering) {
                // Archives older than the first-volume flag: the old naming starts at ".rar".
                out.firstVolume = QFileInfo(out.volumePaths.first()).suffix().compare(
                                      QLatin1String("rar"), Qt::CaseInsensitive) == 0;
            }
            // A later volume opened directly gives an ok listing with firstVolume false and no
            // members, not a partial list.
            if (opened && !out.firstVolume) {
                volume.stop = true;
                return true;
            }
        } else if (type == kFileBlock) {
            // With kFileLarge, two upper size halves of 4 bytes each stand before the name and
            // move it from offset 32 to 40.
            const int fixed = (flags & kFileLarge) ? 40 : 32;
            if (headSize < fixed)
                return Fail(QStringLiteral("damaged file header"));
            // The CRC covers everything behind its own two bytes, and only the low 16 bits of the
            // CRC-32 are stored. It is checked before the name and sizes are taken over.
            if (quint16(Crc32(h + 2, headSize - 2) & 0xffff) != Le16(h))
                return Fail(QStringLiteral("file header CRC error"));
            const quint16 nameSize = Le16(h + 26);
            // Keeps the name inside the header: with a fixed part of 32 and a header of 50 bytes,
            // it may take at most 18.
            if (fixed + nameSize > headSize)
                return Fail(QStringLiteral("damaged file header"));
            const quint8 hostOs = quint8(h[15]);
            const quint32 attributes = Le32(h + 28);
            QByteArray rawName(h + fixed, nameSize);
            ArchiveMember member;
            if (flags & kFileUnicodeName) {
                // The zero byte separates the two forms of the name; without one the whole field
                // is taken as UTF-8.
                const int zero = rawName.indexOf('\0');
                member.name = zero < 0 ? QString::fromUtf8(rawName)
                                       : DecodeRar4WideName(rawName.left(zero), rawName.mid(zero + 1));
            } else {
                member.name = DecodeEightBitName(rawName);
            }
            member.name.replace(QLatin1Char('\\'), QLatin1Char('/'));
            // A folder is marked by all three bits together. Other patterns occur on plain files,
            // so a test for nonzero would turn files into folders.
            member.isFolder = (flags & kFileDirectoryMask) == kFileDirectoryMask;
            // The top four bits of a Unix mode hold the file type: 0xa1ff is a symbolic link,
            // 0x81a4 a regular file.
            if (hostOs == 3)
                member.isLink = (attributes & 0xf000) == 0xa000;
            member.size = Le32(h + 11);
            if (flags & kFileLarge)
                member.size |= quint64(Le32(h + 36)) << 32;
            member.crc = Le32(h + 16);
            member.hasCrc = !member.isFolder;
            member.encrypted = flags & kFileEncrypted;
            if (member.isFolder) {
                member.size = 0;
                member.crc = 0;
            }
            if (member.encrypted)
                out.encryptedData = true;
            // Under the old naming, a first file that continues from an earlier volume shows that
            // this is not the start of the set, whatever the suffix suggested at the main block.
            if (opened && firstFile && volume.isVolume && !volume.newNumbering
                && (flags & kFileSplitBefore))
                out.firstVolume = false;
            firstFile = false;
            if (!AddOrContinue(member, flags & kFileSplitBefore, flags & kFileSplitAfter))
                return false;
            volume.lastSplitAfter = flags & kFileSplitAfter;
        } else if (type == kEndBlock) {
            // The end block decides about a next volume, whatever the last file's split flag says.
            volume.hasNext = flags & kEndNextVolume;
            volume.end = pos + headSize + qint64(dataSize);
            return true;
        }
        // Data that would reach past the end (or wrap the position back) means a cut archive.
        if (dataSize > quint64(file.Size() - pos - headSize))
            return Fail(sawMain ? QStringLiteral("archive truncated") : QStringLiteral("no archive header"));
        // Service blocks and unknown types get here as well and are stepped over by their sizes
        // alone.
        pos += headSize + qint64(dataSize);
    }
    if (!sawMain)
        return Fail(QStringLiteral("no archive header"));
    if (pos > file.Size())
        return Fail(QStringLiteral("archive truncated"));
    // No end block (written by old versions): a member split after this volume needs the next.
    volume.hasNext = volume.isVolume && volume.lastSplitAfter;
    volume.end = pos;
    return true;
}

// RAR 5 header types and flags.
enum : quint64 {
    // Each group belongs to its own field: 0x0001 is k5HasExtra in the header flags,
    // k5ArchiveVolume in the archive flags and k5FileDirectory in the file flags.
    k5MainHeader = 1,
    k5FileHeader = 2,
    k5ServiceHeader = 3,
    k5EncryptionHeader = 4,
    k5EndHeader = 5,
    k5HasExtra = 0x0001,
    k5HasData = 0x0002,
    k5DataFromPrevious = 0x0008,
    k5DataToNext = 0x0010,
    k5ArchiveVolume = 0x0001,
    k5ArchiveVolumeNumber = 0x0002,
    k5FileDirectory = 0x0001,
    k5FileTime = 0x0002,
    k5FileCrc = 0x0004,
    k5ExtraEncryption = 0x01,
    k5ExtraRedirection = 0x05,
    k5EndNotLast = 0x0001,
};

// Keeps the same contract as ReadRar4, for blocks made of a 4-byte CRC, a variable-length header
// size and the header. at runs through the header's fields, so they must be read in stored order,
// even those whose value is not used.
bool RarLister::ReadRar5(const ArchiveFile &file, qint64 start, bool opened, VolumeOutcome &volume)
{
    qint64 pos = start + kRar5Signature.size();
    bool sawMain = false;
    volume.newNumbering = true;
    while (pos < file.Size()) {
        // The CRC and the longest number ReadVint accepts. Close to the end of the file fewer
        // bytes may come back, and 5 are enough to go on.
        QByteArray prefix = file.Read(pos, 4 + 10);
        if (prefix.size() < 5)
            return Fail(QStringLiteral("truncated header"));
        qint64 cursor = 4;
        quint64 headerSize = 0;
        // Both bounds must hold before the size is used: zero leaves no room for a type, and a
        // huge value would become a huge read.
        if (!ReadVint(prefix.constData(), prefix.size(), cursor, headerSize) || headerSize == 0
            || headerSize > quint64(kMaxRar5HeaderSize))
            return Fail(QStringLiteral("damaged header"));
        QByteArray block;
        // cursor now marks where the header begins. A header size of 300 takes two bytes, so the
        // block is 6 + 300 bytes long.
        if (!file.ReadExact(pos, cursor + qint64(headerSize), block))
            return Fail(QStringLiteral("truncated header"));
        // The CRC covers the size field as well as the header, all but its own 4 bytes.
        if (Crc32(block.constData() + 4, block.size() - 4) != Le32(block.constData()))
            return Fail(QStringLiteral("header CRC error"));
        const char *h = block.constData() + cursor;
        const qint64 size = qint64(headerSize);
        qint64 at = 0;
        quint64 type = 0, flags = 0, extraSize = 0, dataSize = 0;
        if (!ReadVint(h, size, at, type) || !ReadVint(h, size, at, flags))
            return Fail(QStringLiteral("damaged header"));
        // Both sizes are stored only when their flag is set, extra size first; otherwise they stay
        // 0.
        if ((flags & k5HasExtra) && !ReadVint(h, size, at, extraSize))
            return Fail(QStringLiteral("damaged header"));
        if ((flags & k5HasData) && !ReadVint(h, size, at, dataSize))
            return Fail(QStringLiteral("damaged header"));
        if (extraSize > quint64(size))
            return Fail(QStringLiteral("damaged header"));
        // The extra area is the tail of the header: a size of 60 with 12 extra bytes puts it at
        // 48, and the name must end by there.
        const qint64 extraStart = size - qint64(extraSize);

        if (type == k5MainHeader) {
            sawMain = true;
            quint64 archiveFlags = 0, number = 0;
            if (!ReadVint(h, size, at, archiveFlags))
                return Fail(QStringLiteral("damaged archive header"));
            if ((archiveFlags & k5ArchiveVolumeNumber) && !ReadVint(h, size, at, number))
                return Fail(QStringLiteral("damaged archive header"));
            volume.isVolume = archiveFlags & k5ArchiveVolume;
            if (opened) {
                out.multiVolume = volume.isVolume;
                // Every volume but the first carries its number.
                out.firstVolume = !volume.isVolume || !(archiveFlags & k5ArchiveVolumeNumber) || number == 0;
                if (!out.firstVolume) {
                    volume.stop = true;
                    return true;
                }
            }
        } else if (type == k5EncryptionHeader) {
            // The main header that would follow is encrypted too, so the walk stops without having
            // seen one, and multiVolume and firstVolume are not written.
            out.encryptedHeaders = true;
            volume.stop = true;
            return true;
        } else if (type == k5FileHeader) {
            quint64 fileFlags = 0, unpacked = 0, attributes = 0, compression = 0, hostOs = 0, nameLength = 0;
            if (!ReadVint(h, size, at, fileFlags) || !ReadVint(h, size, at, unpacked)
                || !ReadVint(h, size, at, attributes))
                return Fail(QStringLiteral("damaged file header"));
            // The time is skipped unread. If this runs past the header's end, the CRC check or the
            // next ReadVint fails.
            if (fileFlags & k5FileTime)
                at += 4;
            ArchiveMember member;
            if (fileFlags & k5FileCrc) {
                if (at + 4 > size)
                    return Fail(QStringLiteral("damaged file header"));
                member.crc = Le32(h + at);
                member.hasCrc = true;
                at += 4;
            }
            // at must be compared with extraStart before the subtraction, which would otherwise go
            // negative and become a huge unsigned limit for nameLength.
            if (!ReadVint(h, size, at, compression) || !ReadVint(h, size, at, hostOs)
                || !ReadVint(h, size, at, nameLength) || at > extraStart
                || nameLength > quint64(extraStart - at))
                return Fail(QStringLiteral("damaged file header"));
            member.name = QString::fromUtf8(h + at, qsizetype(nameLength));
            member.isFolder = fileFlags & k5FileDirectory;
            member.size = member.isFolder ? 0 : unpacked;
            if (hostOs == 1) // Unix
                member.isLink = (attributes & 0xf000) == 0xa000;
            // Extra records: encryption and link (redirection) matter here.
            qint64 extra = extraStart;
            // A malformed record ends this scan without failing the listing; the member keeps what
            // was found before it.
            while (extra < size) {
                quint64 recordSize = 0, recordType = 0;
                if (!ReadVint(h, size, extra, recordSize) || recordSize == 0
                    || recordSize > quint64(size - extra))
                    break;
                // The size counts from behind its own field. With the extra area at 48, a one-byte
                // size field holding 11 puts the record's end at 60. Jumping there steps over the
                // contents of a record, known or not.
                const qint64 recordEnd = extra + qint64(recordSize);
                if (!ReadVint(h, size, extra, recordType))
                    break;
                if (recordType == k5ExtraEncryption)
                    member.encrypted = true;
                else if (recordType == k5ExtraRedirection)
                    member.isLink = true;
                extra = recordEnd;
            }
            // A CRC stored for a folder is dropped, so that both formats list folders alike.
            if (member.isFolder) {
                member.hasCrc = false;
                member.crc = 0;
            }
            if (member.encrypted)
                out.encryptedData = true;
            if (!AddOrContinue(member, flags & k5DataFromPrevious, flags & k5DataToNext))
                return false;
            volume.lastSplitAfter = flags & k5DataToNext;
        } else if (type == k5EndHeader) {
            quint64 endFlags = 0;
            // The result may be ignored: on failure for want of data endFlags stays 0, and the
            // volume counts as the last.
            ReadVint(h, size, at, endFlags);
            volume.hasNext = endFlags & k5EndNotLast;
            volume.end = pos + cursor + qint64(headerSize) + qint64(dataSize);
            return true;
        }
        // The difference cannot be negative, since reading the block has shown that the whole
        // header lies inside the file.
        if (dataSize > quint64(file.Size() - pos - cursor - qint64(headerSize)))
            return Fail(sawMain ? QStringLiteral("archive truncated") : QStringLiteral("no archive header"));
        pos += cursor + qint64(headerSize) + qint64(dataSize);
    }
    if (!sawMain)
        return Fail(QStringLiteral("no archive header"));
    if (pos > file.Size())
        return Fail(QStringLiteral("archive truncated"));
    volume.hasNext = volume.isVolume && volume.lastSplitAfter;
    volume.end = pos;
    return true;
}

bool ValidRar4Start(const ArchiveFile &file, qint64 offset)
{
    // The marker must be followed by a main header whose 16-bit CRC checks.
    QByteArray head = file.Read(offset + kRar4Signature.size(), 13);
    if (head.size() < 13 || quint8(head[2]) != kMainBlock)
        return false;
    // The size is checked against the 13 bytes just read, so that the CRC length below cannot
    // wrap.
    const quint16 size = Le16(head.constData() + 5);
    QByteArray full;
    if (size < 13 || !file.ReadExact(offset + kRar4Signature.size(), size, full))
        return false;
    return quint16(Crc32(full.constData() + 2, size - 2) & 0xffff) == Le16(full.constData());
}

// Any header with a matching CRC is accepted, whatever its type, because an encryption header may
// come first instead of the main one. The limit of 4096 is far tighter than kMaxRar5HeaderSize and
// keeps reads small for marker bytes that turn up by chance.
bool ValidRar5Start(const ArchiveFile &file, qint64 offset)
{
    QByteArray head = file.Read(offset + kRar5Signature.size(), 4 + 10);
    qint64 cursor = 4;
    quint64 size = 0;
    if (head.size() < 6 || !ReadVint(head.constData(), head.size(), cursor, size) || size == 0
        || size > 4096)
        return false;
    QByteArray full;
    if (!file.ReadExact(offset + kRar5Signature.size(), cursor + qint64(size), full))
        return false;
    return Crc32(full.constData() + 4, full.size() - 4) == Le32(full.constData());
}

// The test LocateSignature hands to FindSignature: marker bytes alone prove nothing inside a
// self-extracting stub, which may carry them as data.
bool ValidAnyRarStart(const ArchiveFile &file, qint64 offset)
{
    QByteArray sig = file.Read(offset, 8);
    if (sig.startsWith(kRar5Signature))
        return ValidRar5Start(file, offset);
    return ValidRar4Start(file, offset);
}

// 0 none, 4 for RAR 1.5-4.x, 5 for RAR 5.
qint64 LocateSignature(const ArchiveFile &file, int &format)
{
    format = 0;
    QByteArray head = file.Read(0, 8);
    qint64 at = -1;
    // A marker at offset 0 is accepted without checking the header behind it, so a damaged first
    // header is reported by the readers as damage and not as a file that is no RAR archive.
    if (head.startsWith(kRar5Signature) || head.startsWith(kRar4Signature)) {
        at = 0;
    } else {
        // Searches for the six bytes both formats share; the full marker at the place found then
        // decides the format.
        at = FindSignature(file, QByteArray("Rar!\x1a\x07", 6), kStubSearchLimit, ValidAnyRarStart);
        if (at < 0)
            return -1;
    }
    QByteArray sig = file.Read(at, 8);
    format = sig.startsWith(kRar5Signature) ? 5 : 4;
    return at;
}

} // namespace

// New style: "x.part1.rar" gives "x.part2.rar". Old style: "x.rar" gives "x.r00", then "x.r01" and
// so on. Empty when the name fits neither pattern.
QString NextRarVolumeName(const QString &path, bool newNumbering)
{
    if (newNumbering) {
        static const QRegularExpression partPattern(QStringLiteral("^(.*\\.part)(\\d+)(\\.rar)$"),
                                                    QRegularExpression::CaseInsensitiveOption);
        QRegularExpressionMatch m = partPattern.match(path);
        if (m.hasMatch()) {
            const QString digits = m.captured(2);
            // Padding keeps the width but does not cut: "009" becomes "010", while "99" grows to
            // "100".
            const QString next = QString::number(digits.toULongLong() + 1)
                                     .rightJustified(digits.size(), QLatin1Char('0'));
            return m.captured(1) + next + m.captured(3);
        }
        // Not named in the new style after all: fall through to the old one.
    }
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot in front of the last slash belongs to a folder name and not to an extension.
    if (dot < 0 || dot < path.lastIndexOf(QLatin1Char('/')))
        return {};
    const QString ext = path.mid(dot + 1);
    if (ext.compare(QLatin1String("rar"), Qt::CaseInsensitive) == 0)
        return path.left(dot + 1) + (ext.at(0).isUpper() ? QStringLiteral("R00") : QStringLiteral("r00"));
    if (ext.size() != 3 || !ext.at(1).isDigit() || !ext.at(2).isDigit())
        return {};
    int number = ext.mid(1).toInt() + 1;
    QChar letter = ext.at(0);
    // After "r99" comes "s00": the letter moves on when the two digits are used up.
    if (number > 99) {
        number = 0;
        letter = QChar(letter.unicode() + 1);
    }
    return path.left(dot + 1) + letter + QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

// Returns -1 with format 0 both when the file cannot be opened and when no signature is found.
// format may be null.
qint64 FindRarSignature(const QString &path, int *format)
{
    ArchiveFile file;
    int found = 0;
    qint64 at = file.Open(path) ? LocateSignature(file, found) : -1;
    if (format)
        *format = found;
    return at;
}

// True only when the blocks reach from the first byte of this one file exactly to its last. Other
// volumes of a set are not opened. whyOut may be null and is written only on refusal.
bool RarListingSpansFile(const QString &path, QString *whyOut)
{
    auto refuse = [&](const QString &text) {
        if (whyOut)
            *whyOut = QStringLiteral("%1 holds bytes its listing does not show (%2): it is kept as it is").arg(path, text);
        return false;
    };
    ArchiveFile file;
    if (!file.Open(path))
        return refuse(QStringLiteral("it cannot be read"));
    int format = 0;
    const qint64 start = LocateSignature(file, format);
    if (start < 0)
        return refuse(QStringLiteral("no archive header"));
    if (start > 0)
        return refuse(QStringLiteral("%1 bytes in front of the archive").arg(start));
    ArchiveListing out;
    // The listing built here is thrown away; only its error text and the volume's outcome are
    // used.
    RarLister lister(out, -1, nullptr);
    VolumeOutcome volume;
    if (!(format == 5 ? lister.ReadRar5(file, 0, true, volume) : lister.ReadRar4(file, 0, true, volume)))
        return refuse(out.error);
    // Must come before the comparison below, since a walk that stopped early leaves end at -1.
    if (volume.stop)
        return refuse(QStringLiteral("headers that cannot be read"));
    if (volume.end != file.Size())
        return refuse(QStringLiteral("%1 bytes behind its end block").arg(file.Size() - volume.end));
    return true;
}

ArchiveListing ListRarArchive(const QString &path)
{
    return ListRarArchive(path, -1, nullptr);
}

// ok is set only when a volume asks for no successor or the walk stopped on purpose. Every other
// way out leaves an error text, possibly beside the members and volume paths gathered so far.
ArchiveListing ListRarArchive(const QString &path, qint64 maxMembers, bool *overLimit)
{
    ArchiveListing out;
    ArchiveFile file;
    if (!file.Open(path)) {
        out.error = QStringLiteral("cannot open %1").arg(path);
        return out;
    }
    int format = 0;
    const qint64 start = LocateSignature(file, format);
    if (start < 0) {
        out.error = QStringLiteral("not a rar archive");
        out.unsupported = true;
        return out;
    }
    out.selfExtracting = start > 0;
    // Has to happen before the lister runs, because ReadRar4 looks at the first volume path to
    // judge the old naming.
    out.volumePaths.append(path);

    RarLister lister(out, maxMembers, overLimit);
    QString current = path;
    QSet<QString> seen{QFileInfo(path).absoluteFilePath()};
    for (int index = 0; index < kMaxVolumes; ++index) {
        VolumeOutcome volume;
        // Only the first volume may have a stub in front of it; the check at the foot of the loop
        // holds later ones to offset 0.
        const qint64 volumeStart = index == 0 ? start : 0;
        const bool ok = format == 5 ? lister.ReadRar5(file, volumeStart, index == 0, volume)
                                    : lister.ReadRar4(file, volumeStart, index == 0, volume);
        if (!ok)
            return out;
        if (volume.stop || !volume.hasNext) {
            out.ok = true;
            return out;
        }
        const QString next = NextRarVolumeName(current, volume.newNumbering);
        // Without a derivable name the message names the current volume, as there is nothing
        // better to show.
        if (next.isEmpty() || !file.Open(next)) {
            out.error = QStringLiteral("missing volume %1").arg(next.isEmpty() ? current : next);
            return out;
        }
        if (seen.contains(QFileInfo(next).absoluteFilePath())) {
            out.error = QStringLiteral("volume loop at %1").arg(next);
            return out;
        }
        seen.insert(QFileInfo(next).absoluteFilePath());
        current = next;
        out.volumePaths.append(next);
        int nextFormat = 0;
        const qint64 nextStart = LocateSignature(file, nextFormat);
        // Also catches a file without any signature, where nextStart is -1. The format must match
        // because the reader is chosen once for the whole set.
        if (nextStart != 0 || nextFormat != format) {
            out.error = QStringLiteral("damaged volume %1").arg(next);
            return out;
        }
    }
    out.error = QStringLiteral("too many volumes");
    return out;
}
