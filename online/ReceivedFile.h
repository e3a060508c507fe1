#pragma once
// A file arriving from a peer. It is written without a name (or under a hidden temporary name
// where the file system cannot do that) in a folder opened step by step below the downloads
// folder, never through a link, and only gets its name once every byte is in and synced: a
// transfer that stops early leaves nothing behind, and a name that is taken is never replaced.
#include <QByteArray>
#include <QString>
#include <QStringList>

class ReceivedFile
{
public:
    ReceivedFile() = default;
    ~ReceivedFile(); // discards an uncommitted file
    ReceivedFile(const ReceivedFile &) = delete;
    ReceivedFile &operator=(const ReceivedFile &) = delete;

    // Opens (creating what is missing) downloads/sub[0]/sub[1]/... Every step must be a real
    // folder: a link or a file in the way fails. The downloads folder itself is created when
    // missing. False with a reason when the folder cannot be used.
    bool openFolder(const QString &downloads, const QStringList &subfolders, QString *error = nullptr);
    // The folder's path (downloads folder as given, then the sub-folders), with a trailing "/".
    QString folderPath() const { return folder; }
    // Whether something of that name stands in the opened folder.
    bool nameTaken(const QString &name) const;
    // Free bytes for an unprivileged user on the folder's file system, and its whole size;
    // false when unknown.
    bool diskSpace(qint64 &freeBytes, qint64 &totalBytes) const;

    // Starts the file in the opened folder (mode 0644).
    bool create(QString *error = nullptr);
    // Buffered (1 MiB); false on a write error.
    bool write(const char *data, qint64 size);
    qint64 written() const { return total; }
    // Of them, the bytes still in the buffer (not yet on the disk); a write that would take the
    // buffer past this size first writes it out.
    qint64 pending() const { return buffer.size(); }
    static constexpr qint64 BufferSize = 1 << 20;

    // Flushes and syncs the file and gives it `name` in the folder; when the name is taken and
    // numbered is true, the first free "stem(n).ext" instead. Returns the full path given, or ""
    // (error says why; the file is then discarded).
    QString commit(const QString &name, bool numbered, QString *error = nullptr);
    void discard();

    // The name the file would get now: name, or the first free "stem(n).ext" (cut so it stays
    // within 255 UTF-8 bytes); "" when none fits.
    QString freeName(const QString &name) const;

private:
    bool flushBuffer();
    void closeFolder();
    int dirFd = -1;
    int fileFd = -1;
    bool unnamed = false;  // O_TMPFILE: no name until commit
    QString tempName;      // the hidden name otherwise
    QString folder;
    QByteArray buffer;
    qint64 total = 0;
    bool failed = false;
};
