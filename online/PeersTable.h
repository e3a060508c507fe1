#pragma once
// The work table of the users a community server lists ("peers.pgt", table Peers): filled by the
// client thread, read by the users list and by the peer connections.
#include <QList>
#include <QString>

class AbsDatabase;

struct PeerRow
{
    qint64 id = 0;
    QString nickname; // Description
    QString ip;
    int port = 0;
    bool yourself = false;
};

// One entry of a server's user list, already checked.
struct UserListEntry
{
    QString nickname;
    QString ip;
    int port = 0;
};

constexpr int MaxNicknameLength = 50;

// Creates the file anew (an existing one is replaced) with an empty table Peers and leaves the
// database open.
void CreatePeersTable(AbsDatabase &db, const QString &file);

// Applies one whole user list in one transaction: the own row (PORT 0, Yourself) under ownIp, the
// listed users (matched by IP, so a user who stays keeps its ID), and the removal of everyone the
// list no longer holds. Entries with the own address are skipped. Throws DbError on failure, with
// nothing changed.
void ApplyUserList(AbsDatabase &db, bool polarity, const QString &ownNickname, const QString &ownIp,
                   const QList<UserListEntry> &users);

QList<PeerRow> LoadPeers(AbsDatabase &db); // ORDER BY Description
// Lookups by address or ID; 0 / empty / false when there is no such row or the lookup fails.
qint64 FindPeerIdByIP(AbsDatabase &db, const QString &ip);
QString GetPeerNickname(AbsDatabase &db, const QString &ip);
bool FindPeerById(AbsDatabase &db, qint64 id, PeerRow &row);
// The row of another user at that address (the own row does not count: it is the user's own
// machine, and local programs can reach the peer port through its address). False when there is
// none or the lookup fails.
bool FindListedPeerByIP(AbsDatabase &db, const QString &ip, PeerRow &row);
