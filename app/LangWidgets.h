#pragma once
// Putting language texts onto controls. Windows call these from their set-up and again when the
// interface language changes. Controls are found by their designer name (objectName).
#include <QString>
#include <QStringList>
#include <span>

class QComboBox;
class QObject;
class QTabWidget;

// A language text number and the name of one control that shows it.
struct LangNamedText
{
    int id;
    const char *name;
};

// Sets the caption of a button, label, group box, action, menu or tool button, or the window
// title of any other widget, to text id. Returns false (and changes nothing) for null.
bool SetLangCaption(QObject *control, int id);

// Sets the hint (tool tip) of a widget or action to text id; false for null.
bool SetLangHint(QObject *control, int id);

// Sets the caption, or the hint, of every named control found below root (root included) from
// its text; a name may stand for several objects. Returns the names that were not found.
QStringList SetLangCaptions(QObject *root, std::span<const LangNamedText> texts);
QStringList SetLangHints(QObject *root, std::span<const LangNamedText> texts);

// Sets the captions of a page control's pages, page i from ids[i]; extra ids are ignored.
void SetLangPageCaptions(QTabWidget *pages, std::span<const int> ids);

// Refills a selection box with the texts of ids in order, keeping the selected position; with no
// selection, or a position beyond the new items, the first item is selected.
void SetLangComboItems(QComboBox *box, std::span<const int> ids);

// A counter caption of the form word, blank, number, " / ", number with its word replaced: the two
// numbers are kept ("Shared 3 / 10" with "Compartido" gives "Compartido 3 / 10"). The word may
// hold blanks. A caption not of that form counts as "0 / 0".
QString RelabelCounter(const QString &caption, const QString &word);
