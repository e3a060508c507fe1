/*
 * Pins down the fixed catalogue of DAT sources, read by index and field, where field 0 is the
 * number and field 1 the name. One test checks its order, numbering and bounds, the other ties
 * certain names to their numbers and checks the default selection built from them.
 */
#include "app/DatSources.h"

#include <QHash>
#include <QSet>
#include <gtest/gtest.h>

TEST(DatSourcesTest, CatalogueIsSortedAndComplete)
{
    ASSERT_EQ(DatSourceCount(), 35);
    QSet<int> numbers;
    for (int i = 0; i < DatSourceCount(); ++i) {
        numbers.insert(DatSourceName(i, 0).toInt());
        EXPECT_FALSE(DatSourceName(i, 1).isEmpty());
        if (i > 0) {
            const QString previous = DatSourceName(i - 1, 1) + u'|' + DatSourceName(i - 1, 0);
            const QString current = DatSourceName(i, 1) + u'|' + DatSourceName(i, 0);
            // Strictly ascending by name without regard to case, then by number, so two equal
            // entries would fail too.
            EXPECT_LT(previous.compare(current, Qt::CaseInsensitive), 0) << i;
        }
    }
    // Thirty-five different numbers for 35 entries: none is used twice.
    EXPECT_EQ(numbers.size(), 35);
    EXPECT_TRUE(numbers.contains(0) && numbers.contains(34));
    // An index or field outside the catalogue gives an empty string.
    EXPECT_EQ(DatSourceName(-1, 0), QString());
    EXPECT_EQ(DatSourceName(35, 1), QString());
    EXPECT_EQ(DatSourceName(0, 2), QString());
}

TEST(DatSourcesTest, FixedNamesKeepTheirNumbers)
{
    QHash<QString, QString> byName;
    for (int i = 0; i < DatSourceCount(); ++i)
        byName.insert(DatSourceName(i, 1), DatSourceName(i, 0));
    EXPECT_EQ(byName.value(QStringLiteral("Tosec - ROMs")), QStringLiteral("0"));
    EXPECT_EQ(byName.value(QStringLiteral("Arcade - MAME")), QStringLiteral("4"));
    EXPECT_EQ(byName.value(QStringLiteral("Offlinelist (DB DATs)")), QStringLiteral("11"));
    EXPECT_EQ(byName.value(QStringLiteral("Retroplay - Amiga")), QStringLiteral("33"));
    // "Pocket heaven" sorts among the P's although its second word is lower case.
    const QStringList selection = DefaultDatGroupSelection();
    ASSERT_EQ(selection.size(), 35);
    for (int i = 0; i < selection.size(); ++i)
        EXPECT_EQ(selection[i], DatSourceName(i, 0) + QStringLiteral("|1"));
}
