#pragma once

#include <QByteArray>
#include <QString>

class QFile;

// A Linux file name is a string of bytes; names from old archives and other systems are often
// not valid UTF-8. These helpers are the one place where a name crosses between the bytes the
// system holds and the QString the program holds, without losing a byte either way: each byte
// that is not part of valid UTF-8 becomes one code point of U+DC80..U+DCFF and goes back to the
// same byte. Every path handed to the system goes through FileNameBytes, every name read from
// it through FileNameFromBytes; QFile::encodeName/decodeName lose such names.

QByteArray FileNameBytes(const QString &name);
QString FileNameFromBytes(const char *bytes, qsizetype size);
inline QString FileNameFromBytes(const char *bytes)
{
    return FileNameFromBytes(bytes, qsizetype(qstrlen(bytes)));
}
inline QString FileNameFromBytes(const QByteArray &bytes)
{
    return FileNameFromBytes(bytes.constData(), bytes.size());
}

// True when the name holds bytes that are not UTF-8 (so Qt's own file calls cannot reach it).
bool HasRawNameBytes(const QString &name);

// The name as text for logs, DATs and reports, which hold valid UTF-8 only: each byte that is not
// UTF-8 is shown as \xHH. Names without such bytes come back unchanged.
QString ReadableFileName(const QString &name);

// Opens the file for reading by the bytes of its name (QFile::open on a name alone loses them).
bool OpenFileForReading(QFile &file, const QString &path);

// A regular file (a link is followed) stands at the path, reached by the bytes of its name.
bool IsFileByName(const QString &path);
// The size of the regular file at the path (a link is followed), or -1.
qint64 FileSizeByName(const QString &path);
// The path with every link and "." or ".." resolved (realpath), found by the bytes of its name;
// empty when it does not exist.
QString CanonicalPathByName(const QString &path);
