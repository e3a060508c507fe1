// Address rules of the browser page: what is opened at all, the web-search address and the
// history rows of a visited page.
#include <QDir>
#include <gtest/gtest.h>

#include "online/BrowserAddresses.h"
#include "online/BrowserView.h"
#include "tests/common/TestSupport.h"

// Calls the address functions directly with fixed strings and compares what they return, so no
// window, page or engine is created. The cases go from cleaning and classifying a typed address to
// opening it in the page or on the desktop, then to the search address and the history rows. They
// share no state; only the desktop case touches the disk, through its own temporary folder.
TEST(BrowserAddresses, TrimBlankAndHttps)
{
    // The 0x01 at the end must go too; QString::trimmed would keep it, because it is a control
    // character and not white space.
    EXPECT_EQ(TrimAddress(QStringLiteral("\t  http://a.example/ \r\n\x01")), "http://a.example/");
    EXPECT_EQ(TrimAddress(QStringLiteral(" \t ")), "");
    for (const char *blank : {"about:blank", "ABOUT:BLANK", "About:Blank"})
        EXPECT_TRUE(IsAboutBlank(QLatin1String(blank))) << blank;
    // The whole address has to match, so a fragment after it makes it an ordinary address.
    EXPECT_FALSE(IsAboutBlank(QStringLiteral("about:blank#x")));
    EXPECT_TRUE(IsHttpsAddress(QStringLiteral("HtTpS://bank.example/")));
    // Only the start decides: "https:" inside the path does not make an http address secure.
    EXPECT_FALSE(IsHttpsAddress(QStringLiteral("http://bank.example/https:")));
    EXPECT_FALSE(IsHttpsAddress(QStringLiteral("bank.example")));
}

TEST(BrowserAddresses, OnlyWebAndFileAddressesAreBrowsable)
{
    struct Case
    {
        const char *typed;
        const char *url; // "" when refused
    };
    const Case cases[] = {
        {"http://example.com/a?b=c", "http://example.com/a?b=c"},
        {"HTTPS://Example.com", "https://example.com"},
        {"example.com/page", "http://example.com/page"},
        {"localhost:8080/x", "http://localhost:8080/x"},
        {"127.0.0.1:9/x", "http://127.0.0.1:9/x"},
        {"file:///tmp/report.html", "file:///tmp/report.html"},
        {"/tmp/report.html", "file:///tmp/report.html"},
        {"javascript:alert(1)", ""},
        {"JavaScript:alert(document.cookie)", ""},
        {"data:text/html,<script>alert(1)</script>", ""},
        {"ftp://files.example/x", ""},
        {"chrome://settings", ""},
        {"view-source:http://example.com", ""},
        {"http://", ""},
        {"", ""},
    };
    // A refused address comes back as an empty QUrl, whose toString() is "", so one comparison
    // serves both kinds of case.
    for (const Case &c : cases)
        EXPECT_EQ(BrowsableUrl(QString::fromUtf8(c.typed)).toString(), QString::fromUtf8(c.url)) << c.typed;
}

TEST(BrowserAddresses, DesktopGetsWebAddressesAndExistingLocalFiles)
{
    const QString dir = pelagor::test::NewTempDir(QStringLiteral("desk"));
    const QString report = pelagor::test::WriteFile(dir + QStringLiteral("/report.html"), "<p>x</p>");
    EXPECT_TRUE(MayOpenWithDesktop(QStringLiteral("https://example.com/")));
    EXPECT_TRUE(MayOpenWithDesktop(report));
    // The same file has to be accepted as a plain path and as a file: address.
    EXPECT_TRUE(MayOpenWithDesktop(QUrl::fromLocalFile(report).toString()));
    EXPECT_FALSE(MayOpenWithDesktop(dir + QStringLiteral("/missing.html")));
    EXPECT_FALSE(MayOpenWithDesktop(dir)); // a folder is not a page
    EXPECT_FALSE(MayOpenWithDesktop(QStringLiteral("javascript:alert(1)")));
    EXPECT_FALSE(MayOpenWithDesktop(QStringLiteral("smb://server/share")));
    EXPECT_FALSE(MayOpenWithDesktop(QStringLiteral("report.html")));
}

TEST(BrowserAddresses, WebSearchEncodesUtf8Bytes)
{
    const QString base = QStringLiteral("https://www.google.com/search?q=");
    const QString tail = QStringLiteral("&ie=utf-8&oe=utf-8");
    // The "&" must become %26, or "c" would start a new parameter of the search address.
    EXPECT_EQ(WebSearchAddress(QStringLiteral("a b&c")), base + QStringLiteral("a+b%26c") + tail);
    EXPECT_EQ(WebSearchAddress(QStringLiteral("Pac-Man_2.0")), base + QStringLiteral("Pac-Man_2.0") + tail);
    // Each character is encoded by its UTF-8 bytes: U+00E9 gives two, C3 A9, and U+65E5 gives
    // three, E6 97 A5.
    EXPECT_EQ(WebSearchAddress(QStringLiteral("\u00e9\u65e5/?#")), base + QStringLiteral("%C3%A9%E6%97%A5%2F%3F%23") + tail);
    EXPECT_EQ(WebSearchAddress(QString()), base + tail);
}

TEST(BrowserAddresses, HistoryRowsOfAnAddress)
{
    EXPECT_EQ(HistoryRowsOf(QStringLiteral("http://www.site.example/dir/page.html/")),
              (QStringList{"http://www.site.example", "www.site.example", "site.example",
                           "http://www.site.example/dir", "www.site.example/dir", "site.example/dir",
                           "http://www.site.example/dir/page.html", "www.site.example/dir/page.html",
                           "site.example/dir/page.html"}));
    // The scheme piece is stored for https (only "http:" is left out); empty pieces give nothing.
    EXPECT_EQ(HistoryRowsOf(QStringLiteral("https://a.example//b")),
              (QStringList{"https:", "https://a.example", "a.example", "https://a.example//b", "a.example//b"}));
    EXPECT_EQ(HistoryRowsOf(QStringLiteral("file:///tmp/r.html")),
              (QStringList{"file:", "file:///tmp", "/tmp", "file:///tmp/r.html", "/tmp/r.html"}));
    EXPECT_TRUE(HistoryRowsOf(QString()).isEmpty());
}

// A bound leaves out exactly the rows longer than it, also where the "//" or "//www." mark
// lies far into the address and makes a long prefix's shorter form fit.
TEST(BrowserAddresses, HistoryRowsWithinALength)
{
    const QString run(40, u'x');
    const QStringList addresses{
        QStringLiteral("http://www.site.example/dir/page.html/"),
        QStringLiteral("http://www.") + run + QStringLiteral("/a/b/") + run + QStringLiteral("/c"),
        QStringLiteral("file:") + run + QStringLiteral("/") + run + QStringLiteral("//www.late.example/") + run
            + QStringLiteral("/z"),
        run + QStringLiteral("/") + run + QStringLiteral("//late.example/a/") + run,
        QStringLiteral("https://a.example//b"),
        QString(),
    };
    for (const QString &address : addresses) {
        for (const qsizetype bound : {qsizetype(0), qsizetype(10), qsizetype(45), qsizetype(60), qsizetype(100)}) {
            QStringList expected;
            // The unbounded result, filtered here, is the reference, so the bounded call must also
            // keep the order of the rows.
            for (const QString &row : HistoryRowsOf(address))
                if (row.size() <= bound)
                    expected << row;
            EXPECT_EQ(HistoryRowsOf(address, bound), expected) << address.toStdString() << " within " << bound;
        }
    }
}

TEST(BrowserAddresses, SandboxRuleForRoot)
{
    EXPECT_TRUE(SandboxAllowsEngine(false, {}, {}, {}));
    EXPECT_FALSE(SandboxAllowsEngine(true, {}, {}, {QStringLiteral("pelagor")}));
    // The value "0" does not count as switching the sandbox off, and neither does an unrelated
    // flag.
    EXPECT_FALSE(SandboxAllowsEngine(true, "0", "--disable-gpu", {}));
    // For root any one of the three sources is enough: the value "1", the flag among others in the
    // flags text, or the flag as a program argument.
    EXPECT_TRUE(SandboxAllowsEngine(true, "1", {}, {}));
    EXPECT_TRUE(SandboxAllowsEngine(true, {}, "--disable-gpu --no-sandbox", {}));
    EXPECT_TRUE(SandboxAllowsEngine(true, {}, {}, {QStringLiteral("pelagor"), QStringLiteral("--no-sandbox")}));
}

#ifndef PELAGOR_HAS_WEBENGINE_TESTS
// Built only when the macro is missing, so the test report shows a skipped entry instead of
// silently lacking the engine tests.
TEST(BrowserEngine, EngineTestsNeedWebEngine)
{
    GTEST_SKIP() << "built without Qt WebEngine (PELAGOR_WEBENGINE=OFF): the page engine's tests are not built";
}
#endif
