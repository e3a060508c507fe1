#include "online/ServerPasswords.h"

#include "app/WorkFolders.h"
#include "platform/AtomicFile.h"

#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPrefix = QStringLiteral("pgx-secret:");

QMap<QString, QString> ReadAll()
{
    QMap<QString, QString> entries;
    QFile file(ServerPasswordFile());
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const QByteArray data = file.read(4 * 1024 * 1024);
    for (const QByteArray &line : data.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (tab <= 0)
            continue;
        entries.insert(QString::fromLatin1(line.left(tab)),
                       QString::fromUtf8(QByteArray::fromHex(line.mid(tab + 1).trimmed())));
    }
    return entries;
}

bool WriteAll(const QMap<QString, QString> &entries)
{
    const QString path = ServerPasswordFile();
    const QByteArray native = QFile::encodeName(path);
    // The writer keeps the mode of an existing target: make sure it starts private.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool privateMode = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!privateMode)
        return false;
    QByteArray data;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        data += it.key().toLatin1() + '\t' + it.value().toUtf8().toHex() + '\n';
    return ReplaceFileContents(path, data);
}

} // namespace

QString ServerPasswordFile()
{
    return ProgramFolder() + QStringLiteral("servers.pwd");
}

QString StoreServerPassword(const QString &password)
{
    if (password.isEmpty())
        return {};
    QMap<QString, QString> entries = ReadAll();
    const QString token = QString::number(QRandomGenerator::system()->generate64(), 16);
    entries.insert(token, password);
    if (!WriteAll(entries))
        return {};
    return kPrefix + token;
}

QString ServerPasswordFromColumn(const QString &column)
{
    if (!column.startsWith(kPrefix))
        return column;
    return ReadAll().value(column.mid(kPrefix.size()));
}

void ForgetServerPassword(const QString &column)
{
    if (!column.startsWith(kPrefix))
        return;
    QMap<QString, QString> entries = ReadAll();
    if (entries.remove(column.mid(kPrefix.size())) > 0)
        WriteAll(entries);
}

QString ServerPasswordStorageNote()
{
    return QStringLiteral("No secret service: server passwords are kept in %1, readable only by you.")
        .arg(ServerPasswordFile());
}
