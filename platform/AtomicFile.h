#pragma once
// Replacing a file without ever losing it: the new content goes to a temporary file beside the
// target, every write is checked, the data is flushed to disk, and only then is the temporary
// file renamed over the target. Until commit() succeeds the target keeps its old content.
//
// Qt's QSaveFile is not used for this: on a write cut short (a full disk, a file-size limit)
// Qt 6.4's QSaveFile was seen to report success and rename the truncated file into place.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <sys/types.h>

class AtomicFileWriter
{
public:
    explicit AtomicFileWriter(const QString &target);
    ~AtomicFileWriter(); // an uncommitted writer removes its temporary file
    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

    // Creates the temporary file (mode of the existing target, else a new file's mode).
    bool open();
    // Appends bytes; false once any write has failed (later writes are ignored).
    bool write(QByteArrayView bytes);
    bool write(const char *data, qint64 size) { return write(QByteArrayView(data, size)); }
    // Flushes, syncs and renames into place; false (target untouched) when anything failed.
    bool commit();
    // Drops the temporary file; the target stays as it was.
    void cancel();

    bool failed() const { return failed_; }
    QString errorString() const { return error_; }
    const QString &target() const { return target_; }

private:
    bool flushBuffer();
    void fail(int err);

    QString target_;
    QByteArray tempName_;
    QByteArray buffer_;
    int fd_ = -1;
    bool failed_ = false;
    QString error_;
};

// Writes the whole content through an AtomicFileWriter.
bool ReplaceFileContents(const QString &path, const QByteArray &bytes);

// The mode a newly created file gets under the process's umask (0600 when it cannot be read).
mode_t NewFileMode();
