// A test process never writes where the user's own program keeps its files: the program folder
// the program finds and its work folder both lie in the test process's own temporary folder,
// not in the executable's folder (writable in a build tree) nor in the user's data folder.
#include "app/Settings.h"
#include "app/WorkFolders.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

bool Below(const QString &path, const QString &folder)
{
    return QDir::cleanPath(path).startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
}

TEST(TestHarness, ProgramFolderIsIsolated)
{
    const QString root = pelagor::test::TestRoot();
    ASSERT_FALSE(root.isEmpty());
    ResetFolderCache();
    const struct
    {
        const char *name;
        QString path;
    } folders[] = {{"program folder", ProgramFolder()},
                   {"settings file", SettingsFilePath()},
                   {"work folder", WorkFolder()}};
    for (const auto &f : folders) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(Below(f.path, root)) << qPrintable(f.path) << " lies outside " << qPrintable(root);
        EXPECT_FALSE(Below(f.path, QCoreApplication::applicationDirPath())) << qPrintable(f.path);
        EXPECT_FALSE(Below(f.path, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)))
            << qPrintable(f.path);
    }
}

} // namespace
