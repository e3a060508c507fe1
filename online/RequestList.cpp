/*
 * Stores wanted ROMs as rows of a database table, turns them into the text lines exchanged between
 * users, and decides whether an offer or a received file answers one. A row waits while its Status
 * is empty, becomes 'D' when a download starts, and ends as 'C' or returns to waiting in
 * FinishRequestDownload. The row functions need a database that OpenRequestDatabase or
 * EnsureRequestDatabase has opened. A received file is first judged by its listing and then by
 * hashing the bytes actually read; one CheckCounter carries progress, budget and the reason for
 * ending through those steps, and ContentAnswers compares the resulting hashes with the request.
 */
#include "online/RequestList.h"
#include "platform/FileNames.h"

#include "app/PathHelpers.h"
#include "platform/FileMoves.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"
#include "scanner/ArchiveHashing.h"
#include "scanner/FileHashing.h"
#include "platform/ByteSource.h"
#include "platform/archive/ArchiveLimits.h"
#include "platform/archive/MemberStreams.h"
#include "platform/archive/RarHeaderReader.h"
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/ZipReader.h"

#include <zip.h>
#include <limits>

#include <QFile>
#include <QFileInfo>
#include <malloc.h>
#include <sys/stat.h>

namespace {

const QString kTable = QStringLiteral("Querys");

RequestRow ReadRow(AbsQuery &q)
{
    RequestRow r;
    r.id = q.fieldByName(QStringLiteral("ID")).asLargeInt();
    r.filename = q.fieldByName(QStringLiteral("Filename")).asString();
    r.setname = q.fieldByName(QStringLiteral("Setname")).asString();
    r.profilename = q.fieldByName(QStringLiteral("Profilename")).asString();
    r.size = q.fieldByName(QStringLiteral("Size_")).asLargeInt();
    r.crc = q.fieldByName(QStringLiteral("CRC")).asString();
    r.md5 = q.fieldByName(QStringLiteral("MD5")).asString();
    r.sha1 = q.fieldByName(QStringLiteral("SHA1")).asString();
    r.type = q.fieldByName(QStringLiteral("Type")).asInteger();
    r.status = q.fieldByName(QStringLiteral("Status")).asString();
    r.downpath = q.fieldByName(QStringLiteral("Downpath")).asString();
    r.priority = q.fieldByName(QStringLiteral("Priority")).asString();
    r.added = q.fieldByName(QStringLiteral("Added")).asDateTime();
    r.completed = q.fieldByName(QStringLiteral("Completed")).asDateTime();
    return r;
}

// The tail becomes part of the SQL text, so values belong in params and only fixed or checked
// names may be put into the tail.
QList<RequestRow> Select(AbsDatabase &db, const QString &tail, const QVariantMap &params = {})
{
    QList<RequestRow> rows;
    ForEachRow(db, QStringLiteral("SELECT * FROM Querys ") + tail, params,
               [&rows](AbsQuery &q) { rows.append(ReadRow(q)); });
    return rows;
}

// WaitingRequests expresses the same rule in SQL, where NULL and an empty text both mean waiting;
// the two have to stay in step.
bool IsWaiting(const QString &status)
{
    return status.isEmpty();
}

// A text field of a request line: TAB and line breaks would end the field or the line early.
QString LineField(const QString &text)
{
    // Each such character is replaced by one space, so the length stays the same and the receiver
    // still finds the expected number of fields.
    QString out = text;
    for (QChar &c : out)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    return out;
}

// An empty text passes because hashes are optional in a request. The length is only an upper
// bound, so a CRC of seven digits passes too.
bool IsHexText(const QString &text, int maxLength)
{
    if (text.size() > maxLength)
        return false;
    for (QChar c : text)
        if (!c.isDigit() && !(c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F')))
            return false;
    return true;
}

} // namespace

// LoadRequests accepts only these names for sorting, and IsRequestDatabase compares the table's
// column count with QuerysFieldCount, so a new column needs that constant changed as well.
FieldDefs QuerysFieldDefs()
{
    return {{QStringLiteral("ID"), FieldType::AutoInc, 0, false},
            {QStringLiteral("Filename"), FieldType::WideString, 255, true},
            {QStringLiteral("Setname"), FieldType::WideString, 255, true},
            {QStringLiteral("Profilename"), FieldType::WideString, 255, true},
            {QStringLiteral("Size_"), FieldType::Currency, 0, true},
            {QStringLiteral("CRC"), FieldType::String, 8, false},
            {QStringLiteral("MD5"), FieldType::String, 32, false},
            {QStringLiteral("SHA1"), FieldType::String, 40, false},
            {QStringLiteral("Type"), FieldType::Integer, 0, true},
            {QStringLiteral("Status"), FieldType::String, 1, false},
            {QStringLiteral("Downpath"), FieldType::WideString, 255, false},
            {QStringLiteral("Priority"), FieldType::String, 1, false},
            {QStringLiteral("Added"), FieldType::DateTime, 0, true},
            {QStringLiteral("Completed"), FieldType::DateTime, 0, false}};
}

IndexDefs QuerysIndexDefs()
{
    return {{QStringLiteral("I1"), QStringLiteral("ID"), ixPrimary},
            {QStringLiteral("I2"), QStringLiteral("Filename;Setname;Profilename"), ixUnique | ixCaseInsensitive},
            {QStringLiteral("I3"), QStringLiteral("Type;Profilename;Size_;CRC;MD5;SHA1;Status"), 0}};
}

// A table of the right name with the right number of columns is accepted; the column names are not
// compared. An exception counts as "not ours".
bool IsRequestDatabase(AbsDatabase &db)
{
    try {
        if (!db.connected() || !db.tableExists(kTable))
            return false;
        return db.tableFields(kTable).size() == size_t(QuerysFieldCount);
    } catch (...) {
        return false;
    }
}

bool OpenRequestDatabase(AbsDatabase &db, const QString &file)
{
    // An open list whose file is gone (removed or moved away meanwhile) is not used any more.
    if (db.connected() && db.databaseFileName() == file && QFileInfo(file).isFile() && IsRequestDatabase(db))
        return true;
    // The handle may still be on another file or on one that has vanished, so it is closed before
    // anything else is tried.
    db.close();
    if (!QFileInfo(file).isFile())
        return false;
    try {
        // Look before committing to it: a file that is not ours keeps its journal mode.
        db.setDatabaseFileName(file);
        db.setDurability(AbsDatabase::Durability::Probe);
        db.open();
        const bool ours = IsRequestDatabase(db);
        // Durability is set before opening, so the file is closed after the look and opened a
        // second time for real use.
        db.close();
        if (!ours)
            return false;
        db.setDurability(AbsDatabase::Durability::Durable);
        db.open();
        return IsRequestDatabase(db);
    } catch (...) {
        db.close();
        db.setDurability(AbsDatabase::Durability::Durable);
        return false;
    }
}

QString FreeAsideName(const QString &file)
{
    return MakeUniqueFileName(file + QStringLiteral(".foreign"));
}

// On success the database is open with a usable table. Whatever stood at the path before is
// renamed, not overwritten, and movedAside receives its new name or stays empty if nothing was
// moved.
bool EnsureRequestDatabase(AbsDatabase &db, const QString &file, QString *movedAside, QString *error)
{
    if (movedAside)
        movedAside->clear();
    if (OpenRequestDatabase(db, file))
        return true;
    // A failed OpenRequestDatabase can leave the handle set for probing or without this file name,
    // so both are set again before creating.
    db.close();
    db.setDatabaseFileName(file);
    db.setDurability(AbsDatabase::Durability::Durable);
    if (PathTaken(file)) {
        // Someone else's file, or a list this program cannot use: keep it, under a free name.
        bool moved = false;
        // Another program may take the chosen name before the rename, which then fails instead of
        // replacing that file. Each attempt therefore picks a fresh name, up to ten times.
        for (int attempt = 0; attempt < 10 && !moved; ++attempt) {
            const QString target = FreeAsideName(file);
            if (target.isEmpty())
                break;
            QString why;
            moved = RenameNoReplace(file, target, &why);
            if (moved && movedAside)
                *movedAside = target;
            if (!moved && error)
                *error = why;
        }
        if (!moved)
            return false;
        // SQLite keeps its log and journal beside the database under these suffixes. Left in
        // place, they would be taken as belonging to the new database of the same name, so
        // creation is given up if one cannot be moved.
        for (const char *side : {"-wal", "-shm", "-journal"}) {
            const QString sideFile = file + QLatin1String(side);
            if (PathTaken(sideFile)) {
                const QString target = FreeAsideName(sideFile);
                if (target.isEmpty() || !RenameNoReplace(sideFile, target))
                    return false;
            }
        }
    }
    try {
        if (PathTaken(file)) // appeared meanwhile: never replace it
            return false;
        db.createDatabase();
        db.open();
        db.createTable(kTable, QuerysFieldDefs(), QuerysIndexDefs());
        return true;
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        db.close();
        return false;
    }
}

// All rows go into one transaction: a duplicate is skipped and reported, while an error outside
// the insert itself undoes the whole batch and reaches the caller.
AddResult AddRequests(AbsDatabase &db, const QList<RequestRow> &rows)
{
    AddResult result;
    // One time is used for the whole batch, so its rows tie on Added and are ordered by ID in
    // WaitingRequests.
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    const QString exists = QStringLiteral(
        "SELECT count(*) FROM Querys WHERE Filename = :f COLLATE UNOCASE AND Setname = :s COLLATE UNOCASE "
        "AND Profilename = :p COLLATE UNOCASE");
    const QString insert = QStringLiteral(
        "INSERT INTO Querys (Filename, Setname, Profilename, Size_, CRC, MD5, SHA1, Type, Status, Downpath, "
        "Priority, Added, Completed) VALUES (:f, :s, :p, :z, :c, :m, :h, :t, NULL, NULL, '1', :a, NULL)");
    db.startTransaction();
    try {
        for (const RequestRow &r : rows) {
            const QVariantMap key{{QStringLiteral("f"), r.filename},
                                  {QStringLiteral("s"), r.setname},
                                  {QStringLiteral("p"), r.profilename}};
            // Rows inserted earlier in this transaction are seen as well, so a row that occurs
            // twice in the batch is added once and skipped once.
            bool taken = db.queryValue(exists, key).toLongLong() > 0;
            if (!taken) {
                QVariantMap values = key;
                values.insert(QStringLiteral("z"), r.size);
                // Missing hashes are stored as NULL, not as empty text.
                values.insert(QStringLiteral("c"), r.crc.isEmpty() ? QVariant() : QVariant(r.crc));
                values.insert(QStringLiteral("m"), r.md5.isEmpty() ? QVariant() : QVariant(r.md5));
                values.insert(QStringLiteral("h"), r.sha1.isEmpty() ? QVariant() : QVariant(r.sha1));
                values.insert(QStringLiteral("t"), r.type);
                values.insert(QStringLiteral("a"), now);
                // The insert has its own handler so that a refused row does not end the batch.
                try {
                    db.execSql(insert, values);
                } catch (const DbError &) {
                    taken = true; // the unique index refused it
                }
            }
            if (taken)
                result.skipped << r.profilename + QStringLiteral(" > ") + r.filename;
            else
                ++result.added;
        }
        db.commit(true);
    } catch (...) {
        db.rollback();
        throw;
    }
    return result;
}

// The sort column cannot be bound as a parameter, so only a name found in the field definitions
// gets into the SQL; an unknown one sorts by ID.
QList<RequestRow> LoadRequests(AbsDatabase &db, const QString &sortField, bool descending)
{
    QString field = QStringLiteral("ID");
    for (const FieldDef &def : QuerysFieldDefs())
        if (def.name == sortField)
            field = def.name;
    const QString direction = descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
    QString order = QStringLiteral("ORDER BY ") + field + direction;
    // Many rows share a priority, so the time added orders them further. Priority descending gives
    // "ORDER BY Priority DESC, Added DESC, ID".
    if (field == QLatin1String("Priority"))
        order += QStringLiteral(", Added") + direction;
    return Select(db, order + QStringLiteral(", ID"));
}

// The caller's row is left untouched when the ID is not found.
bool FindRequest(AbsDatabase &db, qint64 id, RequestRow &row)
{
    const QList<RequestRow> rows = Select(db, QStringLiteral("WHERE ID = :id"), {{QStringLiteral("id"), id}});
    if (rows.isEmpty())
        return false;
    row = rows.first();
    return true;
}

// Adds up the requested ROMs of the same set, or of the whole profile, as a measure of how large
// an answer may be. Requests of 200 and 500 bytes in one set give 700 bytes and 2 members.
SetExtent RequestedSetExtent(AbsDatabase &db, const RequestRow &row, bool wholeProfile)
{
    SetExtent extent;
    const QString where = wholeProfile ? QStringLiteral("WHERE Profilename = :p")
                                       : QStringLiteral("WHERE Profilename = :p AND Setname = :s");
    QVariantMap params{{QStringLiteral("p"), row.profilename}};
    if (!wholeProfile)
        params.insert(QStringLiteral("s"), row.setname);
    for (const RequestRow &r : Select(db, where, params)) {
        ++extent.members;
        // Sizes of zero or less add nothing, and the sum stays at the largest qint64 instead of
        // overflowing.
        if (r.size > 0)
            extent.bytes = extent.bytes > std::numeric_limits<qint64>::max() - r.size ? std::numeric_limits<qint64>::max()
                                                                                      : extent.bytes + r.size;
    }
    // The given row counts even if the table does not hold it: with no match, a row of 500 bytes
    // gives 500 bytes and 1 member.
    extent.bytes = std::max(extent.bytes, std::max<qint64>(row.size, 0));
    extent.members = std::max<qint64>(extent.members, 1);
    return extent;
}

qint64 RequestedSetSize(AbsDatabase &db, const RequestRow &row, bool wholeProfile)
{
    return RequestedSetExtent(db, row, wholeProfile).bytes;
}

// Highest priority comes first, then the newest. The request sender offers rows from the top of
// this list, so the order decides what peers see.
QList<RequestRow> WaitingRequests(AbsDatabase &db)
{
    return Select(db, QStringLiteral("WHERE IFNULL(Status, '') = '' ORDER BY Priority DESC, Added DESC, ID DESC"));
}

// Returns how many rows really changed: the WHERE clause passes over rows that already hold the
// value, and NULL equals empty text there.
int SetRequestsField(AbsDatabase &db, const QList<qint64> &ids, const QString &field, const QString &value)
{
    // The field name becomes part of the SQL text, so only these two are let through.
    if (field != QLatin1String("Status") && field != QLatin1String("Priority"))
        return 0;
    int changed = 0;
    db.startTransaction();
    try {
        for (qint64 id : ids)
            changed += int(db.execSql(QStringLiteral("UPDATE Querys SET ") + field + QStringLiteral(" = :v WHERE ID = :id AND IFNULL(")
                                          + field + QStringLiteral(", '') <> IFNULL(:v, '')"),
                                      {{QStringLiteral("v"), value.isEmpty() ? QVariant() : QVariant(value)},
                                       {QStringLiteral("id"), id}}));
        db.commit(true);
    } catch (...) {
        db.rollback();
        throw;
    }
    return changed;
}

// IDs that no longer exist add nothing to the count. If one deletion fails, none of them takes
// effect.
int DeleteRequests(AbsDatabase &db, const QList<qint64> &ids)
{
    int deleted = 0;
    db.startTransaction();
    try {
        for (qint64 id : ids)
            deleted += int(db.execSql(QStringLiteral("DELETE FROM Querys WHERE ID = :id"), {{QStringLiteral("id"), id}}));
        db.commit(true);
    } catch (...) {
        db.rollback();
        throw;
    }
    return deleted;
}

int ClearCompletedRequests(AbsDatabase &db)
{
    return int(db.execSql(QStringLiteral("DELETE FROM Querys WHERE Status = 'C'")));
}

// Each row marked 'D' goes back to waiting, with no look at running transfers, so call it only
// when no download is in progress.
int ResetDownloadingRequests(AbsDatabase &db)
{
    return int(db.execSql(QStringLiteral("UPDATE Querys SET Status = NULL WHERE Status = 'D'")));
}

// The order of the seven fields must match ParseQueuedRequest, which expects the sender's address
// as an eighth. The set name is not sent.
QString RequestLine(const RequestRow &row)
{
    return QStringList{QString::number(row.id), LineField(row.filename), QString::number(row.size), LineField(row.crc),
                       LineField(row.md5), LineField(row.sha1), LineField(row.profilename)}
        .join(QLatin1Char('\t'));
}

// On false, out may be partly filled and must not be used.
bool ParseQueuedRequest(const QString &line, QueuedRequest &out)
{
    const QStringList f = line.split(QLatin1Char('\t'));
    // TABs inside a field would raise this count, which is why RequestLine replaces them before
    // sending.
    if (f.size() != 8)
        return false;
    bool ok = false;
    out.id = f[0].toLongLong(&ok);
    if (!ok || out.id <= 0)
        return false;
    out.size = f[2].toLongLong(&ok);
    if (!ok || out.size < 0)
        return false;
    out.filename = f[1];
    out.crc = f[3];
    out.md5 = f[4];
    out.sha1 = f[5];
    out.profilename = f[6];
    out.address = f[7];
    if (out.filename.isEmpty() || out.profilename.isEmpty() || out.address.isEmpty())
        return false;
    // The hashes may all be empty; the request then rests on its size and on the file itself.
    return IsHexText(out.crc, 8) && IsHexText(out.md5, 32) && IsHexText(out.sha1, 40);
}

// Refuse turns down an offer that was understood, while Close is for an ID that is not a number or
// a database that failed. Accept changes nothing in the table; MarkRequestDownloading does that.
OfferAnswer CheckRequestOffer(AbsDatabase &db, const OfferCheck &state, const QString &idText, const QString &sizeText,
                              const QString &crc, const QString &md5, const QString &sha1, QString *profileName,
                              bool *completed)
{
    if (completed)
        *completed = false;
    // Tested first, so a paused or full receiver does no database work for an offer.
    if (state.paused || state.slotsFull)
        return OfferAnswer::Refuse;
    bool ok = false;
    const qint64 id = idText.toLongLong(&ok);
    if (!ok)
        return OfferAnswer::Close;
    try {
        RequestRow row;
        if (!FindRequest(db, id, row))
            return OfferAnswer::Refuse;
        if (!IsWaiting(row.status)) {
            // Lets the caller tell a request that is already fulfilled from one still being
            // downloaded.
            if (completed)
                *completed = row.status == RequestStatus::Completed;
            return OfferAnswer::Refuse;
        }
        // The texts must match exactly, letter case included, so the offering side has to return
        // the fields as it received them. For a row of 100 bytes, "0100" is refused.
        if (QString::number(row.size) != sizeText || row.crc != crc || row.md5 != md5 || row.sha1 != sha1)
            return OfferAnswer::Refuse;
        if (profileName)
            *profileName = row.profilename;
        return OfferAnswer::Accept;
    } catch (...) {
        return OfferAnswer::Close;
    }
}

// The old Status is not looked at, so the offer must have been accepted by CheckRequestOffer
// before. False also means that the row has been deleted meanwhile.
bool MarkRequestDownloading(AbsDatabase &db, qint64 id)
{
    try {
        return db.execSql(QStringLiteral("UPDATE Querys SET Status = 'D' WHERE ID = :id"), {{QStringLiteral("id"), id}}) > 0;
    } catch (...) {
        return false;
    }
}

// Ends what MarkRequestDownloading began. Without verification the path is ignored and the request
// waits again, so another user can still answer it.
bool FinishRequestDownload(AbsDatabase &db, qint64 id, const QString &path, bool verified)
{
    try {
        if (verified)
            return db.execSql(QStringLiteral("UPDATE Querys SET Status = 'C', Downpath = :p, Completed = :c WHERE ID = :id"),
                              {{QStringLiteral("p"), path},
                               {QStringLiteral("c"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
                               {QStringLiteral("id"), id}})
                > 0;
        return db.execSql(QStringLiteral("UPDATE Querys SET Status = NULL WHERE ID = :id"), {{QStringLiteral("id"), id}}) > 0;
    } catch (...) {
        return false;
    }
}

namespace {

// What a check has read, shared by the sources it reads through.
struct CheckCounter
{
    // Only a reference is held, so the check must outlive the counter.
    const ReceivedCheck &check;
    qint64 total = 0;       // what is planned to be read
    qint64 done = 0;        // read so far
    qint64 memberBytes = 0; // of that, from archive members
    // Once this is set, each source that shares the counter fails its next read, which ends
    // hashing and the walk through the archive.
    ReceivedRefusal refusal = ReceivedRefusal::None;
};

// Reads through to the inner source, counting, and fails once the check must end.
class CountedSource : public TByteSource
{
public:
    CountedSource(TByteSource &inner, CheckCounter &counter, bool member) : inner(inner), counter(counter), member(member) {}
    qint64 Read(char *data, qint64 size) override
    {
        // A decoder or walker may read again after a failure, so the refusal is repeated here
        // without touching the inner source.
        if (counter.refusal != ReceivedRefusal::None) {
            error = QStringLiteral("check ended");
            return -1;
        }
        const qint64 got = inner.Read(data, size);
        if (got < 0) {
            error = inner.Error();
            return -1;
        }
        counter.done += got;
        if (member) {
            counter.memberBytes += got;
            // A directory may understate what its members expand to.
            if (counter.check.memberBudget >= 0 && counter.memberBytes > counter.check.memberBudget) {
                counter.refusal = ReceivedRefusal::TooLarge;
                error = QStringLiteral("members larger than their directory says");
                return -1;
            }
        }
        // The reported total is raised to what has been read if the plan was too low, so progress
        // does not pass the end. A callback that returns false stops the check.
        if (counter.check.progress && !counter.check.progress(counter.done, std::max(counter.total, counter.done))) {
            counter.refusal = ReceivedRefusal::Stopped;
            error = QStringLiteral("stopped");
            return -1;
        }
        return got;
    }
    qint64 ExpectedSize() const override { return inner.ExpectedSize(); }

private:
    TByteSource &inner;
    CheckCounter &counter;
    bool member;
};

// The sizes are those the directory claims. The result is capped at the largest qint64, so it
// never turns negative when compared with the budget.
qint64 MemberTotal(const ArchiveListing &listing)
{
    qint64 total = 0;
    for (const ArchiveMember &member : listing.members)
        if (!member.isFolder)
            total = qint64(std::min<quint64>(quint64(total) + member.size, quint64(std::numeric_limits<qint64>::max())));
    return total;
}

// The window a received 7z archive's decoders may fill (each as far as its folder's data
// reaches): what the set's ROMs take together, never less than the window 7-Zip's strongest
// setting picks for a smaller set. A header may declare far more.
constexpr quint64 kSmallestDecoderWindowBound = quint64(64) << 20;

// What the header of a received 7z archive of fileSize bytes (all its volumes) and at most
// `members` members (-1: not known) may ask for: its folders and streams (a few per member),
// every item's record with a long name, no header that unpacks to far more than the file holds
// (real headers pack a few times, not thousands of times), and a window within the set's bytes
// (setBytes, -1: not known).
SevenZipLimits ReceivedSevenZipLimits(qint64 members, qint64 fileSize, qint64 setBytes)
{
    SevenZipLimits limits;
    // Unknown or negative sizes count as zero. A file of 1 MiB allows a header of at most 65 MiB,
    // or less if the reader's own limit is lower.
    limits.maxHeaderSize = std::min<quint64>(limits.maxHeaderSize, quint64(std::max<qint64>(fileSize, 0)) * 64 + (1 << 20));
    // A set of 200 MiB allows a window of 200 MiB, while an unknown or small set keeps the 64 MiB
    // bound.
    limits.maxDecoderMemory = std::max<quint64>(kSmallestDecoderWindowBound, quint64(std::max<qint64>(setBytes, 0)));
    if (members >= 0) {
        // For 100 members this allows at most 464 items and a header of 132 * 2048 = 270336 bytes,
        // again only if the limits so far are higher.
        limits.maxCount = std::min<quint64>(limits.maxCount, quint64(members) * 4 + 64);
        limits.maxHeaderSize = std::min<quint64>(limits.maxHeaderSize, (quint64(members) + 32) * 2048);
    }
    return limits;
}

// The archive's listing, judged before anything is read; false (refusal set) when it cannot be
// taken as an archive at all, or would list more members than the check allows.
bool ListReceivedArchive(const QString &path, TArchiveKind kind, CheckCounter &counter, ArchiveListing &listing,
                         QStringList &volumes)
{
    // A negative limit means that the number of members is not bounded.
    const qint64 limit = counter.check.memberLimit;
    bool overLimit = false;
    switch (kind) {
    case TArchiveKind::Zip: {
        // The end record says how many entries libzip would read in and how many bytes their
        // directory takes: more than the check allows are never read.
        const ZipDirectoryClaim claim = ZipDirectoryClaimed(path);
        if (claim.damaged) {
            counter.refusal = ReceivedRefusal::Damaged;
            return false;
        }
        // The number of entries and the bytes of the directory are claimed separately, so each is
        // held to its own limit.
        if (limit >= 0 && (claim.entries > quint64(limit) || claim.directoryBytes > ReceivedDirectoryLimit(limit))) {
            counter.refusal = ReceivedRefusal::TooLarge;
            return false;
        }
        // libzip's own check that every entry's local header agrees with the directory: many
        // entries pointing at one run of data fail it.
        int code = 0;
        zip_t *checked = zip_open(FileNameBytes(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
        if (!checked) {
            counter.refusal = ReceivedRefusal::Damaged;
            return false;
        }
        // The archive was opened only for the check, so it is closed without writing anything.
        zip_discard(checked);
        listing = ListZipArchive(path);
        break;
    }
    case TArchiveKind::SevenZip: {
        // Only what our own reader lists is read on: libarchive would decode whatever header
        // and window the file declares.
        qint64 bytes = 0;
        // A header may describe data spread over all volumes, so the bound is based on their sizes
        // together.
        for (const QString &volume : SevenZipVolumePaths(path))
            bytes += QFileInfo(volume).size();
        listing = ListSevenZipArchive(path, ReceivedSevenZipLimits(limit, bytes, counter.check.memberBudget), &overLimit);
        volumes = listing.volumePaths;
        break;
    }
    case TArchiveKind::Rar:
        listing = ListRarArchive(path, limit, &overLimit);
        // Listing a later volume would show only the rest of the set, so just the first one is
        // taken as the archive.
        if (listing.ok && listing.multiVolume && !listing.firstVolume)
            listing.ok = false;
        volumes = listing.volumePaths;
        break;
    case TArchiveKind::None:
        return false;
    }
    // Tested before the listing's own result, since a reader that stopped at the limit may also
    // report failure; the reason is then size and not damage.
    if (overLimit || (listing.ok && limit >= 0 && listing.members.size() > limit)) {
        counter.refusal = ReceivedRefusal::TooLarge;
        return false;
    }
    // RAR and 7z members are later read through the volume paths, so a listing without any is of
    // no use. A zip is opened by its own path.
    if (!listing.ok || (volumes.isEmpty() && kind != TArchiveKind::Zip)) {
        counter.refusal = ReceivedRefusal::Damaged;
        return false;
    }
    return true;
}

} // namespace

// Leaves room for archives with more members than were requested: 100 expected members allow 4096
// and 1000 allow 8000. Capping at 2^40 first keeps the multiplication by 8 from overflowing.
qint64 ReceivedMemberLimit(qint64 expectedMembers)
{
    return std::max<qint64>(4096, std::min<qint64>(expectedMembers, qint64(1) << 40) * 8);
}

// Each member gets a fixed allowance for its directory entry, plus 64 KiB for the whole. A
// negative limit counts as zero and leaves just the 64 KiB.
quint64 ReceivedDirectoryLimit(qint64 memberLimit)
{
    return quint64(std::clamp<qint64>(memberLimit, 0, qint64(1) << 40)) * ZipEntryAllowance + (64 << 10);
}

qint64 ReceivedAnswerSizeLimit(const SetExtent &set)
{
    // Members stored or packed a little larger than they are (incompressible data), and each
    // with its local header and directory entry.
    const quint64 bytes = quint64(std::max<qint64>(set.bytes, 0));
    // One sixteenth is added for data that does not compress: 160 MiB of ROMs give 170 MiB, plus
    // the entry allowances and 1 MiB. The allowances follow the tolerated number of members, not
    // the expected one.
    const quint64 limit = bytes + bytes / 16 + quint64(ReceivedMemberLimit(set.members)) * 2 * ZipEntryAllowance + (1 << 20);
    return qint64(std::min<quint64>(limit, quint64(std::numeric_limits<qint64>::max())));
}

// For callers that need no progress, limits of their own or reason: a refused file and one without
// usable content both give an empty list.
QList<ReceivedContent> ReceivedFileContents(const QString &path, unsigned kinds, const QSet<qint64> &fileSizes)
{
    return ReceivedFileContents(path, kinds, fileSizes, ReceivedCheck(), nullptr);
}

// Hashes the file itself when its size is wanted, and the members when its name says it is an
// archive. A refusal yields an empty list even if some contents were already hashed, and its
// reason goes to the caller.
QList<ReceivedContent> ReceivedFileContents(const QString &path, unsigned kinds, const QSet<qint64> &fileSizes,
                                            const ReceivedCheck &check, ReceivedRefusal *refusal)
{
    // What a listing and the decoders took goes back to the system once the check ends: the
    // window may run for days after one large answer.
    struct GiveBackOnExit
    {
        ~GiveBackOnExit() { malloc_trim(0); }
    } giveBack;
    QList<ReceivedContent> contents;
    CheckCounter counter{check};
    // Called on each way out, so the caller's refusal is set even when it is None.
    auto refused = [&] {
        if (refusal)
            *refusal = counter.refusal;
        return counter.refusal != ReceivedRefusal::None;
    };
    struct stat st {};
    // lstat does not follow a symbolic link, so links, folders and devices are left unread.
    if (::lstat(FileNameBytes(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        refused();
        return contents;
    }
    // ContentAnswers compares the CRC first, so it is computed even if the caller did not ask for
    // it.
    kinds |= hkCrc;
    const bool readWhole = fileSizes.contains(qint64(st.st_size));
    const TArchiveKind kind = ArchiveKindOfName(path);
    ArchiveListing listing;
    QStringList volumes;
    bool listed = false;
    if (kind != TArchiveKind::None) {
        listed = ListReceivedArchive(path, kind, counter, listing, volumes);
        if (!listed) {
            if (!readWhole) {
                refused();
                return contents;
            }
            // Clearing the reason also lets the reads below go ahead, since CountedSource fails
            // while one is set.
            counter.refusal = ReceivedRefusal::None; // the file itself may still be what was asked for
        } else {
            const qint64 members = MemberTotal(listing);
            // An archive that admits to being too large is refused before any member is unpacked;
            // one that claims less is caught while reading.
            if (check.memberBudget >= 0 && members > check.memberBudget) {
                counter.refusal = ReceivedRefusal::TooLarge;
                refused();
                return contents;
            }
            // A wanted archive of 10 MB with 25 MB of members is read in both ways, so the planned
            // total is 35 MB.
            counter.total += members;
        }
    }
    if (readWhole)
        counter.total += qint64(st.st_size);
    try {
        THasher hasher(false);
        // The file itself, read only when its size is one that is wanted.
        if (readWhole) {
            TFileByteSource file;
            if (file.Open(path)) {
                CountedSource counted(file, counter, false);
                const TFileHashes own = hasher.Hash(counted, kinds);
                // A read that ended early, or a file that changed its size meanwhile, does not
                // count as content.
                if (own.Size == qint64(st.st_size))
                    contents.append({own.Size, own.Crc, own.Md5, own.Sha1, false});
            }
        }
        // Every member of an archive, read and hashed: what its directory claims counts for
        // nothing, since the sender wrote that directory.
        if (listed && counter.refusal == ReceivedRefusal::None) {
            const TMemberVisitor visit = [&](const TStreamedMember &member, TByteSource &data) {
                CountedSource counted(data, counter, true);
                try {
                    const TFileHashes hashes = hasher.Hash(counted, kinds);
                    // An encrypted member is passed over and the walk continues, since its hashes
                    // would not be those of the wanted ROM.
                    if (!member.encrypted)
                        contents.append({hashes.Size, hashes.Crc, hashes.Md5, hashes.Sha1, true});
                    return true;
                } catch (const FileError &) {
                    // A damaged member ends a libarchive walk; a zip goes on to the next.
                    return counter.refusal == ReceivedRefusal::None && kind == TArchiveKind::Zip;
                }
            };
            QString error;
            if (kind == TArchiveKind::Zip) {
                ZipReader zip;
                if (zip.Open(path)) {
                    const ArchiveListing zipped = zip.List();
                    if (zipped.ok)
                        StreamZipMembers(zip, zipped, visit, error);
                }
            } else {
                StreamLibarchiveMembers(volumes, visit, error);
            }
        }
    } catch (...) {
    }
    // Exceptions are swallowed above without setting a refusal, so contents hashed before one are
    // still returned. Only a refusal discards them.
    if (refused())
        return QList<ReceivedContent>();
    return contents;
}

// Each hash that the request names has to match, and one it leaves out is not compared. The size
// has to be equal in each case.
bool ContentAnswers(const ReceivedContent &content, qint64 size, const QString &crc, const QString &md5, const QString &sha1)
{
    if (content.size != size || size < 0)
        return false;
    // A request without a CRC can only be answered by the file itself.
    if (crc.isEmpty() ? content.member : content.crc.compare(crc, Qt::CaseInsensitive) != 0)
        return false;
    if (!md5.isEmpty() && content.md5.compare(md5, Qt::CaseInsensitive) != 0)
        return false;
    return sha1.isEmpty() || content.sha1.compare(sha1, Qt::CaseInsensitive) == 0;
}

// MD5 and SHA1 are computed only when the request names them, which saves time on large files.
unsigned HashKindsFor(const QString &md5, const QString &sha1)
{
    return hkCrc | (md5.isEmpty() ? 0u : unsigned(hkMd5)) | (sha1.isEmpty() ? 0u : unsigned(hkSha1));
}

// One matching content is enough, be it the file itself or an archive member. Anything that cannot
// be read or is refused gives false.
bool ReceivedFileAnswers(const QString &path, qint64 size, const QString &crc, const QString &md5, const QString &sha1)
{
    bool haveCrc = false;
    // A CRC that is not a hexadecimal number of at most 32 bits could match nothing, so the file
    // is not read for it.
    crc.toUInt(&haveCrc, 16);
    if (!crc.isEmpty() && !haveCrc)
        return false;
    // Passing just this size means that the file as a whole is hashed only if it is exactly that
    // long; archive members are read either way.
    for (const ReceivedContent &content : ReceivedFileContents(path, HashKindsFor(md5, sha1), {size}))
        if (ContentAnswers(content, size, crc, md5, sha1))
            return true;
    return false;
}
