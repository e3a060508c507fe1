// The causes that readers, tools and downloads give in English, as the user's language shows them,
// and the keep-awake reason the desktop's power-off dialog shows.
#include "app/CauseTexts.h"
#include "app/FailureCause.h"
#include "app/LangTexts.h"
#include "app/Settings.h"
#include "platform/KeepAwake.h"
#include "platform/KeepAwakeReason.h"
#include "platform/archive/ArchiveEvents.h"
#include "resources/Resources.h"

#include <QMap>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

namespace {

class CauseTextsTest : public ::testing::Test
{
protected:
    void SetUp() override { savedLang = Lang; }
    void TearDown() override
    {
        Lang = savedLang;
        ArchiveEventWording = nullptr;
        ArchiveCauseWording = nullptr;
        KeepAwakeReasonWording = nullptr;
        SetKeepAwakeBackend(nullptr);
    }
    int savedLang = 0;
};

// Every cause text has its line in each of the 14 language blocks, and each translation is its own.
TEST(CauseTable, EveryCauseTextIsInEveryLanguage)
{
    QMap<int, QString> texts;
    for (const LangLine &line : ParseLangTable(ResourceBytes(QStringLiteral("lang/lang.txt"))))
        texts.insert(line.id, line.text);
    QList<int> numbers;
    for (int number = txcEmptyArchive; number <= 699; ++number)
        numbers.append(number);
    for (int number = 808; number <= txcHttpStatus; ++number)
        numbers.append(number);
    for (int number = txcNewVersionUnreadable; number <= txcNewVersionChanged; ++number)
        numbers.append(number);
    for (int number = txcNotHttpAddress; number <= txcDownloaderUnavailable; ++number)
        numbers.append(number);
    for (int number : numbers) {
        const QString english = texts.value(number);
        EXPECT_FALSE(english.isEmpty()) << "no English text " << number;
        for (int lang = 1; lang <= LanguageCount(); ++lang) {
            const QString own = texts.value(lang * 1000 + number);
            EXPECT_FALSE(own.trimmed().isEmpty()) << "no text " << number << " in " << qPrintable(LanguageName(lang + 1));
            // Names and numbers may read alike in every language; a sentence may not.
            if (english.count(QLatin1Char(' ')) >= 2)
                EXPECT_NE(own, english) << number << " in " << qPrintable(LanguageName(lang + 1));
        }
    }
}

struct TCauseCase
{
    const char *english;   // as the reader, tool or download gives it
    const char *german;
};

TEST_F(CauseTextsTest, ReadersCausesReadInTheUsersLanguage)
{
    const TCauseCase cases[] = {
        {"empty archive", "leeres Archiv"},
        {"not a 7z archive", "kein 7z-Archiv"},
        {"Not a zip archive", "kein Zip-Archiv"},
        {"truncated header", "abgeschnittener Kopf"},
        {"header beyond the end of the archive (missing volume?)", "Kopf hinter dem Ende des Archivs (fehlt ein Teilarchiv?)"},
        {"bad coder count", "beschädigter Kopf"},           // a detail a user cannot act on: the plain fact
        {"more members than allowed", "mehr, als das Programm aus einem Archiv liest"},
        {"missing volume /r/a.part2.rar", "Teilarchiv /r/a.part2.rar fehlt"},
        // Kept archives: the whole sentence and the part in brackets.
        {"/r/a.7z holds bytes its listing does not show (30 bytes behind its end): it is kept as it is",
         "/r/a.7z enthält Bytes, die sein Verzeichnis nicht zeigt (30 Bytes hinter seinem Ende): es bleibt, wie es ist"},
        {"/r/a.zip holds bytes its listing does not show (data behind its end record): it is kept as it is",
         "/r/a.zip enthält Bytes, die sein Verzeichnis nicht zeigt (Daten hinter seinem Endeintrag): es bleibt, wie es ist"},
        {"/r/a.zip was changed by another program since it was read; it is kept as it is now",
         "/r/a.zip wurde von einem anderen Programm geändert, seit es gelesen wurde; es bleibt, wie es jetzt ist"},
        // The longer wording wins over the shorter one it starts with; the system's words stay.
        {"cannot rename /r/.a.zip into place: Permission denied; the archive is kept as /r/.a.zip.1",
         "/r/.a.zip kann nicht an seinen Platz umbenannt werden: Permission denied; das Archiv bleibt als /r/.a.zip.1 erhalten"},
        {"7-Zip failed (exit code 2): ERROR: Unexpected end of archive",
         "7-Zip ist gescheitert (Exitcode 2): ERROR: Unexpected end of archive"},
        {"Error downloading URL: http://127.0.0.1/x (HTTP status 404)",
         "Fehler beim Herunterladen der URL: http://127.0.0.1/x (HTTP-Status 404)"},
        {"Not an http(s) address: ftp://127.0.0.1/x", "Keine http(s)-Adresse: ftp://127.0.0.1/x"},
        {"Error downloading URL: ftp://127.0.0.1/x (not an http(s) address)",
         "Fehler beim Herunterladen der URL: ftp://127.0.0.1/x (keine http(s)-Adresse)"},
        {"Not enough free disk space for /d/a.zip", "Nicht genug freier Speicherplatz für /d/a.zip"},
        {"No free file name", "Kein freier Dateiname"},
        // A name that holds a placeholder is left as it is.
        {"%2 does not exist", "%2 existiert nicht"},
        // A library's own words that no text fits stay as they are.
        {"Read error: Input/output error", "Read error: Input/output error"},
        {"", ""},
    };
    for (const TCauseCase &c : cases) {
        SCOPED_TRACE(c.english);
        Lang = 2;
        EXPECT_EQ(CauseText(QString::fromUtf8(c.english)), QString::fromUtf8(c.german));
        Lang = 0;
        EXPECT_EQ(CauseText(QString::fromUtf8(c.english)), QString::fromUtf8(c.english)) << "English stays as worded";
    }
}

// The places that show a cause take it in the user's language: an archive's event line, a failed
// file operation.
TEST_F(CauseTextsTest, EventLinesAndFailuresShowTheCauseInTheUsersLanguage)
{
    InstallArchiveEventTexts();
    InstallCauseTexts();
    Lang = 2;
    EXPECT_EQ(ArchiveEventText(ArchiveEvent::FileFailure, QStringLiteral("/r/x.7z"), QStringLiteral("not a 7z archive")),
              GetLangText(txArchiveMemberFailed).arg(QStringLiteral("/r/x.7z")) + QStringLiteral(" (kein 7z-Archiv)"));
    EXPECT_EQ(FailureCause(QStringLiteral("/r/a.zip is gone since it was read")),
              QString::fromUtf8("/r/a.zip ist verschwunden, seit es gelesen wurde"));
    // The system words its errors in the locale's language.
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    EXPECT_EQ(FailureCause(QStringLiteral("cannot rename /r/.a into place: ") + denied),
              GetLangText(txPermissionDenied) + QStringLiteral(" (")
                  + GetLangText(txcCannotRenameIntoPlace).arg(QStringLiteral("/r/.a"), denied) + QLatin1Char(')'));
}

// The reason the desktop shows in its power-off dialog while a job holds the computer awake.
class RecordingKeepAwake : public KeepAwakeBackend
{
public:
    explicit RecordingKeepAwake(QString *reason) : reason_(reason) {}
    bool Acquire(const QString &, const QString &, const QString &reason) override
    {
        *reason_ = reason;
        return true;
    }
    void Release() override {}

private:
    QString *reason_;
};

TEST_F(CauseTextsTest, TheKeepAwakeReasonIsInTheUsersLanguage)
{
    InstallCauseTexts();
    for (int lang : {2, 0, 5}) {
        SCOPED_TRACE(lang);
        Lang = lang;
        QString reason;
        SetKeepAwakeBackend(std::make_unique<RecordingKeepAwake>(&reason));
        EXPECT_TRUE(SetKeepAwakeRequest(true));
        EXPECT_EQ(reason, GetLangText(txcKeepAwakeReason));
        SetKeepAwakeRequest(false);
    }
    Lang = 2;
    EXPECT_EQ(KeepAwakeReason(), QStringLiteral("Arbeit an der ROM-Sammlung"));
    KeepAwakeReasonWording = nullptr;
    EXPECT_EQ(KeepAwakeReason(), QStringLiteral("Working on the ROM collection")) << "without the table: English";
}

} // namespace
