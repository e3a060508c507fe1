// Fills a History table with generated addresses, then types addresses letter by letter and
// times every completion query as the address box runs it; last, times the rows of one very long
// address.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "online/UrlsDatabase.h"
#include "platform/db/AbsDatabase.h"

// The table is filled first, inside one transaction, while every thousandth generated address is
// kept aside. Those addresses are then typed as growing prefixes against the full table. The
// history rows of the long address go in last, so they cannot change the completion timings.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    QTemporaryDir temp;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();
    const QString path = folder + QStringLiteral("/urls.lst");
    // A table left in a given folder by an earlier run would add its rows to the count; removing a
    // file that is not there just returns false.
    QFile::remove(path);

    AbsDatabase db;
    if (!OpenUrlsDatabaseAt(db, path)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
        return 1;
    }
    // The fixed seed gives the same random sequence at each run, which keeps two runs comparable.
    QRandomGenerator random(42);
    const auto word = [&random](int length) {
        QString w;
        for (int i = 0; i < length; ++i)
            w += QChar(u'a' + random.bounded(26));
        return w;
    };
    QStringList visited;
    QElapsedTimer fill;
    fill.start();
    db.startTransaction();
    for (int i = 0; i < rows; ++i) {
        // The host word has 3 to 7 letters: i = 4 gives 3 + 4 = 7, and i = 5 starts again at 3.
        const QString url = QStringLiteral("http://www.%1.example/%2/%3.html").arg(word(3 + i % 5), word(4), word(6));
        // A row that breaks a uniqueness rule is skipped without an error, so the number of rows
        // is read back with COUNT below instead of being taken from the loop.
        db.execSql(QStringLiteral("INSERT OR IGNORE INTO History (Url) VALUES (:u)"), {{QStringLiteral("u"), url}});
        if (i % 1000 == 0)
            visited << url;
    }
    db.commit();
    const qint64 count = db.queryValue(QStringLiteral("SELECT COUNT(*) FROM History")).toLongLong();
    std::printf("history rows: %lld (filled in %lld ms)\n", count, fill.elapsed());

    qint64 slowest = 0;
    qint64 total = 0;
    int queries = 0;
    for (const QString &url : std::as_const(visited)) {
        const QString typed = url;
        for (int length = 1; length <= typed.size(); ++length) {
            QElapsedTimer t;
            t.start();
            // Stored addresses are lower case and the prefix is sent in upper case, so finding
            // them depends on case being ignored.
            const QStringList items = CompleteAddress(db, typed.left(length).toUpper());
            const qint64 ns = t.nsecsElapsed();
            slowest = std::max(slowest, ns);
            total += ns;
            ++queries;
            // Longer prefixes of this address are not tried after an empty answer, but the empty
            // query itself still counts in the mean.
            if (items.isEmpty())
                break;
        }
    }
    std::printf("completions: %d, mean %.3f ms, slowest %.3f ms (goal: at most 20 ms)\n", queries,
                queries ? double(total) / queries / 1e6 : 0.0, double(slowest) / 1e6);

    // A page may send itself to an address of 20,000 pieces; its rows are stored on the window's
    // thread at every title change.
    QString longAddress = QStringLiteral("http://127.0.0.1:8080");
    // 21 characters plus 20,000 times 2 make an address of 40,021 characters.
    for (int i = 0; i < 20000; ++i)
        longAddress += QStringLiteral("/a");
    QElapsedTimer stored;
    stored.start();
    AddHistoryRows(db, longAddress);
    std::printf("history rows of a %lld-character address stored in %.1f ms (goal: at most 100 ms)\n",
                qint64(longAddress.size()), double(stored.nsecsElapsed()) / 1e6);
    db.close();
    return 0;
}
