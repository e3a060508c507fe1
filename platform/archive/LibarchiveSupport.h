#pragma once
// What every reader of archives through libarchive needs: the reader opened over a set of
// volumes, entry names in UTF-8 whatever the program's locale.
#include <QString>
#include <QStringList>

struct archive;
struct archive_entry;

// libarchive converts names through the thread's locale; a UTF-8 one keeps every name intact
// whatever locale the program was started with. Holds for the scope's lifetime.
class Utf8LocaleScope
{
public:
    Utf8LocaleScope();
    ~Utf8LocaleScope();
    Utf8LocaleScope(const Utf8LocaleScope &) = delete;
    Utf8LocaleScope &operator=(const Utf8LocaleScope &) = delete;

private:
    void *utf8 = nullptr;
    void *previous = nullptr;
};

// A reader of 7z, RAR and zip archives over the volumes (first volume first), or null when it
// cannot be opened; no outer compression filter, so that no outside program is ever started.
// Free it with archive_read_free.
archive *OpenLibarchive(const QStringList &volumes, size_t blockSize = 64 * 1024);

// The entry's name as stored, "" when it has none.
QString EntryName(archive_entry *entry);
