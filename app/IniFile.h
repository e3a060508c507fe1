#pragma once
// A small reader and writer for the settings file: "[Section]" lines and "key=value" lines,
// UTF-8. Sections and keys are looked up without regard to case; the first occurrence wins.
// Written files keep the order in which sections and keys were first written.
#include <QByteArray>
#include <QList>
#include <QString>
#include <climits>
#include <optional>

class IniFile
{
public:
    // A file larger than this is not read at all.
    static constexpr qint64 MaxFileSize = 65536;

    // Replaces the content with the file's. False (and empty) when the file is missing, is not
    // a regular file, cannot be read or is larger than MaxFileSize.
    bool Load(const QString &path);
    void Parse(const QByteArray &bytes);

    bool HasKey(const QString &section, const QString &key) const;
    QString ReadString(const QString &section, const QString &key, const QString &fallback) const;
    // The value as a decimal integer ("+" or "-" allowed, blanks around ignored); nothing when the
    // key is missing or its value is not a whole number that fits in 64 bits.
    std::optional<qint64> ReadNumber(const QString &section, const QString &key) const;
    // ReadNumber limited to [low, high]; the fallback when missing, unreadable or outside.
    int ReadInteger(const QString &section, const QString &key, int fallback,
                    int low = INT_MIN, int high = INT_MAX) const;
    // Any readable number other than 0 is true; the fallback when missing or unreadable.
    bool ReadBool(const QString &section, const QString &key, bool fallback) const;

    // Sets the key, replacing its value in place, or appends it to its section (the section is
    // appended when new).
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, qint64 value);
    void WriteBool(const QString &section, const QString &key, bool value);

    QByteArray ToBytes() const;
    // Writes a temporary file beside the target and renames it into place; the old file stays
    // as it was when anything fails.
    bool Save(const QString &path) const;

    struct Entry
    {
        QString key;
        QString value;
    };
    struct Section
    {
        QString name;
        QList<Entry> entries;
    };
    const QList<Section> &Sections() const { return sections_; }

private:
    const Section *FindSection(const QString &name) const;
    const Entry *FindEntry(const QString &section, const QString &key) const;

    QList<Section> sections_;
};

