#pragma once
// Member names as archives store them, and the two forms the program needs: the slot listing's
// "\" form and a relative file-system path that is safe to create under an extraction folder.
#include <QString>
#include <QtGlobal>

// "a/b/c" -> "a\b\c"; a folder gets its trailing "\" from the caller.
QString MemberNameToListingName(const QString &stored);

// "a\b\c" or "a/b/c" -> "a/b/c" when every component is a plain name. Empty for names that
// could leave the extraction folder or are meaningless: absolute paths ("/x", "\x", "C:x"),
// "..", empty names, NUL characters. "." components and doubled separators are dropped.
QString SafeRelativePath(const QString &name);

// Eight upper-case hexadecimal digits.
QString CrcText(quint32 crc);
