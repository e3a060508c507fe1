#pragma once
// The address rules of the browser page that need no window: trimming, the blank page, which
// addresses may be opened at all, the web-search address and the history rows of a visited page.
#include <QString>
#include <QStringList>
#include <QUrl>

// The address without blanks and control characters at both ends.
QString TrimAddress(const QString &address);

// "about:blank" in any letter case.
bool IsAboutBlank(const QString &address);

// The text before the first ":" is "https" in any letter case.
bool IsHttpsAddress(const QString &address);

// The address the browser may load: http(s) addresses, file addresses and local paths; a text
// without a scheme ("example.com/page") is taken as a web address. Every other scheme
// (javascript:, data:, ftp:, the engine's own pages) gives an invalid QUrl: nothing is opened.
QUrl BrowsableUrl(const QString &address);

// Whether an address may be handed to the desktop: an http(s) address, or a local file (a path
// or a file: address) that exists.
bool MayOpenWithDesktop(const QString &address);

// The result page of the web search for the text: each UTF-8 byte other than "-", ".", "_",
// digits and ASCII letters is percent-encoded, blanks become "+".
QString WebSearchAddress(const QString &text);

// The History rows of a visited address, in the order they are added: every "/"-prefix of the
// address (without one trailing "/"), each also without its scheme and "//" and without
// "//www.". Pieces that are empty or "http:" and prefixes ending in ":/" give no row. Rows
// longer than maxLength (-1: no bound) are left out and not built.
QStringList HistoryRowsOf(const QString &address, qsizetype maxLength = -1);
