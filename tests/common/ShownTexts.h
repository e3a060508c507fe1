#pragma once
// What a user reads on a window, and the texts of it that a language switch left behind.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QObject;
class QWidget;

namespace pelagor::test {

// Every caption, hint, placeholder, tab text, column title, menu item and list-box item shown by
// the roots and everything below them (menus and their actions included), keyed by where it is
// shown: the chain of object names (class and place for unnamed objects) and the property.
QMap<QString, QString> ShownTexts(const QList<QObject *> &roots);

// Prepares every menu below the roots as opening it would (its entries are often filled then),
// so that what ShownTexts reads of a menu is what the user sees in it.
void PrepareEveryMenu(const QList<QObject *> &roots);

// The places whose text was seen as an English table text (or that text with " :" or a number
// after it) and still reads so now, although the table gives language lang another text of that
// number: the places a switch to lang did not reach. Each entry names the place and the text.
QStringList LeftInEnglish(const QMap<QString, QString> &english, const QMap<QString, QString> &now, int lang);

// The places whose text now differs from the one recorded (a missing place counts too), each
// with both texts.
QStringList ChangedTexts(const QMap<QString, QString> &before, const QMap<QString, QString> &now);

// Changes the interface language as a user does: the settings window, opened over owner, gets
// the language chosen and its Apply pressed, then it is closed. Message boxes are answered.
void SwitchLanguage(QWidget *owner, int lang);

} // namespace pelagor::test
