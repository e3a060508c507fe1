#pragma once
// A profile tab's work tables (TM and TD) in the layout the tab code writes, for tests and the
// benchmark: TM one row per shown set numbered CONT 1..n, TD the ROM rows of each set.
#include "platform/db/AbsDatabase.h"

inline void CreateTabLayout(AbsDatabase &db, bool offlineList)
{
    FieldDefs tm{{QStringLiteral("CONT"), FieldType::LargeInt, 0, true},
                 {QStringLiteral("ID"), FieldType::LargeInt, 0, true},
                 {QStringLiteral("Description"), FieldType::WideString, 255, true},
                 {QStringLiteral("Gamename"), FieldType::WideString, 255, true},
                 {QStringLiteral("Size_"), FieldType::Currency, 0, false},
                 {QStringLiteral("Have_"), FieldType::LargeInt, 0, true},
                 {QStringLiteral("Total_"), FieldType::LargeInt, 0, true},
                 {QStringLiteral("Master"), FieldType::WideString, 255, false}};
    if (offlineList) {
        for (const char *name : {"Publisher", "Savetype", "Comment", "Language", "Sourcerom"})
            tm.push_back({QString::fromLatin1(name), FieldType::WideString, 255, false});
        tm.push_back({QStringLiteral("Locationnum"), FieldType::Integer, 0, false});
        tm.push_back({QStringLiteral("OCONT"), FieldType::LargeInt, 0, false});
    }
    db.createTable(QStringLiteral("TM"), tm,
                   {{QStringLiteral("ITM"), QStringLiteral("CONT"), 0},
                    {QStringLiteral("ITM2"), QStringLiteral("ID"), ixUnique}});
    FieldDefs td{{QStringLiteral("CONT"), FieldType::LargeInt, 0, true},
                 {QStringLiteral("Romname"), FieldType::WideString, 255, true},
                 {QStringLiteral("Space"), FieldType::Currency, 0, false},
                 {QStringLiteral("CRC"), FieldType::String, 8, false},
                 {QStringLiteral("MD5"), FieldType::String, 32, false},
                 {QStringLiteral("SHA1"), FieldType::String, 40, false},
                 {QStringLiteral("Type"), FieldType::String, 1, false},
                 {QStringLiteral("Setname"), FieldType::LargeInt, 0, true},
                 {QStringLiteral("Have"), FieldType::Boolean, 0, true}};
    db.createTable(QStringLiteral("TD"), td,
                   {{QStringLiteral("ITD"), QStringLiteral("CONT;Setname"), ixPrimary},
                    {QStringLiteral("IDX"), QStringLiteral("Setname"), 0},
                    {QStringLiteral("IDT"), QStringLiteral("Type"), 0}});
}
