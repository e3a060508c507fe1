// The OfflineList updater's window on a main window with profile tabs: the images folder chosen
// there reaches the open tab of its profile at once, and the log window is shown again by the
// next opening as the last one left it.
#include <QApplication>
#include <QBuffer>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include "app/ControlHelpers.h"
#include "app/Ulog.h"
#include "online/Uofflineupdate.h"
#include "tests/views/ProfileTabFixture.h"
#include "views/SetImages.h"

namespace {

// Encodes a 16 by 12 picture of one flat colour. PNG is lossless, so a test can read back a single
// pixel and compare it exactly with the colour it passed in.
QByteArray PngBytes(QColor colour)
{
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    // The buffer writes straight into bytes, so the array holds the encoded picture once save
    // returns.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format has to be named: a buffer has no file suffix from which it could be inferred.
    image.save(&buffer, "PNG");
    return bytes;
}

// Adds to the tab fixture a log window, a picture profile with coloured image folders, and a timer
// that keeps a file dialog from blocking the run.
class OfflineListWindow : public ProfileTabFixture
{
protected:
    void SetUp() override
    {
        ProfileTabFixture::SetUp();
        if (!Flog)
            Flog = new TFlog;
        // No dialog may wait for a person.
        QObject::connect(&guard, &QTimer::timeout, [] {
            // A modal dialog runs its own event loop, in which this timer still fires, so the call
            // that opened the dialog returns as cancelled. Other modal widgets fail the cast and
            // stay open.
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        guard.start(300);
    }
    void TearDown() override
    {
        // The hooks set by the tests capture their local folder names by reference, and those are
        // gone once the test body ends.
        ChooseImagesFolderHook = nullptr;
        delete Flog;
        ProfileTabFixture::TearDown();
    }

    // An OfflineList profile with one set whose picture number is 500; its pictures shown.
    void AddOfflineProfile(qint64 id)
    {
        AbsDatabase &db = Db();
        db.execSql(QStringLiteral("INSERT INTO Profiles (ID, Description, Name, Havesets, Haveroms, Version, Filemode, "
                                  "Totalsets, Totalroms, Added, Original, Tree, Shared, splitmerge, splitnomerge, MD5, "
                                  "SHA1, TZ, IMG) VALUES (:id, 'Handheld', 'Handheld', 0, NULL, '1', '1', 1, 1, "
                                  "'2024-01-01T10:00:00.000', 'O', 0, 0, 0, 0, 0, 0, 0, 1)"),
                   {{QStringLiteral("id"), id}});
        // The three tables belong to this id alone. Their rows are tied by set number 1: ID in the
        // first, Setname in the second, Setid in the third.
        const QString y = ProfileTableName(u'Y', id), z = ProfileTableName(u'Z', id), o = ProfileTableName(u'O', id);
        db.execSql(QStringLiteral("CREATE TABLE %1 (ID INTEGER, Description NVARCHAR(255), Gamename NVARCHAR(255))").arg(y));
        db.execSql(QStringLiteral("CREATE TABLE %1 (ID INTEGER, Romname NVARCHAR(255), Space MONEY, CRC VARCHAR(8), "
                                  "MD5 VARCHAR(32), SHA1 VARCHAR(40), Type VARCHAR(1), Setname BIGINT, Setnamemaster BIGINT, "
                                  "Have BOOLEAN, Merge BOOLEAN, Dupe BOOLEAN)")
                       .arg(z));
        db.execSql(QStringLiteral("CREATE TABLE %1 (ID INTEGER PRIMARY KEY AUTOINCREMENT, Description NVARCHAR(255), "
                                  "Publisher NVARCHAR(255), Savetype NVARCHAR(255), Relnum VARCHAR(6), Comment NVARCHAR(255), "
                                  "Language NVARCHAR(255), Location NVARCHAR(255), Sourcerom NVARCHAR(255), Langnum NVARCHAR(255), "
                                  "Locationnum INTEGER, Setid INTEGER)")
                       .arg(o));
        db.execSql(QStringLiteral("INSERT INTO %1 VALUES (1, 'Alpha Quest (Europe)', '500')").arg(y));
        db.execSql(QStringLiteral("INSERT INTO %1 VALUES (1, '500.gba', 1024, 'ABCDEF01', '500', 'ABCDEF01-12345678', '0', "
                                  "1, 1, 0, 0, 0)")
                       .arg(z));
        db.execSql(QStringLiteral("INSERT INTO %1 (Description, Publisher, Savetype, Comment, Language, Location, Sourcerom, "
                                  "Locationnum, Setid) VALUES ('Alpha Quest (Europe)', 'N', 'SRAM', '', 'En', 'Europe', '', 5, 1)")
                       .arg(o));
    }
    // Writes the picture for number 500 as, for "blue", dir/blue/1-500/500a.png and returns
    // dir/blue/ with its closing slash, the form in which the tests expect a folder to be stored
    // and shown.
    QString Folder(const char *name, QColor colour)
    {
        const QString folder = dir + QLatin1Char('/') + QLatin1String(name) + QLatin1Char('/');
        pelagor::test::WriteFile(folder + QStringLiteral("1-500/500a.png"), PngBytes(colour));
        return folder;
    }
    QColor ShownColour() { return SetImages()->Image321->Image().pixelColor(1, 1); }

    QTimer guard;
};

TEST_F(OfflineListWindow, ChosenImagesFolderReachesTheOpenTabOfItsProfileOnly)
{
    AddOfflineProfile(91);
    const QString blue = Folder("blue", Qt::blue), red = Folder("red", Qt::red), green = Folder("green", Qt::green);
    // The folder must be on record before the tab opens, so that blue is the picture the later
    // change starts from.
    Db().execSql(QStringLiteral("INSERT INTO Directories (Path, Profile, Type, Compression) VALUES (:p, 91, 'I', 0)"),
                 {{QStringLiteral("p"), blue}});
    TProfileTab *tab = Open(91, QStringLiteral("Handheld"));
    ASSERT_NE(tab, nullptr);
    SelectTreeNode(tab->SetModel->index(0, 0), tab->VirtualStringTree1);
    ASSERT_EQ(ShownColour(), QColor(Qt::blue));

    TFofflineupdate updater(window);
    updater.SetProfile(QStringLiteral("91"));
    updater.show();
    EXPECT_EQ(updater.Edit1->text(), blue);
    // The hook stands in for the folder dialog. It answers without the closing slash, while the
    // checks below expect the slash in the edit, the database and the image window.
    ChooseImagesFolderHook = [&](const QString &, const QString &) { return red.chopped(1); };
    updater.findChild<QToolButton *>(QStringLiteral("SpeedButton1"))->click();
    EXPECT_EQ(updater.Edit1->text(), red);
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT Path FROM Directories WHERE Profile = 91 AND Type = 'I'")).toString(), red);
    EXPECT_EQ(SetImages()->Edit3->text(), red);
    // No node is selected again here: the new colour shows that the choice itself reloaded the
    // picture.
    EXPECT_EQ(ShownColour(), QColor(Qt::red));

    // With another profile's tab in front, only the updater's profile changes.
    AddProfile(92, 1, QStringLiteral("Plain"));
    Open(92, QStringLiteral("Plain"));
    // Taken after the second tab has opened, so that only the click below could change it.
    const QString shownFolder = CurrentImagesFolder;
    ChooseImagesFolderHook = [&](const QString &, const QString &) { return green; };
    updater.findChild<QToolButton *>(QStringLiteral("SpeedButton1"))->click();
    EXPECT_EQ(updater.Edit1->text(), green);
    EXPECT_EQ(CurrentImagesFolder, shownFolder);
    // Two choices have been made by now, and a count of one shows that the row was replaced, not
    // joined by another.
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT COUNT(*) FROM Directories WHERE Profile = 91 AND Type = 'I'")).toInt(), 1);
    updater.close();
}

TEST_F(OfflineListWindow, LogWindowComesBackAsTheLastOpeningLeftIt)
{
    AddOfflineProfile(91);
    window->FirstShowMarker = 1; // the database of the test stays; no start-up questions
    window->show();
    // Each call builds a new updater, so what one opening hands to the next must live outside it.
    // Both states are read before the optional click, and so show what the previous opening left.
    auto openAndClose = [&](bool toggle, bool &shownAtOpen, bool &downAtOpen) {
        TFofflineupdate updater(window);
        updater.SetProfile(QStringLiteral("91"));
        updater.show();
        QTest::qWait(20); // the log follows its owner one turn of the event loop later
        shownAtOpen = Flog->isVisible();
        downAtOpen = updater.SpeedButton3->isChecked();
        if (toggle)
            updater.SpeedButton3->click();
        updater.close();
        EXPECT_FALSE(Flog->isVisible()) << "the log goes with the window";
    };
    Flog->SetTag(0);
    // Both start as true so that the first two EXPECT_FALSE checks can't pass on untouched values.
    bool shown = true, down = true;
    openAndClose(true, shown, down); // opened with the log put away: shows it, then closes
    EXPECT_FALSE(shown);
    EXPECT_FALSE(down);
    // Closing hid the log, yet the tag stays 1. Over the four openings it goes from 0 to 1, stays
    // 1, returns to 0 and stays 0.
    EXPECT_EQ(Flog->Tag(), 1);
    openAndClose(false, shown, down); // the log is back; left as it is
    EXPECT_TRUE(shown);
    EXPECT_TRUE(down);
    openAndClose(true, shown, down); // back again; put away this time
    EXPECT_TRUE(shown);
    EXPECT_TRUE(down);
    EXPECT_EQ(Flog->Tag(), 0);
    // The last opening proves that putting the log away is remembered just as showing it was.
    openAndClose(false, shown, down);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(down);
}

} // namespace
