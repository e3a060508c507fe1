/*
 * Keeps entries in arrival order and a set of their case-folded forms beside them. Both change
 * under the same lock, so a repeat is found without walking the list, and an entry that was taken
 * or removed can be added again.
 */
#include "online/RequestQueue.h"

bool RequestQueue::add(const QString &entry)
{
    const QString key = entry.toCaseFolded();
    QMutexLocker locker(&lock);
    if (folded.contains(key))
        return false;
    folded.insert(key);
    items.append(entry);
    return true;
}

int RequestQueue::size() const
{
    QMutexLocker locker(&lock);
    return int(items.size());
}

QString RequestQueue::takeFirst()
{
    QMutexLocker locker(&lock);
    if (items.isEmpty())
        return QString();
    const QString entry = items.takeFirst();
    folded.remove(entry.toCaseFolded());
    return entry;
}

QStringList RequestQueue::entries() const
{
    QMutexLocker locker(&lock);
    return items;
}

void RequestQueue::removeAt(int index)
{
    QMutexLocker locker(&lock);
    if (index < 0 || index >= items.size())
        return;
    // Both containers lose the entry, or add() would go on refusing it.
    folded.remove(items.takeAt(index).toCaseFolded());
}

void RequestQueue::clear()
{
    QMutexLocker locker(&lock);
    items.clear();
    folded.clear();
}
