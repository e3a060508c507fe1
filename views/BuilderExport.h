#pragma once
// The builder's XML DAT: every checked container as a game, every checked child as a ROM,
// sample or disk line of its game, in table order. Written through the XML DAT writer, which
// renames the finished file onto the target: a failure leaves an existing target as it was.
#include <QString>
#include <functional>

#include "library/XmlDatWriter.h"

class AbsDatabase;

// Throws (FileError, DbError) on any failure, after dropping the file being written. pump is
// called now and then between rows (the window keeps painting).
void WriteBuilderDat(AbsDatabase &db, const QString &target, const TXmlDatHeader &header,
                     const std::function<void()> &pump = {});

// The DAT's default name from the builder's source: the next-to-last "/"- or "\"-separated
// field (a hashed folder's own name, its path ending with a separator), else the whole text.
QString BuilderDefaultDatName(const QString &source);
