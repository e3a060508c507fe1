/*
 * Runs one update search and keeps its result in the Updater table. SearchUpdates rebuilds the
 * updater database, downloads and unpacks the catalogue, feeds its lines to TCatalogueReader and
 * stores the rows that come out; then, if asked, it compares each OfflineList profile with the
 * version text at its web address. Both steps write inside one transaction, and a failure in one
 * is noted in the TUpdaterSearch without holding back the other. That object also carries the
 * progress counters and the stop flag, which the downloads and loops watch. ReadUpdaterRows reads
 * the stored rows back.
 */
#include "online/UpdaterSearch.h"

#include <QFileInfo>
#include <QCollator>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

#include "app/CauseTexts.h"
#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/WorkFolders.h"
#include "library/DatTextFile.h"
#include "library/HttpUrl.h"
#include "online/LineScrambler.h"
#include "platform/HttpFetch.h"
#include "platform/archive/ArchiveExtractor.h"
#include "platform/archive/MemberNames.h"
#include "platform/archive/ZipReader.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"

namespace {

// A failure of the catalogue step, with the reason shown to the user.
struct CatalogueFailure
{
    QString reason;
};

// The cancel flag is passed on as a pointer, so it must outlive the download; the callers here use
// the stop member of their TUpdaterSearch.
FetchOptions OptionsFor(qint64 maxBytes, int timeoutSeconds, const std::atomic<bool> *cancel)
{
    FetchOptions options;
    options.maxBytes = maxBytes;
    options.timeoutSeconds = timeoutSeconds;
    options.stallSeconds = UpdaterLimits().stallSeconds;
    options.cancel = cancel;
    return options;
}

QString FetchFailureText(const QString &url, const HttpFetchResult &result)
{
    return GetLangText(txcDownloadError).arg(url, CauseText(result.error));
}

// Downloads the catalogue, extracts its first list into a fresh private folder and returns the
// list's path; throws CatalogueFailure.
QString FetchCatalogueList(TUpdaterSearch &search, QTemporaryDir &work)
{
    // The address and the work folder are checked before any download starts, each with its own
    // message.
    if (search.catalogueUrl.isEmpty())
        throw CatalogueFailure{GetLangText(txcNoCatalogueAddress)};
    if (!IsHttpUrl(search.catalogueUrl))
        throw CatalogueFailure{GetLangText(txcCatalogueNotHttp)};
    if (!work.isValid())
        throw CatalogueFailure{GetLangText(txcCannotWrite).arg(WorkFolder())};

    const QString archive = UpdatesDbFile();
    QFile::remove(archive);
    const HttpFetchResult fetched =
        FetchUrlToFile(search.catalogueUrl, archive, OptionsFor(UpdaterLimits().catalogueMaxBytes, 0, &search.stop));
    if (!fetched.ok)
        throw CatalogueFailure{FetchFailureText(search.catalogueUrl, fetched)};

    ZipReader zip;
    const bool opened = zip.Open(archive);
    QFile::remove(archive); // libzip keeps its own handle on the file
    if (!opened)
        throw CatalogueFailure{GetLangText(txcCatalogueNotZip).arg(CauseText(zip.Error()))};
    const ArchiveListing listing = zip.List();
    // One unsafe name rejects the whole archive, even if that member would not have been the one
    // extracted.
    const QString unsafe = FirstUnsafeMemberName(listing);
    if (!unsafe.isEmpty())
        throw CatalogueFailure{GetLangText(txcCatalogueUnsafeName).arg(unsafe)};
    // The list is the first file in the member list's order (names sorted ignoring case); the
    // other members are never written.
    QList<int> files; // positions in the listing, which are the zip's entry indexes
    for (int i = 0; i < listing.members.size(); ++i)
        if (!listing.members[i].isFolder && !listing.members[i].isLink)
            files.append(i);
    if (files.isEmpty())
        throw CatalogueFailure{GetLangText(txcCatalogueEmpty)};
    const auto listingName = [&](int i) { return MemberNameToListingName(listing.members[i].name); };
    const int first = *std::min_element(files.begin(), files.end(), [&](int a, int b) {
        // Names that differ only in case compare as equal, so the lower position decides: of
        // "List.xml" at 0 and "LIST.XML" at 2, the first is taken.
        const int order = listingName(a).compare(listingName(b), Qt::CaseInsensitive);
        return order < 0 || (order == 0 && a < b);
    });
    // This tests the size the member declares, so an oversized list is refused before anything is
    // written.
    if (listing.members[first].size > quint64(UpdaterLimits().catalogueTextMaxBytes))
        throw CatalogueFailure{GetLangText(txcCatalogueTooLarge)};

    // The extraction stops at the size the member declares, so a member that inflates past it
    // fills no disk.
    const QString folder = work.path() + QStringLiteral("/list");
    // Only the part after the last "/" is used, so a member "sub/list.xml" lands directly in the
    // list folder.
    const QString list = folder + u'/' + SafeRelativePath(listing.members[first].name).section(u'/', -1);
    QString error;
    const bool extracted = QDir().mkpath(folder) && ExtractZipEntryTo(zip.Handle(), quint64(first), list, error);
    // The extraction works on the zip's handle, so closing has to wait until it is over; doing it
    // before the result is tested covers success and failure alike.
    zip.Close();
    if (!extracted)
        throw CatalogueFailure{GetLangText(txcCatalogueNotExtracted).arg(CauseText(error))};
    if (!QFileInfo(list).isFile())
        throw CatalogueFailure{GetLangText(txcCatalogueListMissing)};
    return list;
}

// Reads the list twice. The first pass only counts lines, so that lineTotal is known before
// lineCounter starts to move: a list of three lines sets the total to 3, then counts 1, 2, 3. The
// stop flag is looked at in the second pass only.
void ReadCatalogue(const QString &list, TUpdaterSearch &search, TCatalogueReader &reader)
{
    TDatTextFile file;
    if (!file.Open(list))
        throw CatalogueFailure{GetLangText(txcCatalogueListUnreadable)};
    QString line;
    qint64 lines = 0;
    while (file.ReadLine(line))
        ++lines;
    search.lineTotal = lines;
    file.Rewind();
    while (!search.stop && file.ReadLine(line)) {
        ++search.lineCounter;
        reader.ReadLine(line);
    }
    // A stop is reported as a failure, so the caller can tell a partly read catalogue from a
    // complete one by catalogueError.
    if (search.stop)
        throw CatalogueFailure{QStringLiteral("Stopped")};
}

// For these profiles the Author column holds the web address of a small text whose first line is
// the current version. A profile whose address is not HTTP or whose download fails adds a line to
// offlineListErrors and gets no row; the loop goes on with the next one.
void CheckOfflineListProfiles(AbsDatabase &mainDb, AbsDatabase &updaterDb, TUpdaterSearch &search)
{
    struct Profile
    {
        qint64 id;
        QString name, version, author;
    };
    std::vector<Profile> profiles;
    {
        // The profiles are copied into memory and the query ends with this block, so it does not
        // stay open on the main database during the downloads.
        AbsQuery query;
        query.setDatabase(&mainDb);
        query.setSql(QStringLiteral("SELECT ID, Name, Version, Author FROM Profiles WHERE Original = 'O' ORDER BY ID"));
        query.open();
        while (!query.eof()) {
            profiles.push_back({query.fields(0).asLargeInt(), query.fields(1).asString(),
                                query.fields(2).asString(), query.fields(3).asString()});
            query.next();
        }
    }
    const QString versionFile = WorkFile(QStringLiteral("vers.pgt"));
    int position = 0;
    for (const Profile &profile : profiles) {
        if (search.stop)
            break;
        ++position;
        if (search.showOfflineListProgress)
            search.showOfflineListProgress(position, int(profiles.size()));
        // The same file name serves every profile, so the previous text is removed first and
        // cannot be read as this profile's version.
        QFile::remove(versionFile);
        if (!IsHttpUrl(profile.author)) {
            search.offlineListErrors << QStringLiteral("%1: no web address to check the version").arg(profile.name);
            continue;
        }
        const HttpFetchResult fetched = FetchUrlToFile(
            profile.author, versionFile,
            OptionsFor(UpdaterLimits().versionFileMaxBytes, UpdaterLimits().versionFileTimeoutSeconds, &search.stop));
        if (!fetched.ok) {
            search.offlineListErrors << QStringLiteral("%1: %2").arg(profile.name, FetchFailureText(profile.author, fetched));
            continue;
        }
        const QString downloaded = ReadFirstTextLine(versionFile).trimmed();
        QFile::remove(versionFile);
        TUpdaterRow row;
        row.Name = profile.name;
        row.Version = downloaded;
        row.Type = OfflineListGroup;
        // Url carries the local profile's ID as text in these rows, unlike catalogue rows, where
        // it holds the group's address.
        row.Url = QString::number(profile.id);
        // Plain text comparison after trimming, without NormaliseVersion: " 12" equals "12", but
        // "012" does not. A difference in either direction counts as outdated.
        row.Status = downloaded != profile.version.trimmed() ? usOutdated : usUpToDate;
        StoreUpdaterRow(updaterDb, row);
        ++search.rowsStored;
    }
}

} // namespace

// One set of limits for the whole program, created on first use. Callers get a reference, so a
// change applies to each download started afterwards.
TUpdaterLimits &UpdaterLimits()
{
    static TUpdaterLimits limits;
    return limits;
}

// A file that cannot be opened and a file without lines both give "".
QString ReadFirstTextLine(const QString &path)
{
    TDatTextFile file;
    if (!file.Open(path))
        return {};
    QString line;
    if (!file.ReadLine(line))
        return {};
    return line;
}

// Replaces whatever the index held. The query covers profiles of every kind, and the index decides
// per group which of them count.
void LoadProfileIndex(AbsDatabase &mainDb, TProfileIndex &index)
{
    index.Clear();
    AbsQuery query;
    query.setDatabase(&mainDb);
    query.setSql(QStringLiteral("SELECT Name, Version, Date, Author, Description FROM Profiles ORDER BY Name, Original"));
    query.open();
    while (!query.eof()) {
        TLocalProfile profile;
        profile.Name = query.fields(0).asString();
        profile.Version = query.fields(1).asString();
        profile.Date = query.fields(2).asString();
        profile.Author = query.fields(3).asString();
        profile.Description = query.fields(4).asString();
        index.Add(profile);
        query.next();
    }
}

// Drops an existing table first, so the result is always empty. StoreUpdaterRow and
// ReadUpdaterRows name these columns in their SQL and must change along with them.
void CreateUpdaterTable(AbsDatabase &db)
{
    if (db.tableExists(QStringLiteral("Updater")))
        db.dropTable(QStringLiteral("Updater"));
    const FieldDefs fields = {
        {QStringLiteral("I"), FieldType::AutoInc, 0, false},
        {QStringLiteral("Description"), FieldType::String, 255, false},
        {QStringLiteral("Name"), FieldType::String, 255, true},
        {QStringLiteral("Version"), FieldType::String, 255, false},
        {QStringLiteral("Type"), FieldType::Integer, 0, true},
        {QStringLiteral("Date_"), FieldType::String, 255, false},
        {QStringLiteral("Url"), FieldType::String, 255, false},
        {QStringLiteral("Status"), FieldType::Integer, 0, true},
        {QStringLiteral("Downurl"), FieldType::String, 255, false},
    };
    const IndexDefs indexes = {
        {QStringLiteral("I1"), QStringLiteral("I"), ixPrimary},
        {QStringLiteral("I2"), QStringLiteral("Name"), ixCaseInsensitive},
        {QStringLiteral("I3"), QStringLiteral("Url"), 0},
        {QStringLiteral("I4"), QStringLiteral("Type"), 0},
        {QStringLiteral("I5"), QStringLiteral("Status"), 0},
    };
    db.createTable(QStringLiteral("Updater"), fields, indexes);
}

// The insert leaves out I, which the table assigns itself; the new number is written back into the
// caller's row.
void StoreUpdaterRow(AbsDatabase &db, TUpdaterRow &row)
{
    db.execSql(QStringLiteral("INSERT INTO Updater (Description, Name, Version, Type, Date_, Url, Status, Downurl) "
                              "VALUES (:d, :n, :v, :t, :a, :u, :s, :w)"),
               {{QStringLiteral("d"), row.Description},
                {QStringLiteral("n"), row.Name},
                {QStringLiteral("v"), row.Version},
                {QStringLiteral("t"), row.Type},
                {QStringLiteral("a"), row.Date},
                {QStringLiteral("u"), row.Url},
                {QStringLiteral("s"), row.Status},
                {QStringLiteral("w"), row.Downurl}});
    // SQLite keeps this value per connection, so it has to be read before anything else is
    // inserted through the same database.
    row.I = db.queryValue(QStringLiteral("SELECT last_insert_rowid()")).toLongLong();
}

// The second argument is appended to the SELECT as it stands and must be a complete clause, such
// as "WHERE Status = 1 ORDER BY Name". It replaces the default order, so a condition without ORDER
// BY leaves the order open.
std::vector<TUpdaterRow> ReadUpdaterRows(AbsDatabase &db, const QString &whereAndOrder)
{
    std::vector<TUpdaterRow> rows;
    AbsQuery query;
    query.setDatabase(&db);
    // The fields below are read by position, so the column order here and the index numbers belong
    // together: Date_ is the sixth column and is read as field 5.
    query.setSql(QStringLiteral("SELECT I, Description, Name, Version, Type, Date_, Url, Status, Downurl FROM Updater ") +
                 (whereAndOrder.isEmpty() ? QStringLiteral("ORDER BY I") : whereAndOrder));
    query.open();
    while (!query.eof()) {
        TUpdaterRow row;
        row.I = query.fields(0).asLargeInt();
        row.Description = query.fields(1).asString();
        row.Name = query.fields(2).asString();
        row.Version = query.fields(3).asString();
        row.Type = query.fields(4).asInteger();
        row.Date = query.fields(5).asString();
        row.Url = query.fields(6).asString();
        row.Status = query.fields(7).asInteger();
        row.Downurl = query.fields(8).asString();
        rows.push_back(std::move(row));
        query.next();
    }
    return rows;
}

// The updater database may be open when this is called; its old content is discarded. Failures
// while loading the profiles or creating the database go to the caller as exceptions, while those
// of the two search steps end up in the search object.
void SearchUpdates(AbsDatabase &mainDb, AbsDatabase &updaterDb, TUpdaterSearch &search)
{
    search.lineCounter = 0;
    search.lineTotal = 0;
    search.catalogueError.clear();
    search.offlineListErrors.clear();
    search.rowsStored = 0;

    TProfileIndex profiles;
    LoadProfileIndex(mainDb, profiles);

    // The connection is closed before its file is deleted; an open one could block the deletion or
    // go on using the deleted file.
    updaterDb.close();
    QFile::remove(UpdaterDbFile());
    updaterDb.setDatabaseFileName(UpdaterDbFile());
    updaterDb.setDurability(AbsDatabase::Durability::Scratch);
    updaterDb.createDatabase();
    updaterDb.open();
    CreateUpdaterTable(updaterDb);
    // One transaction spans all inserts, which spares SQLite a separate commit for each row.
    updaterDb.startTransaction();

    QTemporaryDir work(WorkFolder() + QStringLiteral("updater-XXXXXX"));
    try {
        const QString list = FetchCatalogueList(search, work);
        TCatalogueReader reader(search.offeredGroups, &profiles);
        // Runs once for each finished row, so rowsStored grows while the catalogue is still being
        // read.
        reader.onRow = [&](TUpdaterRow &row) {
            StoreUpdaterRow(updaterDb, row);
            ++search.rowsStored;
        };
        ReadCatalogue(list, search, reader);
        reader.Finish();
    } catch (const CatalogueFailure &failure) {
        // CatalogueFailure does not derive from std::exception and needs its own handler. The next
        // one takes the rest, such as the reader's complaint about a row without a name.
        search.catalogueError = failure.reason;
    } catch (const std::exception &error) {
        search.catalogueError = GetLangText(txcCatalogueUnreadable).arg(CauseText(QString::fromUtf8(error.what())));
    }
    // FetchCatalogueList deletes the archive once it has been opened; this covers a download that
    // failed and left part of the file behind.
    QFile::remove(UpdatesDbFile());

    // Runs even when the catalogue failed. After a stop the profile list is still loaded, but the
    // loop ends before the first download.
    if (search.offlineListOffered) {
        try {
            CheckOfflineListProfiles(mainDb, updaterDb, search);
        } catch (const std::exception &error) {
            search.offlineListErrors << QString::fromUtf8(error.what());
        }
    }
    work.remove();
    // Committed after failures and stops too, so the rows stored up to that point remain
    // available.
    updaterDb.commit(false);
}

// A setting that is empty or already an HTTP address is returned as it is. Other text is taken as
// scrambled and undone with UnscrambleWithProgramKey; the result counts only if it is an HTTP
// address. Otherwise the answer is "", which FetchCatalogueList, given it as catalogueUrl, reports
// as a missing address.
QString UpdateCatalogueAddress()
{
    const QString stored = Updatecatalogue.trimmed();
    if (stored.isEmpty() || IsHttpUrl(stored))
        return stored;
    const std::optional<QByteArray> plain = UnscrambleWithProgramKey(stored.toLatin1());
    if (!plain)
        return {};
    const QString address = QString::fromUtf8(*plain).trimmed();
    return IsHttpUrl(address) ? address : QString();
}
