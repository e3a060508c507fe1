#pragma once
// Rows of a work table numbered 1..n in CONT, read on demand in blocks of 64 with the most recently
// used blocks kept: what a virtual list view asks for as it scrolls. Row must carry the CONT it was
// read from (member Cont), so that a table changed under the cache gives "no row", never a wrong one.
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <vector>

#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"

template <typename Row>
class TNumberedRowCache
{
public:
    static constexpr int BlockSize = 64;
    static constexpr int MaxCachedBlocks = 32;

    // table: a fixed name of ours, never outside text; read: one row from the query's current record.
    TNumberedRowCache(QString table, std::function<Row(AbsQuery &)> read)
        : sql(QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" WHERE CONT >= :a AND CONT < :b ORDER BY CONT")),
          read(std::move(read))
    {
    }

    void Clear()
    {
        blocks.clear();
        blockOrder.clear();
    }

    // Row `row` (0-based, CONT row + 1), or none when it cannot be read.
    const Row *Get(AbsDatabase *db, int row) const
    {
        if (row < 0)
            return nullptr;
        const std::vector<Row> *block = Block(db, row / BlockSize);
        if (!block)
            return nullptr;
        const int at = row % BlockSize;
        if (at >= int(block->size()) || (*block)[at].Cont != row + 1)
            return nullptr;
        return &(*block)[at];
    }

private:
    const std::vector<Row> *Block(AbsDatabase *db, int block) const
    {
        auto it = blocks.find(block);
        if (it != blocks.end()) {
            if (blockOrder.last() != block) {
                blockOrder.removeOne(block);
                blockOrder.append(block);
            }
            return &it.value();
        }
        if (!db || !db->connected())
            return nullptr;
        std::vector<Row> rows;
        rows.reserve(BlockSize);
        try {
            AbsQuery q;
            q.setDatabase(db);
            q.setSql(sql);
            q.setParam(QStringLiteral("a"), qint64(block) * BlockSize + 1);
            q.setParam(QStringLiteral("b"), qint64(block + 1) * BlockSize + 1);
            q.open();
            for (; !q.eof(); q.next())
                rows.push_back(read(q));
        } catch (const DbError &) {
            return nullptr;
        }
        while (blockOrder.size() >= MaxCachedBlocks)
            blocks.remove(blockOrder.takeFirst());
        blockOrder.append(block);
        return &blocks.insert(block, std::move(rows)).value();
    }

    QString sql;
    std::function<Row(AbsQuery &)> read;
    mutable QHash<int, std::vector<Row>> blocks;
    mutable QList<int> blockOrder; // least recently read first
};
