// A community user list refresh: community_users_bench [users] [folder] applies a list of users to
// a fresh Peers table, then a second list in which a tenth left and as many arrived, and prints
// the time of each (one transaction each).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "online/PeersTable.h"
#include "platform/db/AbsDatabase.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    QTemporaryDir temp;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();
    AbsDatabase db(QStringLiteral("DBPeersBench"));
    CreatePeersTable(db, folder + QStringLiteral("/peers.pgt"));

    auto list = [](int from, int n) {
        QList<UserListEntry> users;
        for (int i = from; i < from + n; ++i)
            users.append({QStringLiteral("user %1").arg(i),
                          QStringLiteral("10.%1.%2.%3").arg(i >> 16 & 255).arg(i >> 8 & 255).arg(i & 255), 10000 + i % 50000});
        return users;
    };
    const auto first = list(1, count);
    const auto second = list(1 + count / 10, count);
    QElapsedTimer timer;
    timer.start();
    ApplyUserList(db, true, QStringLiteral("me"), QStringLiteral("192.0.2.1"), first);
    const qint64 fresh = timer.nsecsElapsed();
    timer.restart();
    ApplyUserList(db, false, QStringLiteral("me"), QStringLiteral("192.0.2.1"), second);
    const qint64 changed = timer.nsecsElapsed();
    timer.restart();
    const int rows = int(LoadPeers(db).size());
    const qint64 load = timer.nsecsElapsed();
    std::printf("cores %d, users %d: first list %.1f ms, changed list %.1f ms, users list read %.1f ms (%d rows)\n",
                QThread::idealThreadCount(), count, fresh / 1e6, changed / 1e6, load / 1e6, rows);
    db.close();
    return 0;
}
