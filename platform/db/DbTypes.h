#pragma once
// Types shared by the database layer: field and index definitions, locate options and the one
// error type every database operation throws.
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

// A database operation that failed (open, prepare, step, constraint, missing table...).
class DbError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    explicit DbError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Column types of the tables the program creates. Wide and 8-bit texts are both kept as UTF-8;
// the difference only survives as the declared column type.
enum class FieldType {
    AutoInc,    // the integer key; stored as the row id, never reused
    WideString, // text of at most size characters
    String,     // "8-bit" text of at most size characters
    SmallInt,
    Integer,
    LargeInt,
    Boolean,    // 0 / 1
    DateTime,   // ISO text "yyyy-MM-ddTHH:mm:ss.zzz"
    Currency,   // a byte count (whole number)
    Float,
    Memo,       // text without a size
    Blob,
};

struct FieldDef
{
    QString name;
    FieldType type = FieldType::WideString;
    int size = 0;
    // Kept for the record only: an empty text is stored as NULL, so enforcing NOT NULL would
    // turn every empty optional text into an error.
    bool required = false;
};

enum IndexOption : unsigned {
    ixPrimary = 1,
    ixUnique = 2,
    ixCaseInsensitive = 4,
    ixDescending = 8,
};

struct IndexDef
{
    QString name;   // the name the program knows; on disk it is prefixed with the table's name
    QString fields; // "A;B;C"
    unsigned options = 0;
};

using FieldDefs = std::vector<FieldDef>;
using IndexDefs = std::vector<IndexDef>;

enum LocateOption : unsigned {
    loCaseInsensitive = 1,
    loPartialKey = 2,
};

// The SQLite declared type of a field type ("NVARCHAR(255)", "BOOLEAN", ...).
QString DeclaredTypeOf(const FieldDef &def);
// The field type that a declared column type stands for (the reverse of DeclaredTypeOf).
FieldType FieldTypeOfDeclared(const QString &declared);

// True for a name made only of ASCII letters, digits and "_" that does not start with a digit:
// the only names the layer puts into SQL text as identifiers.
bool IsSafeIdentifier(const QString &name);
// The identifier in double quotes; throws DbError for a name that is not safe.
QString QuoteIdentifier(const QString &name);
