#pragma once
// The present flags of ROM rows written to the ROM table on a thread of its own, in the order
// they are handed over and inside the transaction the run holds on the same connection: a scan
// of thousands of set archives marks tens of thousands of rows, and each row's update costs the
// run more than everything else it does for that row. Nothing reads the flags back from the
// table while the run goes on (the run keeps them in memory), so the writes only have to be in
// the table before the run reads its state for the end, which it does after Settle().
#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class AbsDatabase;

class THaveWriter
{
public:
    THaveWriter(AbsDatabase &db, const QString &romTable);
    // Stops the thread; rows still waiting are dropped (a run that ends without Settle() rolls
    // its transaction back).
    ~THaveWriter();
    THaveWriter(const THaveWriter &) = delete;
    THaveWriter &operator=(const THaveWriter &) = delete;

    // Marks the rows present, behind every batch handed over before. Throws DbError when an
    // earlier batch failed.
    void Write(std::vector<qint64> ids);
    // Returns once every batch handed over is in the table; throws DbError for the first write
    // that failed since the last call.
    void Settle();

private:
    void Work();
    void ThrowFailure(std::unique_lock<std::mutex> &guard);

    AbsDatabase &db;
    const QString sql;
    std::mutex lock;
    std::condition_variable wake;   // the thread waits here for work
    std::condition_variable settled; // Settle() waits here
    std::deque<std::vector<qint64>> queue;
    bool busy = false;
    bool stopping = false;
    QString failure;
    std::thread worker;
};
