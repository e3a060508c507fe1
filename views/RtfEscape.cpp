#include "views/RtfEscape.h"

QByteArray RtfEscape(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() + 16);
    const int n = int(text.size());
    for (int i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\r' && i + 1 < n && text.at(i + 1).unicode() == u'\n') {
            // The trailing space ends the control word; without it a following letter would join
            // it.
            out += "\\line ";
            ++i;
        } else if (c == u'\\') {
            out += "\\\\";
        } else if (c == u'{') {
            out += "\\{";
        } else if (c == u'}') {
            out += "\\}";
        } else if (c < 128) {
            out += char(c);
        } else {
            // Each half of a surrogate pair goes by itself; the value is written unsigned.
            out += "\\u";
            out += QByteArray::number(uint(c));
            out += '?';
        }
    }
    return out;
}
