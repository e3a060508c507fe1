#pragma once
// The servers list beside the program ("servers.lst", table Servers): the community servers the
// user can log into.
#include <QList>
#include <QString>

class AbsDatabase;

struct ServerRow
{
    qint64 id = 0;
    QString description;
    QString ip;
    int port = 0;
    QString password; // the column as stored (see online/ServerPasswords.h)
};

// program folder + "servers.lst"
QString ServersListFile();

// Opens the file, or creates it with an empty table. A file that is not a database of ours (not
// SQLite, or without the table Servers) is renamed aside to a free name and a new list is made;
// its name is returned in movedAside. False when nothing could be opened or created.
bool OpenServersDatabase(AbsDatabase &db, const QString &file, QString *movedAside = nullptr);

// The rows in list order: column 0 Description, 1 IP, 2 Password, 3 Port; mark 1 ascending, 2
// descending, 0 unsorted (by Description).
QList<ServerRow> LoadServers(AbsDatabase &db, int sortColumn, int sortMark);

enum class InsertServerResult { Inserted, EmptyAddress, AlreadyListed, Failed };
// Address trimmed and lower-cased; an empty description becomes the address; a port that is not
// 1..65535 becomes 10000; the password is kept through online/ServerPasswords. id receives the
// new row's ID, or the listed row's for AlreadyListed.
InsertServerResult InsertServer(AbsDatabase &db, const QString &description, const QString &address,
                                const QString &portText, const QString &password, qint64 &id);
bool DeleteServer(AbsDatabase &db, qint64 id);
// Description of the row with exactly this address and port; empty when none.
QString GetServerDescription(AbsDatabase &db, const QString &host, int port);
// The plain password of the row; empty when none.
QString GetServerPassword(AbsDatabase &db, qint64 id);
bool FindServer(AbsDatabase &db, qint64 id, ServerRow &row);
