#pragma once
// A fresh main database for the import tests, and the remembered import choices reset to
// "import everything without asking".
#include "app/Settings.h"
#include "library/ImportAnswers.h"
#include "library/MainDatabase.h"
#include "platform/db/AbsDatabase.h"
#include "tests/common/TestSupport.h"

#include <QVariantMap>
#include <gtest/gtest.h>

namespace pelagor::test {

inline void CreateImportMainTables(AbsDatabase &db)
{
    CreateMainDatabaseTables(db);
    db.execSql(QStringLiteral("INSERT INTO Tree (ID, Path) VALUES (0, '\\');"
                              "INSERT INTO Tree (ID, Path) VALUES (7, 'Arcade\\');"));
}

inline void ResetImportChoices()
{
    NewDatChoice = 2;
    UpdateChoice = -1;
    KeepFolderChoice = true;
    UpdateTarget = 0;
    UpdaterVersionText.clear();
    OfflineUpdaterActive = false;
    DatUpdaterImportsAll = false;
    Deffilemode = 1;
    Defbackuppath = QStringLiteral("/backup/");
    SetImportAnswerer(nullptr);
}

// A test with a fresh main database in its own folder.
class ImportDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = NewTempDir(QStringLiteral("import"));
        db.setDatabaseFileName(dir + QStringLiteral("/main.pgx"));
        db.createDatabase();
        db.open();
        CreateImportMainTables(db);
        ResetImportChoices();
    }
    void TearDown() override
    {
        SetImportAnswerer(nullptr);
        db.close();
    }

    QString Dat(const QString &name, const QByteArray &text) { return WriteFile(dir + u'/' + name, text); }
    QVariant Value(const QString &sql, const QVariantMap &params = {}) { return db.queryValue(sql, params); }
    QString Text(const QString &sql) { return db.queryValue(sql).toString(); }
    qint64 Int(const QString &sql) { return db.queryValue(sql).toLongLong(); }
    // The first column of every row of the query, in its order.
    QStringList Column(const QString &sql)
    {
        QStringList values;
        const qint64 n = Int(QStringLiteral("SELECT COUNT(*) FROM (%1)").arg(sql));
        for (qint64 i = 0; i < n; ++i)
            values << Text(QStringLiteral("%1 LIMIT 1 OFFSET %2").arg(sql).arg(i));
        return values;
    }

    QString dir;
    AbsDatabase db;
};

}
