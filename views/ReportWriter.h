#pragma once
// The report writer: turns the profile list or a profile tab's set list into a report in plain
// text, RTF, XHTML or CSV. It only reads; its rows come from a TReportRowSource, in list order.
//
// The output is UTF-8 (RTF is pure ASCII), every line ends with CR LF. CSV follows RFC 4180
// (comma separator, values holding a comma, a quote or a line break are quoted with their
// quotes doubled), and the XHTML is well-formed XML.
#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <stdexcept>
#include <vector>

#include "app/TextHelpers.h"

enum TReportFormat : int { rfText = 0, rfRtf = 1, rfXhtml = 2, rfCsv = 3 };
enum TReportKind : int { rkProfiles = 0, rkTab = 1 };
// Colour class of a row.
enum TReportColour : int { rcUnscanned, rcComplete, rcPartial, rcEmpty };

constexpr int ReportSetItemCount = 10; // C11 .. C91, C10
constexpr int ReportRomItemCount = 5;  // C111 .. C151

struct TReportSettings
{
    int kind = rkProfiles;
    int format = rfText;
    bool selectedOnly = false;
    QSet<qint64> selected; // node indexes (0-based) of the selected rows
    std::array<bool, ReportSetItemCount> setItems{};
    std::array<bool, ReportRomItemCount> romItems{};
    bool titles = true;
    bool showAvailable = true;
    bool showMissing = true;
    bool offlineList = false; // kind 1: the tab is an OfflineList tab
    bool showAsBytes = false; // sizes as byte counts instead of KB/MB/...

    QStringList setTitles; // captions of the ten set items
    QStringList romTitles; // captions of the five ROM items
    QString reportTitle;   // first line of every report
    QString programTitle;  // footer
    QString homeUrl;       // footer

    bool SetItemsPresent() const;
    bool RomItemsPresent() const;
};

// One node of the list.
struct TReportRow
{
    qint64 index = 0;  // node index in the list
    int colour = rcComplete;
    qint64 key = 0;    // kind 1: the set key whose ROMs belong to the row
    std::array<QString, ReportSetItemCount> values; // C11 .. C10, as text
};

struct TReportRom
{
    QString name;
    Currency space = 0;
    QString crc, md5, sha1;
    bool have = false;
};

// Where the rows come from. Rows are delivered in list order, node index 0 first.
class TReportRowSource
{
public:
    virtual ~TReportRowSource() = default;
    // Starts the walk over all nodes.
    virtual void Begin() = 0;
    // The next node; false at the end.
    virtual bool Next(TReportRow &row) = 0;
    // The ROM rows of a set key, in their order within the set (kind 1 only).
    virtual void Roms(qint64 key, std::vector<TReportRom> &roms) { roms.clear(); (void)key; }
};

// A write that failed (the disk is full, the file went away).
class ReportWriteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Writes the report to the sink in chunks; the sink throws ReportWriteError on failure.
void WriteReport(const TReportSettings &settings, TReportRowSource &source,
                 const std::function<void(const QByteArray &)> &sink);

// The report as one byte array (tests, small lists).
QByteArray ReportBytes(const TReportSettings &settings, TReportRowSource &source);

// Writes the report to a new file that replaces path only once it is complete (temporary file
// beside it, fsync, rename). Returns false with the reason in error when anything failed; the
// path then keeps what it held.
bool WriteReportFile(const QString &path, const TReportSettings &settings, TReportRowSource &source,
                     QString *error = nullptr);

// The CSV field as RFC 4180 wants it.
QString CsvField(const QString &value);
