/*
 * Puts language texts onto the controls of a window, looking them up by number with GetLangText.
 * The bulk calls go through ApplyNamed, which indexes the object tree by objectName, then hands
 * each match and its text to a setter that picks the right property from the control's run-time
 * type. Page captions and combo items go by position instead, and RelabelCounter works on plain
 * strings. No state is kept between calls, so everything can be applied again after a language
 * change.
 */
#include "app/LangWidgets.h"

#include "app/LangTexts.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMultiHash>
#include <QStackedWidget>
#include <QTabWidget>

namespace {

// A page of a QTabWidget sits in the tab widget's internal stack; its caption is the tab text.
QTabWidget *OwningTabWidget(QWidget *page)
{
    auto *stack = qobject_cast<QStackedWidget *>(page->parentWidget());
    return stack ? qobject_cast<QTabWidget *>(stack->parentWidget()) : nullptr;
}

// QMenu, QAbstractButton, QLabel and QGroupBox are all widgets, so the QWidget branch must stay
// last or it would give them a window title. QAction is no widget and needs its own branch.
void SetCaptionText(QObject *control, const QString &text)
{
    if (auto *action = qobject_cast<QAction *>(control)) {
        action->setText(text);
    } else if (auto *menu = qobject_cast<QMenu *>(control)) {
        menu->setTitle(text);
    } else if (auto *button = qobject_cast<QAbstractButton *>(control)) {
        button->setText(text);
    } else if (auto *label = qobject_cast<QLabel *>(control)) {
        label->setText(text);
    } else if (auto *group = qobject_cast<QGroupBox *>(control)) {
        group->setTitle(text);
    } else if (auto *widget = qobject_cast<QWidget *>(control)) {
        if (QTabWidget *tabs = OwningTabWidget(widget))
            tabs->setTabText(tabs->indexOf(widget), text);
        else
            widget->setWindowTitle(text);
    }
}

// A tab page gets the hint on the page itself, not on its tab.
void SetHintText(QObject *control, const QString &text)
{
    if (auto *action = qobject_cast<QAction *>(control))
        action->setToolTip(text);
    else if (auto *widget = qobject_cast<QWidget *>(control))
        widget->setToolTip(text);
}

// Every named object below root (root included), by name, built once per call so that a window
// with hundreds of assignments is walked only once.
QMultiHash<QString, QObject *> ObjectsByName(QObject *root)
{
    QMultiHash<QString, QObject *> byName;
    if (!root)
        return byName;
    // findChildren returns descendants only, so root is added by hand.
    if (!root->objectName().isEmpty())
        byName.insert(root->objectName(), root);
    const QList<QObject *> all = root->findChildren<QObject *>();
    for (QObject *object : all) {
        if (!object->objectName().isEmpty())
            byName.insert(object->objectName(), object);
    }
    return byName;
}

template <typename Setter>
QStringList ApplyNamed(QObject *root, std::span<const LangNamedText> texts, Setter setter)
{
    const QMultiHash<QString, QObject *> byName = ObjectsByName(root);
    QStringList missing;
    for (const LangNamedText &entry : texts) {
        const QString name = QString::fromLatin1(entry.name);
        const QList<QObject *> found = byName.values(name);
        // A name listed twice in texts and not found is reported twice.
        if (found.isEmpty()) {
            missing.append(name);
            continue;
        }
        const QString text = GetLangText(entry.id);
        for (QObject *object : found)
            setter(object, text);
    }
    return missing;
}

} // namespace

bool SetLangCaption(QObject *control, int id)
{
    if (!control)
        return false;
    SetCaptionText(control, GetLangText(id));
    return true;
}

bool SetLangHint(QObject *control, int id)
{
    if (!control)
        return false;
    SetHintText(control, GetLangText(id));
    return true;
}

QStringList SetLangCaptions(QObject *root, std::span<const LangNamedText> texts)
{
    return ApplyNamed(root, texts, SetCaptionText);
}

QStringList SetLangHints(QObject *root, std::span<const LangNamedText> texts)
{
    return ApplyNamed(root, texts, SetHintText);
}

void SetLangPageCaptions(QTabWidget *pages, std::span<const int> ids)
{
    if (!pages)
        return;
    // Pages beyond the end of ids keep their present caption.
    const int count = std::min<int>(pages->count(), int(ids.size()));
    for (int i = 0; i < count; ++i)
        pages->setTabText(i, GetLangText(ids[i]));
}

void SetLangComboItems(QComboBox *box, std::span<const int> ids)
{
    if (!box)
        return;
    // Read before clear(), which resets the current index to -1.
    const int selected = box->currentIndex();
    QStringList items;
    for (int id : ids)
        items.append(GetLangText(id));
    box->clear();
    box->addItems(items);
    if (items.isEmpty())
        return;
    // With three items, position 2 is kept, while 4 or -1 becomes 0.
    box->setCurrentIndex(selected >= 0 && selected < items.size() ? selected : 0);
}

QString RelabelCounter(const QString &caption, const QString &word)
{
    // Read from the end: "<word> <first> / <second>", the word possibly with blanks of its own.
    QString first = QStringLiteral("0");
    QString second = QStringLiteral("0");
    // For "In use 3 / 10" slash is 8, head is "In use 3" and tail is "10"; the last blank in head
    // is at 6, so last is "3". Without a blank lastIndexOf gives -1, and the whole head is taken.
    const qsizetype slash = caption.lastIndexOf(QLatin1String(" / "));
    if (slash >= 0) {
        const QString head = caption.left(slash);
        const QString tail = caption.mid(slash + 3);
        const QString last = head.mid(head.lastIndexOf(QLatin1Char(' ')) + 1);
        bool okFirst = false;
        bool okSecond = false;
        last.toLongLong(&okFirst);
        tail.toLongLong(&okSecond);
        // Both parts must parse, or both stay "0". The parsed values are thrown away and the
        // original digits copied, so "007" keeps its zeros.
        if (okFirst && okSecond) {
            first = last;
            second = tail;
        }
    }
    return word + QLatin1Char(' ') + first + QLatin1String(" / ") + second;
}
