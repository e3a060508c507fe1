#include "platform/db/CoalescingVfs.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The system layer writes at most 128 KiB less one byte in one call.
constexpr int GatherBytes = 120 * 1024;

struct TFile
{
    sqlite3_file base;   // what SQLite holds: its methods are ours
    sqlite3_file *real;  // the system layer's file, right after this struct
    bool log;            // a write-ahead log: its appends are gathered
    char *buffer;        // gathered bytes for [start, start + used)
    int used;
    sqlite3_int64 start;
    int failure;         // a failed write of gathered bytes, told at the next call that can
    bool commitFrame;    // the last write was the header of a frame that ends a transaction
};

// A log frame's header is written on its own: 24 bytes, of which bytes 4-7 (the database's size
// after the commit) are not zero only in the last frame of a transaction.
constexpr int FrameHeaderBytes = 24;

bool EndsTransaction(const void *data, int amount)
{
    const auto *b = static_cast<const unsigned char *>(data);
    return amount == FrameHeaderBytes && (b[4] | b[5] | b[6] | b[7]) != 0;
}

sqlite3_vfs *Real()
{
    static sqlite3_vfs *real = sqlite3_vfs_find(nullptr);
    return real;
}

TFile *Of(sqlite3_file *f)
{
    return reinterpret_cast<TFile *>(f);
}

// Writes the gathered bytes; a failure stays recorded for the next call that can tell it.
void WriteGathered(TFile *f)
{
    if (f->used > 0) {
        const int rc = f->real->pMethods->xWrite(f->real, f->buffer, f->used, f->start);
        f->used = 0;
        if (rc != SQLITE_OK && f->failure == SQLITE_OK)
            f->failure = rc;
    }
}

// WriteGathered, telling the failure recorded since the last call.
int Flush(TFile *f)
{
    WriteGathered(f);
    const int failure = f->failure;
    f->failure = SQLITE_OK;
    return failure;
}

int Close(sqlite3_file *file)
{
    TFile *f = Of(file);
    const int flushed = Flush(f);
    const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    std::free(f->buffer);
    f->buffer = nullptr;
    return flushed != SQLITE_OK ? flushed : rc;
}

int Read(sqlite3_file *file, void *out, int amount, sqlite3_int64 offset)
{
    TFile *f = Of(file);
    if (const int rc = Flush(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xRead(f->real, out, amount, offset);
}

int Write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    TFile *f = Of(file);
    if (!f->log || !f->buffer)
        return f->real->pMethods->xWrite(f->real, data, amount, offset);
    // The frame that ends a transaction goes out with its page at once: the connection marks the
    // transaction as there for others as soon as its frames are written, whether it syncs or not.
    const bool last = f->commitFrame;
    f->commitFrame = f->log && EndsTransaction(data, amount);
    if (f->used > 0 && offset == f->start + f->used && f->used + amount <= GatherBytes) {
        std::memcpy(f->buffer + f->used, data, size_t(amount));
        f->used += amount;
        return last ? Flush(f) : SQLITE_OK;
    }
    if (const int rc = Flush(f); rc != SQLITE_OK)
        return rc;
    if (amount >= GatherBytes || last)
        return f->real->pMethods->xWrite(f->real, data, amount, offset);
    std::memcpy(f->buffer, data, size_t(amount));
    f->used = amount;
    f->start = offset;
    return SQLITE_OK;
}

// The calls that only pass on, after the gathered bytes are written.
int Truncate(sqlite3_file *file, sqlite3_int64 size)
{
    TFile *f = Of(file);
    if (const int rc = Flush(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xTruncate(f->real, size);
}

int Sync(sqlite3_file *file, int flags)
{
    TFile *f = Of(file);
    if (const int rc = Flush(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xSync(f->real, flags);
}

int FileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    TFile *f = Of(file);
    if (const int rc = Flush(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xFileSize(f->real, size);
}

int Lock(sqlite3_file *file, int level)
{
    TFile *f = Of(file);
    if (const int rc = Flush(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xLock(f->real, level);
}

int Unlock(sqlite3_file *file, int level)
{
    TFile *f = Of(file);
    if (const int rc = Flush(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xUnlock(f->real, level);
}

int CheckReservedLock(sqlite3_file *file, int *out)
{
    TFile *f = Of(file);
    if (const int rc = Flush(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xCheckReservedLock(f->real, out);
}

int FileControl(sqlite3_file *file, int op, void *arg)
{
    TFile *f = Of(file);
    if (const int rc = Flush(f); rc != SQLITE_OK)
        return rc;
    // A checkpoint's copies into the database file are not gathered: SQLite ignores what the
    // call that ends a checkpoint returns and then lets readers at the copied pages, so a failed
    // gathered write would go unseen.
    return f->real->pMethods->xFileControl(f->real, op, arg);
}

int SectorSize(sqlite3_file *file)
{
    return Of(file)->real->pMethods->xSectorSize(Of(file)->real);
}

int DeviceCharacteristics(sqlite3_file *file)
{
    return Of(file)->real->pMethods->xDeviceCharacteristics(Of(file)->real);
}

int ShmMap(sqlite3_file *file, int page, int size, int extend, void volatile **out)
{
    TFile *f = Of(file);
    if (const int rc = Flush(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xShmMap(f->real, page, size, extend, out);
}

int ShmLock(sqlite3_file *file, int offset, int n, int flags)
{
    TFile *f = Of(file);
    if (const int rc = Flush(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xShmLock(f->real, offset, n, flags);
}

void ShmBarrier(sqlite3_file *file)
{
    TFile *f = Of(file);
    WriteGathered(f);
    f->real->pMethods->xShmBarrier(f->real);
}

int ShmUnmap(sqlite3_file *file, int deleteFlag)
{
    TFile *f = Of(file);
    if (const int rc = Flush(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xShmUnmap(f->real, deleteFlag);
}

int Fetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **out)
{
    TFile *f = Of(file);
    if (const int rc = Flush(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xFetch(f->real, offset, amount, out);
}

int Unfetch(sqlite3_file *file, sqlite3_int64 offset, void *p)
{
    return Of(file)->real->pMethods->xUnfetch(Of(file)->real, offset, p);
}

const sqlite3_io_methods Methods = {
    3,         Close,        Read,       Write,    Truncate, Sync,     FileSize,   Lock,
    Unlock,    CheckReservedLock, FileControl, SectorSize, DeviceCharacteristics, ShmMap, ShmLock,
    ShmBarrier, ShmUnmap,    Fetch,      Unfetch,
};

int Open(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    TFile *f = Of(file);
    std::memset(f, 0, sizeof(TFile));
    f->real = reinterpret_cast<sqlite3_file *>(f + 1);
    sqlite3_vfs *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    const int rc = real->xOpen(real, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK || !f->real->pMethods || f->real->pMethods->iVersion < 3) {
        // Without the system layer's full set of calls the file cannot be wrapped.
        if (rc == SQLITE_OK && f->real->pMethods)
            f->real->pMethods->xClose(f->real);
        file->pMethods = nullptr;
        return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
    }
    f->log = (flags & SQLITE_OPEN_WAL) != 0;
    if (f->log)
        f->buffer = static_cast<char *>(std::malloc(GatherBytes)); // without it, writes pass straight on
    file->pMethods = &Methods;
    return SQLITE_OK;
}

int Delete(sqlite3_vfs *vfs, const char *name, int syncDir)
{
    sqlite3_vfs *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xDelete(real, name, syncDir);
}

int Access(sqlite3_vfs *vfs, const char *name, int flags, int *out)
{
    sqlite3_vfs *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xAccess(real, name, flags, out);
}

int FullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out)
{
    sqlite3_vfs *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xFullPathname(real, name, size, out);
}

void *DlOpen(sqlite3_vfs *vfs, const char *name)
{
    sqlite3_vfs *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xDlOpen(real, name);
}

void DlError(sqlite3_vfs *vfs, int size, char *out)
{
    sqlite3_vfs *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    real->xDlError(real, size, out);
}

void (*DlSym(sqlite3_vfs *vfs, void *handle, const char *symbol))(void)
{
    sqlite3_vfs *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xDlSym(real, handle, symbol);
}

void DlClose(sqlite3_vfs *vfs, void *handle)
{
    sqlite3_vfs *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    real->xDlClose(real, handle);
}

int Randomness(sqlite3_vfs *vfs, int size, char *out)
{
    sqlite3_vfs *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xRandomness(real, size, out);
}

int Sleep(sqlite3_vfs *vfs, int micros)
{
    sqlite3_vfs *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xSleep(real, micros);
}

int CurrentTime(sqlite3_vfs *vfs, double *out)
{
    sqlite3_vfs *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xCurrentTime(real, out);
}

int GetLastError(sqlite3_vfs *vfs, int size, char *out)
{
    sqlite3_vfs *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xGetLastError ? real->xGetLastError(real, size, out) : 0;
}

int CurrentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *out)
{
    sqlite3_vfs *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return real->xCurrentTimeInt64(real, out);
}

} // namespace

const char *CoalescingVfsName()
{
    static sqlite3_vfs vfs;
    static const char *name = [] () -> const char * {
        sqlite3_vfs *real = Real();
        if (!real || real->iVersion < 2)
            return nullptr;
        vfs.iVersion = 2;
        vfs.szOsFile = int(sizeof(TFile)) + real->szOsFile;
        vfs.mxPathname = real->mxPathname;
        vfs.zName = "pelagor-gathered-log";
        vfs.pAppData = real;
        vfs.xOpen = Open;
        vfs.xDelete = Delete;
        vfs.xAccess = Access;
        vfs.xFullPathname = FullPathname;
        vfs.xDlOpen = DlOpen;
        vfs.xDlError = DlError;
        vfs.xDlSym = DlSym;
        vfs.xDlClose = DlClose;
        vfs.xRandomness = Randomness;
        vfs.xSleep = Sleep;
        vfs.xCurrentTime = CurrentTime;
        vfs.xGetLastError = GetLastError;
        vfs.xCurrentTimeInt64 = CurrentTimeInt64;
        return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? vfs.zName : nullptr;
    }();
    return name;
}
