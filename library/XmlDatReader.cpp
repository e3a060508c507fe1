#include "library/XmlDatReader.h"

#include "app/EventPump.h"
#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/TextHelpers.h"
#include "library/DatImport.h"
#include "library/DatLineReader.h"
#include "library/ImportSupport.h"
#include "library/XmlDatEnd.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string_view>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <QFile>
#include <QThread>
#include <memory>
#include <stdexcept>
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
                                           "DISK", "/DATAFILE", "/MAME", "/MESS", "/SOFTWARELIST",
                                           "/SOFTWARELISTS"};
    for (const char *k : keywords)
        if (word.compare(QLatin1String(k), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Whether word, upper-cased in plain ASCII, is one of the upper-case keywords.
template <size_t N>
bool IsOneOfUpper(std::string_view word, const std::string_view (&keywords)[N])
{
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
                                                    "DISK", "/DATAFILE", "/MAME", "/MESS", "/SOFTWARELIST",
                                                    "/SOFTWARELISTS"};
    return IsOneOfUpper(word, keywords);
}

// The state of the set being read.
struct TXmlSet
{
    QString name, description, parent, romof, sampleof;
    bool added = false;
};

// The three set elements, as the body tells them apart (an index into SetTags); -1 for none.
const char *const SetKeywords[] = {"GAME", "MACHINE", "SOFTWARE"};
const char *const SetTags[] = {"game", "machine", "software"};

// Where the body first shows that a stretch of the DAT is missing: a set element opened inside
// another, a closing tag that does not close the set open, or a set element cut off inside a
// value (its quotes do not pair up).
struct TXmlDamage
{
    enum TKind { OpensInside, Closes, CutOff };
    bool found = false;
    TKind kind = OpensInside;
    qint64 offset = -1; // byte offset of the line in an 8-bit file
    qint64 line = 0;    // the line as the reading counted it, for 16- and 32-bit files
    int opened = -1;    // the set element of the line (OpensInside, CutOff)
    QString closer;     // the closing tag's name (Closes)
    int open = -1;      // the set open there; -1 for none
};

QString SetTag(int keyword)
{
    return u'<' + QLatin1String(SetTags[std::clamp(keyword, 0, 2)]) + u'>';
}

// The warning for the damage, with the line it is on.
QString DamageWarning(const TXmlDamage &damage, const QString &path, int codePage)
{
    const qint64 line = damage.offset >= 0 ? LineAtOffset(path, codePage, damage.offset) : damage.line;
    const QString open = damage.open >= 0 ? SetTag(damage.open) : QString();
    switch (damage.kind) {
    case TXmlDamage::OpensInside:
        return DamagedOpensInside(line, SetTag(damage.opened >= 0 ? damage.opened : damage.open), open);
    case TXmlDamage::Closes:
        return DamagedCloses(line, QStringLiteral("</") + damage.closer + u'>', open);
    case TXmlDamage::CutOff:
        break;
    }
    return AtLine(line, ImportLangText(txDatDamagedCutOff).arg(SetTag(damage.opened)));
}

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

// Where the body's sets and files go. Done is asked before each line, with the position of the
// line in the file: true ends the reading there.
class TXmlSink
{
public:
    virtual ~TXmlSink() = default;
    virtual bool Done(qint64 position) = 0;
    // False when nothing more is wanted.
    virtual bool AddSet(const TXmlSet &set, const QString &description) = 0;
    virtual bool AddFile(TXmlEntry &&file, const TXmlSet &set) = 0;
};

// Reads and splits the body's lines; runs on a thread of its own and touches nothing but the
// file and what it hands on.
class TXmlBody
{
public:
    TXmlBody(TDatTextFile &file, bool severalLists, TXmlSink &sink)
        : file(file), severalLists(severalLists), sink(sink)
    {
    }
    void Read();
    // The first sign of a missing stretch in what was read.
    const TXmlDamage &Damage() const { return damage; }
    // The set left open where the reading stopped, and the set the first set element read
    // opened (-1 for none).
    int OpenSet() const { return openSet; }
    int FirstSet() const { return firstSet; }

private:
    void SetElement(const QString &line, int keyword);
    void ListElement(const QString &line);
    void FileElement(const QString &line, int type);
    // A closing tag: of a set (keyword its index) or of the list around the sets (keyword -1).
    void SetEnd(QStringView tag, int keyword);
    void Damaged(TXmlDamage::TKind kind, int opened, QStringView closer = {});

    TDatTextFile &file;
    const bool severalLists;
    TXmlSink &sink;
    bool stopped = false;
    TXmlSet set;
    int openSet = -1;
    int firstSet = -1;
    TXmlDamage damage;
    QString listSuffix;
    QStringView attrName, attrValue;
};

// Hands entries on to the storing thread in batches.
class TQueueSink : public TXmlSink
{
public:
    explicit TQueueSink(TEntryQueue &queue) : queue(queue) {}
    bool Done(qint64) override { return stopped || queue.Stopped(); }
    bool AddSet(const TXmlSet &set, const QString &description) override
    {
        TXmlEntry entry;
        entry.name = set.name;
        entry.description = description;
        return Emit(std::move(entry));
    }
    bool AddFile(TXmlEntry &&file, const TXmlSet &set) override
    {
        file.parent = set.parent;
        file.romof = set.romof;
        file.sampleof = set.sampleof;
        return Emit(std::move(file));
    }
    void Flush()
    {
        if (!stopped && !batch.empty())
            queue.Push(std::move(batch));
    }

private:
    bool Emit(TXmlEntry &&entry);

    TEntryQueue &queue;
    std::vector<TXmlEntry> batch;
    bool stopped = false;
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

bool TQueueSink::Emit(TXmlEntry &&entry)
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

// The index of a set keyword (SetKeywords) the word is, after a "/" when closing; -1 for none.
int SetKeywordOf(QStringView word, bool plain, bool closing)
{
    if (closing) {
        if (!word.startsWith(u'/'))
            return -1;
        word = word.mid(1);
    }
    for (int i = 0; i < 3; ++i)
        if (IsKeyword(word, SetKeywords[i], plain))
            return i;
    return -1;
}

// Whether the word closes the list around the sets (the root of a datafile, machine list or
// software list, or one list of several).
bool ClosesList(QStringView word, bool plain)
{
    return IsKeyword(word, "/DATAFILE", plain) || IsKeyword(word, "/MAME", plain) || IsKeyword(word, "/MESS", plain)
           || IsKeyword(word, "/SOFTWARELIST", plain) || IsKeyword(word, "/SOFTWARELISTS", plain);
}

void TXmlBody::Damaged(TXmlDamage::TKind kind, int opened, QStringView closer)
{
    if (damage.found)
        return;
    damage.found = true;
    damage.kind = kind;
    damage.offset = file.LastLineStart();
    damage.line = file.LineNumber();
    damage.opened = opened;
    damage.closer = closer.mid(1).toString().toLower();
    damage.open = openSet;
}

void TXmlBody::SetEnd(QStringView tag, int keyword)
{
    if (keyword < 0) {
        // The list closes with a set still open: that set's end is missing.
        if (openSet >= 0)
            Damaged(TXmlDamage::Closes, -1, tag);
        return;
    }
    if (openSet != keyword)
        Damaged(TXmlDamage::Closes, -1, tag);
    openSet = -1;
    set = TXmlSet();
}

void TXmlBody::Read()
{
    QString line, tag, closing, value;
    QStringView inner;
    while (!stopped && !sink.Done(file.Position()) && file.ReadTrimmedLine(line, &BodyBytesMayMatter)) {
        if (line.isEmpty())
            continue;
        QStringView first;
        const bool plain = PlainElementLine(line, inner);
        if (plain) {
            if (inner.isEmpty())
                continue;
            if (inner.startsWith(u'/')) {
                const int closed = SetKeywordOf(inner, true, true);
                if (closed >= 0 || ClosesList(inner, true))
                    SetEnd(inner, closed);
                continue;
            }
            first = FirstWord(inner);
        } else {
            if (!BodyLineMayMatter(line))
                continue;
            SplitXmlLine(file, line, tag, closing, value);
            if (tag.isEmpty())
                continue;
            if (tag == QLatin1String("DESCRIPTION") && closing == QLatin1String("/DESCRIPTION")) {
                set.description = Decoded(value);
                continue;
            }
            if (tag.startsWith(u'/')) {
                const int closed = SetKeywordOf(tag, false, true);
                if (closed >= 0 || ClosesList(tag, false))
                    SetEnd(tag, closed);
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
        else if (const int keyword = SetKeywordOf(first, plain, false); keyword >= 0)
            SetElement(line, keyword);
        else if (severalLists && IsKeyword(first, "SOFTWARELIST", plain))
            ListElement(line);
    }
}

void TXmlBody::SetElement(const QString &line, int keyword)
{
    // A set opened inside another shows a missing stretch: the other's end is gone. So does a
    // set element whose quotes do not pair up: the rest of it is gone.
    if (openSet >= 0)
        Damaged(TXmlDamage::OpensInside, keyword);
    else if (line.count(u'"') % 2 != 0)
        Damaged(TXmlDamage::CutOff, keyword);
    if (firstSet < 0)
        firstSet = keyword;
    // An element that closes itself opens nothing.
    openSet = line.endsWith(QLatin1String("/>")) ? -1 : keyword;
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
    if (type == 2 && !rom.merge.isEmpty() && !rom.merge.endsWith(QLatin1String(".chd"), Qt::CaseInsensitive))
        rom.merge += QLatin1String(".chd");
    if (!set.added) {
        set.name = SanitizeFileName(set.name, true);
        if (set.description.isEmpty())
            set.description = set.name;
        if (!sink.AddSet(set, set.description + listSuffix)) {
            stopped = true;
            return;
        }
        set.added = true;
    }
    if (!sink.AddFile(std::move(rom), set))
        stopped = true;
}

// Reads the body on a thread of its own while this one stores what it reads: the store, its
// counters and the window's events stay on the calling thread. damage receives the first sign
// of a missing stretch.
void ReadAndStoreBody(TDatImportJob &job, TXmlDamage &damage)
{
    TImportStore &store = job.Store;
    TEntryQueue queue;
    std::thread reader([&] {
        try {
            TQueueSink sink(queue);
            TXmlBody body(job.File, job.Recognition.SoftwareListNames.Count() > 1, sink);
            body.Read();
            damage = body.Damage();
            sink.Flush();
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
                store.AddImportRom(store.OfferedSetCount(), e.name, e.size, e.crc, e.md5, e.sha1, e.type, e.merge,
                                   e.parent, e.romof, e.sampleof);
        }
        queue.Recycle(std::move(batch));
        batch = {};
    }
}

// ---- Reading a large body in pieces on several threads ----
//
// The body is cut at lines that open a set element ("<machine ...>", "<game ...>", "<software
// ...>" alone on a line of plain ASCII): such a line starts a new set whatever was read before
// it, so a piece read from there gives what reading the whole body gives from there. That holds
// only when reading the whole body would take that line as a line of its own: the text of a
// comment or of an element running over several lines could hold it. Each piece is therefore
// read on until it stands exactly at the start of the next one; where it reads past that start
// instead, it takes the next piece in as well, and what the next piece's own reading found is
// not used. The pieces are stored in file order, so every set, row and number is the one the
// reading in one go gives.

qint64 PieceBytes = 2 * 1024 * 1024;

// Whether the bytes of a line, blanks and control characters trimmed, are one plain element that
// opens a set: ASCII, "<" first, ">" last and nowhere else, no "!", first word a set keyword.
bool OpensSet(const char *data, qsizetype size)
{
    qsizetype b = 0, e = size;
    while (b < e && static_cast<unsigned char>(data[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(data[e - 1]) <= 0x20)
        --e;
    if (e - b < 2 || data[b] != '<' || data[e - 1] != '>')
        return false;
    for (qsizetype i = b + 1; i < e - 1; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x80 || c == '>' || c == '!')
            return false;
    }
    qsizetype w = b + 1;
    while (w < e - 1 && static_cast<unsigned char>(data[w]) <= 0x20)
        ++w;
    qsizetype we = w;
    while (we < e - 1 && static_cast<unsigned char>(data[we]) > 0x20)
        ++we;
    const std::string_view word(data + w, size_t(we - w));
    static constexpr std::string_view setKeywords[] = {"MACHINE", "GAME", "SOFTWARE"};
    return IsOneOfUpper(word, setKeywords);
}

// The first line start after from and before to (the byte after a line feed) whose line opens a
// set; -1 when there is none.
qint64 FindPieceStart(QFile &file, qint64 from, qint64 to)
{
    constexpr qint64 Block = 8 * 1024;
    constexpr qsizetype LongestSetLine = 16 * 1024; // a longer line is not taken for a piece start
    if (!file.seek(from))
        return -1;
    QByteArray data;        // bytes not yet examined; data[0] is at offset at
    qint64 at = from;
    bool lineStart = false; // data[0] starts a line
    for (;;) {
        const QByteArray more = file.read(Block);
        const bool end = more.isEmpty();
        data += more;
        qsizetype pos = 0;
        for (;;) {
            if (lineStart) {
                if (at + pos >= to)
                    return -1;
                qsizetype e = pos;
                while (e < data.size() && data[e] != '\n' && data[e] != '\r')
                    ++e;
                if (e == data.size() && !end) {
                    if (e - pos <= LongestSetLine)
                        break; // the line's end comes with the next block
                } else if (OpensSet(data.constData() + pos, e - pos)) {
                    return at + pos;
                }
            }
            const qsizetype lf = data.indexOf('\n', pos);
            if (lf < 0) {
                pos = data.size();
                lineStart = false;
                break;
            }
            pos = lf + 1;
            lineStart = true;
        }
        if (end)
            return -1;
        data.remove(0, pos);
        at += pos;
        if (at >= to)
            return -1; // no line starts before to: a file written on one line is not read through
    }
}

// What the reading of one piece gave.
struct TPieceResult
{
    TImportPiece piece;
    size_t taken = 0; // pieces after this one that its reading took in
    bool endsInSection = false; // its reading ran to the end of the file in an open comment
    TXmlDamage damage;
    int openAtEnd = -1; // the set left open where its reading stopped
    int firstSet = -1;  // the set its first line opens
    std::exception_ptr error;
};

// Collects a piece's sets and files and tells its reading where to stop.
class TPieceSink : public TXmlSink
{
public:
    TPieceSink(TImportPiece &piece, const std::vector<qint64> &bounds, size_t index, const std::atomic<bool> &cancelled)
        : builder(piece, false), bounds(bounds), end(index + 1), first(index + 1), cancelled(cancelled)
    {
    }
    bool Done(qint64 position) override
    {
        if (cancelled.load(std::memory_order_relaxed))
            return true;
        // Past the next piece's start: that piece is read here too.
        while (end + 1 < bounds.size() && position > bounds[end])
            ++end;
        return position >= bounds[end];
    }
    bool AddSet(const TXmlSet &set, const QString &description) override
    {
        builder.AddSet(description, set.name, set.parent, set.romof, set.sampleof);
        return true;
    }
    bool AddFile(TXmlEntry &&file, const TXmlSet &) override
    {
        builder.AddRom(std::move(file.name), file.size, file.crc, file.md5, file.sha1, file.type, file.merge);
        return true;
    }
    size_t Taken() const { return end - first; }

private:
    TImportPieceBuilder builder;
    const std::vector<qint64> &bounds;
    size_t end, first;
    const std::atomic<bool> &cancelled;
};

class TPieceReader
{
public:
    TPieceReader(const QString &path, int codePage, bool elementLines, std::vector<qint64> bounds, int threads)
        : path(path), codePage(codePage), elementLines(elementLines), bounds(std::move(bounds)),
          results(this->bounds.size() - 1),
          window(size_t(2 * threads + 2))
    {
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([this] { Work(); });
    }
    ~TPieceReader()
    {
        {
            std::lock_guard guard(lock);
            cancelled = true;
        }
        cancelledFlag = true; // pieces being read stop at their next line
        space.notify_all();
        for (std::thread &t : workers)
            t.join();
    }
    TPieceReader(const TPieceReader &) = delete;
    TPieceReader &operator=(const TPieceReader &) = delete;

    // A piece's reading ran to the end of the file inside a comment or character section.
    bool EndsInSection() const { return endsInSection; }
    // The first sign of a missing stretch, in file order.
    const TXmlDamage &Damage() const { return damage; }
    // Stores the pieces in file order on the calling thread.
    void StoreAll(TImportStore &store)
    {
        size_t at = 0;
        while (at < results.size()) {
            std::unique_ptr<TPieceResult> result;
            {
                std::unique_lock guard(lock);
                while (!results[at]) {
                    guard.unlock();
                    PumpEvents();
                    guard.lock();
                    ready.wait_for(guard, std::chrono::milliseconds(50), [&] { return results[at] != nullptr; });
                }
                result = std::move(results[at]);
            }
            if (result->error)
                std::rethrow_exception(result->error);
            store.AddPiece(result->piece);
            endsInSection = endsInSection || result->endsInSection;
            if (!damage.found && openBefore >= 0) {
                // The piece before stopped with a set open, and this one starts with a set line.
                damage.found = true;
                damage.kind = TXmlDamage::OpensInside;
                damage.offset = bounds[at];
                damage.opened = result->firstSet;
                damage.open = openBefore;
            }
            if (!damage.found && result->damage.found)
                damage = result->damage;
            openBefore = result->openAtEnd;
            at += 1 + result->taken;
            {
                std::lock_guard guard(lock);
                joined = at;
                // Pieces taken in by another are not needed.
                for (size_t i = 0; i < at && i < results.size(); ++i)
                    results[i].reset();
            }
            space.notify_all();
        }
    }

private:
    void Work()
    {
        for (;;) {
            size_t index;
            {
                std::unique_lock guard(lock);
                space.wait(guard, [&] { return cancelled || next >= results.size() || next < joined + window; });
                if (cancelled || next >= results.size())
                    return;
                index = next++;
                if (index < joined)
                    continue; // taken in by a piece already stored
            }
            auto result = std::make_unique<TPieceResult>();
            try {
                Read(index, *result);
            } catch (...) {
                result->error = std::current_exception();
            }
            {
                std::lock_guard guard(lock);
                results[index] = std::move(result);
            }
            ready.notify_all();
        }
    }
    void Read(size_t index, TPieceResult &result)
    {
        TDatTextFile file;
        // Read in blocks about the piece's size, up to a size kept in the processor's cache.
        const qint64 length = bounds[index + 1] - bounds[index];
        if (!file.OpenAt(path, codePage, bounds[index], qsizetype(std::clamp<qint64>(length + 4096, 4096, 256 * 1024))))
            throw std::runtime_error("The DAT cannot be read again");
        file.SetElementLines(elementLines);
        file.SetLongestLine(LongestDatLine);
        TPieceSink sink(result.piece, bounds, index, cancelledFlag);
        TXmlBody body(file, false, sink);
        body.Read();
        result.taken = sink.Taken();
        result.endsInSection = file.EndsInSection();
        result.damage = body.Damage();
        result.openAtEnd = body.OpenSet();
        result.firstSet = body.FirstSet();
    }

    const QString path;
    const int codePage;
    const bool elementLines;
    const std::vector<qint64> bounds; // piece starts, then the end of the file
    std::mutex lock;
    std::condition_variable ready, space;
    std::vector<std::unique_ptr<TPieceResult>> results;
    const size_t window;
    size_t next = 0, joined = 0;
    bool cancelled = false;
    bool endsInSection = false;
    TXmlDamage damage;
    int openBefore = -1; // the set left open by the piece stored last
    std::atomic<bool> cancelledFlag{false};
    std::vector<std::thread> workers;
};

// The starts of the pieces from the body's start, then the end of the file; only the body's
// start and the end when the body is not worth cutting.
std::vector<qint64> PieceBounds(const QString &path, qint64 bodyStart, qint64 fileEnd)
{
    std::vector<qint64> bounds{bodyStart};
    QFile file(path);
    if (PieceBytes > 0 && file.open(QIODevice::ReadOnly)) {
        // A piece starts at the first set line after its share of the body: looked for in a
        // stretch of its own size at least, and not much further.
        const qint64 reach = std::max<qint64>(PieceBytes, 64 * 1024);
        for (qint64 from = bodyStart + PieceBytes; from < fileEnd;) {
            const qint64 start = FindPieceStart(file, from, std::min(fileEnd, from + reach));
            if (start < 0) {
                from += reach;
                continue;
            }
            bounds.push_back(start);
            from = std::max(from + PieceBytes, start + 1);
        }
    }
    bounds.push_back(fileEnd);
    return bounds;
}

// Reads the body in pieces on helper threads when it is large enough and the file is read
// byte by byte in lines (8-bit code pages); false, with nothing read, otherwise. endsInSection
// tells whether the reading ran to the end of the file inside an open comment or section, damage
// where a missing stretch shows first.
bool ReadAndStoreBodyInPieces(TDatImportJob &job, bool &endsInSection, TXmlDamage &damage)
{
    const int page = job.File.CodePage();
    if ((page != cpUtf8 && page != cpWindows1252 && page != cpLatin1) || job.Recognition.SoftwareListNames.Count() > 1)
        return false;
    const int threads = std::clamp(QThread::idealThreadCount(), 2, 16);
    const qint64 bodyStart = job.File.Position();
    const qint64 fileEnd = job.File.Size();
    if (PieceBytes <= 0 || fileEnd - bodyStart <= PieceBytes)
        return false;
    // The pieces are read from the file already open, even when its name has come to stand for
    // another file since.
    QString path = job.ReadPath;
    const QString own = QStringLiteral("/proc/self/fd/%1").arg(job.File.Handle());
    if (job.File.Handle() >= 0 && QFile(own).open(QIODevice::ReadOnly))
        path = own;
    std::vector<qint64> bounds = PieceBounds(path, bodyStart, fileEnd);
    if (bounds.size() < 3)
        return false;
    TPieceReader reader(path, page, job.File.ElementLines(), std::move(bounds), threads);
    reader.StoreAll(job.Store);
    endsInSection = reader.EndsInSection();
    damage = reader.Damage();
    return true;
}

} // namespace

qint64 SetXmlBodyPieceBytes(qint64 bytes)
{
    const qint64 old = PieceBytes;
    PieceBytes = bytes;
    return old;
}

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

    bool endsInSection = false;
    TXmlDamage damage;
    if (!ReadAndStoreBodyInPieces(job, endsInSection, damage)) {
        ReadAndStoreBody(job, damage);
        endsInSection = job.File.EndsInSection();
    }
    // A missing stretch shows before anything the file's end can show (a comment left open
    // swallows every line after it).
    store.WarnEndsEarly(damage.found ? DamageWarning(damage, job.ReadPath, job.File.CodePage())
                                     : XmlEndsEarly(job.ReadPath, job.File.CodePage(), endsInSection));
    store.FinishDatImport(QString(), QString(), QString(), letter, folder);
    return diImported;
}
