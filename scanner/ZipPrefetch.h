#pragma once
// Zip directories read ahead on helper threads while the run works through its sorted list of
// files: opening a zip and reading its directory is most of what a scan of unchanged zips costs,
// and it needs nothing but the file. The run takes each result in list order; a file that
// changed since it was read ahead is read again by the run itself.
#include "scanner/ArchiveSlots.h"

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct TPrefetchedZip
{
    QString Path;
    bool Ok = false;          // the zip opened and listed as the source slot would take it
    qint64 Size = -1;         // the file as it was read
    qint64 ModifiedNs = -1;
    TMemberListing Listing;
    int MemberCount = 0;      // file members
    QString Crc;              // a loose file's CRC-32 (read-ahead kind 2), "" when it failed
};

// What is read ahead for a file: nothing, its zip directory, or its CRC-32.
enum TReadAheadKind : char { raNone = 0, raZipDirectory = 1, raCrc = 2 };

class TZipPrefetch
{
public:
    // Reads ahead what wanted asks for each file (TReadAheadKind), on up to threads helper
    // threads, at most window files ahead of the last one taken.
    TZipPrefetch(const QStringList &files, std::vector<char> wanted, int threads, int window = 256);
    ~TZipPrefetch(); // stops and joins the helpers
    TZipPrefetch(const TZipPrefetch &) = delete;
    TZipPrefetch &operator=(const TZipPrefetch &) = delete;

    // The result for file index (waits until it is there); nullptr when it was not wanted.
    // Indexes are taken in ascending order.
    std::unique_ptr<TPrefetchedZip> Take(int index);

private:
    void Work();

    QStringList files;
    std::vector<char> wanted;
    std::vector<std::unique_ptr<TPrefetchedZip>> results;
    std::vector<char> done;
    int next = 0;
    int taken = 0;
    int window;
    bool stopping = false;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::thread> helpers;
};

// Reads one zip's directory the way the source slot does (refusing what it refuses).
TPrefetchedZip PrefetchZip(const QString &path);
// The CRC-32 of a loose file with the file's size and date as they were read.
TPrefetchedZip PrefetchCrc(const QString &path);
