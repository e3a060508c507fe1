#pragma once
// What table cursors and queries share: the database they use, the current row, fields by name
// and by position, first/next/eof and locate.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <memory>
#include <vector>

#include "platform/db/DbTypes.h"

class AbsDatabase;
class AbsDataset;

// One column of a dataset's current row. Field objects live as long as the dataset stays open;
// reopening builds them anew.
class AbsField
{
public:
    AbsField(AbsDataset *owner, int index) : ds(owner), pos(index) {}

    QString fieldName() const;
    FieldType dataType() const;
    int size() const;
    int index() const { return pos; }

    bool isNull() const;
    QVariant value() const;              // as stored: QVariant() for no value
    QString asString() const;            // "" for no value
    qint64 asLargeInt() const;           // 0 for no value or no number
    int asInteger() const { return int(asLargeInt()); }
    bool asBoolean() const;
    double asFloat() const;
    QDateTime asDateTime() const;
    // A byte count in the fixed-point form (value x 10,000) that Space and Size columns use.
    qint64 asCurrency() const;

    // Setting needs the dataset in edit or insert state; DbError otherwise.
    void setValue(const QVariant &value);
    void setAsString(const QString &text) { setValue(text); }
    void setAsLargeInt(qint64 value) { setValue(value); }
    void setAsInteger(int value) { setValue(qint64(value)); }
    void setAsBoolean(bool value) { setValue(value); }
    void setAsFloat(double value) { setValue(value); }
    void setAsDateTime(const QDateTime &value) { setValue(value); }
    void setAsCurrency(qint64 scaled);
    void clear() { setValue(QVariant()); }

private:
    AbsDataset *ds;
    int pos;
};

// The wide-text value of a field ("" when it holds no value; numbers, dates and Booleans in
// their default text form) and its setter.
QString GetFieldWide(const AbsField &field);
void SetFieldWide(AbsField &field, const QString &text);

class AbsDataset
{
public:
    enum class State { Inactive, Browse, Edit, Insert };

    explicit AbsDataset(const QString &componentName = QString());
    virtual ~AbsDataset();
    AbsDataset(const AbsDataset &) = delete;
    AbsDataset &operator=(const AbsDataset &) = delete;

    QString objectName() const { return componentName; }
    // A free number for the program's own marks (the worker's tag mode, "leave alone" marks).
    int tag = 0;

    // The database by pointer or by alias ("PGX_DATA"); the alias is looked up at open.
    void setDatabase(AbsDatabase *db);
    void setDatabaseName(const QString &alias);
    QString databaseName() const;
    AbsDatabase *database() const;

    virtual void open() = 0;
    virtual void close();
    bool active() const { return currentState != State::Inactive; }
    State state() const { return currentState; }

    virtual void first() = 0;
    virtual void next() = 0;
    bool eof() const { return atEof; }
    bool bof() const { return atBof; }
    // True when the dataset is open and has no row at all.
    bool isEmpty() const { return active() && atEof && atBof; }

    int fieldCount() const { return int(columns.size()); }
    QStringList fieldNames() const;
    AbsField &fields(int index);
    AbsField &fieldByName(const QString &name); // DbError when there is no such field
    AbsField *findField(const QString &name);   // nullptr when there is none

    // Moves to the first row (in the dataset's order) whose fields ("A;B") equal the values;
    // false, without moving, when none does. An empty text matches a field without value.
    virtual bool locate(const QString &fieldNames, const QVariantList &values, unsigned options = 0) = 0;
    bool locate(const QString &fieldName, const QVariant &value, unsigned options = 0)
    {
        return locate(fieldName, QVariantList{value}, options);
    }
    virtual qint64 recordCount() = 0;

protected:
    friend class AbsField;
    struct Column
    {
        QString name;
        FieldType type = FieldType::Memo;
        int size = 0;
    };

    AbsDatabase *requireDatabase() const;
    void setColumns(std::vector<Column> cols);
    void clearRow();
    QVariant readValue(int index) const;
    virtual void writeValue(int index, const QVariant &value);
    int indexOfField(const QString &name) const;

    QString componentName;
    AbsDatabase *db = nullptr;
    QString alias;
    AbsDatabase *attachedTo = nullptr;
    State currentState = State::Inactive;
    bool atEof = true;
    bool atBof = true;
    std::vector<Column> columns;
    std::vector<std::unique_ptr<AbsField>> fieldObjects;
    std::vector<QVariant> row;
    std::vector<char> modified;
};
