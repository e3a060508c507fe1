#pragma once
// Text made safe for insertion into an RTF document: backslashes and braces are escaped, line
// breaks (CR LF) become \line, and every character beyond ASCII becomes a \uN? escape, so the
// result is plain 7-bit ASCII whatever the text holds.
#include <QByteArray>
#include <QString>

QByteArray RtfEscape(const QString &text);
