#pragma once
// The folders of a profile, kept in the main database's Directories table. Every look-up uses the
// data module's shared TDirectories cursor, which must be open, and moves it.
#include <QString>

// The Path of the profile's row of type "0" (ROMs), "1" (samples) or "2" (CHDs), as stored;
// empty when there is no such row.
QString ProfileRomsFolder(qint64 profileId);
QString ProfileSamplesFolder(qint64 profileId);
QString ProfileChdsFolder(qint64 profileId);

// The profile's backup folder: the stored "B" row's Path with a trailing separator; when the
// profile has none, a row with the setting Defbackuppath is added and the setting is returned
// as it stands.
QString ProfileFolder(qint64 profileId);
