#pragma once
// The check rules of the builder table, kept by every operation: a checked child always has a
// checked container, and a container stays checked only while one of its children is. Each
// whole-table operation runs in one transaction of its own (or inside the caller's).
#include <QString>
#include <QtGlobal>
#include <vector>

class AbsDatabase;

// The counts the builder page shows, kept as numbers between two operations.
struct TBuilderCounters
{
    qint64 checkedSets = 0, totalSets = 0;
    qint64 checkedRoms = 0, totalRoms = 0;
    bool operator==(const TBuilderCounters &) const = default;
};

// Counts the whole table (all zero for a closed database).
TBuilderCounters CountBuilderRows(AbsDatabase *db);
bool AnyBuilderRowChecked(AbsDatabase *db);

// Sets the row's check to value and applies the rules to its container or children, keeping
// the counters. Nothing happens when the row already has that check. Returns whether it changed.
bool SetBuilderRowCheck(AbsDatabase &db, qint64 cont, bool value, TBuilderCounters &counters);
// The same for the rows of the selected nodes, in list order.
bool CheckBuilderRows(AbsDatabase &db, const std::vector<qint64> &conts, bool value, TBuilderCounters &counters);
void UncheckAllBuilderRows(AbsDatabase &db);
// Children get the opposite check; a container is checked when one of its children will be.
void InvertBuilderChecks(AbsDatabase &db);

// A selection rule of the rules window.
struct TSelectionRule
{
    QString text;
    int detection = 1;      // 0 exact string, 1 partial string, 2 starting, 3 ending
    int searchIn = 2;       // 0 containers, 1 children, 2 both
    bool ignoreCase = true;
    bool uncheckFirst = true;
};

// Whether a row's name matches the rule's text under its detection and case option.
bool SelectionNameMatches(const QString &name, const TSelectionRule &rule);
// Checks every matching row it is tried on (and with it its container, or its children); with
// uncheckFirst every row is unchecked before. An empty text changes nothing. Returns the
// counters of the table afterwards, counted during the pass.
TBuilderCounters ApplySelectionRule(AbsDatabase &db, const TSelectionRule &rule);
