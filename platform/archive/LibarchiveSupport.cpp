#include "platform/archive/LibarchiveSupport.h"
#include "platform/FileNames.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <locale.h>
#include <vector>

Utf8LocaleScope::Utf8LocaleScope()
{
    // Only the character type changes: built on a copy of the locale in use, so that the system's
    // messages (strerror) inside the scope keep the language the rest of the program reads them
    // in, and a cause given here is still recognised there.
    const locale_t current = duplocale(uselocale(locale_t(0)));
    if (!current)
        return;
    locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", current);
    if (!locale) {
        freelocale(current);
        return;
    }
    utf8 = locale;
    previous = uselocale(locale);
}

Utf8LocaleScope::~Utf8LocaleScope()
{
    if (utf8) {
        uselocale(locale_t(previous));
        freelocale(locale_t(utf8));
    }
}

archive *OpenLibarchive(const QStringList &volumes, size_t blockSize)
{
    archive *reader = archive_read_new();
    // Only the formats the program reads through libarchive, and no outer filter: several of
    // libarchive's filters run a program found by name (lrzip, lzop, grzip, ...), and a file
    // from a peer or a DAT site must never start anything.
    archive_read_support_format_7zip(reader);
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    archive_read_support_format_zip(reader);
    archive_read_support_filter_none(reader);
    std::vector<QByteArray> names;
    for (const QString &volume : volumes)
        names.push_back(FileNameBytes(volume));
    std::vector<const char *> pointers;
    for (const QByteArray &name : names)
        pointers.push_back(name.constData());
    pointers.push_back(nullptr);
    if (archive_read_open_filenames(reader, pointers.data(), blockSize) != ARCHIVE_OK) {
        archive_read_free(reader);
        return nullptr;
    }
    return reader;
}

QString EntryName(archive_entry *entry)
{
    const char *utf8 = archive_entry_pathname_utf8(entry);
    return utf8 ? QString::fromUtf8(utf8) : QString();
}
