/*
 * Carries values between QVariant and SQLite. CoerceForStorage shapes a value for its column's
 * type, BindDbValue picks the storage class from the variant's own type, and ReadDbColumn picks
 * the variant from the storage class found in the row. The declared type plays no part in reading,
 * so a Boolean stored as 1 comes back as a number and a date-time as text; the DbValue functions
 * turn these into what the caller asks for. Input that cannot be converted throws nothing here: it
 * is kept as given or gives an empty or zero result.
 */
#include "platform/db/DbValue.h"

#include <QDateTime>
#include <cmath>
#include <sqlite3.h>

namespace {
// Fixed-width fields, largest unit first, so for four-digit years comparing the texts compares the
// times. No time zone is written.
const QString IsoFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");

bool IsText(const QVariant &v)
{
    return v.typeId() == QMetaType::QString;
}
} // namespace

void BindDbValue(sqlite3_stmt *stmt, int index, const QVariant &value)
{
    if (!value.isValid() || value.isNull()) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        sqlite3_bind_int(stmt, index, value.toBool() ? 1 : 0);
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        sqlite3_bind_int64(stmt, index, value.toLongLong());
        return;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        sqlite3_bind_int64(stmt, index, qint64(value.toULongLong()));
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(stmt, index, value.toDouble());
        return;
    case QMetaType::QDateTime:
        // Goes round again as text: an invalid date-time formats as an empty text and so ends as
        // NULL.
        BindDbValue(stmt, index, value.toDateTime().toString(IsoFormat));
        return;
    case QMetaType::QDate:
        // A date alone gets the first moment of its day, normally midnight: 5 March 2024 is bound
        // as 2024-03-05T00:00:00.000.
        BindDbValue(stmt, index, value.toDate().startOfDay().toString(IsoFormat));
        return;
    case QMetaType::QByteArray: {
        // SQLITE_TRANSIENT makes SQLite take its own copy; this array is gone before the statement
        // is stepped. The same holds for the text below.
        const QByteArray bytes = value.toByteArray();
        if (bytes.isEmpty())
            sqlite3_bind_null(stmt, index);
        else
            sqlite3_bind_blob64(stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
        return;
    }
    default: {
        const QString text = value.toString();
        if (text.isEmpty()) {
            sqlite3_bind_null(stmt, index);
        } else {
            const QByteArray utf8 = text.toUtf8(); // the file keeps UTF-8: no second conversion
            sqlite3_bind_text64(stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        return;
    }
    }
}

// Goes by the statement's parameters, not by the map: extra keys are ignored, and a name used
// twice in the SQL is one parameter with one index. When it throws, the parameters before the
// failing one are already bound.
void BindDbParams(sqlite3_stmt *stmt, const QVariantMap &params)
{
    const int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
        const char *raw = sqlite3_bind_parameter_name(stmt, i);
        if (!raw)
            throw DbError(QStringLiteral("Unnamed parameter %1 in statement").arg(i));
        // SQLite returns the name with its prefix, so ":a" is looked up as "a".
        const QString name = QString::fromUtf8(raw + 1);
        const auto it = params.constFind(name);
        if (it == params.constEnd())
            throw DbError(QStringLiteral("Parameter %1 has no value").arg(name));
        BindDbValue(stmt, i, it.value());
    }
}

QVariant ReadDbColumn(sqlite3_stmt *stmt, int column)
{
    // The type must be asked for before the value is fetched, since fetching may convert the
    // column and leave its type undefined.
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT: {
        // Order matters: the call for the text converts it to UTF-16, and the byte count then
        // refers to that form. "abc" gives 6 bytes, hence 3 characters. QString copies them, as
        // SQLite's pointer does not outlast the next step.
        const auto *text = static_cast<const QChar *>(sqlite3_column_text16(stmt, column));
        const int bytes = sqlite3_column_bytes16(stmt, column);
        return QVariant(QString(text, bytes / 2));
    }
    case SQLITE_BLOB: {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(stmt, column));
        return QVariant(QByteArray(data, sqlite3_column_bytes(stmt, column)));
    }
    default:
        return QVariant();
    }
}

// Text counts as true only for the words listed, so the text "2" is false while the number 2 is
// true.
bool DbValueBool(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return false;
    if (IsText(value)) {
        const QString t = value.toString().trimmed();
        return t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1")
               || t.compare(QLatin1String("T"), Qt::CaseInsensitive) == 0
               || t.compare(QLatin1String("Y"), Qt::CaseInsensitive) == 0
               || t.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    }
    // Tested as a double because the integer conversion below would turn 0.25 into 0, and so into
    // false.
    if (value.typeId() == QMetaType::Double)
        return value.toDouble() != 0.0;
    return value.toLongLong() != 0;
}

qint64 DbValueInt(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (value.typeId() == QMetaType::Double)
        return qint64(std::llround(value.toDouble()));
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    if (IsText(value)) {
        bool ok = false;
        // Whole numbers are tried first so that long ones stay exact: 9007199254740993 would lose
        // its last digit as a double. "2.5" fails here and is rounded to 3 below; "abc" gives 0.
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
        const double d = value.toString().trimmed().toDouble(&ok);
        return ok ? qint64(std::llround(d)) : 0;
    }
    return value.toLongLong();
}

double DbValueFloat(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return 0.0;
    bool ok = false;
    const double d = value.toDouble(&ok);
    return ok ? d : 0.0;
}

QDateTime DbValueDateTime(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    // Text in neither form gives an invalid date-time, which the caller has to check for, as
    // DbValueText does.
    QDateTime dt = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(value.toString(), Qt::ISODate);
    return dt;
}

// No value stays no value for every type, so an unset Boolean is not stored as 0.
QVariant CoerceForStorage(FieldType type, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QVariant();
    if (IsText(value) && value.toString().isEmpty())
        return QVariant();
    switch (type) {
    case FieldType::Boolean:
        return QVariant(qint64(DbValueBool(value) ? 1 : 0));
    case FieldType::AutoInc:
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt: {
        // Stricter than DbValueInt: the text "2.5" stays text here, while the double 2.5 is
        // rounded to 3.
        if (IsText(value)) {
            bool ok = false;
            const qint64 n = value.toString().trimmed().toLongLong(&ok);
            return ok ? QVariant(n) : value; // not a number: kept as given, as the engine would fail
        }
        return QVariant(DbValueInt(value));
    }
    case FieldType::Currency:
    case FieldType::Float: {
        // Integers skip the way through double below, so a large Currency value keeps all its
        // digits.
        const bool integral = value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float
                              && !IsText(value) && value.canConvert<qint64>();
        if (integral)
            return type == FieldType::Currency ? QVariant(value.toLongLong()) : QVariant(value.toDouble());
        bool ok = false;
        const double d = IsText(value) ? value.toString().trimmed().toDouble(&ok) : value.toDouble(&ok);
        if (!ok)
            return value; // not a number: kept as given
        // Below 2^53 a double holds whole numbers exactly, and this limit lies under it. For
        // Currency, "1500" becomes the integer 1500, while "12.5" stays the double 12.5.
        if (type == FieldType::Currency && std::floor(d) == d && std::fabs(d) < 9.0e15)
            return QVariant(qint64(d));
        return QVariant(d);
    }
    case FieldType::DateTime: {
        if (value.typeId() == QMetaType::QDateTime)
            return QVariant(value.toDateTime().toString(IsoFormat));
        // A text is stored unparsed, and a QDate gets its ISO text only in BindDbValue.
        return value;
    }
    case FieldType::Blob:
        return value;
    case FieldType::WideString:
    case FieldType::String:
    case FieldType::Memo: {
        // Spelled as DbValueText shows a Boolean; QVariant's own conversion would give "true" and
        // "false".
        if (value.typeId() == QMetaType::Bool)
            return QVariant(value.toBool() ? QStringLiteral("True") : QStringLiteral("False"));
        if (value.typeId() == QMetaType::QDateTime)
            return QVariant(value.toDateTime().toString(IsoFormat));
        const QString text = value.toString();
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    }
    return value;
}

QString DbValueText(FieldType type, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (type) {
    case FieldType::Boolean:
        return DbValueBool(value) ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::DateTime: {
        const QDateTime dt = DbValueDateTime(value);
        // Milliseconds are dropped for display, and a text that does not parse is shown as stored.
        return dt.isValid() ? dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : value.toString();
    }
    default:
        break;
    }
    if (value.typeId() == QMetaType::Double) {
        const double d = value.toDouble();
        // Whole doubles print as integers, because 15 digits would turn 1234567890123456 into
        // 1.23456789012346e+15. For fractions, 15 digits hide the binary remainder: 0.1 + 0.2
        // shows as 0.3.
        if (std::floor(d) == d && std::fabs(d) < 9.0e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 15);
    }
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    return value.toString();
}
