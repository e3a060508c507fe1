#pragma once
// Small conversions between numbers and texts of bits or hexadecimal digits, used by the header
// rules and by the matching of archives that store a complemented CRC.
#include <QString>
#include <QtGlobal>

// True for 1, 2, 4, 8, ...; false for 0, negative values and every other number.
bool IsPowerOfTwo(qint64 value);

// count + 1 digits "0"/"1", from bit `count` down to bit 0.
QString IntToBits(quint64 value, int count);

// The text with its first eight characters in reverse order; shorter texts come back unchanged.
QString ReverseByteBits(const QString &bits);

// The text read as binary, first character most significant; characters other than "1" count
// as 0.
quint64 BitsToInt(const QString &bits);

// Four bit digits per hexadecimal digit (either case), leading zeros removed (at least one digit
// kept); "" when the text is empty or any character is not a hexadecimal digit.
QString HexToBits(const QString &hex);

// Upper-case hexadecimal of a bit text padded on the left to a multiple of four; "" when the
// text is empty or any character is not "0" or "1".
QString BitsToHex(const QString &bits);

// The bitwise complement of a CRC-32 given as 1 to 8 hexadecimal digits, as 8 upper-case digits
// ("FFFFFFFF" for "00000000"). "@" when the text is not such a CRC: "@" never equals a stored
// CRC, so a bad text matches nothing.
QString InvertCrc(const QString &crc);
