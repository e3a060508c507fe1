#pragma once
// The browser's own database "urls.lst" beside the program: History (every visited address and
// its shorter "/"-prefixes, for the address completion) and Favorites (the user's pages with a
// 16 x 16 picture). Opening it is also the test that the browser page can be offered.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class AbsDatabase;

struct TFavourite
{
    qint64 id = 0;
    QString description;
    QString url;
    QByteArray icon; // the bytes of a 16 x 16 BMP file, or empty
    QDateTime added;
};

// Opens the file at path on db, creating it with its two tables when it does not exist. A file
// that is not one of ours (not an SQLite file, or one without the table History) is renamed to a
// free name beside it ("urls.lst(1).bad" ...) and a new file is made; it is never replaced in
// place. False when the file cannot be opened or created (a file that is ours but unreadable
// is left as it is).
bool OpenUrlsDatabaseAt(AbsDatabase &db, const QString &path);

// The program's browser database (the data module's DBUrls on program folder + "urls.lst"),
// opened on first use; true when it is open.
bool OpenUrlsDatabase();
// The program's browser database when it is open, else nullptr.
AbsDatabase *OpenedUrlsDatabase();

// Adds the History rows of a visited address (HistoryRowsOf); rows already there and rows too
// long for the table are skipped. Nothing for "about:blank".
void AddHistoryRows(AbsDatabase &db, const QString &address);

// At most limit completions of the typed text from History, in address order (without regard
// to letter case): each is the typed text followed by the rest of a stored address that begins
// with it, letter case ignored. "%" and "_" are plain characters.
QStringList CompleteAddress(AbsDatabase &db, const QString &typed, int limit = 10);

// Every favourite, sorted by column 0 description, 1 address, 2 time added.
QList<TFavourite> LoadFavourites(AbsDatabase &db, int column = 0, bool descending = false);
// Adds a favourite, or updates the one with that address (letter case ignored): description
// (blank gives "---"), picture and time added. Returns its ID. Throws DbError; a failed save
// changes nothing.
qint64 SaveFavourite(AbsDatabase &db, const QString &url, const QString &description, const QByteArray &icon);
// Deletes exactly those favourites.
void DeleteFavourites(AbsDatabase &db, const QList<qint64> &ids);
