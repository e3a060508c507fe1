#pragma once
// The local page the browser shows in a new, empty tab (the start page) and in place of a page
// that could not be loaded (the error page).
#include <QByteArray>
#include <QImage>

// Kind 1 is the start page; every other kind gives the error page.
constexpr int ipStartPage = 1;

// Writes the page's picture into the work folder ("info.png" or "error.png", replacing an older
// file) and returns the page: one line of UTF-8 HTML, every text and path in it escaped. A
// picture that cannot be written throws FileError (app/PathHelpers.h) and no page is built.
QByteArray BuildInfoPage(int kind);

// The picture of a kind, 128 by 128 pixels.
QImage InfoPagePicture(int kind);
