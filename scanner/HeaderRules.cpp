#include "scanner/HeaderRules.h"
#include "platform/FileNames.h"

#include "app/TextHelpers.h"
#include "app/WorkFolders.h"
#include "scanner/BitTexts.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QByteArray Native(const QString &path)
{
    return FileNameBytes(path);
}

// A file held open for reading, closed on every way out.
class TReadFile
{
public:
    explicit TReadFile(const QString &path)
    {
        fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            size = st.st_size;
        }
    }
    ~TReadFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    TReadFile(const TReadFile &) = delete;
    TReadFile &operator=(const TReadFile &) = delete;
    bool IsOpen() const { return fd >= 0; }
    qint64 Size() const { return size; }
    // Up to count bytes at offset (fewer at the end of the file); false on a read error.
    bool ReadAt(qint64 offset, qint64 count, QByteArray &out) const
    {
        out.resize(count);
        qint64 done = 0;
        while (done < count) {
            const ssize_t got = ::pread(fd, out.data() + done, size_t(count - done), off_t(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                break;
            done += got;
        }
        out.resize(done);
        return true;
    }
    int Descriptor() const { return fd; }

private:
    int fd = -1;
    qint64 size = 0;
};

bool WriteAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size_t(size));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= done;
    }
    return true;
}

// Hexadecimal text, or "-" followed by a hexadecimal distance before the end of a file of the
// given size; false when it does not read as one.
bool ReadPosition(const QString &text, qint64 fileSize, qint64 &position)
{
    try {
        if (text.startsWith(QLatin1Char('-')))
            position = fileSize - HexToInt64(text.mid(1));
        else
            position = HexToInt64(text);
        return true;
    } catch (const ConvertError &) {
        return false;
    }
}

quint8 ReversedBits(quint8 byte)
{
    quint8 out = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (byte & (1 << bit))
            out |= quint8(0x80 >> bit);
    return out;
}

// Transforms one block in place; groups start at the block's start (blocks are whole groups
// except the last). A last group shorter than its operation's width is left as it is.
void Transform(char *data, qint64 size, int operation)
{
    switch (operation) {
    case 1: {
        static const auto table = [] {
            std::vector<quint8> t(256);
            for (int i = 0; i < 256; ++i)
                t[size_t(i)] = ReversedBits(quint8(i));
            return t;
        }();
        for (qint64 i = 0; i < size; ++i)
            data[i] = char(table[quint8(data[i])]);
        break;
    }
    case 2:
        for (qint64 i = 0; i + 1 < size; i += 2)
            std::swap(data[i], data[i + 1]);
        break;
    case 3:
        for (qint64 i = 0; i + 3 < size; i += 4) {
            std::swap(data[i], data[i + 3]);
            std::swap(data[i + 1], data[i + 2]);
        }
        break;
    default:
        break;
    }
}

// The transformed range of the open source into the open destination.
bool CopyRange(const TReadFile &source, int destination, int operation, qint64 start, qint64 end)
{
    if (operation == 3 && source.Size() % 4 != 0)
        return false;
    const qint64 rangeEnd = std::min(end, source.Size());
    constexpr qint64 Block = 1024 * 1024; // a multiple of every group width
    std::vector<char> buffer(static_cast<size_t>(Block));
    for (qint64 position = start; position < rangeEnd;) {
        const qint64 want = std::min(Block, rangeEnd - position);
        const ssize_t got = ::pread(source.Descriptor(), buffer.data(), size_t(want), off_t(position));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        // A short read would split a group: read on until the block is whole.
        qint64 have = got;
        while (have < want) {
            const ssize_t more = ::pread(source.Descriptor(), buffer.data() + have, size_t(want - have),
                                         off_t(position + have));
            if (more < 0 && errno == EINTR)
                continue;
            if (more <= 0)
                return false;
            have += more;
        }
        Transform(buffer.data(), have, operation);
        if (!WriteAll(destination, buffer.data(), have))
            return false;
        position += have;
    }
    // The range reaches past the file: the missing bytes are zeros.
    qint64 padding = end - std::max(start, source.Size());
    std::fill(buffer.begin(), buffer.end(), 0);
    while (padding > 0) {
        const qint64 chunk = std::min<qint64>(padding, qint64(buffer.size()));
        if (!WriteAll(destination, buffer.data(), chunk))
            return false;
        padding -= chunk;
    }
    return true;
}

// The outcome of one test: 1 holds, 0 does not hold, -1 could not be evaluated.
int Condition(const THeaderTest &test, const TReadFile &file)
{
    const qint64 size = file.Size();
    if (test.Test == 3) {
        if (test.OffsetSize == QLatin1String("PO2"))
            return IsPowerOfTwo(size) ? 1 : 0;
        qint64 wanted = 0;
        try {
            wanted = HexToInt64(test.OffsetSize);
        } catch (const ConvertError &) {
            return -1;
        }
        switch (test.OperatorBool) {
        case 0: return size < wanted ? 1 : 0;
        case 2: return size > wanted ? 1 : 0;
        default: return size == wanted ? 1 : 0;
        }
    }
    const qint64 count = test.Test == 2 ? test.Mask.size() : test.Value.size();
    qint64 offset = 0;
    if (test.OffsetSize == QLatin1String("EOF"))
        offset = size - count;
    else if (!ReadPosition(test.OffsetSize, size, offset))
        return -1;
    if (offset < 0)
        return -1;
    QByteArray bytes;
    if (!file.ReadAt(offset, count, bytes))
        return -1;
    if (bytes.size() != count)
        return 0;
    if (test.Test == 1)
        return bytes == test.Value ? 1 : 0;
    for (qint64 i = 0; i < count; ++i) {
        const quint8 b = quint8(bytes[i]);
        const quint8 m = quint8(test.Mask[i]);
        const quint8 result = test.OperatorBool == 1 ? quint8(b | m) : test.OperatorBool == 2 ? quint8(b ^ m) : quint8(b & m);
        if (result != quint8(test.Value[i]))
            return 0;
    }
    return 1;
}

bool RulePasses(const THeaderRule &rule, const TReadFile &file)
{
    for (const THeaderTest &test : rule.Tests) {
        const int condition = Condition(test, file);
        if (condition < 0 || (condition == 1) != test.Correctresult)
            return false;
    }
    return true;
}

// A new file in the folder, created exclusively; its path, or "" with fd -1.
QString CreateCopyFile(const QString &folder, int &fd)
{
    QByteArray pattern = Native(folder + QStringLiteral("hdr-XXXXXX.pgt"));
    fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
    return fd >= 0 ? FileNameFromBytes(pattern) : QString();
}

} // namespace

bool ApplyHeaderOperation(const QString &source, const QString &destination, int operation, qint64 start,
                          qint64 end)
{
    const TReadFile in(source);
    if (!in.IsOpen() || start < 0)
        return false;
    const QByteArray target = Native(destination);
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return false;
    bool ok = CopyRange(in, out, operation, start, end);
    ok = ::close(out) == 0 && ok;
    if (!ok)
        ::unlink(target.constData());
    return ok;
}

QString ApplyHeaderRules(const QString &path, const THeaderRules &rules)
{
    if (!rules.Loaded())
        return {};
    const TReadFile file(path);
    if (!file.IsOpen())
        return {};
    for (const THeaderRule &rule : rules.Rules()) {
        if (!RulePasses(rule, file))
            continue;
        if (rule.Start_offset == QLatin1String("0") && rule.End_offset == QLatin1String("EOF") && rule.Operation == 0)
            return {};
        qint64 start = 0;
        qint64 end = file.Size();
        if (!ReadPosition(rule.Start_offset, file.Size(), start)
            || (rule.End_offset != QLatin1String("EOF") && !ReadPosition(rule.End_offset, file.Size(), end))
            || start < 0)
            continue;
        QString folder = rules.CopyFolder.isEmpty() ? WorkFolder() : rules.CopyFolder;
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        int fd = -1;
        const QString copy = CreateCopyFile(folder, fd);
        if (copy.isEmpty())
            continue;
        bool ok = CopyRange(file, fd, rule.Operation, start, end);
        ok = ::close(fd) == 0 && ok;
        if (ok)
            return copy;
        ::unlink(Native(copy).constData());
    }
    return {};
}

void THeaderRules::Close()
{
    rules.clear();
    loaded = false;
}

QString ChdHeaderSha1(const QString &path)
{
    const TReadFile file(path);
    QByteArray head;
    if (!file.IsOpen() || !file.ReadAt(0, 125, head) || head.size() < 16 || !head.startsWith("MComprHD"))
        return QStringLiteral("*");
    const int version = quint8(head[15]);
    const int offset = version == 3 ? 80 : version == 4 ? 48 : 84;
    if (head.size() < offset + 20)
        return QStringLiteral("*");
    return QString::fromLatin1(head.mid(offset, 20).toHex().toUpper());
}
