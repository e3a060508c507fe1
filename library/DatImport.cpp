#include "library/DatImport.h"

#include "app/EventPump.h"
#include "app/FailureCause.h"
#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/TextHelpers.h"
#include "app/WorkFolders.h"
#include "library/DatLineReader.h"
#include "library/ImportSupport.h"
#include "library/XmlDatReader.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/DbTypes.h"

#include <QFile>
#include <QXmlStreamReader>
#include <array>

namespace {

std::array<TDatReader, 6> &Readers()
{
    static std::array<TDatReader, 6> readers = {&ImportXmlDat, nullptr, nullptr, nullptr, nullptr, nullptr};
    return readers;
}

// True when the first significant byte of the file (after a byte-order mark) is "<".
bool StartsLikeXml(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(4096);
    for (const char c : head) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0xEF || u == 0xBB || u == 0xBF || u == 0xFF || u == 0xFE || u == 0 || u <= 0x20)
            continue;
        return c == '<';
    }
    return false;
}

// True when every line already holds one whole element (or an element with its text and closing
// tag, or a comment): re-indenting such a file would give the readers the same lines, so the
// copy and the re-indent are saved. Files with a 16- or 32-bit byte-order mark are not judged.
bool AlreadyOneElementPerLine(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || bytes.startsWith(QByteArray("\0\0", 2)))
        return false;
    qsizetype pos = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (pos < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', pos);
        if (end < 0)
            end = bytes.size();
        qsizetype b = pos, e = end;
        while (b < e && static_cast<unsigned char>(bytes[b]) <= 0x20)
            ++b;
        while (e > b && static_cast<unsigned char>(bytes[e - 1]) <= 0x20)
            --e;
        pos = end + 1;
        if (b == e)
            continue;
        if (bytes[b] != '<' || bytes[e - 1] != '>')
            return false;
        const QByteArrayView line(bytes.constData() + b, e - b);
        if (line.startsWith("<!--") && line.endsWith("-->") && line.indexOf("-->") == line.size() - 3)
            continue;
        const qsizetype lts = line.count('<');
        const qsizetype gts = line.count('>');
        if (lts == 1 && gts == 1)
            continue;
        // <name>text</name>
        const qsizetype second = line.indexOf('<', 1);
        if (lts == 2 && gts == 2 && second + 1 < line.size() && line[second + 1] == '/')
            continue;
        return false;
    }
    return true;
}

// The re-indented work copy of a DAT, removed however the import ends: on success, on a reader's
// failure, and when the copy or the re-indent itself throws half-way.
class TWorkCopy
{
public:
    TWorkCopy() : path(WorkFile(QStringLiteral("formatxml.pgt"))) {}
    ~TWorkCopy() { QFile::remove(path); }
    TWorkCopy(const TWorkCopy &) = delete;
    TWorkCopy &operator=(const TWorkCopy &) = delete;

    // The file the import reads: a re-indented copy of a small XML DAT, else the DAT itself.
    QString PrepareReadPath(const QString &dat)
    {
        const qint64 size = FileSize64(dat);
        if (size < 0 || size >= ReformatSizeLimit || !StartsLikeXml(dat) || AlreadyOneElementPerLine(dat))
            return dat;
        QFile::remove(path);
        if (!QFile::copy(dat, path))
            return dat;
        // The copy keeps the mode of the DAT, which may be read-only; the copy must be ours to rewrite.
        QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        reindented = ReformatXmlFile(path); // a file it cannot re-indent stays as it was
        return path;
    }
    // The file read is a re-indented copy, one element per line.
    bool Reindented() const { return reindented; }

private:
    QString path;
    bool reindented = false;
};

// Why an XML-shaped DAT, or a file of no known format, gave no profile: an empty file, a gzip
// file, not XML at all, the first place where it is not well-formed XML, else the missing header. Read as a stream: nothing of the file is
// held whole.
QString XmlFailureReason(const QString &path)
{
    if (!StartsLikeXml(path)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray head = file.read(2);
            if (head.isEmpty() && file.size() == 0)
                return GetLangText(txFileIsEmpty);
            // A packed DAT ("name.dat.gz" saved as "name.dat"): its magic bytes.
            if (head == QByteArrayLiteral("\x1F\x8B"))
                return GetLangText(txGzipNotDat);
        }
        return GetLangText(txNotXml);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    QXmlStreamReader reader(&file);
    reader.setNamespaceProcessing(false);
    for (qint64 tokens = 1; !reader.atEnd(); ++tokens) {
        reader.readNext();
        if ((tokens & 0xFFFF) == 0)
            PumpEvents();
    }
    if (reader.hasError())
        return AtLine(reader.lineNumber(), reader.errorString());
    return GetLangText(txNoHeaderFound);
}

// Why a DAT that ends early left the profile it would replace as it was: where it ends, and
// which profile keeps its sets.
QString KeptProfileReason(AbsDatabase &db, const QString &endsEarly, qint64 profileId)
{
    QString profile;
    try {
        profile = db.queryValue(QStringLiteral("SELECT Description FROM Profiles WHERE ID = :id"),
                                {{QStringLiteral("id"), profileId}})
                      .toString();
    } catch (...) {
    }
    return GetLangText(txReasonKept)
        .arg(endsEarly + QStringLiteral("; ") + GetLangText(517) + QStringLiteral(" \"") + profile
             + u'"');
}

bool OpenWithCodePage(TDatTextFile &file, const QString &path)
{
    if (!file.Open(path))
        return false;
    if (file.CodePage() == cpWindows1252) {
        // No byte-order mark: the code page the XML declaration names, else UTF-8 when the bytes
        // look like it, else Windows-1252.
        QFile head(path);
        const int declared = head.open(QIODevice::ReadOnly) ? DeclaredCodePage(head.read(1024)) : 0;
        if (declared != 0)
            file.SetCodePage(declared);
        else if (LooksLikeUtf8File(path))
            file.SetCodePage(cpUtf8);
    }
    return true;
}

} // namespace

bool TDatFileLines::NextLine(QString &line)
{
    return ReadDatLine(file, line);
}

void TDatFileLines::Rewind()
{
    file.Rewind();
}

qint64 TDatFileLines::LineNumber() const
{
    return file.LineNumber();
}

bool TDatFileLines::LastLineEnded() const
{
    return file.LastLineEnded();
}

void SetDatReader(int format, TDatReader reader)
{
    if (format >= 0 && format < int(Readers().size()))
        Readers()[size_t(format)] = reader;
}

int ImportDatFile(AbsDatabase &db, const QString &path, int folder, QString *why, QStringList *warnings)
{
    SetImportAction();
    ImportCounter = 0;
    ImportCounterSuffix.clear();
    int result = diFailed;
    QString reason;
    QStringList warned;
    try {
        TWorkCopy workCopy;
        TDatImportJob job(db);
        job.Path = path;
        job.ReadPath = workCopy.PrepareReadPath(path);
        job.File.SetLongestLine(LongestDatLine);
        if (OpenWithCodePage(job.File, job.ReadPath)) {
            // XML read as it stands (too large for a re-indented copy, or one that could not be
            // re-indented) comes to the readers one element per line all the same.
            if (!workCopy.Reindented() && StartsLikeXml(path))
                job.File.SetElementLines(true);
            job.Recognition = RecognizeDatFormat(job.File);
            if (DatUpdaterImportsAll) {
                NewDatChoice = 2;
                UpdateChoice = 2;
            }
            const int format = job.Recognition.Format;
            const TDatReader reader =
                format >= 0 && format < int(Readers().size()) ? Readers()[size_t(format)] : nullptr;
            if (reader)
                result = reader(job, folder);
            reason = job.FailureReason;
            if (job.Store.KeptReplacedProfile()) {
                result = diFailed;
                reason = KeptProfileReason(db, job.Store.EndsEarly(), UpdateTarget);
            }
            if (result == diFailed && reason.isEmpty() && (format == dfUnknown || format == dfXml)) {
                job.File.Close();
                reason = XmlFailureReason(path);
            }
        } else {
            const int err = ReadOpenError(path);
            reason = err != 0 ? FailureCauseOf(err) : GetLangText(txCannotBeRead);
        }
        job.File.Close();
        job.Store.Abandon();
        warned = job.Store.Warnings();
        if (job.Store.MoreWarnings() > 0)
            warned << GetLangText(333);
        if (result == diImported && UpdateTarget > 0)
            ImportAnswerer().ProfileReplaced(UpdateTarget);
    } catch (const TDatLineTooLong &e) {
        result = diFailed;
        const qint64 line = e.Offset >= 0 ? LineAtOffset(path, cpWindows1252, e.Offset) : e.Line;
        reason = AtLine(line, GetLangText(txLineTooLong).arg(LongestDatLine / (1024 * 1024)));
    } catch (const std::exception &e) {
        result = diFailed;
        reason = QString::fromUtf8(e.what());
    } catch (...) {
        result = diFailed;
    }
    if (why)
        *why = result == diFailed || result == diNothing ? reason : QString();
    if (warnings)
        *warnings = result == diFailed ? QStringList() : warned;
    ImportCounter = 0;
    ImportCounterSuffix.clear();
    ImportRomCounter = 0;
    PumpEvents();
    return result;
}
