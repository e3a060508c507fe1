#include "online/ServerPasswords.h"
#include "platform/FileNames.h"

#include "app/CauseTexts.h"
#include "app/LangTexts.h"
#include "app/WorkFolders.h"
#include "platform/AtomicFile.h"

#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QTimer>
#include <atomic>
#include <qt6keychain/keychain.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPrefix = QStringLiteral("pgx-secret:");
// A password kept by the desktop's secret service under this token.
const QString kKeyringPrefix = QStringLiteral("pgx-keyring:");
const QString kKeyringService = QStringLiteral("Pelagor community servers");

// Set once a password went to the file because the secret service was missing or failed.
std::atomic<bool> fileFallbackUsed{false};

// The secret service is reached over the session bus; without one (a console, the tests, CI)
// the call would only try to start a bus of its own, so the file is used at once.
bool SecretServiceReachable()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

// Runs a keychain job to its end, at most a few seconds; false on any error or time-out. A read
// job's password goes to text.
bool RunKeychainJob(QKeychain::Job *job, QString *text = nullptr)
{
    job->setAutoDelete(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    job->start();
    if (!finished)
        loop.exec();
    if (!finished) {
        // A service that does not answer: let the job free itself whenever it ends.
        job->setAutoDelete(true);
        return false;
    }
    const bool ok = job->error() == QKeychain::NoError;
    if (ok && text)
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job))
            *text = read->textData();
    job->deleteLater();
    return ok;
}

QString NewToken()
{
    return QString::number(QRandomGenerator::system()->generate64(), 16);
}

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
    const QByteArray native = FileNameBytes(path);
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
    const QString token = NewToken();
    if (SecretServiceReachable()) {
        auto *job = new QKeychain::WritePasswordJob(kKeyringService);
        job->setKey(token);
        job->setTextData(password);
        if (RunKeychainJob(job))
            return kKeyringPrefix + token;
    }
    fileFallbackUsed = true;
    QMap<QString, QString> entries = ReadAll();
    entries.insert(token, password);
    if (!WriteAll(entries))
        return {};
    return kPrefix + token;
}

QString ServerPasswordFromColumn(const QString &column)
{
    if (column.startsWith(kKeyringPrefix)) {
        if (!SecretServiceReachable())
            return {};
        auto *job = new QKeychain::ReadPasswordJob(kKeyringService);
        job->setKey(column.mid(kKeyringPrefix.size()));
        QString password;
        RunKeychainJob(job, &password);
        return password;
    }
    if (!column.startsWith(kPrefix))
        return column;
    return ReadAll().value(column.mid(kPrefix.size()));
}

void ForgetServerPassword(const QString &column)
{
    if (column.startsWith(kKeyringPrefix)) {
        if (SecretServiceReachable()) {
            auto *job = new QKeychain::DeletePasswordJob(kKeyringService);
            job->setKey(column.mid(kKeyringPrefix.size()));
            RunKeychainJob(job);
        }
        return;
    }
    if (!column.startsWith(kPrefix))
        return;
    QMap<QString, QString> entries = ReadAll();
    if (entries.remove(column.mid(kPrefix.size())) > 0)
        WriteAll(entries);
}

QString ServerPasswordStorageNote()
{
    if (SecretServiceReachable() && !fileFallbackUsed)
        return GetLangText(txcPasswordsInSecretService);
    return GetLangText(txcPasswordsInFile).arg(ServerPasswordFile());
}
