#include "views/ReportRowSources.h"

#include "app/TextHelpers.h"
#include "library/HaveStatistics.h"
#include "library/ProfileListData.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"

namespace {

QString Count(qint64 n)
{
    const QString text = FormatThousands(double(n));
    return text.isEmpty() ? QStringLiteral("0") : text;
}

} // namespace

int ProfileReportColour(bool scanned, qint64 haveRoms, qint64 totalRoms)
{
    if (!scanned)
        return rcUnscanned;
    if (haveRoms == 0)
        return rcEmpty;
    return haveRoms == totalRoms ? rcComplete : rcPartial;
}

int SetReportColour(qint64 have, qint64 total)
{
    if (have == total)
        return rcComplete;
    return have != 0 ? rcPartial : rcEmpty;
}

// ---- profile list ----

TProfileListReportSource::TProfileListReportSource(AbsDatabase &view) : db(view) {}
TProfileListReportSource::~TProfileListReportSource() = default;

void TProfileListReportSource::Begin()
{
    query = std::make_unique<AbsQuery>();
    query->setDatabase(&db);
    query->setSql(QStringLiteral("SELECT CONT, Description, Version, Havesets, Totalsets, Haveroms, Totalroms, "
                                 "Filemode, Shared, Added, Lastscan, Name, Path FROM Profiles ORDER BY CONT"));
    query->open();
    started = true;
}

bool TProfileListReportSource::Next(TReportRow &row)
{
    if (!started || query->eof())
        return false;
    AbsQuery &q = *query;
    row.index = q.fields(0).asLargeInt() - 1;
    const bool scanned = !q.fields(5).isNull();
    const qint64 haveRoms = q.fields(5).asLargeInt();
    const qint64 totalRoms = q.fields(6).asLargeInt();
    row.colour = ProfileReportColour(scanned, haveRoms, totalRoms);
    row.key = 0;
    row.values[0] = q.fields(1).asString();
    row.values[1] = q.fields(2).asString();
    row.values[2] = (scanned ? Count(q.fields(3).asLargeInt()) : QStringLiteral("-")) + QStringLiteral(" / ")
                    + Count(q.fields(4).asLargeInt());
    row.values[3] = (scanned ? Count(haveRoms) : QStringLiteral("-")) + QStringLiteral(" / ") + Count(totalRoms);
    row.values[4] = SplitModeName(q.fields(7).asString().toInt());
    row.values[5] = q.fields(8).asBoolean() ? QStringLiteral("X") : QString();
    // A report leaves the time out when it is exactly midnight. The last-scan date is kept only
    // when its text is longer than 12 characters: an empty stamp, a date alone, stays empty.
    row.values[6] = q.fields(9).isNull() ? QString() : UserDateTimeTextOrDate(q.fields(9).asDateTime());
    const QString lastScan = q.fields(10).isNull() ? QString() : UserDateTimeTextOrDate(q.fields(10).asDateTime());
    row.values[7] = lastScan.size() > 12 ? lastScan : QString();
    row.values[8] = q.fields(11).asString();
    row.values[9] = q.fields(12).asString();
    q.next();
    return true;
}

// ---- profile tab ----

TTabReportSource::TTabReportSource(AbsDatabase &tab, bool offlineList, bool showAsBytes)
    : db(tab), offline(offlineList), asBytes(showAsBytes)
{
}
TTabReportSource::~TTabReportSource() = default;

void TTabReportSource::Begin()
{
    sets = std::make_unique<AbsQuery>();
    sets->setDatabase(&db);
    QString columns = QStringLiteral("CONT, ID, Description, Gamename, Size_, Have_, Total_, Master");
    if (offline)
        columns += QStringLiteral(", Language, Publisher, Savetype, Sourcerom, Comment");
    sets->setSql(QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM TM WHERE CONT > 0 ORDER BY CONT"));
    sets->open();
    romQuery = std::make_unique<AbsQuery>();
    romQuery->setDatabase(&db);
    romQuery->setSql(QStringLiteral("SELECT Romname, Space, CRC, MD5, SHA1, Have FROM TD WHERE Setname = :s "
                                    "ORDER BY CONT"));
    started = true;
}

bool TTabReportSource::Next(TReportRow &row)
{
    if (!started || sets->eof())
        return false;
    AbsQuery &q = *sets;
    row.index = q.fields(0).asLargeInt() - 1;
    row.key = q.fields(1).asLargeInt();
    const qint64 have = q.fields(5).asLargeInt();
    const qint64 total = q.fields(6).asLargeInt();
    row.colour = SetReportColour(have, total);
    const QString description = q.fields(2).asString();
    row.values[0] = description;
    row.values[1] = q.fields(3).asString();
    row.values[2] = Count(have) + QStringLiteral(" / ") + Count(total);
    const Currency size = q.fields(4).asCurrency();
    row.values[3] = asBytes ? Count(size / CurrencyScale) : FormatByteSize(size);
    if (offline) {
        row.values[4] = q.fields(8).asString();
        for (int i = 0; i < 4; ++i)
            row.values[5 + i] = q.fields(9 + i).asString();
    } else {
        const QString master = q.fields(7).asString();
        row.values[4] = (master != description && !master.isEmpty()) ? master : QString();
        for (int i = 5; i < 9; ++i)
            row.values[i].clear();
    }
    row.values[9].clear();
    q.next();
    return true;
}

void TTabReportSource::Roms(qint64 key, std::vector<TReportRom> &roms)
{
    roms.clear();
    AbsQuery &q = *romQuery;
    q.close();
    q.setParam(QStringLiteral("s"), key);
    q.open();
    for (; !q.eof(); q.next()) {
        TReportRom rom;
        rom.name = q.fields(0).asString();
        rom.space = q.fields(1).asCurrency();
        rom.crc = q.fields(2).asString();
        rom.md5 = q.fields(3).asString();
        rom.sha1 = q.fields(4).asString();
        rom.have = q.fields(5).asBoolean();
        roms.push_back(std::move(rom));
    }
    q.close();
}
