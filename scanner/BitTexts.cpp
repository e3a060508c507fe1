/*
 * Converts between numbers, texts of bits and hexadecimal texts, each function working on its
 * arguments alone. InvertCrc chains the others: HexToBits, a flip of each character, then
 * BitsToHex.
 */
#include "scanner/BitTexts.h"

#include "app/TextHelpers.h"

bool IsPowerOfTwo(qint64 value)
{
    return value > 0 && (value & (value - 1)) == 0;
}

QString IntToBits(quint64 value, int count)
{
    QString bits;
    // Bit count itself is included, so value 5 with count 3 gives "0101". Positions from 64 up are
    // caught before the shift, which would be undefined for them.
    for (int bit = count; bit >= 0; --bit)
        bits += (bit < 64 && ((value >> bit) & 1)) ? QLatin1Char('1') : QLatin1Char('0');
    return bits;
}

QString ReverseByteBits(const QString &bits)
{
    if (bits.size() < 8)
        return bits;
    QString out = bits;
    for (int i = 0; i < 8; ++i)
        out[i] = bits[7 - i];
    return out;
}

quint64 BitsToInt(const QString &bits)
{
    quint64 value = 0;
    for (QChar c : bits)
        value = (value << 1) | (c == QLatin1Char('1') ? 1u : 0u);
    return value;
}

QString HexToBits(const QString &hex)
{
    QString bits;
    for (QChar c : hex) {
        const char16_t u = c.unicode();
        const int digit = (u >= '0' && u <= '9')   ? u - '0'
                          : (u >= 'A' && u <= 'F') ? u - 'A' + 10
                          : (u >= 'a' && u <= 'f') ? u - 'a' + 10
                                                   : -1;
        if (digit < 0)
            return {};
        bits += IntToBits(quint64(digit), 3);
    }
    const qsizetype firstOne = bits.indexOf(QLatin1Char('1'));
    if (bits.isEmpty())
        return {};
    // "1F" has become "00011111" here and leaves as "11111"; "00" holds no "1" and leaves as "0".
    return firstOne < 0 ? QStringLiteral("0") : bits.mid(firstOne);
}

QString BitsToHex(const QString &bits)
{
    if (bits.isEmpty())
        return {};
    for (QChar c : bits)
        if (c != QLatin1Char('0') && c != QLatin1Char('1'))
            return {};
    // Rounds the length up to whole digits: 5 bits give (5 + 3) / 4 * 4 = 8.
    const QString padded = PadZeros(bits, int((bits.size() + 3) / 4 * 4));
    static const char digits[] = "0123456789ABCDEF";
    QString hex;
    for (qsizetype i = 0; i < padded.size(); i += 4)
        hex += QLatin1Char(digits[BitsToInt(padded.mid(i, 4))]);
    return hex;
}

QString InvertCrc(const QString &crc)
{
    const QString bits = HexToBits(crc);
    if (bits.isEmpty() || crc.size() > 8)
        return QStringLiteral("@");
    // HexToBits dropped the leading zeros, which must be back before the flip because they turn
    // into ones: "1" ends as "FFFFFFFE".
    QString inverted = PadZeros(bits, 32);
    for (QChar &c : inverted)
        c = c == QLatin1Char('1') ? QLatin1Char('0') : QLatin1Char('1');
    return PadZeros(BitsToHex(inverted), 8);
}
