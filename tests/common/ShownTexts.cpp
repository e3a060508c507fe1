/*
 * Collects the texts that windows show into a map and compares two such maps, to find what a
 * language switch missed or changed. ShownTexts goes down the object tree with Walk, OwnTexts
 * picks the properties by the kind of object, and Put stores each under its path and property. The
 * comparisons look texts up by key, so object names and the order of unnamed siblings must be the
 * same in both recordings. PrepareEveryMenu belongs before ShownTexts when menus fill themselves
 * on opening.
 */
#include "tests/common/ShownTexts.h"

#include "app/LangTexts.h"
#include "app/Settings.h"
#include "app/Umessage.h"
#include "app/Usettings.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>

namespace pelagor::test {

namespace {

// Empty texts are left out, so to the comparisons an emptied text and a vanished place look alike.
// A key used twice keeps the later text.
void Put(QMap<QString, QString> &texts, const QString &key, const QString &text)
{
    if (!text.isEmpty())
        texts.insert(key, text);
}

void ActionTexts(QMap<QString, QString> &texts, const QString &at, QAction *action)
{
    // QAction derives its tool tip from the text when none was set, so one caption often appears
    // under both #text and #tip.
    Put(texts, at + QStringLiteral("#text"), action->text());
    Put(texts, at + QStringLiteral("#tip"), action->toolTip());
    if (QMenu *menu = action->menu())
        Put(texts, at + QStringLiteral("#title"), menu->title());
}

// One object's own texts: what kind of control it is decides which properties it shows.
void OwnTexts(QMap<QString, QString> &texts, const QString &at, QObject *object)
{
    // Actions are no widgets and would be dropped by the cast below, so they come first.
    if (auto *action = qobject_cast<QAction *>(object)) {
        ActionTexts(texts, at, action);
        return;
    }
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return;
    Put(texts, at + QStringLiteral("#tip"), widget->toolTip());
    // A menu is a window of its own, but its caption is title(), read further down under the same
    // key.
    if (widget->isWindow() && !qobject_cast<QMenu *>(widget))
        Put(texts, at + QStringLiteral("#title"), widget->windowTitle());
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        Put(texts, at + QStringLiteral("#text"), button->text());
    else if (auto *label = qobject_cast<QLabel *>(widget))
        Put(texts, at + QStringLiteral("#text"), label->text());
    else if (auto *group = qobject_cast<QGroupBox *>(widget))
        Put(texts, at + QStringLiteral("#text"), group->title());
    else if (auto *edit = qobject_cast<QLineEdit *>(widget))
        Put(texts, at + QStringLiteral("#placeholder"), edit->placeholderText());
    else if (auto *rich = qobject_cast<QTextEdit *>(widget))
        Put(texts, at + QStringLiteral("#placeholder"), rich->placeholderText());
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
        Put(texts, at + QStringLiteral("#placeholder"), plain->placeholderText());
    else if (auto *menu = qobject_cast<QMenu *>(widget))
        Put(texts, at + QStringLiteral("#title"), menu->title());
    // Outside the chain above, since the parts of a combo box, a tab widget or a view come in
    // addition to a tool tip or title.
    if (auto *box = qobject_cast<QComboBox *>(widget))
        for (int i = 0; i < box->count(); ++i)
            Put(texts, at + QStringLiteral("#item%1").arg(i), box->itemText(i));
    if (auto *tabs = qobject_cast<QTabWidget *>(widget)) {
        for (int i = 0; i < tabs->count(); ++i) {
            Put(texts, at + QStringLiteral("#tab%1").arg(i), tabs->tabText(i));
            Put(texts, at + QStringLiteral("#tabtip%1").arg(i), tabs->tabToolTip(i));
        }
    } else if (auto *bar = qobject_cast<QTabBar *>(widget); bar && !qobject_cast<QTabWidget *>(bar->parentWidget())) {
        // Only a tab bar standing alone gets here. One inside a QTabWidget is passed over, because
        // its tabs were already read from that widget and would be listed twice.
        for (int i = 0; i < bar->count(); ++i) {
            Put(texts, at + QStringLiteral("#tab%1").arg(i), bar->tabText(i));
            Put(texts, at + QStringLiteral("#tabtip%1").arg(i), bar->tabToolTip(i));
        }
    }
    // Titles come from the model, so they are recorded even if the view hides its header or the
    // column.
    if (auto *view = qobject_cast<QAbstractItemView *>(widget); view && view->model()) {
        for (int c = 0; c < view->model()->columnCount(); ++c) {
            Put(texts, at + QStringLiteral("#column%1").arg(c), view->model()->headerData(c, Qt::Horizontal).toString());
            Put(texts, at + QStringLiteral("#columntip%1").arg(c),
                view->model()->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString());
        }
    }
    // Actions shown by a menu or a tool bar that another object owns.
    const QList<QAction *> shown = widget->actions();
    // Separators are skipped but still counted: with unnamed actions around one separator the
    // names are action[0] and action[2].
    for (int i = 0; i < shown.size(); ++i) {
        QAction *action = shown[i];
        if (action->isSeparator())
            continue;
        const QString name = action->objectName().isEmpty() ? QStringLiteral("action[%1]").arg(i) : action->objectName();
        ActionTexts(texts, at + QLatin1Char('/') + name, action);
    }
}

// Records an object and then everything below it. Unnamed children are counted per class among
// their siblings, so two unnamed labels become QLabel[0] and QLabel[1]. Children without texts,
// such as layouts, are walked as well, since objects with texts may hang below them.
void Walk(QMap<QString, QString> &texts, const QString &at, QObject *object)
{
    OwnTexts(texts, at, object);
    QHash<QString, int> seen;
    for (QObject *child : object->children()) {
        QString name = child->objectName();
        if (name.isEmpty()) {
            const QString kind = QString::fromLatin1(child->metaObject()->className());
            name = kind + QStringLiteral("[%1]").arg(seen[kind]++);
        }
        Walk(texts, at + QLatin1Char('/') + name, child);
    }
}

// The stems a shown text may be a table text by: itself, without a trailing ":" and without the
// counts that follow a word ("Showing 0001 / 0006", "Selected 3").
QStringList Stems(const QString &shown)
{
    // For "Showing 0001 / 0006" the first digit is at index 8 after a space, so the stems are the
    // whole text and "Showing".
    QStringList stems;
    const auto add = [&stems](QString s) {
        s = s.trimmed();
        if (s.endsWith(QLatin1Char(':')))
            s.chop(1);
        // The second trim handles a space before the colon: "Name :" becomes "Name " and then
        // "Name".
        s = s.trimmed();
        if (!s.isEmpty() && !stems.contains(s))
            stems << s;
    };
    add(shown);
    for (int i = 0; i < shown.size(); ++i)
        if (shown[i].isDigit()) {
            // Only the first digit decides. In "MD5 sum 3" it follows a letter, so the search ends
            // and the whole text stays the only stem.
            if (i > 0 && shown[i - 1] == QLatin1Char(' '))
                add(shown.left(i));
            break;
        }
    return stems;
}

} // namespace

QMap<QString, QString> ShownTexts(const QList<QObject *> &roots)
{
    QMap<QString, QString> texts;
    // Null roots are skipped. Roots with the same name share their keys, and the later one wins.
    for (QObject *root : roots)
        if (root)
            Walk(texts, root->objectName().isEmpty() ? QString::fromLatin1(root->metaObject()->className()) : root->objectName(),
                 root);
    return texts;
}

void PrepareEveryMenu(const QList<QObject *> &roots)
{
    // A menu's preparation may replace other menus: each is asked for only while it lives.
    QList<QPointer<QMenu>> menus;
    for (QObject *root : roots)
        if (root)
            for (QMenu *menu : root->findChildren<QMenu *>())
                menus << menu;
    // The signal alone runs the slots that fill a menu; nothing is popped up.
    for (const QPointer<QMenu> &menu : menus)
        if (menu)
            emit menu->aboutToShow();
}

// GetLangText answers in the global Lang, so the loop sets it before each reading and puts it back
// before the texts are compared. If lang is 0 no pair differs and the result is empty.
QStringList LeftInEnglish(const QMap<QString, QString> &english, const QMap<QString, QString> &now, int lang)
{
    // English text -> the text of the same number in lang, where the two differ.
    const int saved = Lang;
    QHash<QString, QString> other;
    for (int id = 1; id <= 999; ++id) {
        Lang = 0;
        const QString e = GetLangText(id);
        Lang = lang;
        const QString t = GetLangText(id);
        // A text that is the same in both languages is no sign of a missed place and stays out. If
        // several numbers share an English text, the first one that differs counts.
        if (!e.isEmpty() && t != e && !other.contains(e))
            other.insert(e, t);
    }
    Lang = saved;
    QStringList left;
    for (auto it = english.cbegin(); it != english.cend(); ++it) {
        // The text has changed or the place is gone: nothing was left behind here.
        if (now.value(it.key()) != it.value())
            continue;
        // If the table turns "Files" into "Dateien", a place still reading "Files:" is found by
        // its stem "Files". The break lists a place once even when two stems match.
        for (const QString &stem : Stems(it.value()))
            if (other.contains(stem)) {
                left << it.key() + QStringLiteral(" = \"") + it.value() + QLatin1Char('"');
                break;
            }
    }
    return left;
}

QStringList ChangedTexts(const QMap<QString, QString> &before, const QMap<QString, QString> &now)
{
    QStringList changed;
    // Goes by the earlier recording, so places that appear only in the later one are not listed.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (now.value(it.key()) != it.value())
            changed << it.key() + QStringLiteral(": \"") + it.value() + QStringLiteral("\" -> \"") + now.value(it.key()) + QLatin1Char('"');
    return changed;
}

void SwitchLanguage(QWidget *owner, int lang)
{
    // Declared before the settings window and so destroyed after it, which covers the window's
    // whole life.
    ScriptedMessages quiet;
    TFsettings settings(owner);
    settings.FormShow();
    // Finds the entry by its stored language number, not by its position or caption. An unknown
    // number returns before Apply and changes nothing.
    const int item = settings.TntComboBox1->findData(lang);
    if (item < 0)
        return;
    settings.TntComboBox1->setCurrentIndex(item);
    settings.BitBtn2Click();
}

} // namespace pelagor::test
