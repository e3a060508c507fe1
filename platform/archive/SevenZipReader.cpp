/*
 * Lists the members of a 7z archive without unpacking their data, either by reading the archive's
 * own header or by parsing the text that the 7-Zip tool prints. ListSevenZipArchive collects the
 * volumes, joins them in a VolumeSet, finds the signature and hands over to ReadArchive, which
 * checks the start header and peels off encoded headers until a plain one is left. ByteReader
 * walks those bytes, the Read functions fill StreamsInfo, and ReadFilesInfo joins the streams to
 * the file names. Parse problems travel as exceptions up to ListSevenZipArchive, which turns them
 * into fields of the listing.
 */
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/ArchiveLimits.h"
#include "platform/FileNames.h"

#include "platform/archive/ArchiveFile.h"

#include <algorithm>
#include <limits>
#include <QFileInfo>
#include <QRegularExpression>

#include <libdeflate.h>
#include <lzma.h>

#include <stdexcept>

namespace {

// 7-Zip stores each byte of a Linux file name that is not UTF-8 as U+EF00 + byte, and writes the
// byte back when it extracts. The program holds such a byte as U+DC00 + byte (FileNames.h), so
// the listed name and the name of the extracted file agree.
QString ToolNameBytesAsEscapes(QString name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        // Only the upper half is mapped, since bytes below 0x80 are valid UTF-8 by themselves and
        // need no escape. U+EFE9 becomes U+DCE9, which stands for byte 0xE9.
        if (c >= 0xEF80 && c <= 0xEFFF)
            name[i] = QChar(char16_t(c - 0xEF00 + 0xDC00));
    }
    return name;
}

const QByteArray kSignature("7z\xbc\xaf\x27\x1c", 6);
constexpr qint64 kStubSearchLimit = 4 * 1024 * 1024;
// These two ceilings hold whatever limits the caller gives. Passing one is reported as a damaged
// header, while passing only the caller's own limit is reported as OverLimit.
constexpr quint64 kMaxHeaderSize = 512ull * 1024 * 1024;
constexpr quint64 kMaxCount = 1ull << 26;

// Property ids of the header.
enum : quint8 {
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0a,
    kFolder = 0x0b,
    kCodersUnpackSize = 0x0c,
    kNumUnpackStream = 0x0d,
    kEmptyStream = 0x0e,
    kEmptyFile = 0x0f,
    kAnti = 0x10,
    kName = 0x11,
    kWinAttributes = 0x15,
    kEncodedHeader = 0x17,
};

const QByteArray kAesCoder("\x06\xf1\x07\x01", 4);
const QByteArray kLzmaCoder("\x03\x01\x01", 3);
const QByteArray kLzma2Coder("\x21", 1);

// The header is damaged or contradicts itself. OverLimit derives from this type, so a handler for
// OverLimit has to stand before the one for HeaderError.
struct HeaderError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
// The archive asks for more than the caller allows (SevenZipLimits).
struct OverLimit : HeaderError
{
    using HeaderError::HeaderError;
};
// Kept apart from HeaderError because ListSevenZipArchive answers it differently: the listing is
// reset and marked unsupported instead of being reported as damaged.
struct Unsupported : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Each byte goes through quint8 first, because a plain char may be signed and a byte such as 0xFF
// would otherwise spread its sign over the higher bits.
quint32 Le32(const char *p)
{
    return quint32(quint8(p[0])) | (quint32(quint8(p[1])) << 8) | (quint32(quint8(p[2])) << 16)
           | (quint32(quint8(p[3])) << 24);
}

quint64 Le64(const char *p)
{
    return quint64(Le32(p)) | (quint64(Le32(p + 4)) << 32);
}

quint32 Crc32(const QByteArray &data)
{
    return quint32(libdeflate_crc32(0, data.constData(), size_t(data.size())));
}

// The volumes of a split archive read as one file.
class VolumeSet
{
public:
    // Records for each volume the offset at which it starts in the joined file, so files and
    // offsets stay parallel. Fails on the first volume that does not open, and also for an empty
    // list.
    bool Open(const QStringList &paths)
    {
        files.clear();
        offsets.clear();
        total = 0;
        for (const QString &path : paths) {
            auto file = std::make_unique<ArchiveFile>();
            if (!file->Open(path))
                return false;
            offsets.push_back(total);
            total += file->Size();
            files.push_back(std::move(file));
        }
        return !files.empty();
    }
    qint64 Size() const { return total; }
    // Needs an earlier successful Open, since there is no front element in an empty set.
    const ArchiveFile &First() const { return *files.front(); }
    // Reads across volume borders. With volumes of 100 and 50 bytes, a read of 20 at offset 90
    // takes 10 bytes at 90 of the first volume and then 10 bytes at 0 of the second. A range that
    // does not lie wholly inside the set fails.
    bool ReadExact(qint64 offset, qint64 count, QByteArray &out) const
    {
        out.clear();
        // The length is compared with total - offset, not offset + count with total, so that huge
        // values from a header cannot overflow the sum.
        if (offset < 0 || count < 0 || offset > total || count > total - offset)
            return false;
        if (files.size() == 1)
            return files.front()->ReadExact(offset, count, out);
        out.reserve(count);
        for (size_t i = 0; i < files.size() && count > 0; ++i) {
            const qint64 begin = offsets[i], end = begin + files[i]->Size();
            if (offset >= end)
                continue;
            const qint64 take = std::min(count, end - offset);
            QByteArray part;
            if (!files[i]->ReadExact(offset - begin, take, part))
                return false;
            out.append(part);
            offset += take;
            count -= take;
        }
        return count == 0;
    }

private:
    std::vector<std::unique_ptr<ArchiveFile>> files;
    std::vector<qint64> offsets;
    qint64 total = 0;
};

// A forward-only cursor over header bytes that throws HeaderError instead of reading past the end.
// It keeps a reference to the data, so the QByteArray must outlive the reader and stay unchanged
// while it is in use.
class ByteReader
{
public:
    ByteReader(const QByteArray &data, quint64 maxCount) : data(data), maxCount(maxCount) {}
    quint64 MaxCount() const { return maxCount; }
    quint8 Byte()
    {
        if (pos >= data.size())
            throw HeaderError("header ends early");
        return quint8(data[pos++]);
    }
    QByteArray Bytes(quint64 count)
    {
        if (count > quint64(data.size() - pos))
            throw HeaderError("header ends early");
        QByteArray out = data.mid(pos, qsizetype(count));
        pos += qsizetype(count);
        return out;
    }
    void Skip(quint64 count)
    {
        if (count > quint64(data.size() - pos))
            throw HeaderError("header ends early");
        pos += qsizetype(count);
    }
    quint32 UInt32()
    {
        QByteArray b = Bytes(4);
        return Le32(b.constData());
    }
    // Reads the variable-length integer of the format. The leading one bits of the first byte tell
    // how many bytes follow, low byte first, and the bits after the first zero bit are the top of
    // the value. For 0x81 0x02, one byte follows: 0x02 is the low byte, 0x81 & 0x3F = 1 goes to
    // bit 8, and the result is 0x102 = 258. A first byte of 0xFF is followed by a full eight-byte
    // value.
    quint64 Number()
    {
        const quint8 first = Byte();
        quint8 mask = 0x80;
        quint64 value = 0;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0) {
                const quint64 high = first & (mask - 1);
                value |= high << (8 * i);
                return value;
            }
            value |= quint64(Byte()) << (8 * i);
            mask >>= 1;
        }
        return value;
    }
    // Reads a number that will size a container, so it is bounded here before anything is
    // allocated from it. Use Number for sizes and offsets, which may be larger.
    quint64 Count()
    {
        const quint64 n = Number();
        if (n > kMaxCount)
            throw HeaderError("count out of range");
        if (n > maxCount)
            throw OverLimit("more items than allowed");
        return n;
    }
    // Bits are taken from the highest of each byte downwards, and a new byte is fetched only when
    // one is needed: 10 items use two bytes, and the last six bits are ignored.
    std::vector<bool> Bits(quint64 count)
    {
        std::vector<bool> bits(count);
        quint8 byte = 0, mask = 0;
        for (quint64 i = 0; i < count; ++i) {
            if (mask == 0) {
                byte = Byte();
                mask = 0x80;
            }
            bits[i] = byte & mask;
            mask >>= 1;
        }
        return bits;
    }
    // A nonzero first byte means that all items are set and that no bit vector follows. Only a
    // zero byte is followed by the bits themselves.
    std::vector<bool> OptionalBits(quint64 count)
    {
        if (Byte() != 0)
            return std::vector<bool>(count, true);
        return Bits(count);
    }
    qsizetype Position() const { return pos; }
    void Seek(qsizetype to)
    {
        // A target behind the current position means that a property's reader consumed more than
        // the property's declared size, so it is an error and not a step back.
        if (to < pos || to > data.size())
            throw HeaderError("bad property size");
        pos = to;
    }
    qsizetype Remaining() const { return data.size() - pos; }

private:
    const QByteArray &data;
    quint64 maxCount;
    qsizetype pos = 0;
};

struct Coder
{
    QByteArray id;
    QByteArray properties;
    quint64 inStreams = 1;
    quint64 outStreams = 1;
};

// One chain of coders that turns packed streams into one output. Bind pairs connect an input of
// one coder to an output of another, with streams numbered through all coders in order.
struct Folder
{
    std::vector<Coder> coders;
    std::vector<std::pair<quint64, quint64>> bindPairs; // in index, out index
    // Indexes of the inputs that are fed from the archive body and not from another coder.
    std::vector<quint64> packedStreams;
    std::vector<quint64> unpackSizes; // one per out stream
    bool crcDefined = false;
    quint32 crc = 0;
    quint64 firstPackStream = 0;

    quint64 TotalOut() const
    {
        quint64 n = 0;
        for (const Coder &c : coders)
            n += c.outStreams;
        return n;
    }
    // The folder's final size is that of the output which no bind pair feeds into another coder.
    // With sizes {100, 80} and the pair (in 1, out 0), output 0 is consumed inside the folder and
    // the result is 80. If every output is bound, the last size is used, and without sizes the
    // result is 0.
    quint64 UnpackSize() const
    {
        for (quint64 out = 0; out < unpackSizes.size(); ++out) {
            bool bound = false;
            for (const auto &pair : bindPairs)
                bound = bound || pair.second == out;
            if (!bound)
                return unpackSizes[out];
        }
        return unpackSizes.empty() ? 0 : unpackSizes.back();
    }
    bool Encrypted() const
    {
        for (const Coder &c : coders)
            if (c.id == kAesCoder)
                return true;
        return false;
    }
};

// What one streams record says about the archive body. The four stream vectors run in parallel,
// one entry per sub-stream, and ReadSubStreamsInfo or DefaultSubStreams must keep them at equal
// length because ReadFilesInfo indexes them together.
struct StreamsInfo
{
    quint64 packPos = 0;
    std::vector<quint64> packSizes;
    std::vector<Folder> folders;
    // Sub-streams, in order: size, CRC and the folder each belongs to.
    std::vector<quint64> streamSizes;
    std::vector<bool> streamCrcDefined;
    std::vector<quint32> streamCrcs;
    std::vector<quint64> streamFolders;
};

// Returns one pair of defined flag and CRC per item. Only the defined items have a stored value:
// with three items and the bits 101, two CRCs are read, for items 0 and 2.
std::vector<std::pair<bool, quint32>> ReadDigests(ByteReader &r, quint64 count)
{
    std::vector<bool> defined = r.OptionalBits(count);
    // Each stored CRC takes four bytes, so the number of set bits is held against the bytes left
    // before the result is allocated.
    const quint64 present = quint64(std::count(defined.begin(), defined.end(), true));
    if (present > quint64(r.Remaining()) / 4)
        throw HeaderError("header ends early");
    std::vector<std::pair<bool, quint32>> out(count);
    for (quint64 i = 0; i < count; ++i)
        if (defined[i])
            out[i] = {true, r.UInt32()};
    return out;
}

// Reads where the packed streams begin and how long each one is. They lie one after the other from
// packPos, so no further offsets are stored.
void ReadPackInfo(ByteReader &r, StreamsInfo &info)
{
    info.packPos = r.Number();
    const quint64 count = r.Count();
    // Every packed stream needs at least one byte for its size.
    if (count > quint64(r.Remaining()))
        throw HeaderError("bad pack stream count");
    info.packSizes.assign(count, 0);
    for (quint8 id = r.Byte(); id != kEnd; id = r.Byte()) {
        if (id == kSize) {
            for (quint64 i = 0; i < count; ++i)
                info.packSizes[i] = r.Number();
        } else if (id == kCrc) {
            // The CRCs of packed streams are not kept, but they have to be read to bring the
            // reader to the next record.
            ReadDigests(r, count);
        } else {
            // Any other record carries its size in front, so it can be stepped over without
            // knowing its meaning.
            r.Skip(r.Number());
        }
    }
}

Folder ReadFolder(ByteReader &r)
{
    Folder folder;
    const quint64 coderCount = r.Count();
    if (coderCount == 0 || coderCount > 64)
        throw HeaderError("bad coder count");
    quint64 totalIn = 0, totalOut = 0;
    for (quint64 i = 0; i < coderCount; ++i) {
        // The low four bits give the length of the coder id, 0x10 announces explicit stream counts
        // and 0x20 announces properties. Flags of 0x23 mean a three-byte id, one input and one
        // output, then the properties.
        const quint8 flags = r.Byte();
        if (flags & 0x80)
            throw Unsupported("alternative coder methods");
        Coder coder;
        coder.id = r.Bytes(flags & 0x0f);
        if (flags & 0x10) {
            coder.inStreams = r.Count();
            coder.outStreams = r.Count();
            if (coder.inStreams > 64 || coder.outStreams > 64)
                throw HeaderError("bad stream count");
        }
        if (flags & 0x20)
            coder.properties = r.Bytes(r.Number());
        totalIn += coder.inStreams;
        totalOut += coder.outStreams;
        folder.coders.push_back(coder);
    }
    if (totalOut == 0)
        throw HeaderError("folder without output");
    // All outputs but one are bound, because exactly one is the folder's result. That is why the
    // number of pairs is not stored and follows from totalOut.
    for (quint64 i = 0; i + 1 < totalOut; ++i) {
        const quint64 in = r.Number(), out = r.Number();
        folder.bindPairs.emplace_back(in, out);
    }
    // Keeps the subtraction below from wrapping around to a huge count of packed streams.
    if (totalIn < folder.bindPairs.size())
        throw HeaderError("bad bind pairs");
    const quint64 packed = totalIn - folder.bindPairs.size();
    // A single packed stream has no stored index, so it is worked out as the input that no pair
    // names. With two inputs and the pair (in 1, out 0), that is input 0. With more than one, the
    // indexes follow in the header.
    if (packed == 1) {
        for (quint64 in = 0; in < totalIn; ++in) {
            bool bound = false;
            for (const auto &pair : folder.bindPairs)
                bound = bound || pair.first == in;
            if (!bound) {
                folder.packedStreams.push_back(in);
                break;
            }
        }
    } else {
        for (quint64 i = 0; i < packed; ++i)
            folder.packedStreams.push_back(r.Number());
    }
    return folder;
}

// The record lists all folders first, then the sizes of all their outputs, then optional CRCs. The
// sizes can only be read once every folder is known, because the number of outputs tells how many
// there are.
void ReadUnpackInfo(ByteReader &r, StreamsInfo &info)
{
    if (r.Byte() != kFolder)
        throw HeaderError("folder list expected");
    const quint64 count = r.Count();
    if (count > quint64(r.Remaining()))
        throw HeaderError("bad folder count");
    if (r.Byte() != 0)
        throw Unsupported("external folder list");
    // Folders take their packed streams in order, so each one starts at the index where the folder
    // before it stopped.
    quint64 packIndex = 0;
    for (quint64 i = 0; i < count; ++i) {
        info.folders.push_back(ReadFolder(r));
        info.folders.back().firstPackStream = packIndex;
        packIndex += info.folders.back().packedStreams.size();
    }
    if (r.Byte() != kCodersUnpackSize)
        throw HeaderError("unpack sizes expected");
    for (Folder &folder : info.folders) {
        const quint64 outs = folder.TotalOut();
        for (quint64 i = 0; i < outs; ++i)
            folder.unpackSizes.push_back(r.Number());
    }
    for (quint8 id = r.Byte(); id != kEnd; id = r.Byte()) {
        if (id == kCrc) {
            auto digests = ReadDigests(r, info.folders.size());
            for (size_t i = 0; i < digests.size(); ++i) {
                info.folders[i].crcDefined = digests[i].first;
                info.folders[i].crc = digests[i].second;
            }
        } else {
            r.Skip(r.Number());
        }
    }
}

// Splits each folder's output into the streams of single files. It relies on the folders and their
// unpack sizes having been read already.
void ReadSubStreamsInfo(ByteReader &r, StreamsInfo &info)
{
    // A folder holds one stream unless a count record says otherwise.
    std::vector<quint64> perFolder(info.folders.size(), 1);
    quint8 id = r.Byte();
    if (id == kNumUnpackStream) {
        quint64 total = 0;
        for (quint64 &n : perFolder) {
            n = r.Count();
            total += n;
            // The sum is checked inside the loop, because many folders that are each within the
            // limit could still add up to far more streams than allowed.
            if (total > r.MaxCount())
                throw OverLimit("too many streams");
        }
        id = r.Byte();
    }
    const bool hasSizes = id == kSize;
    for (size_t f = 0; f < info.folders.size(); ++f) {
        const quint64 n = perFolder[f];
        if (n == 0)
            continue;
        const quint64 folderSize = info.folders[f].UnpackSize();
        quint64 sum = 0;
        // Only the first n - 1 sizes are stored, and the last stream takes what is left. A folder
        // of 100 bytes with three streams stores 30 and 50, and the third gets 20.
        for (quint64 j = 1; j < n; ++j) {
            if (!hasSizes)
                throw HeaderError("stream sizes missing");
            const quint64 size = r.Number();
            // Comparing with the remainder keeps sum at or below folderSize, so neither this
            // subtraction nor the one for the last stream can wrap.
            if (size > folderSize - sum)
                throw HeaderError("stream sizes exceed folder");
            info.streamSizes.push_back(size);
            sum += size;
        }
        info.streamSizes.push_back(folderSize - sum);
        for (quint64 j = 0; j < n; ++j)
            info.streamFolders.push_back(f);
    }
    // Here id still holds the size record just consumed, so the next one is fetched. Without
    // sizes, id is already the next unread record.
    if (hasSizes)
        id = r.Byte();

    // Streams alone in a folder with a folder CRC take that CRC; the others are listed here.
    info.streamCrcDefined.assign(info.streamSizes.size(), false);
    info.streamCrcs.assign(info.streamSizes.size(), 0);
    // The CRC list has no entries for streams covered by their folder's CRC, so its length has to
    // be counted with the same condition that the loop at the end uses to hand the entries out.
    quint64 needing = 0;
    for (size_t f = 0; f < info.folders.size(); ++f)
        if (!(perFolder[f] == 1 && info.folders[f].crcDefined))
            needing += perFolder[f];
    std::vector<std::pair<bool, quint32>> digests;
    while (id != kEnd) {
        if (id == kCrc)
            digests = ReadDigests(r, needing);
        else
            r.Skip(r.Number());
        id = r.Byte();
    }
    // stream counts every sub-stream, while digest moves only for those not covered by a folder
    // CRC. If the list was absent, these streams keep their undefined CRC.
    size_t stream = 0, digest = 0;
    for (size_t f = 0; f < info.folders.size(); ++f) {
        if (perFolder[f] == 1 && info.folders[f].crcDefined) {
            info.streamCrcDefined[stream] = true;
            info.streamCrcs[stream] = info.folders[f].crc;
            ++stream;
            continue;
        }
        for (quint64 j = 0; j < perFolder[f]; ++j, ++stream) {
            if (digest < digests.size()) {
                info.streamCrcDefined[stream] = digests[digest].first;
                info.streamCrcs[stream] = digests[digest].second;
            }
            ++digest;
        }
    }
}

// Without a sub-streams record every folder holds exactly one stream.
void DefaultSubStreams(StreamsInfo &info)
{
    for (size_t f = 0; f < info.folders.size(); ++f) {
        info.streamSizes.push_back(info.folders[f].UnpackSize());
        info.streamFolders.push_back(f);
        info.streamCrcDefined.push_back(info.folders[f].crcDefined);
        info.streamCrcs.push_back(info.folders[f].crc);
    }
}

// Reads records until the end mark. A sub-streams record is divided among the folders read so far,
// so it depends on coming after the unpack record.
StreamsInfo ReadStreamsInfo(ByteReader &r)
{
    StreamsInfo info;
    bool sawSubStreams = false;
    for (quint8 id = r.Byte(); id != kEnd; id = r.Byte()) {
        if (id == kPackInfo)
            ReadPackInfo(r, info);
        else if (id == kUnpackInfo)
            ReadUnpackInfo(r, info);
        else if (id == kSubStreamsInfo) {
            ReadSubStreamsInfo(r, info);
            sawSubStreams = true;
        } else
            throw HeaderError("unknown streams record");
    }
    if (!sawSubStreams)
        DefaultSubStreams(info);
    return info;
}

// Decompresses a packed header held in memory. 7z stores the coder properties apart from the data,
// so the raw decoder of liblzma is used, with a filter chain built by hand.
QByteArray DecodeLzma(const Coder &coder, const QByteArray &packed, quint64 unpackSize)
{
    lzma_filter filters[2];
    filters[0].id = coder.id == kLzma2Coder ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1;
    filters[0].options = nullptr;
    // The chain has no length of its own, and liblzma recognises its end by this id.
    filters[1].id = LZMA_VLI_UNKNOWN;
    filters[1].options = nullptr;
    if (lzma_properties_decode(&filters[0], nullptr,
                               reinterpret_cast<const uint8_t *>(coder.properties.constData()),
                               size_t(coder.properties.size()))
        != LZMA_OK)
        throw HeaderError("bad LZMA properties");
    // The decoder never looks further back than the bytes it has written: a dictionary larger
    // than the header would only be allocated for nothing.
    auto *options = static_cast<lzma_options_lzma *>(filters[0].options);
    // A header of 100,000 bytes with a 64 MiB dictionary gets a window of 100,000 bytes. The inner
    // max keeps the upper bound from falling below the lower one, which std::clamp requires.
    options->dict_size = std::clamp<quint64>(unpackSize, LZMA_DICT_SIZE_MIN, std::max<quint64>(options->dict_size, LZMA_DICT_SIZE_MIN));
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&stream, filters);
    // lzma_properties_decode allocated the options with malloc, as no allocator was passed. The
    // decoder has taken what it needs from them, so they are released before the result is checked
    // and no path leaks them.
    free(filters[0].options);
    if (ret != LZMA_OK)
        throw HeaderError("LZMA decoder unavailable");
    QByteArray out(qsizetype(unpackSize), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<const uint8_t *>(packed.constData());
    stream.avail_in = size_t(packed.size());
    stream.next_out = reinterpret_cast<uint8_t *>(out.data());
    stream.avail_out = size_t(out.size());
    // The known size ends the loop, not an end marker, because an LZMA stream in a 7z archive may
    // have none.
    while (stream.avail_out > 0) {
        ret = lzma_code(&stream, stream.avail_in > 0 ? LZMA_RUN : LZMA_FINISH);
        if (ret == LZMA_STREAM_END)
            break;
        if (ret != LZMA_OK) {
            lzma_end(&stream);
            throw HeaderError("damaged compressed header");
        }
        if (stream.avail_in == 0 && ret == LZMA_OK && stream.avail_out > 0) {
            // No more input and no progress: the stream is short.
            const size_t before = stream.avail_out;
            // The decoder may still hold output after the last input byte, so it gets one more
            // call. If that call writes nothing, the stream ended before unpackSize was reached.
            ret = lzma_code(&stream, LZMA_FINISH);
            if (stream.avail_out == before || (ret != LZMA_OK && ret != LZMA_STREAM_END)) {
                lzma_end(&stream);
                throw HeaderError("compressed header ends early");
            }
        }
    }
    lzma_end(&stream);
    return out;
}

// State shared while one archive is read. out refers to the listing that the caller returns, so
// flags set here remain visible even when an exception ends the reading.
struct Archive
{
    VolumeSet volumes;
    qint64 base = 0; // where the signature header starts
    ArchiveListing &out;
    SevenZipLimits limits;
    // Where the packed streams lie, from the end of the start header: [first, second).
    std::vector<std::pair<quint64, quint64>> packed;
};

// Turns the packed sizes into ranges: a packPos of 0 with sizes 10 and 20 gives [0, 10) and [10,
// 30). ReadArchive later uses them to find bytes that no stream holds.
void NotePacked(const StreamsInfo &info, std::vector<std::pair<quint64, quint64>> &packed)
{
    quint64 at = info.packPos;
    for (quint64 size : info.packSizes) {
        // A sum smaller than its start has wrapped, so the end is set to the largest value
        // instead.
        const quint64 end = at + size < at ? ~quint64(0) : at + size;
        packed.emplace_back(at, end);
        at = end;
    }
}

// Unpacks a header that is itself stored as a packed stream. An empty result together with
// encryptedHeaders means that the header cannot be read without a password, so the caller must
// test that flag before it uses the bytes.
QByteArray DecodeEncodedHeader(ByteReader &r, Archive &archive)
{
    StreamsInfo info = ReadStreamsInfo(r);
    // The packed header lies in the archive body too. Without its range, an archive with a
    // compressed header would seem to contain bytes that belong to no stream.
    NotePacked(info, archive.packed);
    if (info.folders.empty())
        throw HeaderError("encoded header without data");
    const Folder &folder = info.folders.front();
    if (folder.Encrypted()) {
        archive.out.encryptedHeaders = true;
        archive.out.encryptedData = true;
        return {};
    }
    if (folder.coders.size() != 1 || folder.packedStreams.size() != 1
        || !(folder.coders[0].id == kLzmaCoder || folder.coders[0].id == kLzma2Coder))
        throw Unsupported("header coder not handled");
    if (info.packSizes.empty())
        throw HeaderError("no packed header");
    const quint64 unpackSize = folder.UnpackSize();
    if (unpackSize > kMaxHeaderSize || info.packSizes[0] > kMaxHeaderSize)
        throw HeaderError("header too large");
    if (unpackSize > archive.limits.maxHeaderSize || info.packSizes[0] > archive.limits.maxHeaderSize)
        throw OverLimit("header larger than allowed");
    // Bounding packPos by the archive size comes before the cast below, so that the signed sum
    // with base and 32 cannot overflow.
    if (info.packPos > quint64(archive.volumes.Size()))
        throw HeaderError("packed header beyond the end of the archive");
    QByteArray packed;
    // Stream positions count from the end of the 32-byte start header, not from the start of the
    // file.
    const qint64 at = archive.base + 32 + qint64(info.packPos);
    if (!archive.volumes.ReadExact(at, qint64(info.packSizes[0]), packed))
        throw HeaderError("packed header beyond the end of the archive");
    QByteArray plain = DecodeLzma(folder.coders[0], packed, unpackSize);
    if (folder.crcDefined && Crc32(plain) != folder.crc)
        throw HeaderError("header CRC error");
    return plain;
}

// The header stores file data by property: all names together, all attributes together and so on.
// The first loop collects these columns, and the second one joins them into members and gives each
// file with data its next sub-stream.
void ReadFilesInfo(ByteReader &r, const StreamsInfo &streams, ArchiveListing &out)
{
    const quint64 count = r.Count();
    // The count is held against the bytes left before the vectors below are sized from it.
    if (count > quint64(r.Remaining()) + 1)
        throw HeaderError("bad file count");
    std::vector<bool> emptyStream(count, false), emptyFile, anti;
    std::vector<QString> names(count);
    std::vector<bool> attributeDefined(count, false);
    std::vector<quint32> attributes(count, 0);
    quint64 emptyCount = 0;
    for (;;) {
        const quint64 type = r.Number();
        if (type == kEnd)
            break;
        const quint64 size = r.Number();
        if (size > quint64(r.Remaining()))
            throw HeaderError("bad property size");
        // Each property declares its size, and the Seek after the switch goes to this position, so
        // properties that are unknown or not read to their end do not disturb the next one.
        const qsizetype end = r.Position() + qsizetype(size);
        switch (type) {
        case kEmptyStream:
            emptyStream = r.Bits(count);
            // The empty-file and anti bits have one entry per item without data, not per file.
            // They can therefore only be read after this property has set emptyCount.
            emptyCount = quint64(std::count(emptyStream.begin(), emptyStream.end(), true));
            emptyFile.assign(emptyCount, false);
            anti.assign(emptyCount, false);
            break;
        case kEmptyFile:
            emptyFile = r.Bits(emptyCount);
            break;
        case kAnti:
            anti = r.Bits(emptyCount);
            break;
        case kName: {
            if (r.Byte() != 0)
                throw Unsupported("external names");
            // The names are UTF-16 strings, each closed by a zero unit, in file order. A declared
            // size of zero makes the difference negative, which turns into a huge count that Bytes
            // rejects.
            QByteArray raw = r.Bytes(quint64(end - r.Position()));
            const char16_t *chars = reinterpret_cast<const char16_t *>(raw.constData());
            const qsizetype units = raw.size() / 2;
            qsizetype start = 0;
            quint64 index = 0;
            for (qsizetype i = 0; i < units && index < count; ++i) {
                char16_t unit;
                memcpy(&unit, chars + i, 2);
                if (unit == 0) {
                    names[index++] = ToolNameBytesAsEscapes(QString::fromUtf16(chars + start, i - start));
                    start = i + 1;
                }
            }
            if (index != count)
                throw HeaderError("names missing");
            break;
        }
        case kWinAttributes: {
            attributeDefined = r.OptionalBits(count);
            if (r.Byte() != 0)
                throw Unsupported("external attributes");
            for (quint64 i = 0; i < count; ++i)
                if (attributeDefined[i])
                    attributes[i] = r.UInt32();
            break;
        }
        default:
            break;
        }
        r.Seek(end);
    }

    // Two cursors run beside the file index: stream for items with data, empty for those without.
    // If the empty-stream bits are 0, 1, 0, then file 0 takes stream 0, file 1 takes empty entry 0
    // and file 2 takes stream 1.
    quint64 stream = 0, empty = 0;
    for (quint64 i = 0; i < count; ++i) {
        ArchiveMember member;
        member.name = names[i];
        if (emptyStream[i]) {
            const bool isAnti = empty < anti.size() && anti[empty];
            // A folder is an item without data that is not flagged as an empty file; the
            // folder attribute bit is not consulted, so that it can never hide a file's data.
            member.isFolder = !(empty < emptyFile.size() && emptyFile[empty]);
            // The cursor moves before an anti item is skipped, otherwise all later items without
            // data would read the wrong flags.
            ++empty;
            if (isAnti)
                continue;
            // An empty file has a known checksum although none is stored, since the CRC-32 of no
            // data is 0.
            member.hasCrc = !member.isFolder;
            member.crc = 0;
        } else {
            if (stream >= streams.streamSizes.size())
                throw HeaderError("more files than streams");
            member.size = streams.streamSizes[stream];
            member.hasCrc = streams.streamCrcDefined[stream];
            member.crc = streams.streamCrcs[stream];
            const quint64 folder = streams.streamFolders[stream];
            member.encrypted = folder < streams.folders.size() && streams.folders[folder].Encrypted();
            ++stream;
        }
        if (attributeDefined[i]) {
            // Bit 0x8000 says that the upper 16 bits hold a Unix mode, whose type 0xA000 is a
            // symbolic link. For 0xA1FF8000 the mode is 0xA1FF, so the member is a link.
            if ((attributes[i] & 0x8000) && ((attributes[i] >> 16) & 0xf000) == 0xa000)
                member.isLink = true;
        }
        if (member.isFolder) {
            member.size = 0;
            member.crc = 0;
            member.hasCrc = false;
        }
        if (member.encrypted)
            out.encryptedData = true;
        out.members.append(member);
    }
}

// The most memory a folder's decoders would take to unpack it, as far as its coders' own
// properties say: an LZMA window is filled only as far as the folder's data reaches, a PPMd
// model is taken whole.
quint64 FolderDecoderMemory(const Folder &folder)
{
    static const QByteArray ppmdCoder("\x03\x04\x01", 3);
    quint64 most = 0;
    // LZMA keeps its dictionary size in four bytes after the first property byte, while LZMA2
    // codes it in one byte: 24 gives 2 << 23 = 16 MiB, 25 gives 3 << 23 = 24 MiB, and 40 or more
    // gives 4 GiB less one byte. Coders of other kinds count as zero.
    for (const Coder &coder : folder.coders) {
        const QByteArray &p = coder.properties;
        quint64 need = 0;
        if (coder.id == kLzmaCoder && p.size() >= 5)
            need = std::min<quint64>(Le32(p.constData() + 1), folder.UnpackSize());
        else if (coder.id == kLzma2Coder && p.size() >= 1)
            need = std::min<quint64>(quint8(p[0]) >= 40 ? 0xFFFFFFFFull : (quint64(2 | (quint8(p[0]) & 1)) << (quint8(p[0]) / 2 + 11)),
                                     folder.UnpackSize());
        else if (coder.id == ppmdCoder && p.size() >= 5)
            need = Le32(p.constData() + 1);
        // The result is the need of the largest single coder, not the sum over the chain.
        most = std::max(most, need);
    }
    return most;
}

// Reads a plain header whose kHeader byte is already consumed. Each section is optional but their
// order is fixed, and id holds the next unread record throughout, so a section out of order ends
// up as an error at the last check.
void ReadHeader(ByteReader &r, ArchiveListing &out, const SevenZipLimits &limits,
                std::vector<std::pair<quint64, quint64>> &packed)
{
    StreamsInfo streams;
    quint8 id = r.Byte();
    if (id == kArchiveProperties) {
        for (quint64 type = r.Number(); type != 0; type = r.Number())
            r.Skip(r.Number());
        id = r.Byte();
    }
    if (id == kAdditionalStreamsInfo) {
        // Only the position of these streams is noted, so that their bytes count as belonging to
        // the archive. Their folders are neither checked for encryption nor listed.
        NotePacked(ReadStreamsInfo(r), packed);
        id = r.Byte();
    }
    if (id == kMainStreamsInfo) {
        streams = ReadStreamsInfo(r);
        NotePacked(streams, packed);
        id = r.Byte();
    }
    // The limit on decoder memory is applied here, before the files are read, so an archive that
    // exceeds it fails without its member list being built.
    for (const Folder &folder : streams.folders) {
        if (folder.Encrypted())
            out.encryptedData = true;
        if (FolderDecoderMemory(folder) > limits.maxDecoderMemory)
            throw OverLimit("dictionary larger than allowed");
    }
    if (id == kFilesInfo) {
        ReadFilesInfo(r, streams, out);
        id = r.Byte();
    }
    if (id != kEnd)
        throw HeaderError("unexpected header record");
}

// Tells FindSignature whether a match is a real start header, by comparing the CRC of the 20 bytes
// from offset 12 with the value at offset 8. The signature bytes alone could also occur by chance
// inside a stub.
bool ValidStart(const ArchiveFile &file, qint64 offset)
{
    QByteArray start;
    if (!file.ReadExact(offset, 32, start))
        return false;
    return Crc32(start.mid(12, 20)) == Le32(start.constData() + 8);
}

// Goes from the start header to the header at the archive's end, checking the CRC of both before
// using their contents. It returns normally with out.ok set, and reports every failure by an
// exception.
void ReadArchive(Archive &archive)
{
    ArchiveListing &out = archive.out;
    QByteArray start;
    if (!archive.volumes.ReadExact(archive.base, 32, start) || !start.startsWith(kSignature))
        throw Unsupported("not a 7z archive");
    if (Crc32(start.mid(12, 20)) != Le32(start.constData() + 8))
        throw HeaderError("start header CRC error");
    // The 20 checked bytes hold the offset of the header counted from the end of the start header,
    // its size, and its CRC.
    const quint64 nextOffset = Le64(start.constData() + 12);
    const quint64 nextSize = Le64(start.constData() + 20);
    const quint32 nextCrc = Le32(start.constData() + 28);
    if (nextSize == 0) {
        out.ok = true; // an empty archive
        out.bytesOutsideStreams = qint64(std::min<quint64>(nextOffset, quint64(archive.volumes.Size())));
        return;
    }
    // Both values are bounded before they are cast to signed and added below, so the sum cannot
    // overflow.
    if (nextSize > kMaxHeaderSize || nextOffset > quint64(archive.volumes.Size()))
        throw HeaderError("header out of range");
    if (nextSize > archive.limits.maxHeaderSize)
        throw OverLimit("header larger than allowed");
    QByteArray header;
    if (!archive.volumes.ReadExact(archive.base + 32 + qint64(nextOffset), qint64(nextSize), header))
        throw HeaderError("header beyond the end of the archive (missing volume?)");
    if (Crc32(header) != nextCrc)
        throw HeaderError("header CRC error");
    // An encoded header may unpack to another encoded one. Four passes allow three such layers
    // around a plain header and keep a crafted or damaged chain from going on without end.
    for (int depth = 0; depth < 4; ++depth) {
        ByteReader r(header, std::min(archive.limits.maxCount, kMaxCount));
        const quint8 id = r.Byte();
        if (id == kHeader) {
            ReadHeader(r, out, archive.limits, archive.packed);
            out.ok = true;
            // The streams tile the body from its first byte to the last header.
            std::sort(archive.packed.begin(), archive.packed.end());
            // Sums up gaps and overlaps over the sorted ranges. With [0, 10) and [15, 20) and the
            // header at 25, the gap of 5 and the 5 bytes before the header give 10. With [0, 10)
            // and [5, 12), the overlap counts 5.
            quint64 reached = 0, outside = 0;
            for (const auto &[first, end] : archive.packed) {
                if (first > reached)
                    outside += first - reached; // bytes no stream holds
                else if (first < reached)
                    outside += std::min(reached, end) - first; // streams that overlap
                reached = std::max(reached, end);
            }
            // A difference in either direction counts: bytes between the last stream and the
            // header, or streams that reach beyond the header's start.
            outside += nextOffset > reached ? nextOffset - reached : reached - nextOffset;
            out.bytesOutsideStreams = qint64(std::min<quint64>(outside, quint64(std::numeric_limits<qint64>::max())));
            return;
        }
        if (id != kEncodedHeader)
            throw HeaderError("unknown header kind");
        QByteArray decoded = DecodeEncodedHeader(r, archive);
        // An encrypted header is a successful result without members, not an error.
        if (out.encryptedHeaders) {
            out.ok = true;
            return;
        }
        // The reader r refers to header, so it must not be used after this assignment. The next
        // pass builds a new one.
        header = decoded;
    }
    throw HeaderError("header nested too deeply");
}

} // namespace

// Returns the volumes of the set in order, just the path itself if it has no volume number, or an
// empty list if it names a volume other than the first. Callers rely on the empty list to
// recognise that last case.
QStringList SevenZipVolumePaths(const QString &path)
{
    static const QRegularExpression partPattern(QStringLiteral("^(.*\\.7z\\.)(\\d{3,})$"),
                                                QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatch m = partPattern.match(path);
    if (!m.hasMatch())
        return {path};
    const QString digits = m.captured(2);
    if (digits.toULongLong() != 1)
        return {};
    QStringList paths{path};
    for (quint64 n = 2; n < 100000; ++n) {
        // The number keeps the width of the first one, so "a.7z.001" leads to "a.7z.002", and
        // after 999 it grows to four digits. The list stops at the first missing file, so volumes
        // after a gap are not included.
        const QString next = m.captured(1) + QString::number(n).rightJustified(digits.size(), QLatin1Char('0'));
        if (!IsFileByName(next))
            break;
        paths.append(next);
    }
    return paths;
}

ArchiveListing ListSevenZipArchive(const QString &path)
{
    return ListSevenZipArchive(path, SevenZipLimits(), nullptr);
}

// On failure ok stays false and error says why. overLimit is only ever set to true here, so the
// caller has to clear it beforehand.
ArchiveListing ListSevenZipArchive(const QString &path, const SevenZipLimits &limits, bool *overLimit)
{
    ArchiveListing out;
    Archive archive{VolumeSet(), 0, out, limits};
    const QStringList volumes = SevenZipVolumePaths(path);
    out.volumePaths = volumes;
    if (volumes.isEmpty()) {
        out.volumePaths = {path};
        out.multiVolume = true;
        out.firstVolume = false;
        out.error = QStringLiteral("not the first volume");
        return out;
    }
    // A lone ".001" file still counts as part of a set, even if no second volume was found.
    out.multiVolume = volumes.size() > 1 || path.endsWith(QLatin1String(".001"));
    if (!archive.volumes.Open(volumes)) {
        out.error = QStringLiteral("cannot open %1").arg(path);
        return out;
    }
    // If the file is shorter than six bytes, head stays empty, fails the comparison and leads to
    // the search for a stub.
    QByteArray head;
    archive.volumes.ReadExact(0, 6, head);
    if (head != kSignature) {
        // Only the first volume is searched, up to the stub limit. All later offsets count from
        // the position found, through archive.base.
        const qint64 at = FindSignature(archive.volumes.First(), kSignature, kStubSearchLimit, ValidStart);
        if (at < 0) {
            out.error = QStringLiteral("not a 7z archive");
            return out;
        }
        archive.base = at;
        out.selfExtracting = true;
    }
    try {
        ReadArchive(archive);
    } catch (const Unsupported &e) {
        // Everything gathered so far is dropped, flags included, and only the volume paths are put
        // back.
        out = ArchiveListing{};
        out.volumePaths = volumes;
        out.unsupported = true;
        out.error = QString::fromLatin1(e.what());
    } catch (const OverLimit &e) {
        // The members are cleared so that no partial list gets out, while flags such as
        // selfExtracting or encryptedData keep what was learned before the stop.
        out.ok = false;
        out.members.clear();
        if (overLimit)
            *overLimit = true;
        out.error = QString::fromLatin1(e.what());
    } catch (const HeaderError &e) {
        out.ok = false;
        out.members.clear();
        out.error = QString::fromLatin1(e.what());
    } catch (const std::bad_alloc &) {
        // Sizes taken from the header decide how much is allocated, so running out of memory is
        // reported as a failed listing and does not end the program.
        out.ok = false;
        out.members.clear();
        out.error = QStringLiteral("header too large");
    }
    return out;
}

// Reads the tool's listing of "key = value" lines. Lines before the row of dashes describe the
// archive, and those after it form one block per member, with an empty line ending a block.
ArchiveListing ParseSevenZipToolListing(const QByteArray &output)
{
    ArchiveListing out;
    const QList<QByteArray> lines = output.split('\n');
    bool inMembers = false;
    ArchiveMember current;
    bool haveCurrent = false;
    bool sawError = false;
    // Completes the current member and starts an empty one. A block without a name is dropped, so
    // calling this twice in a row adds nothing.
    auto flush = [&]() {
        if (haveCurrent && !current.name.isEmpty()) {
            if (current.isFolder) {
                current.size = 0;
                current.crc = 0;
                current.hasCrc = false;
            }
            if (current.encrypted)
                out.encryptedData = true;
            out.members.append(current);
        }
        current = ArchiveMember{};
        haveCurrent = false;
    };
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.startsWith("ERROR") || line.startsWith("Can't open") || line.contains("Cannot open the file"))
            sawError = true;
        if (line == "----------") {
            inMembers = true;
            continue;
        }
        // The split is at the first " = ", so a name such as "a = b" stays whole. A key with an
        // empty value has lost its last space by trimming, so "CRC =" matches no key and the field
        // keeps its default.
        const int eq = line.indexOf(" = ");
        const QByteArray key = eq > 0 ? line.left(eq) : line;
        const QByteArray value = eq > 0 ? line.mid(eq + 3) : QByteArray();
        if (!inMembers) {
            if (key == "Multivolume" && value == "+")
                out.multiVolume = true;
            if (key == "Volume Index" && value != "0")
                out.firstVolume = false;
            continue;
        }
        if (line.isEmpty()) {
            flush();
            continue;
        }
        if (key == "Path") {
            // A new path also closes the previous member, in case no empty line came between them.
            flush();
            current.name = FileNameFromBytes(value); // the tool prints a name's bytes as they are
            haveCurrent = true;
        } else if (key == "Folder") {
            current.isFolder = value == "+";
        } else if (key == "Size") {
            current.size = value.toULongLong();
        } else if (key == "CRC") {
            bool ok = false;
            current.crc = value.toUInt(&ok, 16);
            // A value that is not a hexadecimal number leaves the member without a CRC, instead of
            // with a CRC of 0.
            current.hasCrc = ok;
        } else if (key == "Attributes") {
            if (value.startsWith('D'))
                current.isFolder = true;
            if (value.contains(" l"))
                current.isLink = true;
        } else if (key == "Encrypted") {
            // Encryption can be reported by this key or by the method, so neither may undo what
            // the other has set, in whichever order they come.
            current.encrypted = current.encrypted || value == "+";
        } else if (key == "Method") {
            if (value.contains("7zAES") || value.contains("06F10701"))
                current.encrypted = true;
        } else if (key == "Symbolic Link" && !value.isEmpty()) {
            current.isLink = true;
        }
    }
    // The output may end without an empty line, and the last member would then be lost.
    flush();
    // Without the row of dashes the tool never got as far as listing members, so its absence
    // counts as a failure even if no error line was seen.
    out.ok = inMembers && !sawError;
    if (!out.ok)
        out.error = QStringLiteral("the 7-Zip tool could not list the archive");
    return out;
}
