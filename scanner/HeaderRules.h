#pragma once
// Header-skipper rules: a rule file names tests on a file's bytes and size and, for the first
// rule whose tests pass, the byte range to keep and how to reorder it. A file that such a rule
// changes is hashed through a transformed copy, written in the program's private work folder and
// never beside the user's file.
//
// The rules live in one run object (THeaderRules), loaded for the run that needs them; a rule
// file that is not well formed, too large, or fails any check leaves no rules at all.
#include <QByteArray>
#include <QString>
#include <vector>

struct THeaderTest
{
    int Test = 1;            // 1 data, 2 masked data, 3 file size
    QString OffsetSize;      // tests 1, 2: hex offset, "EOF" or "-" + hex distance from the end;
                             // test 3: hex size or "PO2"
    QByteArray Value;        // tests 1, 2: the expected bytes
    QByteArray Mask;         // test 2: mask bytes, as many as Value
    int OperatorBool = 0;    // test 2: 0 AND, 1 OR, 2 XOR; test 3: 0 less, 1 equal, 2 greater
    bool Correctresult = true; // the outcome that makes the test pass
};

struct THeaderRule
{
    QString Start_offset = QStringLiteral("0");   // hex, or "-" + hex distance from the end
    QString End_offset = QStringLiteral("EOF");   // exclusive; hex, "-" + hex, or "EOF"
    int Operation = 0;       // 0 none, 1 bit swap, 2 byte swap, 3 word swap
    std::vector<THeaderTest> Tests;
};

class THeaderRules
{
public:
    // Reads the rule file; true when the whole file was loaded. On false, error says why (with
    // the line) and no rule is kept: a rule file is applied whole or not at all.
    bool LoadHeaderRules(const QString &path, QString &error);
    // Whether rules apply (a load succeeded and Close() was not called since).
    bool Loaded() const { return loaded; }
    void Close();
    const std::vector<THeaderRule> &Rules() const { return rules; }

    // Where stripped copies are written; the private work folder unless a test says otherwise.
    QString CopyFolder;

private:
    std::vector<THeaderRule> rules;
    bool loaded = false;
};

// The rule file named in the folder, found whatever the letter case of the name (a DAT names it in
// any case, and its reader keeps it upper-cased; the scan window matches it the same way): the
// exact name when that file exists, else the first file of the folder, in name order, whose name
// equals it ignoring case; else the exact path, which then fails to load. Only the name's last
// part counts: a path in it never leads out of the folder.
QString FindHeaderRuleFile(const QString &folder, const QString &name);

// The copy to hash in place of the file when a rule applies and changes it: a new file in the
// rules' copy folder, which the caller deletes after use. "" when no rule applies, when the rule
// that applies keeps the file as it is, or when no rules are loaded.
QString ApplyHeaderRules(const QString &path, const THeaderRules &rules);

// Writes the bytes [start, end) of the source, transformed by the operation (0 none, 1 bit swap,
// 2 byte swap, 3 word swap), to a new destination file (an existing one is never replaced). An
// end beyond the source pads the copy with zero bytes. A word swap needs a source whose size is
// a multiple of 4. False on any failure, and no destination is left behind; the source is
// never changed.
bool ApplyHeaderOperation(const QString &source, const QString &destination, int operation, qint64 start,
                          qint64 end);

// The SHA-1 a CHD disk image's header records, as 40 upper-case hexadecimal digits; "*" when
// the file is not a CHD or its header cannot be read whole.
QString ChdHeaderSha1(const QString &path);
