/*
 * Turns the text lines of the update catalogue into TUpdaterRow records and rates them against the
 * local profiles. A header line sets the current group with its version and address. The lines
 * between an opening and a closing row tag fill one row, which then takes the group's address, and
 * the group's version if it has none, and gets its status from TProfileIndex before onRow receives
 * it. Lines must arrive in catalogue order, because the group state lasts from one header to the
 * next. The index must be filled before reading starts, as a row's status is worked out once, when
 * the row ends.
 */
#include "online/UpdateCatalogue.h"

#include <stdexcept>

#include "app/DatSources.h"
#include "app/TextHelpers.h"

namespace {

// Compared upper-cased against a profile's author.
const QString kRedumpDomain = QStringLiteral("REDUMP.ORG");
const QString kTruripAuthor = QStringLiteral("TRURIP DAT GENERATOR");
const QString kTosecMark = QStringLiteral("(TOSEC-");

const QString kVersionMarker = QStringLiteral(" version=\"");
const QString kAddressMarker = QStringLiteral(" url=\"");

QString GroupNameByNumber(int number)
{
    return DatGroupNameByNumber(QString::number(number));
}

// The text after the first " - " of a catalogue name's opening: "Owner - Word" of "Owner - Word
// more words".
QString OpeningWords(const QString &name)
{
    const qsizetype dash = name.indexOf(QLatin1String(" - "));
    if (dash < 0)
        return name;
    const qsizetype end = name.indexOf(QLatin1Char(' '), dash + 3);
    return end < 0 ? name : name.left(end);
}

// The part before the first " - ", so "Owner - Word" gives "Owner"; a name without that separator
// comes back whole.
QString OwnerHandle(const QString &name)
{
    const qsizetype dash = name.indexOf(QLatin1String(" - "));
    return dash < 0 ? name : name.left(dash);
}

// Catalogue headers spell two groups' names differently from the group catalogue.
QString CorrectHeaderName(const QString &name)
{
    const QString group24 = GroupNameByNumber(24);
    const QString opening24 = OpeningWords(group24);
    // The empty test matters: contains("") is true for every string, so without an entry 24 in the
    // group catalogue each header would be renamed to "".
    if (!opening24.isEmpty() && name.toUpper().contains(opening24.toUpper()))
        return group24;
    const QString handle = OwnerHandle(GroupNameByNumber(28));
    if (!handle.isEmpty() && name.toUpper().contains(handle.toUpper() + QStringLiteral("-S"))) {
        QString corrected = name;
        corrected.replace(handle + QStringLiteral("-s"), handle + QStringLiteral("'s"));
        return corrected;
    }
    return name;
}

// Ignores case and returns the number of the first entry with that name. The result -1 makes
// EndRow drop the rows of the group.
int GroupNumberByName(const QString &name)
{
    const QString upper = name.toUpper();
    for (int i = 0; i < DatSourceCount(); ++i)
        if (DatSourceName(i, 1).toUpper() == upper)
            return DatSourceName(i, 0).toInt();
    return -1;
}

} // namespace

QString DatGroupNameByNumber(const QString &number)
{
    for (int i = 0; i < DatSourceCount(); ++i)
        if (DatSourceName(i, 0) == number)
            return DatSourceName(i, 1);
    return {};
}

bool IsHiddenDatGroup(int group)
{
    return group == 3 || group == 12 || group == 13 || group == 14;
}

QString NormaliseVersion(const QString &version)
{
    QString text = version.toUpper();
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'(' || c == u')' || c == u'-' || c == u'/' || c == u'\\' || c == u' ')
            continue;
        kept.append(c);
    }
    kept = kept.trimmed();
    // Digits left after the separators are gone compare as a number: "2008-01-05" becomes
    // "20080105" and "007" becomes "7". "v1.02" is no integer and stays text, as "V1.02".
    bool isNumber = false;
    const qlonglong value = kept.toLongLong(&isNumber);
    if (isNumber)
        return QString::number(value);
    return kept;
}

TGroupHeader ParseGroupHeader(const QString &tag)
{
    TGroupHeader header;
    QString h = tag;
    h.remove(QLatin1Char('<'));
    h.replace(QLatin1String(" collection="), QLatin1String(" - "));

    // The last version attribute supplies the value, while the name further down ends at the first
    // one. For <Foo collection="Bar_Set" version="12" the version is "0.12" and the name "Foo -
    // Bar Set".
    const qsizetype lastVersion = h.lastIndexOf(kVersionMarker);
    if (lastVersion >= 0) {
        const qsizetype start = lastVersion + kVersionMarker.size();
        const qsizetype end = h.indexOf(QLatin1Char('"'), start);
        header.version = end < 0 ? h.mid(start) : h.mid(start, end - start);
        // A version without a dot gets "0." in front, so "12" becomes "0.12" while "1.5" stays as
        // it is.
        if (!header.version.isEmpty() && !header.version.contains(QLatin1Char('.')))
            header.version.prepend(QLatin1String("0."));
    }

    const qsizetype firstVersion = h.indexOf(kVersionMarker);
    QString name = firstVersion < 0 ? h : h.left(firstVersion);
    name.remove(QLatin1Char('"'));
    name.replace(QLatin1Char('_'), QLatin1Char(' '));

    // Searched in h, since name has already lost its quotes and may end before this attribute. The
    // cut below serves headers where the address comes before the version or where there is no
    // version; otherwise the address would remain part of the name.
    const qsizetype address = h.indexOf(kAddressMarker);
    if (address >= 0) {
        const qsizetype start = address + kAddressMarker.size();
        const qsizetype end = h.indexOf(QLatin1Char('"'), start);
        header.address = end < 0 ? h.mid(start) : h.mid(start, end - start);
        const qsizetype cut = name.indexOf(QLatin1String(" url="));
        if (cut >= 0)
            name = name.left(cut);
    }
    header.name = CorrectHeaderName(name);
    return header;
}

// ---- Profiles ----

void TProfileIndex::Add(const TLocalProfile &profile)
{
    Entry entry;
    entry.normalisedVersion = NormaliseVersion(profile.Version);
    entry.Date = profile.Date;
    entry.upperAuthor = profile.Author.toUpper();
    entry.upperDescription = profile.Description;
    // Profiles that share a name are collected in one list, and CompareProfileVersion looks
    // through all of them.
    byName[profile.Name.trimmed().toUpper()].push_back(std::move(entry));
}

// Starts at usNew, goes to usOutdated at the first profile that counts for the group, and returns
// usUpToDate as soon as one such profile matches. An empty catalogue version lets no profile
// count, so the row stays usNew.
int TProfileIndex::CompareProfileVersion(int group, const QString &name, const QString &version,
                                         const QString &date) const
{
    const QString catalogueVersion = NormaliseVersion(version);
    const auto found = byName.constFind(name.trimmed().toUpper());
    if (found == byName.constEnd())
        return usNew;
    int result = usNew;
    for (const Entry &profile : *found) {
        bool counts = !catalogueVersion.isEmpty();
        if (counts) {
            const bool tosec = profile.upperDescription.contains(kTosecMark);
            // Different groups can list a DAT under the same name, so the profile's author and
            // description decide whether it belongs to this group. Groups without a case accept
            // every profile of the name.
            switch (group) {
            case 0:
            case 7:
            case 8: counts = tosec; break;
            case 1:
                counts = !profile.upperAuthor.contains(kRedumpDomain) &&
                         !profile.upperAuthor.contains(kTruripAuthor) && !tosec;
                break;
            case 2: counts = profile.upperAuthor.contains(kRedumpDomain); break;
            default: break;
            }
        }
        if (!counts)
            continue;
        result = usOutdated;
        if (profile.normalisedVersion == catalogueVersion) {
            // Equal versions are enough when the catalogue gives no date, and for groups 21 and
            // 22. Elsewhere the dates must be the same text too, so a differing date leaves the
            // row outdated.
            if (date.isEmpty() || group == 21 || group == 22)
                return usUpToDate;
            if (date == profile.Date)
                return usUpToDate;
        }
    }
    return result;
}

// ---- Catalogue lines ----

TCatalogueReader::TCatalogueReader(const QStringList &offeredGroups, const TProfileIndex *index)
    : profiles(index)
{
    // Upper-cased here because ReadHeader looks the header name up in upper case.
    for (const QString &group : offeredGroups)
        offered.insert(group.toUpper());
}

void TCatalogueReader::ReadLine(const QString &line)
{
    const QString t = TrimBlanksAndControls(line);
    const qsizetype close = t.indexOf(QLatin1Char('>'));
    const QString tag = close < 0 ? t : t.left(close);
    QString value;
    if (close >= 0) {
        const qsizetype at = t.indexOf(tag + QLatin1Char('>'));
        value = t.mid(at + tag.size() + 1);
        // The closing tag is cut off before unescaping, so an escaped "&lt;/" inside the text is
        // not taken for the end. "<version>1.2</version>" gives the tag "<version" and the value
        // "1.2".
        const qsizetype end = value.indexOf(QLatin1String("</"));
        if (end >= 0)
            value.truncate(end);
        value = XmlUnescapeName(value);
    }

    if (tag == u"<datfile" || tag == u"<softwarelist" || tag == u"<hashfile") {
        BeginRow();
    } else if (tag == u"</datfile" || tag == u"</softwarelist" || tag == u"</hashfile") {
        EndRow();
    } else if (insideRow && tag == u"<description") {
        row.Description = value;
    } else if (insideRow && tag == u"<name") {
        row.Name = value;
    } else if (insideRow && tag == u"<version") {
        row.Version = value;
    } else if (insideRow && tag == u"<date") {
        row.Date = value;
    } else if (tag == u"<url") {
        // The first address wins: one from the header or an earlier url line is kept until the
        // next header clears it. It is accepted inside and outside rows.
        if (groupAddress.isEmpty())
            groupAddress = value;
    } else if (insideRow && (tag == u"<downloadUrl" || tag == u"<extra name=\"downloadUrl\"")) {
        row.Downurl = value;
    } else if (!insideRow) {
        if (tag == u"<description" || tag == u"<name" || tag == u"<version" || tag == u"<date" ||
            tag == u"<downloadUrl" || tag == u"<extra name=\"downloadUrl\"")
            return; // field tags outside a row have no row to go to
        // Whatever else stands outside a row is read as a header and replaces the group's number,
        // version and address.
        ReadHeader(tag);
    }
}

void TCatalogueReader::BeginRow()
{
    row = TUpdaterRow();
    insideRow = true;
}

void TCatalogueReader::EndRow()
{
    const bool wasInside = insideRow;
    insideRow = false;
    // A closing tag without an opening one and rows of groups that are not offered end here,
    // before the name check, so a nameless row in such a group does no harm.
    if (!wasInside || currentGroup < 0)
        return;
    if (!groupVersion.isEmpty() && row.Version.isEmpty())
        row.Version = groupVersion;
    row.Type = currentGroup;
    // The exception leaves ReadLine and ends the reading of the catalogue; rows already handed to
    // onRow are not taken back.
    if (row.Name.isEmpty())
        throw std::runtime_error("a catalogue row without a name");
    row.Status = profiles ? profiles->CompareProfileVersion(currentGroup, row.Name, row.Version, row.Date) : usNew;
    row.Url = groupAddress;
    if (onRow)
        onRow(row);
}

void TCatalogueReader::ReadHeader(const QString &tag)
{
    groupAddress.clear();
    groupVersion.clear();
    const TGroupHeader header = ParseGroupHeader(tag);
    groupVersion = header.version;
    groupAddress = header.address;
    // Both lookups must succeed: a name that is offered but absent from the group catalogue also
    // ends up as -1.
    if (!offered.contains(header.name.toUpper()))
        currentGroup = -1;
    else
        currentGroup = GroupNumberByName(header.name);
}
