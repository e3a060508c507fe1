#pragma once
// Run-time copies of design-time controls: TFmain::CloneComponent (app/Umain.h) makes them.
// The common Qt widget classes are known; a window that clones a class of its own registers how
// to make an empty one (classes with a Q_INVOKABLE (QWidget *parent) constructor need nothing).
#include <QMetaObject>
#include <functional>

class QObject;

void RegisterCloneFactory(const QMetaObject &meta, std::function<QObject *(QObject *templ)> factory);
