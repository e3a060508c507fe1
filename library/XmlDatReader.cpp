#include "library/XmlDatReader.h"

#include "app/EventPump.h"
#include "app/PathHelpers.h"
#include "app/TextHelpers.h"
#include "library/DatImport.h"
#include "library/DatLineReader.h"
#include "library/ImportSupport.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string_view>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {
unsigned pumpCounter = 0;

enum class THeaderMode { None, Datafile, SoftwareListRoot };

const QString LetterXml = QStringLiteral("X");
const QString LetterSoftware = QStringLiteral("S");

QString Decoded(const QString &text)
{
    return text.contains(u';') ? XmlUnescapeName(text) : text;
}

// Reads lines up to the datafile header (or an internal DTD) or a software-list root element.
THeaderMode FindHeader(TDatTextFile &file, QString &rootLine)
{
    QString line;
    while (ReadDatLine(file, line)) {
        PumpEvents();
        const QString upper = line.toUpper();
        const QStringView first = FirstWord(upper);
        if (upper == QLatin1String("<HEADER>") || first == QLatin1String("<!ELEMENT")
            || first == QLatin1String("<!DOCTYPE"))
            return THeaderMode::Datafile;
        const QStringView bare = first.startsWith(u'<') ? first.mid(1) : first;
        if (bare == QLatin1String("SOFTWARELIST")) {
            rootLine = line;
            return THeaderMode::SoftwareListRoot;
        }
    }
    return THeaderMode::None;
}

// The header element's fields; true once its end (or the end of an internal DTD) is reached.
bool ReadDatafileHeader(TDatTextFile &file, TDatHeader &header)
{
    QString line, tag, closing, value;
    while (ReadDatLine(file, line)) {
        PumpEvents();
        SplitXmlLine(file, line, tag, closing, value);
        value = Decoded(value);
        if (value.isEmpty() && closing.isEmpty()) {
            // An element written with attributes: <clrmamepro header="file.xml"/>.
            const qsizetype eq = tag.indexOf(u'=');
            if (eq >= 0) {
                value = tag.mid(eq + 1);
                value.remove(u'"');
                value.remove(u'\\');
                value.remove(u'/');
                tag = TrimBlanks(tag.left(eq));
            }
        }
        const auto element = [&](const char *name) {
            return tag == QLatin1String(name) && closing == u'/' + QLatin1String(name);
        };
        if (element("NAME")) {
            header.name = value;
            if (header.description.isEmpty())
                header.description = value;
        } else if (element("DESCRIPTION")) {
            header.description = value;
        } else if (element("VERSION")) {
            header.version = value;
        } else if (element("DATE")) {
            header.date = value;
        } else if (element("CATEGORY")) {
            header.category = value;
        } else if (element("AUTHOR")) {
            header.author = value;
        } else if (element("HOMEPAGE")) {
            header.homepage = value;
        } else if (element("EMAIL")) {
            header.email = value;
        } else if (element("HEADERFILE") || tag == QLatin1String("CLRMAMEPRO HEADER")) {
            header.headerFile = value;
        } else if (tag == QLatin1String("/HEADER") || (tag == QLatin1String("]") && closing.isEmpty())) {
            return true;
        }
    }
    return false;
}

// False for a line that SplitXmlLine would turn into an element the body ignores, without
// reading on: most lines of a machine list (chips, inputs, DIP switches, ports, ...) are skipped
// this way without building their tag. Any line that may matter, or that would make
// SplitXmlLine read further lines (a comment, an element text running on), returns true.
bool BodyLineMayMatter(const QString &line)
{
    if (line.contains(u'!') && line.contains(QLatin1String("<!--")))
        return true;
    const qsizetype gt = line.indexOf(u'>');
    if (gt < 0)
        return false;
    const qsizetype second = line.indexOf(u'>', gt + 1);
    if (second < 0) {
        const QStringView rest = QStringView(line).mid(gt + 1);
        if (!rest.isEmpty() && !rest.contains(u'<'))
            return true;
    } else if (line.indexOf(u'>', second + 1) >= 0) {
        return false; // more than three fields: no tag at all
    }
    // The tag runs from after the first "<" (from the start when there is none) to the ">".
    const qsizetype lt = line.indexOf(u'<');
    if (lt >= gt)
        return false;
    const QStringView word = FirstWord(QStringView(line).mid(lt + 1, gt - lt - 1));
    for (const QChar c : word)
        if (c.unicode() >= 0x80)
            return true; // upper-casing outside ASCII may still make a keyword of it
    static const char *const keywords[] = {"DESCRIPTION", "/GAME", "/SOFTWARE", "/MACHINE", "GAME",
                                           "SOFTWARE", "MACHINE", "SOFTWARELIST", "ROM", "SAMPLE",
                                           "DISK"};
    for (const char *k : keywords)
        if (word.compare(QLatin1String(k), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// BodyLineMayMatter on a line's bytes before they are decoded, for the many lines of plain ASCII
// that it turns down; any other byte leaves the decision to it.
bool BodyBytesMayMatter(const char *data, qsizetype size)
{
    const std::string_view line(data, size_t(size));
    // Any byte from 0x80 up: eight at a time, then the rest.
    size_t at = 0;
    for (; at + 8 <= line.size(); at += 8) {
        quint64 word;
        std::memcpy(&word, data + at, sizeof word);
        if (word & 0x8080808080808080ull)
            return true;
    }
    for (; at < line.size(); ++at)
        if (static_cast<unsigned char>(line[at]) >= 0x80)
            return true;
    if (line.find('!') != line.npos && line.find("<!--") != line.npos)
        return true;
    const size_t gt = line.find('>');
    if (gt == line.npos)
        return false;
    const size_t second = line.find('>', gt + 1);
    if (second == line.npos) {
        const std::string_view rest = line.substr(gt + 1);
        if (!rest.empty() && rest.find('<') == rest.npos)
            return true;
    } else if (line.find('>', second + 1) != line.npos) {
        return false;
    }
    const size_t lt = line.find('<');
    const size_t from = lt == line.npos ? 0 : lt + 1;
    if (lt != line.npos && lt >= gt)
        return false;
    // FirstWord: blanks and control characters trimmed, up to the next of them.
    std::string_view word = line.substr(from, gt - from);
    while (!word.empty() && static_cast<unsigned char>(word.front()) <= 0x20)
        word.remove_prefix(1);
    size_t end = 0;
    while (end < word.size() && static_cast<unsigned char>(word[end]) > 0x20)
        ++end;
    word = word.substr(0, end);
    static constexpr std::string_view keywords[] = {"DESCRIPTION", "/GAME", "/SOFTWARE", "/MACHINE", "GAME",
                                                    "SOFTWARE", "MACHINE", "SOFTWARELIST", "ROM", "SAMPLE",
                                                    "DISK"};
    for (const std::string_view k : keywords) {
        if (word.size() != k.size())
            continue;
        bool same = true;
        for (size_t i = 0; same && i < k.size(); ++i) {
            char c = word[i];
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
            same = c == k[i];
        }
        if (same)
            return true;
    }
    return false;
}

// The state of the set being read.
struct TXmlSet
{
    QString name, description, parent, romof, sampleof;
    bool added = false;
};

// What the body hands to the store: a set (type -1) or a file of the current set, with the
// texts the store's calls take.
struct TXmlEntry
{
    int type = -1;
    QString name, description, size, crc, md5, sha1, merge, parent, romof, sampleof;
};

// Entries go from the reading thread to the storing one in batches; a few batches in flight
// keep both busy without holding much of the list in memory.
class TEntryQueue
{
public:
    static constexpr size_t BatchSize = 2048;
    static constexpr size_t MaxBatches = 8;

    // Reading side: false once the storing side has given up.
    bool Push(std::vector<TXmlEntry> &&batch)
    {
        std::unique_lock guard(lock);
        space.wait(guard, [&] { return batches.size() < MaxBatches || cancelled; });
        if (cancelled)
            return false;
        batches.push_back(std::move(batch));
        ready.notify_one();
        return true;
    }
    void Finish(std::exception_ptr failure = nullptr)
    {
        std::lock_guard guard(lock);
        finished = true;
        error = failure;
        ready.notify_one();
    }
    // Storing side: waits up to the given time; false with done set when nothing more comes.
    bool Pop(std::vector<TXmlEntry> &batch, bool &done, std::chrono::milliseconds wait)
    {
        std::unique_lock guard(lock);
        ready.wait_for(guard, wait, [&] { return !batches.empty() || finished; });
        done = false;
        if (!batches.empty()) {
            batch = std::move(batches.front());
            batches.pop_front();
            space.notify_one();
            return true;
        }
        if (finished) {
            done = true;
            if (error)
                std::rethrow_exception(error);
        }
        return false;
    }
    // Used batches go back to the reading side, which fills them again: their storage is taken
    // once, not for every batch. They go back with their entries, so that the texts are freed by
    // the thread that made them: memory given back by another thread makes every later
    // allocation of the reading thread slow.
    void Recycle(std::vector<TXmlEntry> &&batch)
    {
        std::lock_guard guard(lock);
        if (spare.size() < MaxBatches)
            spare.push_back(std::move(batch));
    }
    std::vector<TXmlEntry> TakeSpare()
    {
        std::vector<TXmlEntry> batch;
        {
            std::lock_guard guard(lock);
            if (spare.empty())
                return {};
            batch = std::move(spare.back());
            spare.pop_back();
        }
        batch.clear();
        return batch;
    }

    void Cancel()
    {
        std::lock_guard guard(lock);
        cancelled = true;
        stop = true;
        space.notify_one();
    }
    // Reading side, between lines: whether the storing side has given up.
    bool Stopped() const { return stop.load(std::memory_order_relaxed); }

private:
    std::mutex lock;
    std::condition_variable ready, space;
    std::deque<std::vector<TXmlEntry>> batches;
    std::vector<std::vector<TXmlEntry>> spare;
    bool finished = false, cancelled = false;
    std::atomic<bool> stop{false};
    std::exception_ptr error;
};

// Reads and splits the body's lines; runs on a thread of its own and touches nothing but the
// file and what it hands on.
class TXmlBody
{
public:
    TXmlBody(TDatImportJob &job, TEntryQueue &queue) : job(job), queue(queue) {}
    void Read();

private:
    void SetElement(const QString &line);
    void ListElement(const QString &line);
    void FileElement(const QString &line, int type);
    bool Emit(TXmlEntry &&entry);

    TDatImportJob &job;
    TEntryQueue &queue;
    std::vector<TXmlEntry> batch;
    bool stopped = false;
    TXmlSet set;
    QString listSuffix;
    QStringView attrName, attrValue;
};

// SanitizePath, skipped for the usual name that it would leave as it is.
QString CleanPath(const QString &text, bool keepSeparators)
{
    bool plain = !text.endsWith(u'.');
    for (qsizetype i = 0; plain && i < text.size(); ++i) {
        switch (text[i].unicode()) {
        case u'<': case u'>': case u'*': case u':': case u'?': case u'"': case u'|': case u'\t':
        case u'\n': case u'\r': case 0x2013: case u'/': case u'\\': case u'%':
            plain = false;
            break;
        default:
            break;
        }
    }
    return plain ? text : SanitizePath(text, keepSeparators);
}

bool TXmlBody::Emit(TXmlEntry &&entry)
{
    if (batch.capacity() == 0) {
        batch = queue.TakeSpare();
        batch.reserve(TEntryQueue::BatchSize);
    }
    batch.push_back(std::move(entry));
    if (batch.size() >= TEntryQueue::BatchSize) {
        stopped = !queue.Push(std::move(batch));
        batch = {};
    }
    return !stopped;
}

// True for a line of plain ASCII that is one element and nothing else ("<" first, ">" last and
// nowhere else, no comment): SplitXmlLine would give it an empty text and no closing tag, and
// its tag is what stands between the brackets, upper-cased. inner is that text, trimmed. Most
// lines that matter (files, sets, set ends) are such lines; they are decided without building
// the upper-cased tag.
bool PlainElementLine(const QString &line, QStringView &inner)
{
    const qsizetype n = line.size();
    if (n < 2 || line[0] != u'<' || line[n - 1] != u'>')
        return false;
    const char16_t *text = reinterpret_cast<const char16_t *>(line.utf16());
    for (qsizetype i = 1; i + 1 < n; ++i) {
        const char16_t c = text[i];
        if (c >= 0x80 || c == u'>' || c == u'!')
            return false;
    }
    inner = TrimBlanks(QStringView(line).mid(1, n - 2));
    return true;
}

// A word equal to an upper-case ASCII keyword: exactly, or (for a word of a plain line) with
// its ASCII letters upper-cased.
bool IsKeyword(QStringView word, const char *keyword, bool plain)
{
    const qsizetype n = qsizetype(std::strlen(keyword));
    if (word.size() != n)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        char16_t c = word[i].unicode();
        if (plain && c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
        if (c != char16_t(keyword[i]))
            return false;
    }
    return true;
}

void TXmlBody::Read()
{
    const bool severalLists = job.Recognition.SoftwareListNames.Count() > 1;
    QString line, tag, closing, value;
    QStringView inner;
    while (!stopped && !queue.Stopped() && job.File.ReadTrimmedLine(line, &BodyBytesMayMatter)) {
        if (line.isEmpty())
            continue;
        QStringView first;
        const bool plain = PlainElementLine(line, inner);
        if (plain) {
            if (inner.isEmpty())
                continue;
            if (IsKeyword(inner, "/GAME", true) || IsKeyword(inner, "/SOFTWARE", true)
                || IsKeyword(inner, "/MACHINE", true)) {
                set = TXmlSet();
                continue;
            }
            first = FirstWord(inner);
        } else {
            if (!BodyLineMayMatter(line))
                continue;
            SplitXmlLine(job.File, line, tag, closing, value);
            if (tag.isEmpty())
                continue;
            if (tag == QLatin1String("DESCRIPTION") && closing == QLatin1String("/DESCRIPTION")) {
                set.description = Decoded(value);
                continue;
            }
            if (tag == QLatin1String("/GAME") || tag == QLatin1String("/SOFTWARE")
                || tag == QLatin1String("/MACHINE")) {
                set = TXmlSet();
                continue;
            }
            first = FirstWord(tag);
        }
        if (IsKeyword(first, "ROM", plain))
            FileElement(line, 0);
        else if (IsKeyword(first, "SAMPLE", plain))
            FileElement(line, 1);
        else if (IsKeyword(first, "DISK", plain))
            FileElement(line, 2);
        else if (IsKeyword(first, "GAME", plain) || IsKeyword(first, "MACHINE", plain)
                 || IsKeyword(first, "SOFTWARE", plain))
            SetElement(line);
        else if (severalLists && IsKeyword(first, "SOFTWARELIST", plain))
            ListElement(line);
    }
    if (!stopped && !batch.empty())
        queue.Push(std::move(batch));
}

void TXmlBody::SetElement(const QString &line)
{
    // A new set element starts a new set even when the previous one was never closed, so that
    // neither its ROMs nor its references run over into this one.
    set = TXmlSet();
    TXmlAttributeScanner attrs(line);
    using A = TXmlAttributeScanner;
    while (attrs.NextRaw(attrName, attrValue)) {
        if (A::NameIs(attrName, "NAME"))
            set.name = A::Value(attrValue);
        else if (A::NameIs(attrName, "CLONEOF"))
            set.parent = CleanPath(A::Value(attrValue), false);
        else if (A::NameIs(attrName, "ROMOF"))
            set.romof = CleanPath(A::Value(attrValue), false);
        else if (A::NameIs(attrName, "SAMPLEOF"))
            set.sampleof = CleanPath(A::Value(attrValue), false);
    }
}

void TXmlBody::ListElement(const QString &line)
{
    TXmlAttributeScanner attrs(line);
    while (attrs.NextRaw(attrName, attrValue)) {
        if (TXmlAttributeScanner::NameIs(attrName, "DESCRIPTION"))
            listSuffix = QStringLiteral(" - ") + SanitizePath(TXmlAttributeScanner::Value(attrValue), false);
    }
}

void TXmlBody::FileElement(const QString &line, int type)
{
    TXmlEntry rom;
    rom.type = type;
    rom.size = QStringLiteral("0");
    TXmlAttributeScanner attrs(line);
    using A = TXmlAttributeScanner;
    while (attrs.NextRaw(attrName, attrValue)) {
        if (A::NameIs(attrName, "NAME"))
            rom.name = A::Value(attrValue);
        else if (A::NameIs(attrName, "SIZE"))
            rom.size = ParseDatSize(A::Value(attrValue));
        else if (A::NameIs(attrName, "CRC"))
            rom.crc = A::Value(attrValue);
        else if (A::NameIs(attrName, "MD5"))
            rom.md5 = A::Value(attrValue);
        else if (A::NameIs(attrName, "SHA1"))
            rom.sha1 = A::Value(attrValue);
        else if (A::NameIs(attrName, "MERGE"))
            rom.merge = A::Value(attrValue);
    }
    if (rom.name.isEmpty())
        return;
    rom.name = CleanPath(rom.name, true);
    if (!rom.merge.isEmpty())
        rom.merge = CleanPath(rom.merge, true);
    if (type == 2 && !rom.merge.isEmpty())
        rom.merge += QLatin1String(".chd");
    if (!set.added) {
        set.name = SanitizeFileName(set.name, false);
        if (set.description.isEmpty())
            set.description = set.name;
        TXmlEntry entry;
        entry.name = set.name;
        entry.description = set.description + listSuffix;
        if (!Emit(std::move(entry)))
            return;
        set.added = true;
    }
    rom.parent = set.parent;
    rom.romof = set.romof;
    rom.sampleof = set.sampleof;
    Emit(std::move(rom));
}

// Reads the body on a thread of its own while this one stores what it reads: the store, its
// counters and the window's events stay on the calling thread.
void ReadAndStoreBody(TDatImportJob &job)
{
    TImportStore &store = job.Store;
    TEntryQueue queue;
    std::thread reader([&] {
        try {
            TXmlBody(job, queue).Read();
            queue.Finish();
        } catch (...) {
            queue.Finish(std::current_exception());
        }
    });
    struct TJoin
    {
        std::thread &thread;
        TEntryQueue &queue;
        ~TJoin()
        {
            queue.Cancel();
            thread.join();
        }
    } join{reader, queue};

    std::vector<TXmlEntry> batch;
    for (;;) {
        bool done = false;
        if (!queue.Pop(batch, done, std::chrono::milliseconds(50))) {
            if (done)
                break;
            PumpEvents();
            continue;
        }
        for (TXmlEntry &e : batch) {
            PumpEventsSometimes(pumpCounter);
            if (e.type < 0)
                store.AddImportSet(e.description, e.name);
            else // copies, not moves: the texts stay with the batch (see Recycle)
                store.AddImportRom(store.SetCount(), e.name, e.size, e.crc, e.md5, e.sha1, e.type, e.merge,
                                   e.parent, e.romof, e.sampleof);
        }
        queue.Recycle(std::move(batch));
        batch = {};
    }
}

} // namespace

int ImportXmlDat(TDatImportJob &job, int folder)
{
    TImportStore &store = job.Store;
    TDatHeader &header = store.Header;
    const TDatRecognition &rec = job.Recognition;
    store.OpenImportTables();
    QString caption = ImportLangText(96);
    if (!UpdaterVersionText.isEmpty())
        header.version = UpdaterVersionText;

    bool accepted = false;
    QString letter = LetterXml;
    const QString fileName = DatFileName(job.Path);
    if (!rec.SoftwareListNames.IsEmpty()) {
        // Software lists found while recognising: the body is read from the start.
        header.file = fileName;
        letter = LetterSoftware;
        const TSoftwareListNames &lists = rec.SoftwareListNames;
        if (lists.Count() == 1) {
            header.name = TSoftwareListNames::NameOf(lists.At(0));
            header.description = TSoftwareListNames::DescriptionOf(lists.At(0));
        } else {
            header.name = QStringLiteral("Softwarelists MAME based EXE");
            header.description = QStringLiteral("Softwarelists (%1) systems = %2 ... %3")
                                     .arg(lists.Count())
                                     .arg(TSoftwareListNames::DescriptionOf(lists.At(0)),
                                          TSoftwareListNames::DescriptionOf(lists.At(lists.Count() - 1)));
        }
        caption = ImportLangText(278);
        store.ShowNewDatDialog(caption, letter);
        job.File.Rewind();
        accepted = true;
    } else if (!rec.MameBuildText.isEmpty()) {
        header.name = FirstWord(rec.MameBuildText).toString();
        header.description = rec.MameBuildText;
        header.version = rec.MameBuildText;
        header.file = fileName;
        store.ShowNewDatDialog(caption, letter);
        accepted = true;
    } else {
        QString rootLine;
        const THeaderMode mode = FindHeader(job.File, rootLine);
        if (mode == THeaderMode::SoftwareListRoot) {
            header.file = fileName;
            letter = LetterSoftware;
            TXmlAttributeScanner attrs(rootLine);
            QString attrName, attrValue;
            for (int i = 0; i < 2 && attrs.Next(attrName, attrValue); ++i) {
                if (attrName == QLatin1String("NAME")) {
                    header.name = attrValue;
                    if (header.description.isEmpty())
                        header.description = attrValue;
                } else if (attrName == QLatin1String("DESCRIPTION")) {
                    header.description = attrValue;
                }
            }
            if (!header.name.isEmpty()) {
                caption = ImportLangText(278);
                store.ShowNewDatDialog(caption, letter);
                accepted = true;
            }
        } else if (mode == THeaderMode::Datafile && ReadDatafileHeader(job.File, header)) {
            header.file = fileName;
            if (header.description.isEmpty())
                header.description = DatFileBaseName(job.Path);
            if (header.name.isEmpty())
                header.name = DatFileBaseName(job.Path);
            store.ShowNewDatDialog(caption, letter);
            accepted = true;
        }
    }
    if (!accepted)
        return diFailed;
    if (NewDatChoice != 1 && NewDatChoice != 2)
        return diSkipped;
    folder = store.FindTargetProfile(letter, folder);
    if (UpdateTarget == -1)
        return diSkipped;
    SetImportAction(425, QStringLiteral(" "));
    store.AddProfileRecord(folder, letter, header.headerFile);
    store.CreateProfileTables(store.ProfileId(), false);

    ReadAndStoreBody(job);
    store.FinishDatImport(QString(), QString(), QString(), letter, folder);
    return diImported;
}
