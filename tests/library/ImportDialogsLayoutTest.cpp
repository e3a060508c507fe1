// How the import's small dialogs lay out what they show: the order of the DAT header fields and
// the heading of the new-folder dialog with its shadow.
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

#include "app/LangTexts.h"
#include "library/Unewdat.h"
#include "library/Unewfolder.h"
#include "tests/library/MainWindowFixture.h"

namespace {

class ImportDialogsLayout : public MainWindowFixture
{
protected:
    void SetUp() override { StartMainWindow(QStringLiteral("dialogs")); }
};

// The names of the dialog's visible header fields from the top down.
QStringList VisibleFieldsTopDown(TFnewdat &dialog)
{
    QList<QLineEdit *> fields;
    for (QLineEdit *e : {dialog.Edit2, dialog.Edit9, dialog.Edit1, dialog.Edit3, dialog.Edit4, dialog.Edit5, dialog.Edit6,
                         dialog.Edit7, dialog.Edit8}) {
        if (e->isVisible())
            fields << e;
    }
    std::sort(fields.begin(), fields.end(), [](QLineEdit *a, QLineEdit *b) { return a->y() < b->y(); });
    QStringList names;
    for (QLineEdit *e : fields)
        names << e->objectName();
    return names;
}

} // namespace

// Date, Author, Category in every mode; an OfflineList DAT hides the date and author rows, so
// its category comes up right after the version. The keyboard goes down the rows in that order.
TEST_F(ImportDialogsLayout, NewDatFieldsAreDateAuthorCategory)
{
    TDatHeader header;
    header.file = QStringLiteral("collection.dat");
    header.name = QStringLiteral("Collection");
    header.description = QStringLiteral("Collection");
    header.date = QStringLiteral("2026-12-17");
    header.author = QStringLiteral("Someone");
    header.category = QStringLiteral("Games");
    const struct
    {
        const char *format;
        const char *order;
    } cases[] = {
        {"C", "Edit2 Edit9 Edit1 Edit3 Edit4 Edit5 Edit6 Edit7 Edit8"},
        {"O", "Edit2 Edit9 Edit1 Edit3 Edit6"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        TFnewdat dialog(window);
        dialog.LoadHeader(QStringLiteral("Heading"), QString::fromLatin1(c.format), header);
        dialog.show();
        QTest::qWait(20);
        EXPECT_EQ(VisibleFieldsTopDown(dialog).join(QLatin1Char(' ')), QString::fromLatin1(c.order));
        EXPECT_EQ(dialog.Edit6->text(), QStringLiteral("Games"));
        dialog.hide();
    }
    TFnewdat dialog(window);
    dialog.LoadHeader(QStringLiteral("Heading"), QStringLiteral("C"), header);
    // What the Tab key reaches next: the next control in the chain that takes the focus by Tab.
    auto next = [](QWidget *w) {
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    EXPECT_EQ(next(dialog.Edit3), dialog.Edit4);
    EXPECT_EQ(next(dialog.Edit4), dialog.Edit5);
    EXPECT_EQ(next(dialog.Edit5), dialog.Edit6);
}

// The heading's grey shadow lies one pixel left of and below the heading itself, once the dialog
// has laid it out; it is not left where the heading was before the layout placed it.
TEST_F(ImportDialogsLayout, NewFolderHeadingShadowSitsUnderTheHeading)
{
    TFnewfolder dialog(window);
    dialog.Setup(31, 68, QStringLiteral("Arcade"), 20, 0);
    dialog.show();
    QTest::qWait(20);
    auto *shadow = dialog.findChild<QLabel *>(QStringLiteral("CLONE_Label1_"));
    ASSERT_TRUE(shadow);
    EXPECT_TRUE(shadow->isVisible());
    EXPECT_EQ(shadow->text(), dialog.Label1->text());
    EXPECT_EQ(shadow->geometry(), dialog.Label1->geometry().translated(-1, 1));
    // A longer reason line makes the dialog lay out again: the shadow stays with the heading.
    dialog.Setup(31, 68, QStringLiteral("Arcade"), 20, 69);
    QTest::qWait(20);
    EXPECT_EQ(shadow->geometry(), dialog.Label1->geometry().translated(-1, 1));
}
