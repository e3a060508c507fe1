#pragma once
#include <QByteArray>
#include <QString>


// The bytes of a resource compiled into the program (":/name"); empty when it is missing.
QByteArray ResourceBytes(const QString &name);

