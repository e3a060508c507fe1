/*
 * Turns remembered scan and rebuild results into text lines, reads them back and answers lookups
 * during a run. Text from the last run goes into a TCacheLines store, which splits it into archive
 * blocks by key and a set of other lines; the find methods read from there. Results of the current
 * run collect separately in newLines and reach disk only when the run is closed. Begin therefore
 * has to come before Finish or Close, which do nothing on an inactive cache. Writing and reading
 * share the same field order and escaping, so a change to a line form must be made on both sides.
 */
#include "scanner/ScanCaches.h"
#include "platform/FileMoves.h"
#include "platform/FileNames.h"

#include "app/PathHelpers.h"
#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <sys/stat.h>
#include <zip.h>

std::function<bool(const QString &archivePath)> PackScanCacheHook;

namespace {

const QChar kStar = QLatin1Char('*');

// Member sizes arrive as decimal text and are stored as hexadecimal: "1024" becomes "400". Text
// that is not a number is stored as "0".
QString HexField(const QString &decimal)
{
    bool ok = false;
    const qint64 v = decimal.toLongLong(&ok);
    return ok ? CacheHex(v) : QStringLiteral("0");
}

// A field read back as hexadecimal; -1 when it is not a number.
qint64 ReadHex(const QString &text)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 16);
    return ok ? v : -1;
}

// Joins the lines with line feeds and commits only after every piece was written; any failed write
// returns before the commit. An empty list still commits an empty file.
bool WriteLines(const QString &path, const QStringList &lines)
{
    AtomicFileWriter out(path);
    if (!out.open())
        return false;
    // Converted and written in large pieces: a cache has tens of thousands of short lines.
    QString piece;
    const auto flush = [&] {
        // Names keep their bytes, also those that are not UTF-8: a name read back finds its file.
        const bool ok = out.write(FileNameBytes(piece));
        piece.clear();
        return ok;
    };
    for (const QString &line : lines) {
        piece += line;
        piece += QLatin1Char('\n');
        // The size is tested only after a complete line was added, so a piece always ends at a
        // line feed and the conversion to bytes never cuts a character in two.
        if (piece.size() >= (1 << 20) && !flush())
            return false;
    }
    return (piece.isEmpty() || flush()) && out.commit();
}

// A file that cannot be opened and an empty file both give an empty string; callers see no
// difference.
QString ReadTextFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return FileNameFromBytes(file.readAll());
}

} // namespace

QString CacheHashFlags(bool forcedMd5, bool forcedSha1)
{
    return QString(forcedMd5 ? QLatin1Char('1') : QLatin1Char('0'))
           + (forcedSha1 ? QLatin1Char('1') : QLatin1Char('0'));
}

QString CacheName(const QString &name)
{
    // A name without special characters is returned as it is; the copy below is built only when
    // something has to be replaced.
    bool plain = true;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == '%' || u == '*' || u == '\n' || u == '\r') {
            plain = false;
            break;
        }
    }
    if (plain)
        return name;
    QString out;
    out.reserve(name.size() + 8);
    for (const QChar c : name) {
        switch (c.unicode()) {
        // The percent sign must be escaped too, or a name that really contains "%2A" would come
        // back with a "*". Example: "a*b%" is written as "a%2Ab%25".
        case '%': out += QStringLiteral("%25"); break;
        case '*': out += QStringLiteral("%2A"); break;
        case '\n': out += QStringLiteral("%0A"); break;
        case '\r': out += QStringLiteral("%0D"); break;
        default: out += c;
        }
    }
    return out;
}

// Works in one pass and never looks again at what it has decoded: "%252A" gives "%2A", because
// "%25" becomes "%" and the index moves past it before "2A" is copied. A "%" followed by any other
// code, or by fewer than two characters, stays as it stands.
QString CacheNameDecode(const QString &text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('%') && i + 2 < text.size()) {
            const QString code = text.mid(i + 1, 2).toUpper();
            const QChar c = code == QLatin1String("25")   ? QLatin1Char('%')
                            : code == QLatin1String("2A") ? QLatin1Char('*')
                            : code == QLatin1String("0A") ? QLatin1Char('\n')
                            : code == QLatin1String("0D") ? QLatin1Char('\r')
                                                          : QChar();
            if (!c.isNull()) {
                out += c;
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

QString CacheHex(qint64 value)
{
    // Sixteen digits are exactly what 64 bits need. They are filled in from the end: 26 gives "A"
    // first, then "1" before it, so "1A". The loop runs at least once, which is what makes zero
    // "0". A negative value is taken as unsigned, so -1 becomes sixteen "F", which ReadHex rejects
    // as too large and reports as -1 again.
    char text[16];
    int at = 16;
    quint64 v = quint64(value);
    do {
        text[--at] = "0123456789ABCDEF"[v & 15];
        v >>= 4;
    } while (v != 0);
    return QString::fromLatin1(text + at, 16 - at);
}

QString CacheKey(const QString &nameOrPath, qint64 size, qint64 unixDate)
{
    const QString name = CacheName(nameOrPath);
    QString key;
    // Room for two stars and two numbers of up to 16 digits each.
    key.reserve(name.size() + 34);
    key += name;
    key += kStar;
    key += CacheHex(size);
    key += kStar;
    key += CacheHex(unixDate);
    return key;
}

QString CacheKey(const QString &name, qint64 size, const QString &identity)
{
    const QString safe = CacheName(name);
    QString key;
    key.reserve(safe.size() + identity.size() + 18);
    key += safe;
    key += kStar;
    key += CacheHex(size);
    key += kStar;
    key += identity;
    return key;
}

QString CacheIdentity(const struct stat &st)
{
    // A 48-bit digest of the identity (the size has a field of its own), 8 digits of 64, no longer
    // than the date it replaces: entries repeat their key on every member line, and a cache of
    // tens of thousands of archives is read and written on every run (a longer key made a scan
    // from the cache measurably slower). A stale entry would be taken only for a change of
    // identity that gives the same 48 bits; no one can set a change time to make one.
    const auto mix = [](quint64 h, quint64 v) {
        // Each value is mixed into the result of the one before, so the order of the calls below
        // is part of the digest. Changing the order, the constants or the start value makes every
        // stored identity stop matching.
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h ^= h >> 30;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 27;
        h *= 0x94D049BB133111EBull;
        return h ^ (h >> 31);
    };
    quint64 h = 0x5045'4C41'474F'5231ull;
    h = mix(h, quint64(st.st_dev));
    h = mix(h, quint64(st.st_ino));
    h = mix(h, quint64(st.st_mtim.tv_sec) * 1000000000ull + quint64(st.st_mtim.tv_nsec));
    h = mix(h, quint64(st.st_ctim.tv_sec) * 1000000000ull + quint64(st.st_ctim.tv_nsec));
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_+";
    // "~" first: a date of the older form (hexadecimal) never reads as one.
    char text[9];
    text[0] = '~';
    // Takes the lowest six bits for each character, eight times, so the 48 low bits are used and
    // the top 16 are dropped. The text has no end zero, hence the explicit length of 9.
    for (int i = 1; i < 9; ++i, h >>= 6)
        text[i] = digits[h & 63];
    return QString::fromLatin1(text, 9);
}

QString CacheIdentityOf(const QString &path)
{
    struct stat st {};
    // Anything but a regular file, such as a folder, counts as having no identity.
    if (path.isEmpty() || ::stat(FileNameBytes(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QString();
    return CacheIdentity(st);
}

// ---- Line store ----

void TCacheLines::Clear()
{
    lines.clear();
    blocks.clear();
    blockLines = 0;
}

void TCacheLines::AddText(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        // Accepts a last line without a line feed, and drops empty lines, so they are never stored
        // or counted.
        QString line = text.mid(start, end - start);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty())
            AddLine(line);
        start = end + 1;
    }
}

namespace {

// The end of a member line's key (its third "*"), or -1 for a line of any other form.
qsizetype MemberLineKeyEnd(const QString &line)
{
    int stars = 0;
    qsizetype third = -1;
    const QChar *text = line.constData();
    for (qsizetype i = 0, n = line.size(); i < n; ++i) {
        if (text[i] == kStar && ++stars == 3)
            third = i;
    }
    const int fields = stars + 1;
    return fields == 6 || fields == 8 || fields == 9 ? third : -1;
}

} // namespace

void TCacheLines::AddLine(const QString &line)
{
    const qsizetype keyEnd = MemberLineKeyEnd(line);
    if (keyEnd < 0) {
        lines.insert(line);
        return;
    }
    // Creates the block when this is the first line of its key. The key is the text before the
    // third star, the same text that CacheKey makes.
    TBlock &block = blocks[line.left(keyEnd)];
    if (block.Has(line))
        return;
    block.Lines.append(line);
    // Once the set is in use it must receive every new line, because Has then asks only the set.
    // It is filled when the 33rd line arrives.
    if (!block.Seen.isEmpty()) {
        block.Seen.insert(line);
    } else if (block.Lines.size() > 32) {
        // A long block (an archive of many members) is checked through a set from here on.
        for (const QString &known : std::as_const(block.Lines))
            block.Seen.insert(known);
    }
    ++blockLines;
}

// Chooses the store by the same test as AddLine; the two must agree, or a stored line would not be
// found.
bool TCacheLines::Contains(const QString &line) const
{
    const qsizetype keyEnd = MemberLineKeyEnd(line);
    if (keyEnd < 0)
        return lines.contains(line);
    const auto it = blocks.constFind(line.left(keyEnd));
    return it != blocks.constEnd() && it->Has(line);
}

// Fields 0 to 2 are the key, 3 the member, 4 its size, 5 its CRC. In
// "a.zip*1A*~00000000*m.bin*400*89ABCDEF*1*2" the member is m.bin with 1024 bytes, and the archive
// is of kind 1 with 2 members. On false the archive may be partly filled and must not be used.
bool TCacheLines::FindArchive(const QString &key, TCachedArchive &archive) const
{
    const auto it = blocks.constFind(key);
    if (it == blocks.constEnd())
        return false;
    archive = TCachedArchive();
    bool containerSet = false;
    for (const QString &line : it->Lines) {
        const QStringList f = line.split(kStar);
        if (f.size() != 6 && f.size() != 8 && f.size() != 9)
            continue;
        const qint64 size = ReadHex(f[4]);
        if (size < 0)
            return false;
        archive.Members.Add(CacheNameDecode(f[3]), f[5], QString::number(size));
        // Kind and count are taken from whichever line carries them, not from the first one, as
        // the order of a block may have changed when the lines were sorted for writing.
        if (f.size() >= 8) {
            const int kind = f[6].toInt();
            if (kind < 1 || kind > 3)
                return false; // an unknown container: open the archive instead
            archive.Kind = kind;
            archive.MemberCount = int(ReadHex(f[7]));
            archive.MultiVolume = f.size() == 9 && f[8] == QLatin1String("-1");
            containerSet = true;
        }
    }
    // A count that was not readable arrives as -1 and makes the whole block unusable.
    return containerSet && archive.MemberCount >= 0;
}

// No duplicates can arise: each store holds a line once, and the form of a line decides which
// store it goes to. Sorting makes the text independent of the order of the hash tables.
QStringList TCacheLines::SortedLines() const
{
    QStringList out(lines.begin(), lines.end());
    out.reserve(out.size() + blockLines);
    for (const TBlock &block : blocks)
        out += block.Lines;
    std::sort(out.begin(), out.end());
    return out;
}

// The key line comes first, then one line for each member. An empty listing gives only the key
// line, so kind and count are not recorded and FindArchive later reports nothing for that key.
QStringList ArchiveBlockLines(const QString &key, int kind, const TMemberListing &listing, int memberCount,
                              bool multiVolume, bool withMultiVolumeField)
{
    QStringList out;
    out.reserve(listing.Count() + 1);
    out.append(key);
    for (int i = 0; i < listing.Count(); ++i) {
        const QString name = CacheName(listing.Names[i]);
        const QString size = HexField(listing.Sizes[i]);
        QString line;
        line.reserve(key.size() + name.size() + size.size() + listing.Crcs[i].size() + 24);
        line += key;
        line += kStar;
        line += name;
        line += kStar;
        line += size;
        line += kStar;
        line += listing.Crcs[i];
        if (i == 0) {
            line += kStar + QString::number(kind) + kStar + CacheHex(memberCount);
            if (withMultiVolumeField && multiVolume)
                line += QStringLiteral("*-1");
        }
        out.append(line);
    }
    return out;
}

QString AcceptedRomLine(const QString &setAndMember, qint64 containerSize, const QString &containerIdentity,
                        qint64 romSize, const QString &crc, const QString &md5, const QString &sha1, bool fromArchive,
                        bool invertedCrc)
{
    // Without an identity the line could not be tied to one state of the container. The empty
    // result is refused by both FindAccepted and AddAccepted.
    if (containerIdentity.isEmpty())
        return QString();
    const QChar dash = QLatin1Char('-');
    QString crcText = crc;
    if (fromArchive && (crc == QLatin1String("00000000") || crc == QLatin1String("FFFFFFFF")))
        crcText.clear();
    QString line = CacheName(setAndMember) + dash + CacheHex(containerSize) + dash + containerIdentity
                   + dash + CacheHex(romSize) + dash + crcText + dash + md5 + dash + sha1;
    // The final dash is the only difference between the two forms, and FindAccepted tries both.
    if (invertedCrc)
        line += dash;
    return line;
}

// ---- Scan cache ----

QString ReadScanCacheArchive(const QString &archivePath)
{
    int err = 0;
    zip_t *za = zip_open(FileNameBytes(archivePath).constData(), ZIP_RDONLY, &err);
    if (!za)
        return err == ZIP_ER_NOZIP ? ReadTextFile(archivePath) : QString(); // kept unpacked
    QByteArray bytes;
    zip_stat_t st;
    zip_stat_init(&st);
    const zip_int64_t index = zip_name_locate(za, "cache", 0);
    // The entry is read only when its unpacked size is known and below 2 GB, since the whole text
    // is held in memory.
    if (index >= 0 && zip_stat_index(za, zip_uint64_t(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)
        && st.size < (zip_uint64_t(1) << 31)) {
        if (zip_file_t *zf = zip_fopen_index(za, zip_uint64_t(index), 0)) {
            bytes.resize(qsizetype(st.size));
            const zip_int64_t n = zip_fread(zf, bytes.data(), st.size);
            // A short or failed read gives no text at all rather than a cut one.
            if (n != zip_int64_t(st.size))
                bytes.clear();
            zip_fclose(zf);
        }
    }
    // Closes the archive without writing anything to it.
    zip_discard(za);
    return FileNameFromBytes(bytes);
}

QString TScanCache::ArchivePath(const QString &cacheFolder, const QString &databaseStamp, qint64 profileId)
{
    // The ID is cut to 32 bits so that it fills exactly eight digits: 26 gives "0000001A". Only
    // the digits are put in upper case, not the stamp.
    return IncludeTrailingSlash(cacheFolder) + databaseStamp + QLatin1Char('-')
           + QStringLiteral("%1").arg(quint32(profileId), 8, 16, QLatin1Char('0')).toUpper();
}

void TScanCache::Begin(const QString &archive, const QString &work, const QString &runMarker, bool keepOld)
{
    archivePath = archive;
    workText = work;
    marker = runMarker;
    old.Clear();
    newLines.clear();
    acceptedWritten.clear();
    active = true;
    if (PathTaken(archivePath))
        old.AddText(ReadScanCacheArchive(archivePath));
    if (!old.Contains(marker))
        old.Clear(); // written under other forced-hash settings
    // A count of one means that only the marker is there. The marker is left out here because
    // Close appends it.
    if (keepOld && old.Count() > 1) {
        for (const QString &line : old.SortedLines())
            if (line != marker)
                newLines.append(line);
    }
}

bool TScanCache::FindAccepted(const QString &line, bool *inverted) const
{
    if (line.isEmpty())
        return false;
    if (old.Contains(line)) {
        if (inverted)
            *inverted = false;
        return true;
    }
    // The caller passes the line without the final dash. When neither form is known, inverted is
    // left untouched.
    if (old.Contains(line + QLatin1Char('-'))) {
        if (inverted)
            *inverted = true;
        return true;
    }
    return false;
}

void TScanCache::WriteArchiveEntry(const QString &key, int kind, const TMemberListing &listing, int memberCount)
{
    newLines += ArchiveBlockLines(key, kind, listing, memberCount, false, false);
}

void TScanCache::AddAccepted(const QString &line)
{
    // Tests what was written in this run, not what is in old: a line known from the last run must
    // still be written, or it would be missing from the new cache.
    if (line.isEmpty() || acceptedWritten.contains(line))
        return;
    acceptedWritten.insert(line);
    newLines.append(line);
    // Makes the line findable by FindAccepted for the rest of this run.
    old.AddLine(line);
}

bool TScanCache::Finish(bool stopped)
{
    return Write(Close(stopped));
}

TScanCacheText TScanCache::Close(bool stopped)
{
    TScanCacheText closed;
    if (!active)
        return closed;
    // A second Close returns a text that is not valid, and Write then returns false without
    // touching a file.
    active = false;
    closed.Valid = true;
    closed.ArchivePath = archivePath;
    closed.WorkText = workText;
    QStringList &text = closed.Lines;
    if (stopped) {
        // A stopped run loses no entry of the previous cache.
        TCacheLines all = old;
        for (const QString &line : std::as_const(newLines))
            all.AddLine(line);
        all.AddLine(marker);
        text = all.SortedLines();
    } else {
        // After a complete run only what this run wrote is kept, so entries of files that are gone
        // drop out.
        text = newLines;
        text.append(marker);
    }
    // The lines go with the text; freeing them is the writer's work too.
    closed.Old = std::move(old);
    // A fresh object is needed after the move: the plain counter blockLines keeps its value in the
    // source, and Count would go on reporting lines that are no longer there.
    old = TCacheLines();
    newLines.clear();
    acceptedWritten.clear();
    return closed;
}

// Works only on the text it was given and on no member of the cache, which is why it can run on
// another thread while a new run begins.
bool TScanCache::Write(TScanCacheText closed)
{
    if (!closed.Valid)
        return false;
    closed.Old.Clear();
    const QStringList &text = closed.Lines;
    const QString &workText = closed.WorkText, &archivePath = closed.ArchivePath;
    qint64 bytes = 0;
    for (const QString &line : std::as_const(text))
        bytes += line.size() + 1;
    bool ok = WriteLines(workText, text);
    // A failed write of the work text also takes the second branch, where nothing is moved and the
    // rest of the work text is deleted.
    if (ok && PackScanCacheHook) {
        ok = PackScanCacheHook(archivePath);
    } else {
        // No archive writer: the text is kept as the cache itself, so that a later run still
        // finds it. It replaces the old cache only when it holds more than the marker.
        if (ok && bytes > 10) {
            ok = MoveFileReplacing(workText, archivePath);
        }
        DeleteFileForced(workText);
    }
    return ok;
}

// ---- Rebuild cache ----

QString TRebuildCache::FilePath(const QString &cacheFolder, const QString &databaseStamp)
{
    return IncludeTrailingSlash(cacheFolder) + databaseStamp + QStringLiteral("-REBUILD");
}

void TRebuildCache::Begin(const QString &file)
{
    path = file;
    old.Clear();
    looseFiles.clear();
    newLines.clear();
    active = true;
    const QString text = ReadTextFile(path);
    old.AddText(text);
    // Only Finish adds this line, so its presence shows that the run reached its end. A missing
    // file gives empty text and ends here too.
    if (!old.Contains(QStringLiteral("00"))) {
        old.Clear(); // a run that did not end: nothing in it is trusted
        return;
    }
    for (const QString &line : old.SortedLines()) {
        // Six stars mark the line of a loose file. "p*1A*5F*400*crc*md5*sha1" is split at the
        // third star into the key "p*1A*5F" and the value "400*crc*md5*sha1".
        if (line.count(kStar) == 6) {
            const qsizetype third = line.indexOf(kStar, line.indexOf(kStar, line.indexOf(kStar) + 1) + 1);
            looseFiles.insert(line.left(third), line.mid(third + 1));
        }
    }
}

bool TRebuildCache::FindLooseFile(const QString &key, qint64 &size, QString &crc, QString &md5, QString &sha1) const
{
    const auto it = looseFiles.constFind(key);
    if (it == looseFiles.constEnd())
        return false;
    const QStringList f = it->split(kStar);
    if (f.size() != 4)
        return false;
    // Size is set before it is checked, so it can be -1 when the result is false.
    size = ReadHex(f[0]);
    if (size < 0)
        return false;
    crc = f[1];
    md5 = f[2];
    sha1 = f[3];
    return true;
}

void TRebuildCache::WriteArchiveEntry(const QString &key, int kind, const TMemberListing &listing, int memberCount,
                                      bool multiVolume)
{
    newLines += ArchiveBlockLines(key, kind, listing, memberCount, multiVolume, true);
}

void TRebuildCache::WriteLooseFile(const QString &key, qint64 size, const QString &crc, const QString &md5,
                                   const QString &sha1)
{
    // The second line must keep exactly six stars, as Begin recognises it by that count.
    newLines.append(key);
    newLines.append(key + kStar + CacheHex(size) + kStar + crc + kStar + md5 + kStar + sha1);
}

bool TRebuildCache::Finish()
{
    if (!active)
        return false;
    active = false;
    // The end line goes in just before writing. The lines in memory are dropped afterwards even
    // when the write failed, so Finish cannot be tried again without a new Begin.
    newLines.append(QStringLiteral("00"));
    const bool ok = WriteLines(path, newLines);
    newLines.clear();
    old.Clear();
    looseFiles.clear();
    return ok;
}
