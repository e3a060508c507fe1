#include "library/DatImportMember.h"

#include "app/PathHelpers.h"
#include "library/DatTextFile.h"
#include "platform/archive/MemberStreams.h"
#include "platform/archive/ZipReader.h"

#include <QFile>
#include <algorithm>
#include <vector>

namespace {

// Follows the bytes of a DAT as they are written: how long the stretch without a line end or ">"
// has grown, in a file whose characters are as wide as its byte-order mark says.
class TLineBudget
{
public:
    explicit TLineBudget(qsizetype longestLine) : longest(longestLine) {}

    // Looks at the next bytes; false once a stretch is longer than any reader takes, which then
    // starts at StretchStart().
    bool Take(const char *data, qsizetype size)
    {
        if (offset == 0 && size > 0)
            JudgeHead(QByteArrayView(data, std::min<qsizetype>(size, 4)));
        const auto ends = [](char c) { return c == '\n' || c == '\r' || c == '>'; };
        qsizetype first = 0;
        while (first < size && !ends(data[first]))
            ++first;
        if (stretch + first > longest * unit)
            return false;
        if (first < size) {
            qsizetype last = size - 1;
            while (!ends(data[last]))
                --last;
            stretch = size - last - 1;
            stretchStart = offset + last + 1;
        } else {
            stretch += size;
        }
        offset += size;
        return stretch <= longest * unit;
    }
    qint64 StretchStart() const { return stretchStart; }

private:
    // A 16- or 32-bit file counts characters, several bytes each.
    void JudgeHead(QByteArrayView head)
    {
        if (head.startsWith("\xFF\xFE\0\0") || head.startsWith(QByteArrayView("\0\0\xFE\xFF", 4)))
            unit = 4;
        else if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF"))
            unit = 2;
    }

    const qsizetype longest;
    qint64 unit = 1;
    qint64 offset = 0;       // bytes taken so far
    qint64 stretch = 0;      // bytes since the last line end or ">"
    qint64 stretchStart = 0; // where that stretch starts
};

bool SameMember(const QString &stored, const QString &listed)
{
    return QString(stored).replace(u'\\', u'/') == QString(listed).replace(u'\\', u'/');
}

} // namespace

QString WriteDatMember(const QString &archive, const QString &member, const QString &folder, qsizetype longestLine,
                       QString *why)
{
    QString target = folder;
    if (!target.endsWith(u'/'))
        target += u'/';
    target += member.section(u'\\', -1).section(u'/', -1);
    if (QFile::exists(target))
        DeleteFileForced(target); // a leftover of the extraction folder, never the user's
    QFile out(target);
    bool created = false, failed = false;
    qint64 tooLongAt = -1;
    const TMemberVisitor visit = [&](const TStreamedMember &stored, TByteSource &data) {
        if (!SameMember(stored.name, member))
            return true;
        if (stored.encrypted || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            failed = true;
            return false;
        }
        created = true;
        TLineBudget budget(longestLine);
        std::vector<char> block(1024 * 1024);
        for (;;) {
            const qint64 got = data.Read(block.data(), qint64(block.size()));
            if (got == 0)
                break;
            // Written first: the line the refusal names is counted in what was written.
            if (got < 0 || out.write(block.data(), got) != got) {
                if (got < 0 && why)
                    *why = data.Error();
                failed = true;
                break;
            }
            if (!budget.Take(block.data(), qsizetype(got))) {
                tooLongAt = budget.StretchStart();
                break;
            }
        }
        out.close();
        return false;
    };
    QString error;
    ZipReader zip;
    bool walked;
    if (zip.Open(archive)) {
        const ArchiveListing listing = zip.List();
        walked = listing.ok && StreamZipMembers(zip, listing, visit, error);
    } else {
        walked = StreamLibarchiveMembers({archive}, visit, error);
    }
    if (tooLongAt >= 0) {
        const qint64 line = LineAtOffset(target, cpWindows1252, tooLongAt);
        DeleteFileForced(target);
        throw TDatLineTooLong(-1, line);
    }
    if (failed || !walked || !created) {
        if (created)
            DeleteFileForced(target);
        return {};
    }
    return target;
}
