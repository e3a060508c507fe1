#pragma once
// The queue of request lines other users sent to the own peer server: each entry is the line,
// TAB and the sender's IPv4 address, with no two entries equal when letter case is ignored.
// Filled by the peer server's thread, read and emptied by the window; the lock is only ever held
// for a list operation, so the window never waits on the network.
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

class RequestQueue
{
public:
    // Adds the entry unless an entry equal to it (ignoring case) is there. False when it was a
    // repeat.
    bool add(const QString &entry);
    int size() const;
    // The oldest entry, removed; "" when the queue is empty.
    QString takeFirst();
    QStringList entries() const;
    void removeAt(int index);
    void clear();

private:
    mutable QMutex lock;
    QStringList items;
    QSet<QString> folded; // case-folded entries, for the repeat test
};
