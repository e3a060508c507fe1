#pragma once
// Whether an XML-shaped DAT (datafile, MAME list, software list, hashfile) was written to its end:
// a file cut short (a download or a list run broken off) ends before its root element is closed.
#include <QString>

// Empty when the file ends with the end tag of its root element (blanks, comments and processing
// instructions after it aside), or when its root cannot be told; otherwise the warning
// "line n: the file ends before <root> is closed", n being the last line that holds something.
// codePage is the one the file is read in (TDatTextFile). Reads the file's head and tail only,
// and counts its lines only when it was cut short.
QString XmlEndsBeforeClosed(const QString &path, int codePage);

// Where the first comment ("<!--") or character section ("<![CDATA[") that is never closed
// opens: the warning "line n: the file ends before <!-- is closed" (or <![CDATA[), n being the
// line it opens on; empty when every one is closed. Everything after such an opening is text of
// it, however the file ends. Reads the whole file once, a block at a time.
QString XmlSectionNeverClosed(const QString &path, int codePage);

// Why the file ends before it is complete: the section never closed when its reading ran to the
// end inside one (TDatTextFile::EndsInSection), else XmlEndsBeforeClosed.
QString XmlEndsEarly(const QString &path, int codePage, bool endsInSection);
