#pragma once
// Changes to whole profiles that the Profiles page and the properties window make: deleting a
// profile, options and the backup folder of profiles, and applying edited properties with the
// reset a new split mode or a new OfflineList naming mask brings. Each change that touches a
// profile's tables runs as one transaction: stopped half-way, the profile is as before or as
// after, never in between.
#include <QString>
#include <QtGlobal>

class AbsDatabase;

// Drops the profile's set, ROM and OfflineList tables and deletes its Profiles row and its
// Directories rows, in one transaction (any transaction still open is committed first). Throws
// DbError; the profile is then whole. False when there was no such profile.
bool DeleteProfile(AbsDatabase &db, qint64 profileId);

// The scan-cache file of a profile: cache folder + database stamp + "-" + 8 hex digits of the ID.
QString ProfileScanCacheFile(const QString &cacheFolder, const QString &databaseStamp, qint64 profileId);

// Sets a Boolean column of Profiles (MD5, SHA1, TZ, T7Z) on one profile; true when it changed.
bool SetProfileFlag(AbsDatabase &db, qint64 profileId, const QString &field, bool value);
// Makes the folder (with its trailing separator) the profile's backup folder; true when it
// changed.
bool SetProfileBackupFolder(AbsDatabase &db, qint64 profileId, const QString &folder);

// What the properties window applies to one profile.
struct TProfileEdit
{
    qint64 Id = 0;
    bool Offline = false;       // Original "O"
    bool StoreFields = true;    // false when the change was refused (only the description mask stays)
    bool Reset = false;         // clear Have, count again, mark never scanned
    int SplitMode = 0;          // stored after a reset (0 for OfflineList profiles)
    QString Description, Category;
    QString Date, Author, Homeweb, Email; // other profiles
    QString RomNamingMask;      // OfflineList: stored in Date; the new names after a reset
    QString DescriptionMask;    // OfflineList: stored in Descmask
    bool StoreDescriptionMask = false;  // the description mask changed (stored even when refused)
    bool RebuildDescriptions = false;   // apply the description mask to every set
};

struct TProfileEditResult
{
    bool Reset = false;
    qint64 Totalsets = -1, Totalroms = -1; // after a reset of another profile
};

// Applies the edit in one transaction. Throws DbError (nothing is changed then).
TProfileEditResult ApplyProfileEdit(AbsDatabase &db, const TProfileEdit &edit);

// The OfflineList renaming alone (inside the caller's transaction): every set named anew by the
// mask, unique without regard to case ("name", "name_0", "name_1", ...; "Unk" for an empty or
// too long name), every ROM named after its set with its own extension.
void RenameOfflineProfile(AbsDatabase &db, qint64 profileId, const QString &romNamingMask);
// Sets every set's description from the description mask (inside the caller's transaction).
void RebuildOfflineDescriptions(AbsDatabase &db, qint64 profileId, const QString &descriptionMask);
