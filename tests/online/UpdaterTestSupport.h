/*
 * Zip archives are written to a temporary file and handed back as bytes, ready to be served over
 * HTTP from memory. Database tests call CreateTestMainDatabase first and AddTestProfile
 * afterwards: the first creates the tables and the folder with ID 0, and the second files every
 * profile under that folder.
 */
#pragma once
// What the updater tests share: zip archives built in the test, a main database with profiles,
// and small PNG pictures with their CRCs.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QList>
#include <QPair>
#include <QRandomGenerator>
#include <QString>
#include <zip.h>
#include <zlib.h>

#include "library/MainDatabase.h"
#include "platform/db/AbsDatabase.h"
#include "tests/common/TestSupport.h"

namespace pelagor::test {

using ZipEntries = QList<QPair<QString, QByteArray>>;

// A zip archive holding the entries in this order (names stored as given, ".." included).
inline QByteArray MakeZip(const ZipEntries &entries)
{
    const QString path = NewTempDir(QStringLiteral("zip")) + QStringLiteral("/made.zip");
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return {};
    // zip_source_buffer does not copy its data, and libzip reads it only in zip_close. The vector
    // therefore holds on to every entry's bytes until the archive is written.
    std::vector<QByteArray> keep;
    keep.reserve(size_t(entries.size()));
    for (const auto &[name, bytes] : entries) {
        keep.push_back(bytes);
        zip_source_t *source = zip_source_buffer(zip, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        zip_file_add(zip, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    }
    zip_close(zip);
    return ReadFile(path);
}

// Always eight upper-case hex digits: a CRC of 0xABC gives "00000ABC".
inline QString Crc32Text(const QByteArray &bytes)
{
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    return QString::number(quint32(crc), 16).toUpper().rightJustified(8, u'0');
}

// A small PNG; different seeds give different pictures.
inline QByteArray MakePng(int seed, int size = 8)
{
    QImage image(size, size, QImage::Format_RGB32);
    // The seed picks one colour for the whole picture, so the same seed and size give the same
    // pixels on every run.
    image.fill(QColor::fromRgb(QRandomGenerator(quint32(seed)).generate()));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A main database file with its tables and the default folder.
inline void CreateTestMainDatabase(AbsDatabase &db, const QString &path)
{
    db.setDatabaseFileName(path);
    db.createDatabase();
    db.open();
    CreateMainDatabaseTables(db);
    db.execSql(QStringLiteral("INSERT INTO Tree (ID, Path) VALUES (0, '\\')"));
}

// Tests fill this by position, and nearly all fields are strings, so changing their order would
// compile and silently mix up the values.
struct TestProfile
{
    qint64 id;
    QString name, version, date, author, description, original;
    QString homeweb, email;
};

inline void AddTestProfile(AbsDatabase &db, const TestProfile &p)
{
    // An empty original is stored as "X", so only profiles that ask for another mark, such as "O",
    // get one. Values are bound by name and need no quoting.
    db.execSql(QStringLiteral("INSERT INTO Profiles (ID, Description, Name, Version, Date, Author, Original, Tree, "
                              "Homeweb, Email, Totalsets, Added) VALUES (:id, :d, :n, :v, :dt, :a, :o, 0, :h, :e, 1, :ad)"),
               {{QStringLiteral("id"), p.id},
                {QStringLiteral("d"), p.description},
                {QStringLiteral("n"), p.name},
                {QStringLiteral("v"), p.version},
                {QStringLiteral("dt"), p.date},
                {QStringLiteral("a"), p.author},
                {QStringLiteral("o"), p.original.isEmpty() ? QStringLiteral("X") : p.original},
                {QStringLiteral("h"), p.homeweb},
                {QStringLiteral("e"), p.email},
                {QStringLiteral("ad"), QStringLiteral("2020-01-01T00:00:00.000")}});
}

} // namespace pelagor::test
