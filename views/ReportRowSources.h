#pragma once
// The two row sources of the report writer: the profile list's work table ("Profiles" of the
// "Profilesview" database, one row per list node, CONT = node index + 1) and a profile tab's
// database (TM: one row per shown set, CONT = node index + 1; TD: the ROM rows of every set,
// keyed by Setname = TM.ID and numbered CONT 1..r within their set).
// Both read in an explicit order (ORDER BY CONT), never in the table's storage order.
#include <memory>

#include "views/ReportWriter.h"

class AbsDatabase;
class AbsQuery;

class TProfileListReportSource : public TReportRowSource
{
public:
    explicit TProfileListReportSource(AbsDatabase &view);
    ~TProfileListReportSource() override;
    void Begin() override;
    bool Next(TReportRow &row) override;

private:
    AbsDatabase &db;
    std::unique_ptr<AbsQuery> query;
    bool started = false;
};

class TTabReportSource : public TReportRowSource
{
public:
    // offlineList: the tab's TM carries the OfflineList columns; showAsBytes: set sizes as bytes.
    TTabReportSource(AbsDatabase &tab, bool offlineList, bool showAsBytes);
    ~TTabReportSource() override;
    void Begin() override;
    bool Next(TReportRow &row) override;
    void Roms(qint64 key, std::vector<TReportRom> &roms) override;

private:
    AbsDatabase &db;
    bool offline;
    bool asBytes;
    std::unique_ptr<AbsQuery> sets;
    std::unique_ptr<AbsQuery> romQuery;
    bool started = false;
};

// The colour class of a profile: never scanned (Haveroms has no value), empty (0), complete
// (equal to Totalroms), else partial.
int ProfileReportColour(bool scanned, qint64 haveRoms, qint64 totalRoms);
// The colour class of a set: complete when every row is present (also for 0 of 0), partial
// when some are, else empty.
int SetReportColour(qint64 have, qint64 total);
