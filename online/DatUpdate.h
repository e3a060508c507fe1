#pragma once
// The pieces of the updater window's DAT update that need no window: where a downloaded DAT is
// kept, the download itself (size cap, free-space check, stop at once), the tidy-up of empty
// group folders, and the list query of the window's filters.
#include <QString>
#include <atomic>

// The file a DAT of the group is downloaded to: DAT folder + group name + "/" + "<name>
// (<version>).zip" (separators in the name become "-"), numbered when the name is taken. The
// group folder is created. "" when no free name can be made.
QString DatTargetPath(const QString &datFolder, int group, const QString &name, const QString &version);

// Downloads one DAT archive. The target appears only complete (temporary file, 2xx answer,
// whole body, then a rename); it is never larger than the updater's DAT limit, and the disk must
// keep some room free. cancel ends the transfer at once. false with the reason in error.
bool DownloadDatArchive(const QString &url, const QString &target, const std::atomic<bool> *cancel,
                        QString *error);

// Removes the group folders under the DAT folder that are empty, then the DAT folder itself when
// it is empty.
void RemoveEmptyDatFolders(const QString &datFolder);

// The two lines of the list query: "SELECT * FROM Updater " + the filter clause, and the sort
// clause. groupValue: the group filter item's value (0 all, group + 1); status filters for 2, 1
// and 0; sortColumn -1 for none, sortTag 1 ascending, 2 descending.
QStringList UpdaterListQuery(int groupValue, bool status2, bool status1, bool status0, int sortColumn,
                             int sortTag);
