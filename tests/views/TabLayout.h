#pragma once
// A profile tab's work tables (TM and TD) in an open database, for tests and the benchmark:
// TM one row per shown set numbered CONT 1..n, TD the ROM rows of each set.
#include "platform/db/AbsDatabase.h"
#include "views/ProfileTabFill.h"

inline void CreateTabLayout(AbsDatabase &db, bool offlineList)
{
    CreateProfileTabTables(db, QStringLiteral("0001"), offlineList);
}
