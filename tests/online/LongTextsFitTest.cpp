// The settings, emulators and community windows in every language: no label, button, tab or
// column header is cut short or reaches past its place, because a window whose usual size
// cannot hold the texts of the chosen language grows until its layout is satisfied. The case
// named "OnTheRealDisplay" runs on an X server (the display tests run it as an ordinary German
// user) and is skipped without one.
#include <QAbstractButton>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "app/Settings.h"
#include "app/Usettings.h"
#include "app/WindowServices.h"
#include "online/Userver.h"
#include "views/Uemulators.h"

namespace {

QString Describe(const QWidget *w)
{
    return w->metaObject()->className() + QStringLiteral(" ") + w->objectName();
}

// The control shows on the window: it and every parent up to the window are shown.
bool Shown(const QWidget *w, const QWidget *window)
{
    return w->isVisibleTo(window) && w->isVisible();
}

// Its whole rectangle lies inside each of its parents up to the window.
bool InsideItsPlace(const QWidget *w, const QWidget *window, QString *where)
{
    QRect r = w->rect();
    const QWidget *child = w;
    for (const QWidget *parent = w->parentWidget(); parent && child != window; parent = parent->parentWidget()) {
        r.translate(child->pos());
        if (!parent->rect().contains(r)) {
            *where = Describe(parent);
            return false;
        }
        child = parent;
    }
    return true;
}

// Every text the window shows now that is cut short or reaches past the control's place.
QStringList Misfits(QWidget *window)
{
    QStringList found;
    const auto note = [&](const QWidget *w, const QString &text, const QString &why) {
        found << Describe(w) + QStringLiteral(" \"") + text + QStringLiteral("\": ") + why;
    };
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!Shown(w, window) || w->window() != window)
            continue;
        QString text;
        int needed = 0;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            text = label->text();
            if (text.isEmpty())
                continue;
            if (label->wordWrap()) {
                if (label->heightForWidth(label->width()) > label->height())
                    note(w, text, QStringLiteral("%1 high, needs %2").arg(label->height()).arg(label->heightForWidth(label->width())));
            } else {
                needed = label->sizeHint().width();
            }
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            text = button->text();
            auto *tool = qobject_cast<QToolButton *>(w);
            if (text.isEmpty() || (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly))
                continue;
            needed = button->sizeHint().width();
        } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            text = edit->placeholderText();
            if (text.isEmpty() || !edit->text().isEmpty())
                continue;
            if (edit->fontMetrics().horizontalAdvance(text) > LineEditTextRoom(edit))
                note(w, text, QStringLiteral("hint cut short: room %1, needs %2")
                                  .arg(LineEditTextRoom(edit))
                                  .arg(edit->fontMetrics().horizontalAdvance(text)));
            continue;
        } else if (auto *bar = qobject_cast<QTabBar *>(w)) {
            if (bar->count() == 0)
                continue;
            QStringList tabs;
            for (int i = 0; i < bar->count(); ++i)
                tabs << bar->tabText(i);
            text = tabs.join(QLatin1Char('|'));
            if (bar->sizeHint().width() > bar->width())
                note(w, text, QStringLiteral("tabs need %1, the bar is %2 wide").arg(bar->sizeHint().width()).arg(bar->width()));
            for (int i = 0; i < bar->count(); ++i)
                if (bar->isTabVisible(i) && !bar->rect().contains(bar->tabRect(i)))
                    note(w, bar->tabText(i), QStringLiteral("tab outside the bar"));
        } else if (auto *list = qobject_cast<QListView *>(w); list && list->isWrapping() && list->model()) {
            // A list that runs in columns shows every row whole, none past its right edge.
            for (int i = 0; i < list->model()->rowCount(); ++i) {
                const QModelIndex index = list->model()->index(i, 0);
                if (!list->viewport()->rect().contains(list->visualRect(index)))
                    note(w, index.data().toString(), QStringLiteral("row outside the list"));
            }
            continue;
        } else if (auto *header = qobject_cast<QHeaderView *>(w)) {
            for (int i = 0; i < header->count(); ++i) {
                const QString title = header->model()->headerData(i, header->orientation()).toString();
                if (title.isEmpty() || header->isSectionHidden(i))
                    continue;
                if (header->sectionSize(i) < header->sectionSizeHint(i))
                    note(w, title, QStringLiteral("column %1 wide, its title needs %2")
                                       .arg(header->sectionSize(i))
                                       .arg(header->sectionSizeHint(i)));
            }
            continue;
        } else {
            continue;
        }
        if (needed > w->width())
            note(w, text, QStringLiteral("%1 wide, needs %2").arg(w->width()).arg(needed));
        QString where;
        if (!InsideItsPlace(w, window, &where))
            note(w, text, QStringLiteral("reaches past ") + where);
    }
    return found;
}

// The language for the rest of the case, and the one before it back at its end.
struct LanguageFor
{
    explicit LanguageFor(int language) { Lang = language; }
    ~LanguageFor() { Lang = saved; }
    int saved = Lang;
};

// Lets the layouts settle after a change of page or text.
void Settle(QWidget *window)
{
    QTest::qWait(30);
    if (window->layout())
        window->layout()->activate();
    QCoreApplication::processEvents();
}

// The window has grown to its layout's minimum size, as far as the screen lets it. A test screen
// smaller than the user's (the offscreen one is 800 x 600) is not held against the texts: the
// window is then given its layout's size here, as a larger screen would let it grow.
void ExpectGrownToItsLayout(QWidget *window)
{
    Settle(window);
    const QSize needed = window->layout()->totalMinimumSize();
    const QSize frame = window->frameGeometry().size() - window->size();
    const QSize room = window->screen()->availableGeometry().size() - frame;
    const QSize reachable = needed.boundedTo(room);
    EXPECT_GE(window->width(), reachable.width()) << Describe(window).toStdString();
    EXPECT_GE(window->height(), reachable.height()) << Describe(window).toStdString();
    if (window->width() < needed.width() || window->height() < needed.height()) {
        window->resize(window->size().expandedTo(needed));
        Settle(window);
    }
}

// What the settings window shows on each of its pages.
QStringList SettingsMisfits(TFsettings &window)
{
    QStringList found;
    for (int page = 0; page < window.PageControl1->count(); ++page) {
        window.TreeView1->setCurrentItem(window.TreeView1->topLevelItem(page));
        ExpectGrownToItsLayout(&window);
        for (const QString &misfit : Misfits(&window))
            found << QStringLiteral("page %1: ").arg(page) + misfit;
    }
    return found;
}

// What the emulators window shows, with each help line of its placeholder buttons.
QStringList EmulatorsMisfits(TFemulators &window)
{
    ExpectGrownToItsLayout(&window);
    QStringList found = Misfits(&window);
    for (int text : {288, 160, 11, 101}) {
        window.Panel3->setText(GetLangText(text));
        ExpectGrownToItsLayout(&window);
        found << Misfits(&window);
    }
    window.Panel3->clear();
    return found;
}

// What the community window shows on each of its pages.
QStringList CommunityMisfits(TFserver &window)
{
    QStringList found;
    for (int page = 0; page < 6; ++page) {
        window.PageControl1->setCurrentIndex(page);
        ExpectGrownToItsLayout(&window);
        for (const QString &misfit : Misfits(&window))
            found << QStringLiteral("page %1: ").arg(page) + misfit;
    }
    window.PageControl1->setCurrentIndex(0);
    return found;
}

// Shows a modal window as the program does and runs the check while it is up.
void WhileShownModally(QWidget *window, const std::function<void()> &check)
{
    bool checked = false;
    QTimer::singleShot(0, window, [&] {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        check();
        checked = true;
        window->close();
    });
    ShowFormOverOwner(window, true);
    EXPECT_TRUE(checked);
}

} // namespace

TEST(LongTexts, SettingsEmulatorsAndCommunityWindowsHoldTheirTextsInEveryLanguage)
{
    for (int language = 0; language <= LanguageCount(); ++language) {
        SCOPED_TRACE(LanguageName(language + 1).toStdString());
        LanguageFor chosen(language);
        {
            TFsettings settings;
            WhileShownModally(&settings, [&] {
                const QStringList misfits = SettingsMisfits(settings);
                EXPECT_TRUE(misfits.isEmpty()) << "settings window " << settings.width() << "x" << settings.height()
                                               << ":\n" << misfits.join(QLatin1Char('\n')).toStdString();
            });
        }
        {
            TFemulators emulators(1, QStringLiteral("Arcade"));
            WhileShownModally(&emulators, [&] {
                const QStringList misfits = EmulatorsMisfits(emulators);
                EXPECT_TRUE(misfits.isEmpty()) << "emulators window " << emulators.width() << "x"
                                               << emulators.height() << ":\n"
                                               << misfits.join(QLatin1Char('\n')).toStdString();
            });
        }
        {
            TFserver community;
            ShowFormOverOwner(&community, false);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&community));
            const QStringList misfits = CommunityMisfits(community);
            EXPECT_TRUE(misfits.isEmpty()) << "community window " << community.width() << "x" << community.height()
                                           << ":\n" << misfits.join(QLatin1Char('\n')).toStdString();
            EXPECT_GE(community.width(), 776);
            EXPECT_GE(community.height(), 458);
            community.close();
        }
    }
}

// As the user sees them on a real display, in the user's language (German in the display tests):
// the settings window's Updater page, the emulators window with a help line and the community
// window's Transfers page, each kept as a picture.
TEST(LongTexts, WindowsOnTheRealDisplay)
{
    const QString shots = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    if (shots.isEmpty() || QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "no screenshot folder or no X server";
    LanguageFor chosen(LanguageForLocale(QLocale::system()));
    const auto keep = [&](QWidget *window, const QString &name) {
        QTest::qWait(800);
        const QRect frame = window->frameGeometry();
        window->screen()
            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .save(shots + QLatin1Char('/') + name);
    };
    {
        TFsettings settings;
        WhileShownModally(&settings, [&] {
            const QStringList misfits = SettingsMisfits(settings);
            EXPECT_TRUE(misfits.isEmpty()) << misfits.join(QLatin1Char('\n')).toStdString();
            settings.TreeView1->setCurrentItem(settings.TreeView1->topLevelItem(2));
            keep(&settings, QStringLiteral("long-texts-settings-updater.png"));
        });
    }
    {
        TFemulators emulators(1, QStringLiteral("Arcade"));
        WhileShownModally(&emulators, [&] {
            const QStringList misfits = EmulatorsMisfits(emulators);
            EXPECT_TRUE(misfits.isEmpty()) << misfits.join(QLatin1Char('\n')).toStdString();
            emulators.Panel3->setText(GetLangText(288));
            keep(&emulators, QStringLiteral("long-texts-emulators.png"));
        });
    }
    {
        TFserver community;
        ShowFormOverOwner(&community, false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&community));
        const QStringList misfits = CommunityMisfits(community);
        EXPECT_TRUE(misfits.isEmpty()) << misfits.join(QLatin1Char('\n')).toStdString();
        community.PageControl1->setCurrentIndex(2);
        keep(&community, QStringLiteral("long-texts-community-transfers.png"));
        community.close();
    }
}
