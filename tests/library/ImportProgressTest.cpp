// The processing window's action line during an import, as the user sees it painted: the set
// count moving while a DAT is read, and each phase of the completion starting from nothing and
// ending on its full count, down to the last line.
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <gtest/gtest.h>

#include "app/EventPump.h"
#include "app/LangTexts.h"
#include "app/Uprocessing.h"
#include "library/DatImport.h"
#include "library/ImportSupport.h"
#include "tests/library/MainWindowFixture.h"

using namespace pelagor::test;

namespace {

// Every text the label shows when it is painted, repeats left out.
class PaintedLines : public QObject
{
public:
    explicit PaintedLines(QLabel *label) : label(label) { label->installEventFilter(this); }
    ~PaintedLines() override
    {
        if (label)
            label->removeEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == label && event->type() == QEvent::Paint && (lines.isEmpty() || lines.last() != label->text()))
            lines << label->text();
        return false;
    }
    QStringList lines;

private:
    QPointer<QLabel> label;
};

QString Action(int textId, const QString &rest = QString())
{
    return GetLangText(61) + QStringLiteral(" : ") + GetLangText(71) + QStringLiteral(" - ") + GetLangText(textId) + rest;
}

class ImportProgressTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        StartMainWindow(QStringLiteral("progress"));
        if (HasFatalFailure())
            return;
        window->ShowProcessing(false);
        ASSERT_NE(Fprocessing, nullptr);
        // Opening the processing window forgets the import decision: import without asking.
        NewDatChoice = 2;
        UpdateChoice = 1;
        painted = std::make_unique<PaintedLines>(Fprocessing->Panel2);
    }
    void TearDown() override
    {
        painted.reset();
        if (Fprocessing)
            window->HideProcessing();
        SetImportStatus(QString());
        ImportCounter = 0;
        ImportCounterSuffix.clear();
        ImportRomCounter = 0;
        NewDatChoice = 0;
        UpdateChoice = -1;
        MainWindowFixture::TearDown();
    }

    std::unique_ptr<PaintedLines> painted;
};

} // namespace

// A reader's loop: the count grows and events are processed now and then, but nothing else
// asks for the line to be painted. The count must still move on the screen.
TEST_F(ImportProgressTest, TheSetCountMovesWhileADatIsRead)
{
    SetImportAction(425, QStringLiteral(" "));
    ImportCounter = 0;
    auto paintedCounts = [&] {
        QStringList counts;
        for (const QString &line : painted->lines)
            if (line.startsWith(Action(425, QStringLiteral(" "))) && line != Action(425, QStringLiteral(" ")))
                counts << line;
        return counts;
    };
    // Until two counts are painted; a loaded machine only makes that take longer, and a count
    // that never moves runs out the generous time.
    QElapsedTimer clock;
    clock.start();
    int sets = 0;
    while (clock.elapsed() < 800 || (paintedCounts().size() < 2 && clock.elapsed() < 30000)) {
        ImportCounter = ++sets;
        PumpEvents();
        QThread::msleep(1);
    }
    const QStringList counts = paintedCounts();
    EXPECT_GE(counts.size(), 2) << painted->lines.join(QLatin1Char('|')).toStdString();
}

// A real import with clone, sample and BIOS references: every phase's line shows, each phase
// counts its own rows as "n / N", and the last line ("Finalizing") is never dropped.
TEST_F(ImportProgressTest, EveryPhaseOfTheCompletionShowsItsCountAndItsLastLine)
{
    const QString dat = WriteFile(dir + QStringLiteral("/phases.xml"), R"(<?xml version="1.0"?>
<datafile><header><name>Phases</name><description>Phases</description></header>
<game name="bios"><rom name="b.rom" size="1" crc="00000001"/></game>
<game name="snd"><sample name="boom"/></game>
<game name="p" romof="bios" sampleof="snd">
<rom name="b.rom" size="1" crc="00000001"/><rom name="p.bin" size="1" crc="00000002"/><sample name="boom"/>
</game>
<game name="c" cloneof="p" romof="p"><rom name="p.bin" size="1" crc="00000002"/><rom name="c.bin" size="1" crc="00000003"/></game>
</datafile>
)");
    {
        ScriptedMessages messages;
        ASSERT_EQ(ImportDatFile(DataModule1->DBDatabase, dat, 0), diImported);
        EXPECT_TRUE(messages.Shown().isEmpty()) << messages.Shown().value(0).text.toStdString();
    }
    const QStringList &lines = painted->lines;
    const QString romsRead = QStringLiteral(" - ") + GetLangText(309) + QStringLiteral(" 7");
    const QStringList expected = {
        Action(425, QStringLiteral(" 4") + romsRead), // the last counts of the reading: sets and ROM rows
        Action(426, QStringLiteral(" 2 / 2")),  // two clone references
        Action(507, QStringLiteral(" 1 / 1")),  // one sample reference
        Action(427, QStringLiteral(" 3 / 3")),  // the three rows of "p" refer to its BIOS
        Action(428, QStringLiteral(" ")),
        Action(428, QStringLiteral(" 7 / 7")), // every ROM row written
    };
    qsizetype at = 0;
    for (const QString &line : expected) {
        SCOPED_TRACE(line.toStdString());
        const qsizetype found = lines.indexOf(line, at);
        EXPECT_GE(found, at) << lines.join(QLatin1Char('|')).toStdString();
        if (found >= 0)
            at = found + 1;
    }
    // A phase never shows a count that is not its own.
    for (const QString &line : lines)
        for (int phase : {426, 507, 427})
            if (line.startsWith(Action(phase, QStringLiteral(" "))) && line != Action(phase, QStringLiteral(" ")))
                EXPECT_TRUE(line.contains(QStringLiteral(" / "))) << line.toStdString();
}

// A German user importing a large DAT: the counts read in the user's form, and the whole action
// line can be read (it wraps inside the window instead of being cut off), with nothing below it
// covered.
TEST_F(ImportProgressTest, LargeCountsAreGroupedAndTheWholeActionLineIsVisible)
{
    const int languageBefore = Lang;
    Lang = 2; // German
    SetImportAction(425, QStringLiteral(" "));
    ImportCounter = 25386;
    ImportRomCounter = 450000;
    ImportAnswerer().StatusChanged();
    QLabel *line = Fprocessing->Panel2;
    EXPECT_EQ(line->text(), Action(425, QStringLiteral(" 25.386 - ") + GetLangText(309) + QStringLiteral(" 450.000")));
    const QRect inside = line->contentsRect();
    const QRect needed =
        line->fontMetrics().boundingRect(inside, Qt::AlignLeft | (line->wordWrap() ? Qt::TextWordWrap : 0), line->text());
    EXPECT_LE(needed.width(), inside.width()) << line->text().toStdString();
    EXPECT_LE(needed.height(), inside.height()) << line->text().toStdString();
    EXPECT_LT(line->geometry().bottom(), Fprocessing->Panel3->geometry().top());
    EXPECT_LT(Fprocessing->Panel3->geometry().bottom(), Fprocessing->Label3->geometry().top());
    EXPECT_LT(Fprocessing->Panel3->geometry().bottom(), Fprocessing->SpeedButton1->geometry().top());
    EXPECT_LE(Fprocessing->SpeedButton1->geometry().bottom(), Fprocessing->height());
    EXPECT_LE(Fprocessing->Label3->geometry().bottom(), Fprocessing->height());

    Lang = languageBefore;
}
