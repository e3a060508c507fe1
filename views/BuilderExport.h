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

// The DAT's default name from the builder's source: a hashed folder gives its own name (the
// last field of its path); a profile's description is taken whole, "/" and all, since
// "Sega Mega Drive / Genesis" is a name and not a path.
QString BuilderDefaultDatName(const QString &source, bool sourceIsFolder);
