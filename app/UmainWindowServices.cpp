// The main window's services to every other window: the open-form list, label shadows, progress
// labels, the busy state, the focus memory of the main pages, the error list.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTreeView>

#include "app/MainHooks.h"
#include "app/LangTexts.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/Umain.h"
#include "app/Unminimise.h"
#include "app/WindowServices.h"
#include "platform/KeepAwake.h"

namespace {

// Gives the other windows the shared services of the main window, with TFmain holding the state
// between calls. Windows report their showing and closing here, and the resulting list of open
// names drives the tray mode and the deferred stay-on-top state. Labels get shadows and progress
// bars get text overlays through small event filters that follow later moves and resizes. The
// focus functions work as a pair: one stores a number on the current tab sheet, the other turns it
// back into a control.
const QColor progressGreen(0, 128, 0);

void MakeProgressBarsGreen(QWidget *form)
{
    const auto bars = form->findChildren<QProgressBar *>();
    for (QProgressBar *bar : bars) {
        QPalette palette = bar->palette();
        palette.setColor(QPalette::Highlight, progressGreen);
        bar->setPalette(palette);
    }
}

// Keeps a percentage label covering its progress bar when the bar is resized.
class ProgressLabelFollower : public QObject
{
public:
    // The label owns the follower, so it goes when the label does, and Qt then drops the filter
    // from the bar.
    ProgressLabelFollower(QLabel *label, QProgressBar *bar) : QObject(label), label(label)
    {
        bar->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            label->setGeometry(static_cast<QWidget *>(watched)->rect());
        return false;
    }

private:
    QLabel *label;
};

// The page control's tab sheets remember the focused control as a small number (property "tag").
int SheetTag(QWidget *sheet)
{
    // A sheet whose property was never set reads as 0, which stands for the first control of its
    // page.
    return sheet ? sheet->property("tag").toInt() : 0;
}

void SetSheetTag(QWidget *sheet, int value)
{
    if (sheet)
        sheet->setProperty("tag", value);
}

// The active profile tab's clone of a template control ("CLONE_" + name + "_" + profile ID).
QWidget *ActiveTabClone(const QString &templateName)
{
    if (!Fmain)
        return nullptr;
    const QString id = Fmain->GetCurrentProfileId();
    if (id.isEmpty())
        return nullptr;
    // For example, template Edit1 and profile ID 7 give CLONE_Edit1_7.
    return Fmain->findChild<QWidget *>(QStringLiteral("CLONE_") + templateName + QLatin1Char('_') + id);
}

QWidget *Named(const char *name)
{
    return Fmain ? Fmain->findChild<QWidget *>(QString::fromLatin1(name)) : nullptr;
}

bool HasFocus(QWidget *w)
{
    // The ancestor test covers composite controls, where a child widget such as an open cell
    // editor holds the real focus.
    return w && (w->hasFocus() || (QApplication::focusWidget() && w->isAncestorOf(QApplication::focusWidget())));
}

} // namespace

void TFmain::RegisterFormShown(QWidget *form, bool shown)
{
    // Tag 2 marks a switch to or from the tray in progress. CoolTrayIcon1DblClick is walking
    // openForms then, so reports from the windows it shows or hides must not change the list.
    if (!form || TrayTag == 2)
        return;
    if (shown) {
        const QString name = form->objectName();
        if (openFormsCreated && !openForms.contains(name))
            openForms.append(name);
        // A topmost main window would cover the window just opened, so the flag is dropped while
        // the menu item stays checked. Tag 1 on that item makes ApplyDeferredTopState call
        // StayOnTop again once no secondary window is open.
        if (Stayontop1 && Stayontop1->isChecked() && (windowFlags() & Qt::WindowStaysOnTopHint)) {
            // Changing a window flag hides the widget in Qt, so its visibility is read first and
            // the window shown again only if it was visible.
            const bool wasVisible = isVisible();
            setWindowFlag(Qt::WindowStaysOnTopHint, false);
            setAttribute(Qt::WA_ShowWithoutActivating, true);
            if (wasVisible)
                show();
            setAttribute(Qt::WA_ShowWithoutActivating, false);
            Stayontop1->setProperty("tag", 1);
        }
        if (QWidget *log = FindForm(QStringLiteral("Flog")))
            log->setEnabled(true);
        if (QWidget *server = FindForm(QStringLiteral("Fserver")))
            server->setEnabled(true);
        // A window opened while the program sits in the tray is hidden at once and announced by a
        // balloon. Its name is already in openForms, so leaving the tray shows it and sets its
        // opacity back to 1.
        if (TrayTag == 1) {
            form->setWindowOpacity(0.0);
            form->hide();
            QString balloon = form->property("trayBalloonText").toString();
            int icon = form->property("trayBalloonIcon").toInt();
            // The import dialogs wait for an answer: their balloon names the DAT they ask about.
            const QString name = form->objectName();
            if (name == QLatin1String("Fnewdat") || name == QLatin1String("Fupdatedat")) {
                if (auto *file = form->findChild<QLineEdit *>(QStringLiteral("Edit2")))
                    balloon = file->text();
                if (balloon.isEmpty())
                    balloon = GetLangText(500);
                // ShowTrayBalloon maps 1 to the information icon.
                icon = 1;
            }
            if (!balloon.isEmpty())
                ShowTrayBalloon(form->windowTitle(), balloon, 0, icon);
        } else {
            form->setWindowOpacity(1.0);
        }
        MakeProgressBarsGreen(form);
    } else {
        openForms.removeAll(form->objectName());
    }
    FlashAppButton();
}

namespace {

void PlaceLabelShadow(QLabel *label, QLabel *shadow)
{
    // A label at (10, 20) puts its shadow at (9, 21).
    shadow->setGeometry(label->geometry().translated(-1, 1));
    // isHidden tells only whether the label itself was hidden. isVisible would also be false while
    // the parent window is not yet shown, and the shadow would then be hidden explicitly.
    shadow->setVisible(!label->isHidden());
    shadow->stackUnder(label);
}

// Keeps a label's shadow one pixel left of and below it wherever the label goes.
class LabelShadowFollower : public QObject
{
public:
    // The shadow is held by a guarded pointer because it may be destroyed before the label, which
    // owns this follower.
    LabelShadowFollower(QLabel *label, QLabel *shadow) : QObject(label), label(label), shadow(shadow)
    {
        label->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            if (shadow)
                PlaceLabelShadow(label, shadow);
            break;
        default:
            break;
        }
        return false;
    }

private:
    QLabel *label;
    QPointer<QLabel> shadow;
};

} // namespace

void TFmain::AddLabelShadow(QLabel *label, QWidget *form)
{
    if (!label || !form)
        return;
    const QString shadowName = QStringLiteral("CLONE_") + label->objectName() + QLatin1Char('_');
    // A repeated call for the same label looks for the existing shadow by name, such as
    // CLONE_Label1_ for Label1, and then only refreshes its text instead of making a second one.
    auto *shadow = form->findChild<QLabel *>(shadowName);
    // A filled background would paint over the shadow lying beneath the label.
    label->setAutoFillBackground(false);
    if (shadow) {
        shadow->setText(label->text());
    } else {
        shadow = qobject_cast<QLabel *>(CloneComponent(label, QString()));
        if (!shadow)
            return;
        QPalette palette = shadow->palette();
        palette.setColor(QPalette::WindowText, QColor(192, 192, 192));
        shadow->setPalette(palette);
    }
    PlaceLabelShadow(label, shadow);
    // Layouts place the label later (when its window is shown, or when its text changes the
    // window's size): the shadow follows it there.
    if (!label->property("shadowFollowed").toBool()) {
        // The mark keeps one follower per label, however often this method is called.
        label->setProperty("shadowFollowed", true);
        new LabelShadowFollower(label, shadow);
    }
}

void TFmain::AttachProgressLabel(QLabel *label, QProgressBar *bar)
{
    if (!label || !bar)
        return;
    // Inside the bar, the label's coordinates start at the bar's own corner, so bar->rect() covers
    // it exactly. Changing the parent also hides a widget, hence the show() further down.
    label->setParent(bar);
    label->setAutoFillBackground(false);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setGeometry(bar->rect());
    label->setAlignment(Qt::AlignCenter);
    bar->setTextVisible(false);
    new ProgressLabelFollower(label, bar);
    label->show();
    ResetProgressLabel(label);
}

void TFmain::ResetProgressLabel(QLabel *label)
{
    if (label)
        label->setText(UserPercentText(0.0));
}

void TFmain::SetBusy(bool on)
{
    // Taskbar progress has no counterpart here; only the keep-awake request remains.
    try {
        if (on) {
            if (Preventoff)
                SetKeepAwakeRequest(true, KeepAwakeReach::Job);
        } else {
            // Released whatever Preventoff says now, so a request taken before the setting was
            // switched off does not outlive the job.
            SetKeepAwakeRequest(false);
        }
    } catch (...) {
    }
    busyHeld = on;
}

void TFmain::SaveFocus()
{
    // While a secondary window is open the stored numbers stay as they are, so they still describe
    // the main window's focus from before it opened.
    if (!NoSecondaryWindowOpen() || !PageControl1)
        return;
    const int page = PageControl1->currentIndex();
    if (page < 0 || page > 3)
        return;
    QWidget *sheet = TabSheet[page];
    try {
        switch (page) {
        case 0:
            // The numbers are the positions in RestoreFocus's tables, so both methods must change
            // together. This page has no fallback: with the focus elsewhere the earlier number is
            // kept, while the other pages fall back to their selection box.
            if (HasFocus(Named("TreeView1")))
                SetSheetTag(sheet, 0);
            else if (HasFocus(Named("VirtualStringTree2")))
                SetSheetTag(sheet, 1);
            else if (HasFocus(Named("Edit4")))
                SetSheetTag(sheet, 2);
            break;
        case 1:
            // Without a current profile the clone lookups return null and count as unfocused,
            // leaving 5 for Edit5 or 4 for ComboBox1.
            if (HasFocus(ActiveTabClone(QStringLiteral("VirtualStringTree1"))))
                SetSheetTag(sheet, 0);
            else if (HasFocus(ActiveTabClone(QStringLiteral("Edit1"))))
                SetSheetTag(sheet, 1);
            else if (HasFocus(ActiveTabClone(QStringLiteral("Edit2"))))
                SetSheetTag(sheet, 2);
            else if (HasFocus(ActiveTabClone(QStringLiteral("VirtualStringTree3"))))
                SetSheetTag(sheet, 3);
            else if (HasFocus(Named("Edit5")))
                SetSheetTag(sheet, 5);
            else
                SetSheetTag(sheet, 4);
            break;
        case 2:
            if (HasFocus(Named("Edit6")))
                SetSheetTag(sheet, 1);
            else if (HasFocus(Named("VirtualStringTree4")))
                SetSheetTag(sheet, 2);
            else
                SetSheetTag(sheet, 0);
            break;
        case 3:
            if (HasFocus(Named("Edit8")))
                SetSheetTag(sheet, 1);
            else if (HasFocus(Named("Edit9")))
                SetSheetTag(sheet, 2);
            else
                SetSheetTag(sheet, 0);
            break;
        }
    } catch (...) {
        if (page == 1)
            SetSheetTag(sheet, 0);
    }
}

void TFmain::RestoreFocus()
{
    if (!NoSecondaryWindowOpen() || !PageControl1)
        return;
    const int page = PageControl1->currentIndex();
    if (page < 0 || page > 3)
        return;
    // Each page checks the number against its table's size before using it, so an unexpected value
    // leaves the focus where it is.
    const int number = SheetTag(TabSheet[page]);
    static const char *const page0[] = {"TreeView1", "VirtualStringTree2", "Edit4"};
    static const char *const page2[] = {"ComboBox2", "Edit6", "VirtualStringTree4"};
    static const char *const page3[] = {"ComboBox3", "Edit8", "Edit9"};
    try {
        switch (page) {
        case 0:
            if (number >= 0 && number < 3)
                FocusControl(Named(page0[number]));
            break;
        case 1: {
            static const char *const clones[] = {"VirtualStringTree1", "Edit1", "Edit2", "VirtualStringTree3"};
            // Numbers 0 to 3 name controls that exist once per profile tab and are looked up for
            // the active one. 4 and 5 are controls shared by the whole page.
            if (number >= 0 && number < 4)
                FocusControl(ActiveTabClone(QString::fromLatin1(clones[number])));
            else if (number == 4)
                FocusControl(Named("ComboBox1"));
            else if (number == 5 && !HasFocus(Named("Edit5")))
                FocusControl(Named("Edit5"));
            break;
        }
        case 2:
            if (number >= 0 && number < 3)
                FocusControl(Named(page2[number]));
            break;
        case 3:
            if (number >= 0 && number < 3)
                FocusControl(Named(page3[number]));
            break;
        }
    } catch (...) {
    }
    // An empty profile-tab page gives the focus to its selection box.
    try {
        // Without a profile ID a stored 0 to 3 finds no clone, so this step picks ComboBox1 unless
        // the user is already in Edit5.
        if (page == 1 && GetCurrentProfileId().isEmpty() && !HasFocus(Named("Edit5")))
            FocusControl(Named("ComboBox1"));
    } catch (...) {
    }
}

void TFmain::RestoreApplication()
{
    // In tray mode the window is hidden rather than minimised, and CoolTrayIcon1DblClick brings it
    // back together with the other open windows.
    if (TrayTag != 0)
        return;
    Unminimise(this);
}

void TFmain::AddErrorLine(const QString &line)
{
    // Holds 100 entries plus one closing text: the call that finds 100 adds text 333 instead of
    // its line, and from 101 on lines are dropped. Until FormShow clears the list, the database
    // path in slot 0 counts as an entry.
    if (ErrorList.size() < 100)
        ErrorList.append(line);
    else if (ErrorList.size() == 100)
        ErrorList.append(GetLangText(333));
}
