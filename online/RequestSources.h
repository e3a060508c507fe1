#pragma once
// Where request rows come from (the missing ROMs of profiles, sets or ROM selections) and where
// a peer's request is answered from (the files of the user's shared profiles). Engine only.
#include <QList>
#include <QString>

#include "online/RequestList.h"

class AbsDatabase;

// The profile's name, split mode and DAT format; false when there is no such profile.
struct ProfileBasics
{
    QString name, filemode, original;
};
bool ReadProfileBasics(AbsDatabase &main, qint64 profileId, ProfileBasics &out);

// Every missing ROM of the profile that its split mode keeps ("0" leaves out Dupe rows, "1"
// Merge rows, "2" keeps all), with its set's name; OfflineList profiles ("O") leave MD5 and
// SHA-1 empty, since they keep other data there.
QList<RequestRow> MissingRomsOfProfile(AbsDatabase &main, qint64 profileId);

// The missing ROMs of sets of a profile tab: setRows are row numbers of the tab's set list
// (TM CONT = row + 1); each set's ROMs are its TD rows. With romRows given, only those rows of
// the set shown in the ROM list (romSetId) count.
QList<RequestRow> MissingRomsOfTabSets(AbsDatabase &tab, const ProfileBasics &profile, const QList<int> &setRows);
QList<RequestRow> MissingRomsOfTabRoms(AbsDatabase &tab, const ProfileBasics &profile, qint64 romSetId,
                                       const QList<int> &romRows);

// ---- Answering a peer's request ----
// The first existing file that answers the request from the user's shared profiles: every
// shared profile of that name, its ROMs present with the request's size and hashes, the set's
// archive (the whole archive is offered) or the ROM's file in a plain folder. Only regular files
// that lie inside the profile's own folder count (a symbolic link that leads out of it does
// not); names from the database that would leave the folder are ignored. Empty when none.
QString FindSharedFile(AbsDatabase &main, const QueuedRequest &request);

// The size of the whole set (every ROM of it) in the user's profiles of that name, the largest
// when several have it; 0 when no profile has it.
qint64 SetSizeInProfiles(AbsDatabase &main, const QString &profileName, const QString &setName);
// The same with the number of the set's ROMs, each the largest found.
SetExtent SetExtentInProfiles(AbsDatabase &main, const QString &profileName, const QString &setName);

// Whether path (after resolving links) is a regular file inside folder (after resolving links).
bool IsFileInsideFolder(const QString &path, const QString &folder);
