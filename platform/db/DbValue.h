#pragma once
// Moving values between QVariant and SQLite statements, with the program's rule that an empty
// text is no value at all (stored as NULL, read back as "").
#include <QVariant>
#include <QVariantMap>

#include "platform/db/DbTypes.h"

struct sqlite3_stmt;

// Binds one value: an invalid variant and an empty text bind NULL; a date-time binds its ISO
// text; a Boolean binds 0 or 1.
void BindDbValue(sqlite3_stmt *stmt, int index, const QVariant &value);

// Binds every named parameter of the statement (":name", "@name" or "$name") from the map, whose
// keys are the names without the prefix. Throws DbError for a parameter the map lacks.
void BindDbParams(sqlite3_stmt *stmt, const QVariantMap &params);

// The column of the current row: QVariant() for NULL, qint64, double, QString or QByteArray.
QVariant ReadDbColumn(sqlite3_stmt *stmt, int column);

// The value converted for storage in a column of the given type (texts of numbers become
// numbers, "True"/"False" become 1/0, date-times become ISO text, "" becomes no value).
QVariant CoerceForStorage(FieldType type, const QVariant &value);

// The value's text as a field of the given type shows it: "" for no value, "True"/"False" for a
// Boolean, decimal digits for numbers, "yyyy-MM-dd hh:mm:ss" for a date-time.
QString DbValueText(FieldType type, const QVariant &value);
bool DbValueBool(const QVariant &value);
qint64 DbValueInt(const QVariant &value);
double DbValueFloat(const QVariant &value);
QDateTime DbValueDateTime(const QVariant &value);
