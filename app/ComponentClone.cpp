// Run-time copies of design-time controls. Qt has no streaming of components, so a copy is a new
// object of the same class with the template's stored properties copied one by one. Children
// and connections are not copied: the callers clone each child and connect what they need.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>

#include "app/ComponentClone.h"
#include "app/Umain.h"

namespace {

using Factory = std::function<QObject *(QObject *templ)>;

// The table is built on the first call, so a registration made while static objects are still
// being initialised finds it ready. Keys are class names as the meta-object reports them.
QHash<QByteArray, Factory> &Factories()
{
    static QHash<QByteArray, Factory> factories;
    return factories;
}

// The cast in the lambda relies on how CloneComponent searches: it reaches the entry for T only by
// walking up from the template's own class, so the template is a T and therefore a widget. The new
// object gets the template's parent, which then owns it; for a parentless template the caller owns
// the copy.
template <typename T>
void AddWidget(QHash<QByteArray, Factory> &table)
{
    table.insert(T::staticMetaObject.className(),
                 [](QObject *templ) -> QObject * { return new T(static_cast<QWidget *>(templ)->parentWidget()); });
}

void FillBuiltIns()
{
    // The empty table is the sign that nothing was filled in yet. RegisterCloneFactory therefore
    // calls this before its own insert: one entry added earlier would make the table look filled,
    // and the built-in classes would stay unknown.
    auto &table = Factories();
    if (!table.isEmpty())
        return;
    AddWidget<QWidget>(table);
    AddWidget<QFrame>(table);
    AddWidget<QLabel>(table);
    AddWidget<QLineEdit>(table);
    AddWidget<QPushButton>(table);
    AddWidget<QToolButton>(table);
    AddWidget<QCheckBox>(table);
    AddWidget<QRadioButton>(table);
    AddWidget<QComboBox>(table);
    AddWidget<QSpinBox>(table);
    AddWidget<QGroupBox>(table);
    AddWidget<QProgressBar>(table);
    AddWidget<QTextEdit>(table);
    AddWidget<QPlainTextEdit>(table);
    AddWidget<QTreeView>(table);
    AddWidget<QTableView>(table);
    AddWidget<QListView>(table);
    AddWidget<QTabWidget>(table);
    AddWidget<QStackedWidget>(table);
    AddWidget<QSplitter>(table);
    AddWidget<QMenu>(table);
    table.insert(QAction::staticMetaObject.className(),
                 [](QObject *templ) -> QObject * { return new QAction(templ->parent()); });
}

// Properties that describe the object's identity or state rather than its design.
bool SkipProperty(const QByteArray &name)
{
    static const QList<QByteArray> skipped = {"objectName", "visible", "hidden", "focus", "modal", "windowModality",
                                              "currentIndex", "currentText", "currentData", "children", "pixmap", "picture"};
    return skipped.contains(name);
}

// Goes by the template's property list, not the copy's. When the copy is only a base class of the
// template, setProperty stores a name that class doesn't declare as a dynamic property.
void CopyProperties(const QObject *from, QObject *to)
{
    const QMetaObject *meta = from->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.isWritable() || !property.isStored() || SkipProperty(property.name()))
            continue;
        to->setProperty(property.name(), property.read(from));
    }
    // Dynamic properties are not part of the meta-object, so the loop above can't see them.
    const auto dynamic = from->dynamicPropertyNames();
    for (const QByteArray &name : dynamic)
        to->setProperty(name.constData(), from->property(name.constData()));
}

void CopyContents(const QObject *from, QObject *to)
{
    if (auto *source = qobject_cast<const QComboBox *>(from)) {
        auto *target = static_cast<QComboBox *>(to);
        for (int i = 0; i < source->count(); ++i)
            target->addItem(source->itemIcon(i), source->itemText(i), source->itemData(i));
        // Adding to an empty box can select its first item by itself, so the template's index is
        // set explicitly, including -1 for no selection. CopyProperties skips currentIndex and
        // leaves this to be the place that sets it.
        target->setCurrentIndex(source->currentIndex());
    }
    if (auto *source = qobject_cast<const QLabel *>(from)) {
        auto *target = static_cast<QLabel *>(to);
        const QPixmap picture = source->pixmap();
        if (!picture.isNull())
            target->setPixmap(picture);
    }
}

} // namespace

void RegisterCloneFactory(const QMetaObject &meta, std::function<QObject *(QObject *templ)> factory)
{
    FillBuiltIns();
    // Inserting under a name that is already present replaces the entry, so a window can override
    // a built-in class too.
    Factories().insert(meta.className(), std::move(factory));
}

QObject *TFmain::CloneComponent(QObject *templ, const QString &suffix)
{
    if (!templ)
        return nullptr;
    FillBuiltIns();
    const QMetaObject *meta = templ->metaObject();
    QObject *copy = nullptr;
    if (templ->isWidgetType()) {
        // A class that offers an invokable (QWidget *parent) constructor needs no factory.
        copy = meta->newInstance(Q_ARG(QWidget *, static_cast<QWidget *>(templ)->parentWidget()));
    }
    if (!copy) {
        // The nearest registered class: a subclass without a factory becomes its known base.
        for (const QMetaObject *m = meta; m && !copy; m = m->superClass()) {
            // A factory that returns null does not end the search; the loop goes on to the
            // superclass. An object that is neither a widget nor an action and has no registered
            // class runs off the end, and the caller gets null.
            const auto found = Factories().constFind(m->className());
            if (found != Factories().constEnd())
                copy = (*found)(templ);
        }
    }
    if (!copy)
        return nullptr;

    CopyContents(templ, copy);
    CopyProperties(templ, copy);
    // A template "Panel1" with suffix "3" gives "CLONE_Panel1_3".
    copy->setObjectName(QStringLiteral("CLONE_") + templ->objectName() + QLatin1Char('_') + suffix);
    if (templ->isWidgetType()) {
        auto *source = static_cast<QWidget *>(templ);
        auto *widget = static_cast<QWidget *>(copy);
        // Set again after the property pass, when the minimum and maximum sizes are in place.
        widget->setGeometry(source->geometry());
        // isHidden reads the template's own flag; isVisible would also be false just because a
        // parent is not shown.
        widget->setVisible(!source->isHidden());
    }
    return copy;
}
