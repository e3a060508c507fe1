// Naming, profile choice and reference recording of the import store. The table writing and the
// completion are in ImportTables.cpp, the reference resolution in CloneResolution.cpp.
#include "library/ImportStore.h"

#include "app/EventPump.h"
#include "app/LangTexts.h"
#include "library/ImportSupport.h"

#include <QFileInfo>
#include <algorithm>

namespace {

constexpr int MaxNameLength = 255;

// A hash text of the expected length made of hexadecimal digits, upper-cased; anything else is
// unreadable and stored empty. keepAsIs (OfflineList image data) only upper-cases.
std::string CleanHash(const QString &text, qsizetype length, bool keepAsIs)
{
    if (keepAsIs)
        return text.toUpper().toStdString();
    if (text.size() != length)
        return {};
    std::string out(size_t(length), '0');
    for (qsizetype i = 0; i < length; ++i) {
        char16_t u = text[i].unicode();
        if (u >= 'a' && u <= 'f')
            u = char16_t(u - 'a' + 'A');
        else if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F')))
            return {};
        out[size_t(i)] = char(u);
    }
    return out;
}

// The text upper-cased as the name keys are: plain ASCII names (nearly all) without the general
// case tables, and without a copy when they have no lower-case letter.
QString UpperKey(const QString &text)
{
    const auto *in = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    bool lower = false;
    for (qsizetype i = 0; i < n; ++i) {
        if (in[i] >= 0x80)
            return text.toUpper();
        lower = lower || (in[i] >= u'a' && in[i] <= u'z');
    }
    if (!lower)
        return text;
    QString out(n, Qt::Uninitialized);
    auto *o = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < n; ++i)
        o[i] = in[i] >= u'a' && in[i] <= u'z' ? char16_t(in[i] - u'a' + u'A') : in[i];
    return out;
}

// The size text as a byte count: -1 for none (empty), 0 for anything unreadable or negative.
qint64 SizeValue(const QString &size)
{
    if (size.isEmpty())
        return -1;
    bool ok = false;
    const qint64 v = size.toLongLong(&ok);
    return ok && v >= 0 ? v : 0;
}

// "name" + "_" + n + ".ext" from the file part of the name (after the last "\" or ":").
QString NumberedCandidate(const QString &name, int n)
{
    const qsizetype cut = std::max(name.lastIndexOf(u'\\'), name.lastIndexOf(u':'));
    const QString filePart = name.mid(cut + 1);
    const qsizetype dot = filePart.lastIndexOf(u'.');
    const QString base = dot >= 0 ? filePart.left(dot) : filePart;
    const QString ext = dot >= 0 ? filePart.mid(dot) : QString();
    return base + u'_' + QString::number(n) + ext;
}

// Text after the last "." (the whole extension test of samples and disks).
QString ExtensionOf(const QString &name, bool &hasDot)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    hasDot = dot >= 0;
    return hasDot ? name.mid(dot + 1) : QString();
}

// The warning for a name that is skipped: the name with its NUL characters made visible.
QString SkippedNameWarning(const QString &name)
{
    QString shown = name;
    shown.replace(QChar(0), QLatin1String("\\0"));
    return ImportLangText(txSkippedName).arg(shown) + QStringLiteral(" (") + ImportLangText(txUnsafeName) + u')';
}

} // namespace

bool IsUnsafeDatName(const QString &name)
{
    return name.contains(QChar(0));
}

TImportStore::TImportStore(AbsDatabase &database) : db(database) {}

void TImportStore::Warn(const QString &warning)
{
    if (warning.isEmpty())
        return;
    if (warnings.size() < MaxWarnings)
        warnings.append(warning);
    else
        ++moreWarnings;
}

void TImportStore::WarnEndsEarly(const QString &warning)
{
    if (warning.isEmpty())
        return;
    Warn(warning);
    if (endsEarly.isEmpty())
        endsEarly = warning;
}

int TImportStore::StoredSetNumber(int setNumber) const
{
    if (skippedSets.empty())
        return setNumber;
    const auto after = std::upper_bound(skippedSets.begin(), skippedSets.end(), setNumber);
    if (after != skippedSets.begin() && *(after - 1) == setNumber)
        return 0;
    return setNumber - int(after - skippedSets.begin());
}

TImportStore::~TImportStore()
{
    Abandon();
}

void TImportStore::OpenImportTables()
{
    setKeys.clear();
    nextSetNumbers.clear();
    setNames.clear();
    setDescriptions.clear();
    offeredSets = 0;
    skippedSets.clear();
    warnings.clear();
    moreWarnings = 0;
    endsEarly.clear();
    keptReplacedProfile = false;
    romNamer.Release();
    roms.clear();
    clones.clear();
    romsof.clear();
    samples.clear();
    ImportCounter = 0;
    ImportCounterSuffix.clear();
    ImportRomCounter = 0;
}

void TImportStore::ReleaseReadingState()
{
    // Swapped with empty ones: clear() alone keeps a hash's buckets.
    QHash<QString, int>().swap(setKeys);
    QHash<QString, int>().swap(nextSetNumbers);
    romNamer.Release();
    clones.clear();
    romsof.clear();
    samples.clear();
}

void TImportRomNamer::Release()
{
    // Swapped with empty ones: clear() alone keeps a hash's buckets.
    QHash<TRomKey, int>().swap(romKeys);
    QHash<TRomKey, int>().swap(romsByExactName);
    QHash<TRomKey, TRomNameChain>().swap(romNameChains);
    std::vector<TRomKey>().swap(addedRomKeys);
    std::vector<TRomKey>().swap(addedExactNames);
}

void TImportRomNamer::Forget()
{
    for (const TRomKey &k : addedRomKeys)
        romKeys.remove(k);
    for (const TRomKey &k : addedExactNames)
        romsByExactName.remove(k);
    addedRomKeys.clear();
    addedExactNames.clear();
    if (!romNameChains.isEmpty())
        romNameChains.clear();
}

QString TImportStore::AddImportSet(const QString &description, const QString &givenName)
{
    ++offeredSets;
    if (IsUnsafeDatName(givenName)) {
        // The sets before keep their ROM keys: what counts is the last set stored.
        skippedSets.push_back(offeredSets);
        Warn(SkippedNameWarning(givenName));
        return QString();
    }
    romNamer.Forget();
    QString name = givenName.isEmpty() ? QStringLiteral("Unk") : givenName;
    const QString desc = description.isEmpty() ? name : description;
    name.truncate(MaxNameLength);

    const int number = int(setNames.size()) + 1;
    QString candidate = name;
    QString key = UpperKey(candidate);
    if (setKeys.contains(key)) {
        // Every number below a name's counter was found taken before, and names are never given
        // back, so the search goes on where the last one for this name stopped.
        int *next = &nextSetNumbers[key];
        do {
            candidate = name + u'_' + QString::number((*next)++);
            if (candidate.size() >= MaxNameLength + 1) {
                name = QStringLiteral("Unk");
                candidate = name;
                next = &nextSetNumbers[UpperKey(name)];
            }
            key = UpperKey(candidate);
        } while (setKeys.contains(key));
    }
    setKeys.insert(key, number);
    setNames.push_back(candidate);
    setDescriptions.push_back(desc);
    ImportCounterSuffix.clear();
    ImportCounter = number;
    ImportRomCounter = int(roms.size());
    PumpEvents();
    return candidate;
}

std::string TImportRomNamer::RomContentsKey(const TImportRomRow &row)
{
    return std::to_string(row.Space) + '|' + row.CRC + '|' + row.MD5 + '|' + row.SHA1 + '|'
        + std::to_string(row.Type);
}

template <typename Rows>
bool TImportRomNamer::NumberRomName(int setNumber, QString name, const TImportRomRow &row, const Rows &rows,
                                    QString &candidate)
{
    // The names tried are the name itself, then its numbered forms from 0 up, until one is free;
    // an equal ROM already stored under any name tried drops the new one. Each name remembers
    // how far its numbers were found taken and what was stored under them, so that a search
    // never walks those numbers again.
    const std::string contents = RomContentsKey(row);
    for (;;) {
        // The name itself.
        if (RomAlreadyStored({setNumber, name}, row, rows))
            return false;
        if (!romKeys.contains({setNumber, UpperKey(name)})) {
            candidate = name;
            return true;
        }
        TRomNameChain &chain = romNameChains[{setNumber, name}];
        if (chain.takenContents.count(contents))
            return false;
        for (;;) {
            candidate = NumberedCandidate(name, chain.next);
            if (candidate.size() >= MaxNameLength + 1)
                break;
            if (RomAlreadyStored({setNumber, candidate}, row, rows))
                return false;
            if (!romKeys.contains({setNumber, UpperKey(candidate)}))
                return true;
            const auto stored = romsByExactName.constFind({setNumber, candidate});
            if (stored != romsByExactName.constEnd())
                chain.takenContents.insert(RomContentsKey(rows[size_t(stored.value())]));
            ++chain.next;
        }
        // A numbered form too long for a name: the search starts again from "Unk".
        name = QStringLiteral("Unk");
    }
}

template <typename Rows>
bool TImportRomNamer::RomAlreadyStored(const TRomKey &key, const TImportRomRow &row, const Rows &rows) const
{
    const auto it = romsByExactName.constFind(key);
    if (it == romsByExactName.constEnd())
        return false;
    const TImportRomRow &old = rows[size_t(it.value())];
    return old.Space == row.Space && old.CRC == row.CRC && old.MD5 == row.MD5
        && old.SHA1 == row.SHA1 && old.Type == row.Type;
}

template <typename Rows>
bool TImportRomNamer::Admit(int setNumber, QString &name, const TImportRomRow &row, const Rows &rows, int rowIndex)
{
    QString candidate = name;
    TRomKey key{setNumber, UpperKey(name)};
    if (romKeys.contains(key) && !NumberRomName(setNumber, name, row, rows, candidate))
        return false;
    if (candidate != name)
        key.Name = UpperKey(candidate);
    romKeys.insert(key, 0);
    addedRomKeys.push_back(std::move(key));
    romsByExactName.insert({setNumber, candidate}, rowIndex);
    addedExactNames.push_back({setNumber, candidate});
    name = std::move(candidate);
    return true;
}

namespace {

// The row of a ROM as the store keeps it, but for its name: the hashes cleaned, the size read;
// name gets the store's changes (a folder entry's final "\", the extensions of samples and disks,
// the length limit).
void PrepareRomRow(TImportRomRow &row, QString &name, const QString &size, const QString &crc, const QString &md5,
                   const QString &sha1, int type, bool offline)
{
    if (name.isEmpty())
        name = QStringLiteral("Unk");
    row.CRC = CleanHash(crc, 8, false);
    row.MD5 = CleanHash(md5, 32, offline);
    row.SHA1 = CleanHash(sha1, 40, offline);
    row.Space = SizeValue(size);
    row.Type = type;

    // A folder entry keeps its final "\" only when it is empty and has no contents.
    if (name.endsWith(u'\\')) {
        const bool noCrc = row.CRC.empty() || row.CRC == "00000000";
        if (!(noCrc && row.MD5.empty() && row.SHA1.empty() && size == QLatin1String("0")))
            name.chop(1);
    }
    bool hasDot = false;
    if (type == 1) {
        const QString ext = ExtensionOf(name, hasDot);
        if (!hasDot || ext.size() > 3)
            name += QLatin1String(".wav");
    } else if (type == 2) {
        const QString ext = ExtensionOf(name, hasDot);
        if (!hasDot || ext.toUpper() != QLatin1String("CHD"))
            name += QLatin1String(".chd");
    }
    name.truncate(MaxNameLength);
}

// The sample set a sample refers to: none for other files and for the sample's own set.
QString SampleSetOf(int type, const QString &sampleof, const QString &setName)
{
    if (type != 1 || sampleof.isEmpty() || sampleof.toUpper() == setName.toUpper())
        return QString();
    return sampleof;
}

} // namespace

void TImportStore::AddImportRom(int setNumber, QString name, const QString &size, QString crc,
                                QString md5, QString sha1, int type, const QString &merge,
                                const QString &parent, const QString &romof, QString sampleof)
{
    if (setNumber < 1 || setNumber > offeredSets)
        return;
    setNumber = StoredSetNumber(setNumber);
    if (setNumber == 0)
        return;
    const QString &setName = setNames[size_t(setNumber - 1)];
    if (IsUnsafeDatName(name)) {
        Warn(SkippedNameWarning(setName + u'\\' + name));
        return;
    }
    TImportRomRow row;
    PrepareRomRow(row, name, size, crc, md5, sha1, type, HasOfflineTable());
    // Unique within the set.
    if (!romNamer.Admit(setNumber, name, row, roms, int(roms.size())))
        return;
    row.Romname = name;
    row.Setname = row.Setnamemaster = setNumber;
    roms.push_back(std::move(row));
    ImportRomCounter = int(roms.size());
    RecordReferences(int(roms.size()), name, merge, parent, romof, SampleSetOf(type, sampleof, setName), setName);
}

void TImportStore::RecordReferences(int rowId, const QString &romName, const QString &merge, const QString &parent,
                                    const QString &romof, const QString &sampleof, const QString &setName)
{
    if (!romof.isEmpty() && romof != parent)
        romsof.push_back({rowId, romName, romof, setName});
    if (!parent.isEmpty()) {
        clones.push_back({rowId, romName, parent, setName});
        if (!merge.isEmpty() && merge != romName)
            clones.push_back({rowId, merge, parent, setName});
    }
    if (!sampleof.isEmpty())
        samples.push_back({rowId, romName, sampleof, setName});
}

void TImportStore::AddPiece(TImportPiece &piece)
{
    for (size_t s = 0; s < piece.Sets.size(); ++s) {
        TImportPiece::TSet &set = piece.Sets[s];
        const QString setName = AddImportSet(set.Description, set.Name);
        const int number = LastSetId();
        const QString sampleof = SampleSetOf(1, set.Sampleof, setName);
        const size_t end = s + 1 < piece.Sets.size() ? piece.Sets[s + 1].FirstRow : piece.Rows.size();
        for (size_t r = set.FirstRow; r < end && number != 0; ++r) {
            TImportRomRow &row = piece.Rows[r];
            if (IsUnsafeDatName(row.Romname)) {
                Warn(SkippedNameWarning(setName + u'\\' + row.Romname));
                continue;
            }
            row.Setname = row.Setnamemaster = number;
            roms.push_back(std::move(row));
            const TImportRomRow &stored = roms.back();
            RecordReferences(int(roms.size()), stored.Romname, piece.Merges[r], set.Parent, set.Romof,
                             stored.Type == 1 ? sampleof : QString(), setName);
        }
    }
    piece.Sets.clear();
    piece.Rows.clear();
    piece.Merges.clear();
    ImportRomCounter = int(roms.size());
}

void TImportPieceBuilder::AddSet(const QString &description, const QString &name, const QString &parent,
                                 const QString &romof, const QString &sampleof)
{
    namer.Forget();
    piece.Sets.push_back({name, description, parent, romof, sampleof, piece.Rows.size()});
}

void TImportPieceBuilder::AddRom(QString name, const QString &size, const QString &crc, const QString &md5,
                                 const QString &sha1, int type, const QString &merge)
{
    if (piece.Sets.empty())
        return;
    TImportRomRow row;
    PrepareRomRow(row, name, size, crc, md5, sha1, type, offline);
    // The set's index in the piece stands for its number: the keys only tell the sets apart.
    if (!namer.Admit(int(piece.Sets.size()), name, row, piece.Rows, int(piece.Rows.size())))
        return;
    row.Romname = std::move(name);
    piece.Rows.push_back(std::move(row));
    piece.Merges.push_back(merge);
}

QString TImportStore::AddSet(const QString &description, const QString &name)
{
    return AddImportSet(description, name);
}

void TImportStore::AddRom(int setNumber, const TDatRom &rom)
{
    AddImportRom(setNumber, rom.name, rom.size, rom.crc, rom.md5, rom.sha1, rom.type, rom.merge,
                 rom.parent, rom.romof, rom.sampleof);
}

void TImportStore::ShowNewDatDialog(const QString &caption, const QString &letter)
{
    // The header's name names the profile and may name its folders: one that can never be a
    // file name is not taken, the DAT's file name stands in for it. The other fields are only
    // shown and stored; a NUL is dropped from them.
    if (IsUnsafeDatName(Header.name)) {
        Warn(SkippedNameWarning(Header.name));
        Header.name = QFileInfo(Header.file).completeBaseName();
        if (IsUnsafeDatName(Header.name) || Header.name.isEmpty())
            Header.name = QStringLiteral("Unk");
    }
    for (QString *field : {&Header.description, &Header.version, &Header.date, &Header.author, &Header.category,
                           &Header.homepage, &Header.email, &Header.headerFile})
        field->replace(QChar(0), QString());
    if (NewDatChoice <= 1)
        NewDatChoice = ImportAnswerer().AskNewDat(caption, letter, Header);
}

bool TImportStore::AcceptDat(const QString &caption, const QString &letter, int &folder,
                             bool withOfflineTable)
{
    ShowNewDatDialog(caption, letter);
    if (NewDatChoice != 1 && NewDatChoice != 2)
        return false;
    folder = FindTargetProfile(letter, folder);
    if (UpdateTarget == -1)
        return false;
    SetImportAction(425, QStringLiteral(" "));
    AddProfileRecord(folder, letter, Header.headerFile);
    CreateProfileTables(profileId, withOfflineTable);
    return true;
}
