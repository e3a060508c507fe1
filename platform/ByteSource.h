#pragma once
// A forward-only supply of bytes: a file on disk or one member of an archive being decoded.
// Hashing reads every source the same way, so files and archive members share one code path.
#include <QString>
#include <QtGlobal>

class TByteSource
{
public:
    virtual ~TByteSource() = default;
    // Up to size bytes into data: the count read, 0 at the end, -1 on failure (Error() says why).
    // A short count does not mean the end; only 0 does.
    virtual qint64 Read(char *data, qint64 size) = 0;
    // The byte count the source expects to deliver, or -1 when it is not known beforehand.
    virtual qint64 ExpectedSize() const { return -1; }
    QString Error() const { return error; }

protected:
    QString error;
};

// A regular file read from its start. Open() refuses folders, devices and sockets.
class TFileByteSource : public TByteSource
{
public:
    TFileByteSource() = default;
    ~TFileByteSource() override;
    TFileByteSource(const TFileByteSource &) = delete;
    TFileByteSource &operator=(const TFileByteSource &) = delete;

    // False with Error() set; NotFound() tells a missing path or a folder apart from a file that
    // exists but cannot be opened.
    bool Open(const QString &path);
    void Close();
    bool NotFound() const { return notFound; }
    qint64 Read(char *data, qint64 size) override;
    qint64 ExpectedSize() const override { return size; }

private:
    int fd = -1;
    qint64 size = -1;
    qint64 delivered = 0;
    QString path;
    bool notFound = false;
};

// Told how far the bytes of one file have got: those read through a TFileByteSource (path: the
// file), and those written into a zip archive at its commit (path: the archive). Called on the
// thread doing the work, about once per read or per percent written; it must be quick and
// thread-safe. A long job on one large file shows its progress through it.
class TFileBytesSink
{
public:
    virtual ~TFileBytesSink() = default;
    virtual void FileBytes(const QString &path, qint64 done, qint64 total) = 0;
};

// Installs the sink (nullptr: nobody is told) and returns the one it replaces. The sink must live
// until it is replaced; the replacement waits for the reports under way, so a sink may go while
// other threads still report (it must not change the sink from inside FileBytes).
TFileBytesSink *SetFileBytesSink(TFileBytesSink *sink);
// Tells the installed sink, if any.
void ReportFileBytes(const QString &path, qint64 done, qint64 total);
