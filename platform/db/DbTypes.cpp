/*
 * Maps field types to the column types declared in SQLite and back, and checks names before they
 * go into SQL text as identifiers. The way back works from the declared text alone, so a text
 * column's size is lost and an AutoInc column comes back as LargeInt. QuoteIdentifier relies on
 * IsSafeIdentifier and throws DbError for a name it refuses.
 */
#include "platform/db/DbTypes.h"

QString DeclaredTypeOf(const FieldDef &def)
{
    // The names are chosen for SQLite's type affinity: anything with "CHAR" or "TEXT" keeps
    // text as text (so "0007" never turns into 7), anything with "INT" stores integers.
    switch (def.type) {
    // SQLite makes a primary key column the row id itself only when its type is exactly INTEGER;
    // declared as INT, the key would be a column apart from the row id.
    case FieldType::AutoInc:
        return QStringLiteral("INTEGER");
    case FieldType::WideString:
        return def.size > 0 ? QStringLiteral("NVARCHAR(%1)").arg(def.size) : QStringLiteral("NVARCHAR");
    case FieldType::String:
        return def.size > 0 ? QStringLiteral("VARCHAR(%1)").arg(def.size) : QStringLiteral("VARCHAR");
    case FieldType::SmallInt:
        return QStringLiteral("SMALLINT");
    case FieldType::Integer:
        return QStringLiteral("INT");
    case FieldType::LargeInt:
        return QStringLiteral("BIGINT");
    case FieldType::Boolean:
        return QStringLiteral("BOOLEAN");
    case FieldType::DateTime:
        return QStringLiteral("DATETIME");
    case FieldType::Currency:
        return QStringLiteral("CURRENCY");
    case FieldType::Float:
        return QStringLiteral("FLOAT");
    case FieldType::Memo:
        return QStringLiteral("TEXT");
    case FieldType::Blob:
        return QStringLiteral("BLOB");
    }
    return QStringLiteral("TEXT");
}

FieldType FieldTypeOfDeclared(const QString &declared)
{
    const QString t = declared.trimmed().toUpper();
    if (t.startsWith(QLatin1String("NVARCHAR")) || t.startsWith(QLatin1String("WIDESTRING")))
        return FieldType::WideString;
    if (t.startsWith(QLatin1String("VARCHAR")) || t.startsWith(QLatin1String("CHAR")))
        return FieldType::String;
    if (t == QLatin1String("BOOLEAN") || t == QLatin1String("LOGICAL"))
        return FieldType::Boolean;
    if (t == QLatin1String("DATETIME") || t == QLatin1String("TIMESTAMP"))
        return FieldType::DateTime;
    if (t == QLatin1String("CURRENCY"))
        return FieldType::Currency;
    if (t == QLatin1String("SMALLINT"))
        return FieldType::SmallInt;
    if (t == QLatin1String("BIGINT"))
        return FieldType::LargeInt;
    // Must come after the SMALLINT test, or SMALLINT would give LargeInt. Looking for INT before
    // REAL, FLOA and DOUB follows SQLite's own affinity order: FLOATING POINT counts as an integer
    // type because of its POINT.
    if (t.contains(QLatin1String("INT")))
        return t == QLatin1String("INT") ? FieldType::Integer : FieldType::LargeInt;
    if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")) || t.contains(QLatin1String("DOUB")))
        return FieldType::Float;
    if (t.contains(QLatin1String("BLOB")))
        return FieldType::Blob;
    if (t.isEmpty())
        return FieldType::Memo; // an expression column: the value decides
    return FieldType::Memo;
}

bool IsSafeIdentifier(const QString &name)
{
    if (name.isEmpty() || name.size() > 128)
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // Plain ASCII ranges: QChar::isLetter would also let letters such as é through.
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
        const bool digit = c >= u'0' && c <= u'9';
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

QString QuoteIdentifier(const QString &name)
{
    if (!IsSafeIdentifier(name))
        throw DbError(QStringLiteral("Invalid table, field or index name: %1").arg(name));
    // A name that passed holds no double quote, so nothing needs escaping. The quotes let a
    // keyword such as Order serve as a name.
    return QLatin1Char('"') + name + QLatin1Char('"');
}
