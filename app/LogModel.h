#pragma once
// The log window's entries: a bounded list, oldest first, shown in three columns (message,
// detail, extra text). Column 0 shows the entry's kind picture and its own picture side by side.
// Counters hold the number of done, warning and error entries the list holds.
#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QStringList>
#include <deque>
#include <vector>

#include "app/LogEntries.h"

class TLogModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TLogModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void SetTitles(const QStringList &titles);

    // Appends the entries in order, first dropping the oldest ones so that at most limit remain
    // (entries of the batch that would be dropped at once are never added). Returns the number
    // of the batch's entries that were added (the last ones). Dropped entries are freed away
    // from this thread (DisposeLogEntries).
    int Append(std::vector<TLogEntry> &&batch, int limit);
    void Clear();

    int Count() const { return int(entries.size()); }
    const TLogEntry &Entry(int row) const { return entries[size_t(row)]; }
    // Entries of kind 1, 2 or 3 held; 0 for any other kind.
    int Counter(int kind) const { return kind >= 1 && kind <= 3 ? counters[kind] : 0; }

    // The pictures of a kind (the counters use them too) and of an entry's icon code.
    static QIcon KindPicture(int kind);
    static QIcon EntryPicture(int icon);
    // Reads every picture the rows can show, so that the first rows paint quickly.
    static void PreparePictures();

private:
    QIcon RowPicture(const TLogEntry &entry) const;
    static QPixmap EntryPixmap(int icon);

    std::deque<TLogEntry> entries;
    int counters[4] = {};
    QStringList titles;
    mutable QHash<qint64, QIcon> pictures;
};
