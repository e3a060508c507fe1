#pragma once
#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>

class QTreeView;

namespace pelagor::test {

// Runs a program of the machine (no shell, no input) and says whether it ended with 0 within a minute.
bool RunTool(const QString &program, const QStringList &arguments, const QString &folder = QString());
// The program is on PATH.
bool Installed(const char *tool);
void SetTestRoot(const QString &root);
// The temporary folder that holds this test process's PELAGOR_HOME and TMPDIR.
QString TestRoot();
// A fresh, empty folder below the test root.
QString NewTempDir(const QString &hint = QStringLiteral("t"));
// Writes bytes to a file, creating its folder; returns the path.
QString WriteFile(const QString &path, const QByteArray &bytes);
QByteArray ReadFile(const QString &path);
// ../shared/fixtures, next to the source tree.
QString FixturesDir();
// The colour a list paints in the middle of a column's band below its rows (away from any text):
// where the sorted column's colour shows.
QColor PaintedColumnColour(QTreeView *view, int column);
}
