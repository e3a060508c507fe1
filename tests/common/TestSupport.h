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
// A port no one listens on at ip now (by default on every address, where the program's own peer
// server listens): for a server a test starts, or one that must find nobody there. Never a fixed
// port, which any other program may hold.
quint16 FreePort(const QString &ip = QStringLiteral("0.0.0.0"));

// The folder made read-only for the scope: as root, whom permissions do not bind, a read-only
// bind mount of itself (writes fail as on read-only media); else its write permission taken
// away. ready says whether it holds, why what the machine refused.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool ready = false;
    QString why;

private:
    QByteArray native;
    bool mounted = false;
};

// The calling thread, for the scope, without root's power to pass over permissions
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH): a file's mode then binds it as it binds an ordinary
// user. Nothing changes for an ordinary user. ready says whether it holds.
class PermissionsBind
{
public:
    PermissionsBind();
    ~PermissionsBind();
    PermissionsBind(const PermissionsBind &) = delete;
    PermissionsBind &operator=(const PermissionsBind &) = delete;

    bool ready = false;
    QString why;

private:
    bool dropped = false;
    unsigned savedEffective = 0;
};

// The system's own messages (strerror) in German for the scope, as LANGUAGE=de gives them on a
// German desktop. ready is false when the machine has no German messages.
class GermanSystemMessages
{
public:
    GermanSystemMessages();
    ~GermanSystemMessages();
    GermanSystemMessages(const GermanSystemMessages &) = delete;
    GermanSystemMessages &operator=(const GermanSystemMessages &) = delete;

    bool ready = false;

private:
    QByteArray savedLanguage;
    bool hadLanguage = false;
    QByteArray savedMessages;
    QByteArray savedCharacters;
};

// The colour a list paints in the middle of a column's band below its rows (away from any text):
// where the sorted column's colour shows.
QColor PaintedColumnColour(QTreeView *view, int column);
// While it lives, no file of the process may grow past bytes (a write past it fails as on a full
// disk, SIGXFSZ ignored); the limit and the signal's handler are put back on destruction. set is
// false when the limit could not be set.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool set = false;

private:
    bool changed = false;
    unsigned long long savedCurrent = 0;
    void (*savedHandler)(int) = nullptr;
};
}
