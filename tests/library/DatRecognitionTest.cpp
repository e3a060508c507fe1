/*
 * Checks that RecognizeDatFormat names the format of a DAT from its first lines and leaves the
 * reader at the right place for whatever reads on. Each test passes a text to Recognise, which
 * writes it to a file, runs the recognition and then reads one more line from the same open
 * reader, so that both the result and the stopping place can be compared. A table goes through the
 * formats; the tests after it look at what the recognition collects on its way, the MAME or MESS
 * build and the names of software lists.
 */
#include "library/DatLineReader.h"
#include "library/DatRecognition.h"
#include "library/DatTextFile.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

using namespace pelagor::test;

namespace {

struct Recognised
{
    TDatRecognition rec;
    QString nextLine; // the line the reader would read next
};

// ReadDatLine has to come after the recognition and use the same reader, or nextLine would not
// show where the recognition stopped. A failed open is recorded but does not end the helper, since
// gtest's ASSERT macros need a function that returns void.
Recognised Recognise(const QByteArray &text)
{
    TDatTextFile f;
    EXPECT_TRUE(f.Open(WriteFile(NewTempDir() + QStringLiteral("/r.dat"), text)));
    Recognised r;
    r.rec = RecognizeDatFormat(f);
    ReadDatLine(f, r.nextLine);
    return r;
}

} // namespace

TEST(DatRecognition, FirstDecidingLineChoosesTheFormat)
{
    struct Case
    {
        const char *text;
        int format;
        const char *next;
    };
    // An empty next line means two things here. In the text with a blank line before "game (" it
    // is that blank line, read again from the start; after "nothing here" and "at all" it means
    // both lines are used up. The clrmamepro row expects its name line without the leading tab,
    // which ReadDatLine drops.
    const Case cases[] = {
        {"\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n<datafile>\n<header>", dfXml, "<header>"},
        {"<datafile xmlns=\"x\">\n<header>", dfXml, "<header>"},
        {"<mame>\n<machine>", dfXml, "<machine>"},
        {"clrmamepro (\n\tname \"x\"", dfClrMamePro, "name \"x\""},
        {"emulator (\n\tname \"x\"", dfClrMamePro, "name \"x\""},
        // A ClrMamePro file without header is read from its first line again.
        {"\ngame (\n\tname \"x\"", dfClrMamePro, ""},
        {"<configuration>\n<datName>", dfOfflineList, "<datName>"},
        {"[CREDITS]\nauthor=me", dfRomCenter, "author=me"},
        {"<hashfile>\n<hash>", dfHashfile, "<hash>"},
        // A hashfile root after the exact declaration, past its internal DTD.
        {"<?xml version=\"1.0\"?>\n<hashfile>\n<hash>", dfHashfile, "<hash>"},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE hashfile [\n<!ELEMENT hashfile (hash*)>\n]>\n\n<hashfile>\n<hash>",
         dfHashfile, "<hash>"},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE hashfile [\n<!ELEMENT hashfile (hash*)>\n]>\n"
         "<hashfile>\n<hash>",
         dfHashfile, "<hash>"},
        {"DOSCenter (\nname: x", dfDosCenter, "name: x"},
        // The exact declaration hands any XML to the XML reader at once.
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE datafile PUBLIC \"a\" \"b\">\n<datafile>", dfXml, "<datafile>"},
        {"<!DOCTYPE softwarelist SYSTEM \"softwarelist.dtd\">\n<softwarelist>", dfXml, "<softwarelist>"},
        // A <dat> root opening with <configuration> is OfflineList whatever the declaration.
        {"<?xml version=\"1.0\"?>\n<dat xmlns:xsi=\"x\" xsi:noNamespaceSchemaLocation=\"datas.xsd\">\n\n"
         "<configuration>\n<datName>",
         dfOfflineList, "<datName>"},
        {"<?xml version=\"1.0\"?>\n<DAT>\n<Configuration>\n<datName>", dfOfflineList, "<datName>"},
        {"<?xml version=\"1.0\"?>\n<dat>\n<games>\n<game>", dfXml, "<game>"},
        {"<?xml version=\"1.0\"?>\n<datafile>\n<configuration>", dfXml, "<configuration>"},
        {"nothing here\nat all", dfUnknown, ""},
        {"", dfUnknown, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Recognised r = Recognise(c.text);
        EXPECT_EQ(r.rec.Format, c.format);
        EXPECT_EQ(r.nextLine, QString::fromUtf8(c.next));
        // No root in the table carries a build attribute, so even the mame row must leave this
        // empty.
        EXPECT_TRUE(r.rec.MameBuildText.isEmpty());
    }
}

TEST(DatRecognition, MameListWithInternalDtdGivesItsBuild)
{
    // The root comes only after the DTD and a blank line, so both must be passed over to reach its
    // build attribute. The root name in capitals goes before the value, and debug adds nothing.
    const Recognised r = Recognise("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE mame [\n"
                                   "<!ELEMENT mame (machine+)>\n]>\n\n"
                                   "<mame build=\"0.250 (mame0250)\" debug=\"no\">\n<machine name=\"a\">");
    EXPECT_EQ(r.rec.Format, dfXml);
    EXPECT_EQ(r.rec.MameBuildText, "MAME 0.250 (mame0250)");
    EXPECT_EQ(r.nextLine, "<machine name=\"a\">");

    const Recognised mess = Recognise("<!DOCTYPE mess [\n]>\n<mess build=\"0.99\">\n");
    EXPECT_EQ(mess.rec.MameBuildText, "MESS 0.99");
}

TEST(DatRecognition, SoftwareListsAreCollectedSortedWithoutDuplicates)
{
    // Four lists go in and two come out: "A2600" differs from "a2600" only in case and counts as a
    // duplicate, and the list without a name is dropped.
    const Recognised r = Recognise(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE softwarelist SYSTEM \"softwarelist.dtd\">\n"
        "<softwarelist name=\"nes\" description=\"Nintendo &amp; NES\">\n"
        "<software name=\"smb\">\n</software>\n</softwarelist>\n"
        "<softwarelist name=\"a2600\">\n</softwarelist>\n"
        "<softwarelist name=\"A2600\">\n</softwarelist>\n"
        "<softwarelist description=\"no name\">\n</softwarelist>\n");
    EXPECT_EQ(r.rec.Format, dfXml);
    const TSoftwareListNames &lists = r.rec.SoftwareListNames;
    // An ASSERT, because the lines below read entries 0 and 1.
    ASSERT_EQ(lists.Count(), 2);
    // This list has no description, so its name stands in for it. It also sorts before "Nintendo &
    // NES", which a comparison by character code would put first, as capital N comes before small
    // a.
    EXPECT_EQ(TSoftwareListNames::DescriptionOf(lists.At(0)), "a2600");
    EXPECT_EQ(TSoftwareListNames::NameOf(lists.At(0)), "a2600");
    EXPECT_EQ(TSoftwareListNames::DescriptionOf(lists.At(1)), "Nintendo & NES");
    EXPECT_EQ(TSoftwareListNames::NameOf(lists.At(1)), "nes");
}

TEST(DatRecognition, CombinedSoftwareListsAfterInternalDtd)
{
    const Recognised r = Recognise("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE softwarelists [\n"
                                   "<!ELEMENT softwarelists (softwarelist*)>\n]>\n\n<softwarelists>\n"
                                   "\t<softwarelist name=\"a\" description=\"List A\">\n\t</softwarelist>\n"
                                   "\t<softwarelist name=\"b\" description=\"List B\">\n\t</softwarelist>\n"
                                   "</softwarelists>\n");
    EXPECT_EQ(r.rec.Format, dfXml);
    // Only the two inner lists count, not the softwarelists root around them or the element
    // declared in the DTD.
    EXPECT_EQ(r.rec.SoftwareListNames.Count(), 2);
}

TEST(DatRecognition, SoftwareListsWithoutNamesAreUnknown)
{
    // The missing name decides here: the same opening with named lists is dfXml in the test above
    // that collects them.
    const Recognised r = Recognise("<?xml version=\"1.0\"?>\n<!DOCTYPE softwarelist SYSTEM \"softwarelist.dtd\">\n"
                                   "<softwarelist description=\"x\">\n</softwarelist>\n");
    EXPECT_EQ(r.rec.Format, dfUnknown);
}
