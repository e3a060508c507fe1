#include "app/CommandRunner.h"
#include "app/FailureCause.h"
#include "app/LangTexts.h"
#include "app/LangWidgets.h"
#include "app/MainFormTexts.h"
#include "app/PathHelpers.h"
#include "app/QtTranslations.h"
#include "app/Settings.h"
#include "app/Usettings.h"
#include "app/WorkFolders.h"
#include "platform/archive/ArchiveEvents.h"
#include "platform/archive/ArchiveExtractor.h"
#include "resources/Resources.h"
#include "tests/common/TestSupport.h"

#include <QAction>
#include <cerrno>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstring>

namespace {

QByteArray Utf16Table(const QStringList &lines)
{
    const QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return bytes;
}

// A small table with one good line of each kind and one broken line of each kind.
QByteArray FixtureTable()
{
    return Utf16Table({
        QStringLiteral("Test language table"),
        QStringLiteral("{"),
        QStringLiteral("// English - test"),
        QStringLiteral("1,\"One\""),
        QStringLiteral("2,\"Two\""),
        QStringLiteral("3,\"Three, with a comma\" and what follows"),
        QStringLiteral("4, \"blank before the quote\""),
        QStringLiteral("5 \"no comma\""),
        QStringLiteral("6,\"runs to the end of the line"),
        QStringLiteral("x7,\"not a number\""),
        QStringLiteral("14001,\"beyond the table\""),
        QStringLiteral("-3,\"negative\""),
        QStringLiteral(""),
        QStringLiteral("// Korean - test"),
        QStringLiteral("7001,\"하나\""),
        QStringLiteral("7003,\"\""),
        QStringLiteral("7004,\"Korean only\""),
        QStringLiteral("// Tagalog - test"),
        QStringLiteral("13002,\"Dalawa\""),
        QStringLiteral("}"),
    });
}

class LangTextsTest : public ::testing::Test
{
protected:
    void SetUp() override { savedLang = Lang; }
    void TearDown() override
    {
        Lang = savedLang;
        ResetLangTable();
    }
    int savedLang = 0;
};

struct FallbackCase
{
    int lang;
    int id;
    const char *expected;
};

TEST_F(LangTextsTest, FetchesTheCurrentLanguageAndFallsBackToEnglish)
{
    LoadLangTable(FixtureTable());
    const FallbackCase cases[] = {
        {0, 1, "One"},
        {7, 1, "하나"},                   // the language's own text
        {7, 2, "Two"},                      // missing in Korean: English
        {7, 3, "Three, with a comma"},      // an empty Korean text: English
        {0, 4, ""},                         // blank between comma and quote: no line at all
        {7, 4, "Korean only"},              // no English text needed when the language has one
        {0, 5, ""},                         // no comma before the quote
        {0, 6, "runs to the end of the line"},
        {13, 2, "Dalawa"},
        {13, 1, "One"},
        {5, 647, ""},                       // no line in any block
        {0, 0, ""},                         // outside the text numbers
        {0, 1000, ""},
        {7, 1001, ""},
        {0, -1, ""},
    };
    for (const FallbackCase &c : cases) {
        Lang = c.lang;
        EXPECT_EQ(GetLangText(c.id), QString::fromUtf8(c.expected)) << "Lang " << c.lang << " id " << c.id;
    }
}

TEST_F(LangTextsTest, LanguageChangeTakesEffectAtTheNextFetch)
{
    LoadLangTable(FixtureTable());
    Lang = 0;
    EXPECT_EQ(GetLangText(1), QStringLiteral("One"));
    Lang = 7;
    EXPECT_EQ(GetLangText(1), QString::fromUtf8("하나"));
    Lang = 0;
    EXPECT_EQ(GetLangText(1), QStringLiteral("One"));
}

TEST_F(LangTextsTest, ParserKeepsOnlyTextLinesInsideTheTable)
{
    const QList<LangLine> lines = ParseLangTable(FixtureTable());
    QList<int> ids;
    for (const LangLine &line : lines)
        ids.append(line.id);
    EXPECT_EQ(ids, (QList<int>{1, 2, 3, 6, 7001, 7003, 7004, 13002}));
}

TEST_F(LangTextsTest, ParserAcceptsOtherLineEndsAndUtf8WithoutMark)
{
    const QList<LangLine> lines = ParseLangTable(QByteArray("1,\"A\"\n2,\"B\"\r3,\"\xC3\xA9\""));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1].text, QStringLiteral("B"));
    EXPECT_EQ(lines[2].text, QString::fromUtf8("\xC3\xA9"));
}

TEST_F(LangTextsTest, FirstFetchBuildsFromTheProgramTableAndRemovesTheWorkFile)
{
    ResetLangTable();
    Lang = 0;
    EXPECT_EQ(GetLangText(83), QStringLiteral("Yes to all"));
    EXPECT_FALSE(QFile::exists(WorkFolder() + QStringLiteral("lang.pgt")));
    Lang = 3;
    EXPECT_EQ(GetLangText(81), QStringLiteral("Annuler"));
}

TEST_F(LangTextsTest, UnwritableWorkFileIsAnErrorOfThatFetchAndALaterFetchTriesAgain)
{
    ResetLangTable();
    const QString blocker = WorkFolder() + QStringLiteral("lang.pgt");
    ASSERT_TRUE(QDir().mkpath(blocker)); // a folder where the work file should go
    EXPECT_THROW(GetLangText(1), FileError);
    EXPECT_TRUE(QFileInfo(blocker).isDir()); // nothing of the user's is removed
    ASSERT_TRUE(QDir().rmdir(blocker));
    Lang = 0;
    EXPECT_EQ(GetLangText(1), QStringLiteral("Add DATs"));
}

TEST(LangTable, ProgramTableIsCompleteInEnglishWithUniqueIds)
{
    const QByteArray bytes = ResourceBytes(QStringLiteral("lang/lang.txt"));
    ASSERT_FALSE(bytes.isEmpty());
    ASSERT_TRUE(bytes.startsWith(QByteArray("\xFF\xFE", 2)));

    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                            (bytes.size() - 2) / 2);
    EXPECT_EQ(text.count(QLatin1Char('\n')), text.count(QStringLiteral("\r\n"))) << "LF without CR";
    EXPECT_EQ(text.count(QLatin1Char('\r')), text.count(QStringLiteral("\r\n"))) << "CR without LF";
    const QStringList rows = text.split(QStringLiteral("\r\n"));
    ASSERT_GE(rows.size(), 3);
    EXPECT_EQ(rows[1], QStringLiteral("{"));
    EXPECT_TRUE(rows.contains(QStringLiteral("}")));
    int blocks = 0;
    for (const QString &row : rows)
        blocks += row.startsWith(QStringLiteral("//")) ? 1 : 0;
    EXPECT_EQ(blocks, LanguageCount() + 1);

    QSet<int> seen;
    QList<int> duplicates;
    QMap<int, QString> english;
    for (const LangLine &line : ParseLangTable(bytes)) {
        if (seen.contains(line.id))
            duplicates.append(line.id);
        seen.insert(line.id);
        if (line.id < 1000)
            english.insert(line.id, line.text);
    }
    EXPECT_TRUE(duplicates.isEmpty()) << duplicates.size() << " duplicate ids, first " << duplicates.value(0);
    for (int id = 1; id <= 647; ++id)
        EXPECT_FALSE(english.value(id).trimmed().isEmpty()) << "English text " << id;
}

// What code that joins texts relies on: the blanks at both ends and the final punctuation mark.
// Full-width marks count as their ASCII forms, so CJK sentences may end the way they are written.
QString Ending(const QString &text)
{
    QString end = text.trimmed();
    end.replace(QChar(0x3002), QLatin1Char('.')).replace(QChar(0xFF1F), QLatin1Char('?'));
    end.replace(QChar(0xFF1A), QLatin1Char(':')).replace(QChar(0xFF01), QLatin1Char('!'));
    for (const char *mark : {"...", " ?", " :", "?", ":", ".", "!"})
        if (end.endsWith(QLatin1String(mark)))
            return QLatin1String(mark);
    return {};
}

QString Blanks(const QString &text)
{
    qsizetype lead = 0;
    while (lead < text.size() && text.at(lead) == QLatin1Char(' '))
        ++lead;
    qsizetype trail = 0;
    while (trail < text.size() - lead && text.at(text.size() - 1 - trail) == QLatin1Char(' '))
        ++trail;
    return QString::number(lead) + QLatin1Char('/') + QString::number(trail);
}

// Placeholders, accelerators and line-break markers, in order.
QStringList Markers(const QString &text)
{
    static const QRegularExpression marker(QStringLiteral(R"(%\w?|&|\\n|#13|#10)"));
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    return found;
}

TEST(LangTable, EveryLanguageKeepsTheFormOfEachEnglishText)
{
    const QByteArray bytes = ResourceBytes(QStringLiteral("lang/lang.txt"));
    ASSERT_TRUE(bytes.startsWith(QByteArray("\xFF\xFE", 2)));
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                            (bytes.size() - 2) / 2);
    EXPECT_EQ(bytes.size() % 2, 0);
    EXPECT_TRUE(text.isValidUtf16());
    EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));

    // A text line holds exactly the two quotes that enclose its text.
    for (const QString &row : text.split(QStringLiteral("\r\n")))
        if (row.contains(QStringLiteral(",\"")))
            EXPECT_EQ(row.count(QLatin1Char('"')), 2) << qPrintable(row);

    QMap<int, QString> texts;
    for (const LangLine &line : ParseLangTable(bytes))
        texts.insert(line.id, line.text);
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        const int number = it.key() % 1000;
        EXPECT_TRUE(it.key() <= LanguageCount() * 1000 + 999 && texts.contains(number) && number > 0)
            << "identifier " << it.key() << " has no English text";
    }

    for (int lang = 1; lang <= LanguageCount(); ++lang) {
        SCOPED_TRACE(qPrintable(LanguageName(lang + 1)));
        for (int number = 1; number < 1000; ++number) {
            if (!texts.contains(number))
                continue;
            const QString english = texts.value(number);
            const QString own = texts.value(lang * 1000 + number);
            if (own.trimmed().isEmpty()) {
                ADD_FAILURE() << "no text " << lang * 1000 + number;
                continue;
            }
            EXPECT_EQ(Blanks(own).toStdString(), Blanks(english).toStdString()) << number << " " << qPrintable(own);
            EXPECT_EQ(Ending(own).toStdString(), Ending(english).toStdString()) << number << " " << qPrintable(own);
            EXPECT_EQ(Markers(own).join(QLatin1Char(' ')).toStdString(),
                      Markers(english).join(QLatin1Char(' ')).toStdString())
                << number << " " << qPrintable(own);
            EXPECT_EQ(own.startsWith(QLatin1String(". ")), english.startsWith(QLatin1String(". "))) << number;
            if (english.contains(QLatin1String("Pelagor")))
                EXPECT_TRUE(own.contains(QLatin1String("Pelagor"))) << number << " " << qPrintable(own);
        }
    }
}

// The keep-awake setting and the note on where server passwords are kept say what they do on
// this system, in every language: no text names another system, each names the desktop's
// password keeper by the name its settings show, and the German ones use the German desktops'
// word for it.
TEST(LangTable, KeepAwakeAndPasswordKeeperTextsSayWhatTheyDoHere)
{
    QMap<int, QString> texts;
    for (const LangLine &line : ParseLangTable(ResourceBytes(QStringLiteral("lang/lang.txt"))))
        texts.insert(line.id, line.text);
    const struct
    {
        int number;
        bool namesKeeper;
    } cases[] = {{498, false}, {844, true}, {845, true}};
    for (int lang = 0; lang <= LanguageCount(); ++lang) {
        SCOPED_TRACE(qPrintable(LanguageName(lang + 1)));
        for (const auto &c : cases) {
            const QString text = texts.value(lang * 1000 + c.number);
            ASSERT_FALSE(text.isEmpty()) << c.number;
            EXPECT_FALSE(text.contains(QLatin1String("Windows"), Qt::CaseInsensitive)) << c.number << " " << qPrintable(text);
            if (c.namesKeeper)
                EXPECT_TRUE(text.contains(QLatin1String("Secret Service"))) << c.number << " " << qPrintable(text);
        }
    }
    for (int number : {844, 845}) {
        const QString german = texts.value(2000 + number);
        EXPECT_TRUE(german.contains(QString::fromUtf8("Schlüsselbund"))) << qPrintable(german);
        EXPECT_FALSE(german.contains(QLatin1String("Geheimnis"))) << qPrintable(german);
    }

    // The settings window shows the German keep-awake text on its check box.
    const int saved = Lang;
    Lang = 2;
    {
        TFsettings settings;
        settings.traductfsettings();
        EXPECT_EQ(settings.CheckBox9->text(), texts.value(2498));
    }
    Lang = saved;
}

TEST(LangTable, LanguageNames)
{
    EXPECT_EQ(LanguageCount(), 13);
    const std::pair<int, const char *> cases[] = {
        {1, "English"}, {2, "Español"}, {4, "Français"}, {6, "日本語"}, {8, "한국어"},
        {11, "简体中文"}, {12, "繁體中文"}, {13, "Polski"}, {14, "Tagalog"},
        {0, ""}, {15, ""}, {-1, ""},
    };
    for (const auto &[number, name] : cases)
        EXPECT_EQ(LanguageName(number), QString::fromUtf8(name)) << number;
}

TEST_F(LangTextsTest, NamedControlsGetCaptionsAndHints)
{
    LoadLangTable(FixtureTable());
    Lang = 0;
    QMainWindow window;
    auto *button = new QToolButton(&window);
    button->setObjectName(QStringLiteral("SpeedButton2"));
    auto *menu = new QMenu(&window);
    menu->setObjectName(QStringLiteral("Community1"));
    auto *action = new QAction(&window);
    action->setObjectName(QStringLiteral("Copy1"));
    auto *label = new QLabel(&window);
    label->setObjectName(QStringLiteral("Label1"));
    auto *copy = new QAction(menu); // a second object of the same name elsewhere in the tree
    copy->setObjectName(QStringLiteral("Copy1"));

    const LangNamedText captions[] = {
        {1, "Community1"}, {2, "Copy1"}, {6, "Label1"}, {1, "Nowhere1"},
    };
    EXPECT_EQ(SetLangCaptions(&window, captions), QStringList{QStringLiteral("Nowhere1")});
    EXPECT_EQ(menu->title(), QStringLiteral("One"));
    EXPECT_EQ(action->text(), QStringLiteral("Two"));
    EXPECT_EQ(copy->text(), QStringLiteral("Two"));
    EXPECT_EQ(label->text(), QStringLiteral("runs to the end of the line"));

    const LangNamedText hints[] = {{3, "SpeedButton2"}, {1, "Copy1"}};
    EXPECT_TRUE(SetLangHints(&window, hints).isEmpty());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Three, with a comma"));
    EXPECT_EQ(action->toolTip(), QStringLiteral("One"));

    Lang = 7; // translating again after a language change
    SetLangCaptions(&window, captions);
    EXPECT_EQ(menu->title(), QString::fromUtf8("하나"));
    EXPECT_FALSE(SetLangCaption(nullptr, 1));
}

TEST_F(LangTextsTest, PagesAndSelectionBoxes)
{
    LoadLangTable(FixtureTable());
    Lang = 0;
    QTabWidget pages;
    auto *first = new QWidget;
    first->setObjectName(QStringLiteral("TabSheet1"));
    pages.addTab(first, QStringLiteral("a"));
    pages.addTab(new QWidget, QStringLiteral("b"));
    const int ids[] = {2, 1, 3};
    SetLangPageCaptions(&pages, ids);
    EXPECT_EQ(pages.tabText(0), QStringLiteral("Two"));
    EXPECT_EQ(pages.tabText(1), QStringLiteral("One"));
    SetLangCaption(first, 1); // a page found by name takes its caption as its tab's text
    EXPECT_EQ(pages.tabText(0), QStringLiteral("One"));

    QComboBox box;
    const int items[] = {1, 2, 3};
    SetLangComboItems(&box, items);
    EXPECT_EQ(box.count(), 3);
    EXPECT_EQ(box.currentIndex(), 0); // none selected before: the first
    box.setCurrentIndex(2);
    Lang = 7;
    SetLangComboItems(&box, items);
    EXPECT_EQ(box.currentIndex(), 2);
    EXPECT_EQ(box.itemText(0), QString::fromUtf8("하나"));
    const int fewer[] = {1};
    SetLangComboItems(&box, fewer);
    EXPECT_EQ(box.currentIndex(), 0);
}

TEST(LangWidgets, RelabelCounterKeepsBothNumbers)
{
    const std::tuple<const char *, const char *, const char *> cases[] = {
        {"Shared 3 / 10", "Compartido", "Compartido 3 / 10"},
        {"Partagé avec moi 0 / 25", "Shared", "Shared 0 / 25"},  // a word with blanks
        {"Shared 12 / 4096", "Shared", "Shared 12 / 4096"},
        {"", "Shared", "Shared 0 / 0"},                          // not yet written
        {"Shared", "Shared", "Shared 0 / 0"},
    };
    for (const auto &[caption, word, expected] : cases)
        EXPECT_EQ(RelabelCounter(QString::fromUtf8(caption), QString::fromUtf8(word)),
                  QString::fromUtf8(expected))
            << caption;
}

TEST(LangWidgets, MainFormTablesUseTextsOfTheTable)
{
    const QByteArray bytes = ResourceBytes(QStringLiteral("lang/lang.txt"));
    QSet<int> english;
    for (const LangLine &line : ParseLangTable(bytes))
        english.insert(line.id);
    for (const auto &table : {MainFormHints(), MainFormMenuCaptions(), MainFormButtonCaptions()}) {
        QSet<QString> names;
        for (const LangNamedText &entry : table) {
            EXPECT_TRUE(english.contains(entry.id)) << entry.name;
            EXPECT_FALSE(names.contains(QString::fromLatin1(entry.name))) << "twice: " << entry.name;
            names.insert(QString::fromLatin1(entry.name));
        }
    }
    EXPECT_EQ(MainFormPageTexts().size(), 9u);
    EXPECT_EQ(ProfileListColumnTexts().size(), 10u);
    EXPECT_EQ(BuilderListColumnTexts().size(), 7u);
}

} // namespace

// Qt's own dialogs speak the interface language: every language Qt ships a translation for gets
// it, the others (and English) keep Qt's English, and a change of language replaces the previous
// translation rather than adding to it. scripts/install-deps.sh installs the translations.
TEST(QtTranslations, QtsOwnDialogsFollowTheInterfaceLanguage)
{
    const QString cancel = QStringLiteral("Cancel");
    auto qtCancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    for (int lang = 0; lang < 14; ++lang) {
        SCOPED_TRACE(lang);
        const bool hasFile = !QtTranslationName(lang).isEmpty();
        EXPECT_EQ(ApplyQtTranslations(lang), hasFile)
            << "no " << QtTranslationName(lang).toStdString() << ".qm: qt6-translations-l10n missing?";
        if (hasFile)
            EXPECT_NE(qtCancel(), cancel);
        else
            EXPECT_EQ(qtCancel(), cancel);
    }
    EXPECT_TRUE(QtTranslationName(9).isEmpty() && QtTranslationName(13).isEmpty() && QtTranslationName(0).isEmpty());

    // A German user's file dialog: "Look in" and "Cancel" are German, and English again after
    // the language is changed back.
    ASSERT_TRUE(ApplyQtTranslations(2));
    EXPECT_EQ(qtCancel(), QStringLiteral("Abbrechen"));
    {
        QFileDialog dialog(nullptr, QStringLiteral("x"), QDir::tempPath());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        auto *lookIn = dialog.findChild<QLabel *>(QStringLiteral("lookInLabel"));
        ASSERT_TRUE(lookIn);
        EXPECT_NE(lookIn->text(), QStringLiteral("Look in:"));
        EXPECT_EQ(lookIn->text(), QCoreApplication::translate("QFileDialog", "Look in:"));
    }
    ApplyQtTranslations(0);
    EXPECT_EQ(qtCancel(), cancel);
}

// The causes and reasons the program adds to its messages come from the table too: a German
// user reads them in German, an English one in English.
TEST_F(LangTextsTest, FailureCausesAndReasonsFollowTheLanguage)
{
    struct Case
    {
        int lang;
        const char *denied, *noHeader, *rar, *noHomePage;
    };
    const Case cases[] = {
        {0, "permission denied", "line 3: no header found",
         "RAR archives cannot be created or changed on this system: no RAR compressor exists for Linux.",
         "No home page address is set (Homepage= in the [MISC] section of pelagor.ini)."},
        {2, "Zugriff verweigert", "Zeile 3: kein Kopf gefunden",
         "RAR-Archive können auf diesem System nicht erstellt oder geändert werden: für Linux gibt es keinen RAR-Packer.",
         "Es ist keine Homepage-Adresse festgelegt (Homepage= im Abschnitt [MISC] von pelagor.ini)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lang);
        Lang = c.lang;
        EXPECT_EQ(FailureCauseOf(EACCES), QString::fromUtf8(c.denied));
        EXPECT_EQ(FailureCause(QStringLiteral("Cannot rename x: Permission denied")),
                  QString::fromUtf8(c.denied) + QStringLiteral(" (Cannot rename x: Permission denied)"));
        EXPECT_EQ(AtLine(3, GetLangText(txNoHeaderFound)), QString::fromUtf8(c.noHeader));
        EXPECT_EQ(ToolNotAvailableMessage(QStringLiteral("rar")), QString::fromUtf8(c.rar));
        EXPECT_EQ(NoHomePageText(), QString::fromUtf8(c.noHomePage));
    }
}

// A German desktop (LANGUAGE=de, or LANG=de_DE.UTF-8): the system gives its causes in German, also
// to a reader that works in a locale of its own for the names, and the program still knows them
// and names them in the user's language. A cause in the system's English words (a part that
// reads in the C locale) is known as well.
TEST_F(LangTextsTest, CausesTheSystemGivesInGermanAreRecognised)
{
    using namespace pelagor::test;
    if (!Installed("7zz"))
        GTEST_SKIP() << "7zz is not installed";
    const QString dir = NewTempDir(QStringLiteral("german"));
    QByteArray bytes;
    for (int i = 0; i < 4000; ++i)
        bytes.append(char(i * 7 % 251));
    WriteFile(dir + QStringLiteral("/src/big.bin"), bytes);
    ASSERT_TRUE(RunTool(QStringLiteral("7zz"), {QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-mx1"),
                                                dir + QStringLiteral("/big.7z"), QStringLiteral("big.bin")},
                        dir + QStringLiteral("/src")));
    GermanSystemMessages german;
    if (!german.ready)
        GTEST_SKIP() << "this machine has no German system messages (the C library's translations)";

    // Extracted past a file-size limit: the write fails as on a full disk.
    ExtractResult result;
    {
        const FileSizeLimit tiny(100);
        ASSERT_TRUE(tiny.set);
        result = ExtractWithLibarchive({dir + QStringLiteral("/big.7z")}, dir + QStringLiteral("/out"));
    }
    ASSERT_FALSE(result.ok);
    const QString systemWords = QString::fromLocal8Bit(std::strerror(EFBIG));
    EXPECT_TRUE(result.error.contains(systemWords)) << qPrintable(result.error) << " does not say " << qPrintable(systemWords);

    const struct
    {
        const char *name;
        QString error;
        int cause;
    } cases[] = {
        {"the reader's write", result.error, txFileSizeLimit},
        {"the system's German words", QStringLiteral("Cannot rename x: ") + QString::fromLocal8Bit(std::strerror(EACCES)),
         txPermissionDenied},
        {"the system's English words", QStringLiteral("Cannot rename x: No such file or directory"), txNoLongerThere},
    };
    for (const int lang : {0, 2}) {
        Lang = lang;
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in language " + std::to_string(lang));
            EXPECT_TRUE(FailureCause(c.error).startsWith(GetLangText(c.cause) + QStringLiteral(" (")))
                << qPrintable(FailureCause(c.error));
        }
    }
}

// Texts of our own that used to read in English whatever the language: the archive lines of the
// scan log and the tool messages. Once the program installed its wording, each follows Lang; a
// language without the text falls back to English as every text does.
TEST_F(LangTextsTest, ArchiveLinesAndToolMessagesFollowTheLanguage)
{
    InstallArchiveEventTexts();
    struct Case
    {
        int lang;
        const char *encrypted, *replaced, *tool, *rarHintStart;
    };
    const Case cases[] = {
        {0, "/r/x.zip is encrypted: no password is asked, the archive is skipped (why)",
         "/r/x.zip: an existing member was replaced", "The tool \u201c7zz\u201d is not installed.",
         "A RAR root is scanned and verified; RAR archives cannot"},
        {2, "/r/x.zip ist verschl\u00fcsselt: es wird kein Passwort erfragt, das Archiv wird \u00fcbersprungen (why)",
         "/r/x.zip: ein vorhandener Eintrag wurde ersetzt", "Das Werkzeug \u201e7zz\u201c ist nicht installiert.",
         "Ein RAR-Stammordner wird gescannt und gepr\u00fcft; RAR-Archive k\u00f6nnen"},
        {3, "/r/x.zip est chiffr\u00e9 : aucun mot de passe n\u2019est demand\u00e9, l\u2019archive est ignor\u00e9e (why)",
         "/r/x.zip : un membre existant a \u00e9t\u00e9 remplac\u00e9", "L\u2019outil \u00ab 7zz \u00bb n\u2019est pas install\u00e9.",
         "Une racine RAR est analys\u00e9e et v\u00e9rifi\u00e9e ; "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lang);
        Lang = c.lang;
        EXPECT_EQ(ArchiveEventText(ArchiveEvent::Password, QStringLiteral("/r/x.zip"), QStringLiteral("why")),
                  QString::fromUtf8(c.encrypted));
        EXPECT_EQ(ArchiveEventText(ArchiveEvent::Overwrite, QStringLiteral("/r/x.zip")), QString::fromUtf8(c.replaced));
        EXPECT_EQ(ToolNotAvailableMessage(QStringLiteral("7zz")), QString::fromUtf8(c.tool));
        EXPECT_TRUE(RarRootHint().startsWith(QString::fromUtf8(c.rarHintStart))) << RarRootHint().toStdString();
        // Every event has a line of its own, and none of them is left in English.
        for (ArchiveEvent e : {ArchiveEvent::Password, ArchiveEvent::Volume, ArchiveEvent::FileFailure,
                               ArchiveEvent::DiskFull, ArchiveEvent::Overwrite}) {
            const QString line = ArchiveEventText(e, QStringLiteral("a.7z"));
            EXPECT_TRUE(line.contains(QStringLiteral("a.7z"))) << line.toStdString();
            if (c.lang != 0)
                EXPECT_EQ(ArchiveEventWording(e), GetLangText(900 + int(e) - int(ArchiveEvent::Password)));
        }
    }
    ArchiveEventWording = nullptr;
    Lang = 0;
    EXPECT_EQ(ArchiveEventText(ArchiveEvent::Volume, QStringLiteral("v.rar")),
              QStringLiteral("v.rar needs another volume: no volume is asked for, the archive is skipped"));
}
