/*
 * Holds the state of a cursor's current row: column descriptions, values, modified marks and one
 * AbsField per column. A field stores just its dataset and position, so its reads and writes pass
 * through readValue() and writeValue(). setColumns() has to run before fields can be found, and
 * the state must be Edit or Insert before one is written. The database is given by pointer or by
 * alias.
 */
#include "platform/db/AbsDataset.h"

#include "platform/db/AbsDatabase.h"
#include "platform/db/DbValue.h"

#include <cmath>

// ---- AbsField ----

QString AbsField::fieldName() const
{
    return ds->columns.at(pos).name;
}

FieldType AbsField::dataType() const
{
    return ds->columns.at(pos).type;
}

int AbsField::size() const
{
    return ds->columns.at(pos).size;
}

// Also true when there is no current row, as after close(), since readValue() then returns an
// invalid value.
bool AbsField::isNull() const
{
    const QVariant v = ds->readValue(pos);
    return !v.isValid() || v.isNull();
}

QVariant AbsField::value() const
{
    return ds->readValue(pos);
}

QString AbsField::asString() const
{
    return DbValueText(dataType(), ds->readValue(pos));
}

qint64 AbsField::asLargeInt() const
{
    return DbValueInt(ds->readValue(pos));
}

bool AbsField::asBoolean() const
{
    return DbValueBool(ds->readValue(pos));
}

double AbsField::asFloat() const
{
    return DbValueFloat(ds->readValue(pos));
}

QDateTime AbsField::asDateTime() const
{
    return DbValueDateTime(ds->readValue(pos));
}

// Money as an integer scaled by 10000: a stored 12.5 gives 125000, a stored integer 12 gives
// 120000. Doubles and text are rounded, since most decimal fractions are inexact in binary;
// integers are multiplied without passing through a double.
qint64 AbsField::asCurrency() const
{
    const QVariant v = ds->readValue(pos);
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::QString)
        return qint64(std::llround(DbValueFloat(v) * 10000.0));
    return DbValueInt(v) * 10000;
}

// Whole amounts are passed on as integers: 120000 becomes 12, while 125000 becomes 12.5.
void AbsField::setAsCurrency(qint64 scaled)
{
    if (scaled % 10000 == 0)
        setValue(scaled / 10000);
    else
        setValue(double(scaled) / 10000.0);
}

void AbsField::setValue(const QVariant &value)
{
    ds->writeValue(pos, value);
}

QString GetFieldWide(const AbsField &field)
{
    return field.asString();
}

void SetFieldWide(AbsField &field, const QString &text)
{
    field.setAsString(text);
}

// ---- AbsDataset ----

AbsDataset::AbsDataset(const QString &name) : componentName(name) {}

// Without this the database would keep a dangling pointer and call it in its own close().
AbsDataset::~AbsDataset()
{
    if (attachedTo)
        attachedTo->detach(this);
}

void AbsDataset::setDatabase(AbsDatabase *database)
{
    if (active())
        close();
    db = database;
    alias.clear();
}

// Pointer and alias exclude each other: setting one clears the other.
void AbsDataset::setDatabaseName(const QString &name)
{
    if (active())
        close();
    alias = name;
    db = nullptr;
}

QString AbsDataset::databaseName() const
{
    return db ? db->databaseName() : alias;
}

// An alias is looked up at each call, so the database may be created or renamed after the alias
// was set.
AbsDatabase *AbsDataset::database() const
{
    return db ? db : AbsDatabase::findByName(alias);
}

AbsDatabase *AbsDataset::requireDatabase() const
{
    AbsDatabase *database = this->database();
    if (!database)
        throw DbError(QStringLiteral("%1: no database named %2").arg(componentName, alias));
    database->requireOpen();
    return database;
}

// Columns and field objects stay, so references to fields remain valid and read as null.
void AbsDataset::close()
{
    currentState = State::Inactive;
    atEof = atBof = true;
    row.clear();
    modified.clear();
    if (attachedTo) {
        attachedTo->detach(this);
        attachedTo = nullptr;
    }
}

QStringList AbsDataset::fieldNames() const
{
    QStringList names;
    for (const Column &c : columns)
        names << c.name;
    return names;
}

// Destroys the old field objects, so references from fieldByName() end here. Position i is the
// same column in columns, row, modified and fieldObjects.
void AbsDataset::setColumns(std::vector<Column> cols)
{
    columns = std::move(cols);
    fieldObjects.clear();
    for (int i = 0; i < int(columns.size()); ++i)
        fieldObjects.push_back(std::make_unique<AbsField>(this, i));
    clearRow();
}

void AbsDataset::clearRow()
{
    row.assign(columns.size(), QVariant());
    modified.assign(columns.size(), 0);
}

// The first match wins when two columns share a name.
int AbsDataset::indexOfField(const QString &name) const
{
    for (int i = 0; i < int(columns.size()); ++i)
        if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

AbsField &AbsDataset::fields(int index)
{
    if (index < 0 || index >= int(fieldObjects.size()))
        throw DbError(QStringLiteral("%1: field index %2 out of range").arg(componentName).arg(index));
    return *fieldObjects[index];
}

AbsField *AbsDataset::findField(const QString &name)
{
    const int i = indexOfField(name);
    return i < 0 ? nullptr : fieldObjects[i].get();
}

AbsField &AbsDataset::fieldByName(const QString &name)
{
    AbsField *f = findField(name);
    if (!f)
        throw DbError(QStringLiteral("%1: field '%2' not found").arg(componentName, name));
    return *f;
}

QVariant AbsDataset::readValue(int index) const
{
    if (index < 0 || index >= int(row.size()))
        return QVariant();
    return row[index];
}

void AbsDataset::writeValue(int index, const QVariant &value)
{
    if (currentState != State::Edit && currentState != State::Insert)
        throw DbError(QStringLiteral("%1: not in edit or insert mode").arg(componentName));
    // When the position is out of range or the conversion throws, the old value stays and the
    // field is not marked. Writing an equal value still marks it.
    row.at(index) = CoerceForStorage(columns.at(index).type, value);
    modified.at(index) = 1;
}
