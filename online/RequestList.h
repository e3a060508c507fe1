#pragma once
// The request list: the user's wanted ROM files, kept in "Requests.lst" beside the program
// (table Querys). Engine only: no widgets. Every value that reaches SQL here travels as a bound
// parameter, whether it came from a profile, the user or a peer.
#include <QDateTime>
#include <QList>
#include <QSet>
#include <functional>
#include <QString>
#include <QStringList>

#include "platform/db/DbTypes.h"

class AbsDatabase;

// Status texts of a request row ("" or no value: waiting).
namespace RequestStatus {
inline const QString Waiting;
inline const QString Downloading = QStringLiteral("D");
inline const QString Completed = QStringLiteral("C");
inline const QString Stopped = QStringLiteral("S");
}

struct RequestRow
{
    qint64 id = 0;
    QString filename, setname, profilename;
    qint64 size = 0;
    QString crc, md5, sha1;
    int type = 0;
    QString status, downpath;
    QString priority = QStringLiteral("1");
    QDateTime added, completed;
};

FieldDefs QuerysFieldDefs();
IndexDefs QuerysIndexDefs();
constexpr int QuerysFieldCount = 14;

// True when the open database holds Querys with exactly the fields of ours. Never throws.
bool IsRequestDatabase(AbsDatabase &db);

// Opens the file when it is a request list of ours (durable mode); false (database closed)
// when the file is missing, not a database, or holds something else.
bool OpenRequestDatabase(AbsDatabase &db, const QString &file);

// The database ready for adding rows: used when already open, else opened, else created anew.
// A file that is there but is not our list is never replaced in place: it is renamed beside
// itself to a free name (movedAside tells which) and a new list is created. False when even
// that fails (nothing was changed then, and the database is closed).
bool EnsureRequestDatabase(AbsDatabase &db, const QString &file, QString *movedAside = nullptr,
                           QString *error = nullptr);

// The name a foreign "Requests.lst" is moved to: "Requests.lst.foreign", then with "(n)".
QString FreeAsideName(const QString &file);

// ---- Rows ----
struct AddResult
{
    int added = 0;
    QStringList skipped; // "profile > rom" of each row that was already listed
};
// Appends waiting rows with priority normal, added now, in one transaction. A row that the
// unique index refuses (same file, set and profile, letter case ignored) is skipped.
AddResult AddRequests(AbsDatabase &db, const QList<RequestRow> &rows);

// The list in the view's order: "ID" ascending when sortField is empty. sortField must be one
// of the Querys field names (anything else sorts by ID).
QList<RequestRow> LoadRequests(AbsDatabase &db, const QString &sortField = QString(), bool descending = false);
// One row by ID; false when there is none.
bool FindRequest(AbsDatabase &db, qint64 id, RequestRow &row);
// The waiting rows as the request sender offers them: priority high first, then newest first.
QList<RequestRow> WaitingRequests(AbsDatabase &db);
// What the list asks for of the row's set: the sizes of all its rows of that profile and set (or,
// with wholeProfile, of that profile), in any state; never less than the row's own size.
qint64 RequestedSetSize(AbsDatabase &db, const RequestRow &row, bool wholeProfile = false);
// The same with the number of those rows (never less than 1).
struct SetExtent
{
    qint64 bytes = 0;
    qint64 members = 0;
};
SetExtent RequestedSetExtent(AbsDatabase &db, const RequestRow &row, bool wholeProfile = false);

// Sets Status or Priority of the rows; returns how many rows changed.
int SetRequestsField(AbsDatabase &db, const QList<qint64> &ids, const QString &field, const QString &value);
int DeleteRequests(AbsDatabase &db, const QList<qint64> &ids);
int ClearCompletedRequests(AbsDatabase &db);
int ResetDownloadingRequests(AbsDatabase &db);

// ---- The request line of the peer dialogue ----
// ID, Filename, Size_, CRC, MD5, SHA1, Profilename joined by TAB. Tabs and line breaks inside a
// text would break the line's framing: they go out as blanks.
QString RequestLine(const RequestRow &row);

// A request line received from a peer, followed by TAB and the peer's address, as the request
// queue keeps it; checked field by field. False for anything that is not such a line.
struct QueuedRequest
{
    qint64 id = 0;
    QString filename;
    qint64 size = 0;
    QString crc, md5, sha1, profilename;
    QString address;
};
bool ParseQueuedRequest(const QString &line, QueuedRequest &out);

// ---- Files offered for our own requests ----
enum class OfferAnswer { Accept, Refuse, Close };
struct OfferCheck
{
    bool paused = false;       // the request list is paused
    bool slotsFull = false;    // every download slot is busy
};
// Whether an offered file answers a waiting request: refused while paused or with every slot
// busy, for an unknown ID, a request that is not waiting, or when size or a hash differ (exact
// text). Close (no answer) when the ID is not a number or the lookup fails. On Accept the
// request's profile name is given back; completed says whether a refusal was for a request
// that is completed already.
OfferAnswer CheckRequestOffer(AbsDatabase &db, const OfferCheck &state, const QString &idText, const QString &sizeText,
                              const QString &crc, const QString &md5, const QString &sha1, QString *profileName,
                              bool *completed = nullptr);

// A download for the request started ("D").
bool MarkRequestDownloading(AbsDatabase &db, qint64 id);
// A download for the request ended: completed ("C", path, now) when verified, else waiting again.
bool FinishRequestDownload(AbsDatabase &db, qint64 id, const QString &path, bool verified);

// What a received file holds, judged by its bytes alone: the file itself (hashed only when its
// size is one of fileSizes) and, for a zip, 7z or RAR archive, every member that could be read,
// each read and hashed (CRC-32 always, MD5 and SHA-1 as kinds asks).
struct ReceivedContent
{
    qint64 size = 0;
    QString crc, md5, sha1;
    bool member = false;
};
QList<ReceivedContent> ReceivedFileContents(const QString &path, unsigned kinds, const QSet<qint64> &fileSizes);

// How far the check of a received file may go, and where it reports.
struct ReceivedCheck
{
    // The most bytes the members of an archive may hold together (counted from its directory
    // before anything is read, and again while reading); -1: no bound.
    qint64 memberBudget = -1;
    // The most members an archive may list, read from its end record or header before any
    // listing is built (its header, a zip's directory and its decoders bounded with it); -1: no
    // bound. A 7z decoder's window is bounded by memberBudget, never below 64 MiB.
    qint64 memberLimit = -1;
    // Called from the checking thread with the bytes read so far and the bytes to read; the
    // check stops (Stopped) when it returns false.
    std::function<bool(qint64 done, qint64 total)> progress;
};
// The memberLimit for an answer to a set of that many ROMs: one archive may hold a parent's and
// its clones' ROMs, and a few thousand members cost a check next to nothing.
qint64 ReceivedMemberLimit(qint64 expectedMembers);
// What one member's entry in a zip's directory may take: its fixed part, a name as long as a
// path may be (4 KiB), and an extra field and a comment of 1 KiB each, far more than zip,
// 7-Zip, Python or our own writers give a ROM's entry.
constexpr quint64 ZipEntryAllowance = 46 + 4096 + 1024 + 1024;
// The most bytes a received zip's directory may take with memberLimit members allowed: an
// allowance per member and room for the end records. A larger directory is refused from its end
// record, before it is read.
quint64 ReceivedDirectoryLimit(qint64 memberLimit);
// The largest file a peer may send in answer to a request of that set (its ROMs' bytes and
// count): the set's bytes and what an archive of them adds (headers per allowed member, data
// that packs a little larger than it is).
qint64 ReceivedAnswerSizeLimit(const SetExtent &set);
// Why a received file's contents could not be judged.
enum class ReceivedRefusal
{
    None,     // every readable part was read
    Damaged,  // the archive fails its consistency check or cannot be listed
    TooLarge, // its members hold more than memberBudget, or it lists more than memberLimit
    Stopped,  // progress asked to stop
};
// The same with bounds: an archive whose members hold more than the budget is refused before a
// byte of it is hashed (and as soon as reading passes the budget, whatever its directory said);
// one that lists more than memberLimit members is refused before it is listed; a zip must pass
// libzip's consistency check, a 7z or RAR archive our own header reader. On a refusal nothing is
// returned.
QList<ReceivedContent> ReceivedFileContents(const QString &path, unsigned kinds, const QSet<qint64> &fileSizes,
                                            const ReceivedCheck &check, ReceivedRefusal *refusal);
// Whether the content answers a request of that size and hashes (MD5 and SHA-1 only where the
// request has them). A request without a CRC can only be answered by the file itself.
bool ContentAnswers(const ReceivedContent &content, qint64 size, const QString &crc, const QString &md5,
                    const QString &sha1);
// The hash kinds (THashKind) a request of these hashes needs.
unsigned HashKindsFor(const QString &md5, const QString &sha1);

// Whether a received file answers the request: the file itself, or a member of a zip, 7z or RAR
// archive, has the request's size and computed hashes.
bool ReceivedFileAnswers(const QString &path, qint64 size, const QString &crc, const QString &md5 = QString(),
                         const QString &sha1 = QString());
