#pragma once
// The OfflineList filters of a profile tab: up to six tests on the sets of TM (description,
// location, language, publisher, save type, source). Switching a filter on renumbers TM so that
// the passing sets are CONT 1..k in their sorted order (OCONT keeps that order for every row);
// the others get CONT = -OCONT, out of every reader's 1..n range. Switching it off gives every
// row its OCONT back.
#include <QString>
#include <QStringList>
#include <QtGlobal>

class AbsDatabase;

// The values last applied in the filter window, for the whole run (one set for all tabs); a
// value of one blank means that filter is off.
extern QString OfflineFilterDescription;
extern QString OfflineFilterLocation;
extern QString OfflineFilterLanguage;
extern QString OfflineFilterPublisher;
extern QString OfflineFilterSavetype;
extern QString OfflineFilterSource;

// The six values in panel order (description, location, language, publisher, save type, source).
QStringList OfflineFilterValues();
void SetOfflineFilterValues(const QStringList &values);
// Six values, all off.
QStringList OfflineFiltersOff();
// At least one of the six values is on.
bool OfflineFilterIsOn(const QStringList &values);

// Renumbers TM by the values (see above); returns k, the number of passing sets. Throws DbError
// (TM unchanged) when the table cannot be updated.
qint64 ApplyOfflineFilterToTable(AbsDatabase &tab, const QStringList &values);
// Every row's CONT := OCONT; returns the number of rows.
qint64 RemoveOfflineFilterFromTable(AbsDatabase &tab);
// The number of sets the list shows (CONT 1..n).
qint64 VisibleSetCount(AbsDatabase &tab);
