#pragma once
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class QTreeView;

namespace pelagor::test {

// Runs a program of the machine (no shell, no input) and says whether it ended with 0 within a minute.
bool RunTool(const QString &program, const QStringList &arguments, const QString &folder = QString());
// The program is on PATH.
bool Installed(const char *tool);
// Writes, with Python's zipfile, a zip holding the honest members (name, bytes) and then one
// deflated member holding the bytes of body repeated to realSize, whose headers (local and
// central) are then patched to declare declaredSize bytes and the CRC-32 crc: a member that
// inflates far past what it claims. Returns the path, or "" when Python could not write it.
QString WriteLyingZip(const QString &path, const QString &member, const QByteArray &body, qint64 realSize,
                      qint64 declaredSize, quint32 crc, const QList<QPair<QString, QByteArray>> &honest = {});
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
