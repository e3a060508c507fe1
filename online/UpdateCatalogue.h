#pragma once
// The update catalogue as the updater reads it (one text list of DAT groups and their DATs), and
// the comparison of each listed DAT with the local profiles of the same name. No widgets, no
// network: the search run (UpdaterSearch) feeds lines in and stores the rows that come out.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// Update status of a row.
enum TUpdateStatus : int { usNew = 0, usOutdated = 1, usUpToDate = 2 };

// The group number of OfflineList rows, and of the MAME software lists (whose version goes to
// the import).
constexpr int OfflineListGroup = 11;
constexpr int SoftwareListGroup = 27;

// One row of the Updater table.
struct TUpdaterRow
{
    qint64 I = 0;
    QString Description;
    QString Name;
    QString Version;
    int Type = 0;
    QString Date;
    QString Url;
    int Status = usNew;
    QString Downurl;
};

// The name of the DAT group catalogue entry whose number text equals the argument; "" when none.
QString DatGroupNameByNumber(const QString &number);

// True for the groups the updater never offers (3, 12, 13, 14).
bool IsHiddenDatGroup(int group);

// A version as the comparison sees it: upper-cased, without "(", ")", "-", "/", "\" and blanks;
// a result that reads as a 64-bit integer loses its leading zeros.
QString NormaliseVersion(const QString &version);

// What a group header line tells.
struct TGroupHeader
{
    QString name;    // display name after the corrections
    QString version; // "" when the header has none
    QString address; // "" when the header has none
};
TGroupHeader ParseGroupHeader(const QString &tag);

// The local profiles the comparison looks at, indexed by upper-cased name.
struct TLocalProfile
{
    QString Name;
    QString Version;
    QString Date;
    QString Author;
    QString Description;
};

class TProfileIndex
{
public:
    // Profiles in the order the comparison walks them (by name, then format letter).
    void Add(const TLocalProfile &profile);
    void Clear() { byName.clear(); }
    qsizetype Size() const { return byName.size(); }

    // The update status of one catalogue DAT of the group against the profiles of that name.
    int CompareProfileVersion(int group, const QString &name, const QString &version,
                              const QString &date) const;

private:
    struct Entry
    {
        QString normalisedVersion;
        QString Date;
        QString upperAuthor;
        QString upperDescription;
    };
    QHash<QString, std::vector<Entry>> byName;
};

// Reads the catalogue line by line. Rows of groups that are offered come out through onRow with
// every field but I and Status filled (Status is set by the comparison when an index is given).
class TCatalogueReader
{
public:
    // offeredGroups: the group names the window offers (compared ignoring case).
    TCatalogueReader(const QStringList &offeredGroups, const TProfileIndex *profiles);

    std::function<void(TUpdaterRow &row)> onRow;

    void ReadLine(const QString &line);
    // Forgets the group version (end of the catalogue).
    void Finish() { groupVersion.clear(); }

private:
    void BeginRow();
    void EndRow();
    void ReadHeader(const QString &tag);

    QSet<QString> offered; // upper-cased
    const TProfileIndex *profiles;
    int currentGroup = -1;
    bool insideRow = false;
    QString groupAddress;
    QString groupVersion;
    TUpdaterRow row;
};
