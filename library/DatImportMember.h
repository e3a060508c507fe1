#pragma once
// A DAT inside an archive, written out for the import under the same line budget the import
// reads with: a member no reader would take is never written out whole.
#include <QString>
#include <QtGlobal>

// Writes the member (as the archive listing names it, "\" separators) of the zip, rar or 7z
// archive into folder under its file name and returns the file's path. The copy stops, removed,
// with TDatLineTooLong (the line it stands on) at the first stretch of more than longestLine
// characters that holds no line end and no ">": every reader refuses such a DAT there, in lines
// or in elements. Empty when the member cannot be read this way (the caller extracts it as usual)
// or the file cannot be written; why (when given) then holds the archive's reason, if it gave one.
// A member whose data runs past the size its header declares stops there too, removed.
QString WriteDatMember(const QString &archive, const QString &member, const QString &folder, qsizetype longestLine,
                       QString *why = nullptr);
