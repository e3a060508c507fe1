// Apply of the settings window: every control back into its setting, with the effects that
// must be seen at once, in a fixed order.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSlider>

#include "app/Guarded.h"
#include "app/LangTexts.h"
#include "app/QtTranslations.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/Usettings.h"
#include "app/WindowServices.h"

namespace {

// The number in a field; false when the text is not a whole number.
bool FieldNumber(const QLineEdit *field, int &value)
{
    // A text that is empty or not a whole number leaves the caller's value as it was, so a setting
    // passed in directly keeps its old number.
    bool ok = false;
    const int number = field->text().trimmed().toInt(&ok);
    if (ok)
        value = number;
    return ok;
}

// With no row chosen the conversion is never tried and ok stays false, so both that case and a row
// whose text is not a number give 3.
int SlotsOf(const QComboBox *box)
{
    bool ok = false;
    const int number = box->currentIndex() >= 0 ? box->currentText().toInt(&ok) : 0;
    return ok ? number : 3;
}

// Unlike FieldNumber, a text that is not a whole number does not keep the old setting: an emptied
// field gives 0.
int SpeedOf(const QLineEdit *field)
{
    bool ok = false;
    const int number = field->text().trimmed().toInt(&ok);
    return ok ? number : 0;
}

// Packs format and level into one number, the form CompressionItemOfCode takes apart again: row 2
// with the slider at 5 gives 25. With no row chosen the index is -1, which is raised to 0 so that
// the code cannot turn negative.
int CodeOf(const QComboBox *box, const QSlider *slider)
{
    return std::max(box->currentIndex(), 0) * 10 + slider->value();
}

// The lists whose grid lines and sort-column colour the settings change.
QList<QAbstractItemView *> ListsOf(QWidget *window, const QStringList &names)
{
    // A missing window gives an empty list and a name without a view is skipped, so callers can
    // loop over the result without checking whether the window exists yet.
    QList<QAbstractItemView *> lists;
    if (!window)
        return lists;
    for (const QString &name : names) {
        if (auto *view = window->findChild<QAbstractItemView *>(name))
            lists << view;
    }
    return lists;
}

QWidget *CommunityWindow()
{
    return CallHook(MainHooks.CommunityWindow);
}

// The order matters: the grid-line step drops the first name by position, while the repaint step
// uses them all.
const QStringList communityLists = {QStringLiteral("VirtualStringTree1"), QStringLiteral("VirtualStringTree2"),
                                    QStringLiteral("VirtualStringTree3"), QStringLiteral("VirtualStringTree4"),
                                    QStringLiteral("VirtualStringTree5")};

} // namespace

// Compares the nickname and port the running connection reports with Username and Port, so it must
// run after those two have been taken from the fields. The result is empty when the server is not
// listening or nothing differs; otherwise it joins the captions of the differing fields, read from
// this window's own labels in its present language.
QString TFsettings::CommunityNotice()
{
    QStringList notice;
    if (!CallHook(MainHooks.CommunityServerListening))
        return QString();
    auto labelText = [this](const char *name) {
        auto *label = findChild<QLabel *>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    };
    if (CallHook(MainHooks.CommunityNickname) != Username)
        notice << labelText("Label526");
    if (CallHook(MainHooks.CommunityServerPort) != Port)
        notice << labelText("Label539");
    return notice.join(QStringLiteral(" - "));
}

// Entries have the form "number|flag", and a row's stored value is one more than its number: a
// ticked row holding 5 turns the entry "4|0" into "4|1". Only the first entry with that number is
// rewritten, and a row without an entry adds none.
void TFsettings::ApplyDatGroups()
{
    for (int i = 0; i < ListView1->count(); ++i) {
        const QListWidgetItem *row = ListView1->item(i);
        const QString number = QString::number(row->data(Qt::UserRole).toInt() - 1);
        for (QString &entry : DatGroupSelection) {
            if (entry.section(QLatin1Char('|'), 0, 0) == number) {
                entry = number + (row->checkState() == Qt::Checked ? QStringLiteral("|1") : QStringLiteral("|0"));
                break;
            }
        }
    }
}

void TFsettings::BitBtn2Click()
{
    // 1. What the later steps compare with.
    const int oldLang = Lang;
    // Taken before the check boxes are copied back, since step 11 needs the earlier value to see a
    // change.
    const bool oldColorsort = Colorsortcolumns;

    // 2. The language, at once everywhere.
    if (TntComboBox1->currentIndex() >= 0)
        Lang = TntComboBox1->currentData().toInt();
    if (Lang != oldLang) {
        ApplyQtTranslations(Lang);
        FillLanguageList();
        filling = false;
        traductfsettings();
        update();
        if (Fmain) {
            Fmain->TranslateMainForm();
            Guarded([] { Fmain->TranslateListColumns(); });
        }
        Guarded([] { CallHook(MainHooks.ShowStartPagesAgain); });
    }

    // 3.-5. Folders, compression, split mode and the check boxes.
    Defbackuppath = Edit1->text();
    Deftempdir = Edit5->text();
    Defromscomp = CodeOf(TntComboBox2, TrackBar1);
    Defsamplescomp = CodeOf(TntComboBox3, TrackBar2);
    Defchdscomp = CodeOf(TntComboBox4, TrackBar3);
    // No chosen row gives -1, stored as 0.
    Deffilemode = std::max(ComboBox1->currentIndex(), 0);
    OwnWB = CheckBox5->isChecked();
    Solidcomp = CheckBox6->isChecked();
    Multicpu = CheckBox7->isChecked();
    UseRAR5 = CheckBox3->isChecked();
    DefMD5 = CheckBox15->isChecked();
    DefSHA1 = CheckBox16->isChecked();
    DefTz = CheckBox17->isChecked();
    DefT7z = CheckBox18->isChecked();
    Preventoff = CheckBox9->isChecked();
    Colorsortcolumns = TntCheckBox1->isChecked();

    // 6. Nickname and port.
    Username = Edit6->text().trimmed();
    // Runs between storing the trimmed name and writing Username back into its field, so the field
    // ends up showing the name as it stands after this check.
    if (Fmain)
        Fmain->CheckUsername();
    FieldNumber(Edit10, Port);
    // 10001 is the fallback handed over for a port that is not accepted. An unreadable field has
    // left the previous port in place, and that one is checked here.
    Port = ValidPortOr(Port, 10001);
    Edit6->setText(Username);

    // 7. What the community connection would only take after reconnecting.
    QString notice;
    // Worked out here, once the new nickname and port are stored, but shown only in the last step.
    Guarded([this, &notice] { notice = CommunityNotice(); });

    // 8. Community transfers.
    Downloadsfolder = Edit9->text();
    Firewall = CheckBox13->isChecked();
    Agressive = CheckBox14->isChecked();
    Upslots = SlotsOf(ComboBox3);
    Downslots = SlotsOf(Combobox4);
    Upspeed = SpeedOf(Edit7);
    Downspeed = SpeedOf(Edit8);
    Startupconnect = CheckBox12->isChecked();
    Defprofileshare = CheckBox11->isChecked();

    // 9. Log size and download time-out.
    FieldNumber(Edit2, Maxloglines);
    // An out-of-range size is not moved to the nearest limit: 50 and 20000 both become 500.
    if (Maxloglines < 100 || Maxloglines > 9999)
        Maxloglines = 500;
    int seconds = 0;
    // The field holds seconds and the setting milliseconds, so 30 is stored as 30000; an
    // unreadable text keeps the old time-out.
    if (FieldNumber(Edit4, seconds))
        Timeout = seconds * 1000;

    // 10. Grid lines, at once.
    Gridlines = CheckBox1->isChecked();
    QList<QAbstractItemView *> lists = ListsOf(Fmain, {QStringLiteral("VirtualStringTree2"), QStringLiteral("VirtualStringTree4")});
    // Starts at the second name: VirtualStringTree1 gets no grid-line change, though step 16
    // repaints it.
    const QList<QAbstractItemView *> community = ListsOf(CommunityWindow(), communityLists.mid(1));
    for (QAbstractItemView *view : lists + community)
        TFmain::SetGridLines(view, Gridlines);

    // 11. The sorted column's colour: the lists read the setting when they paint.
    if (Colorsortcolumns != oldColorsort) {
        const auto all = Fmain ? Fmain->findChildren<QAbstractItemView *>() : QList<QAbstractItemView *>();
        // An item view draws its rows on its viewport, so the update has to be asked of that and
        // not of the view itself.
        for (QAbstractItemView *view : all)
            view->viewport()->update();
    }

    // 12. Pictures.
    if (Fmain) {
        Guarded([] { Fmain->MakeNotAvailableImage(); });
        Guarded([] { Fmain->ShowSetImages(); });
    }

    // 13. Sizes, update check, tray icon.
    Showasbytes = CheckBox2->isChecked();
    // A disabled box is no choice of the user's, so the stored setting is kept.
    if (CheckBox4->isEnabled())
        Searchupdates = CheckBox4->isChecked();
    if (CheckBox10->isEnabled())
        Trayicon = CheckBox10->isChecked();
    if (Fmain)
        Fmain->SetTrayIconVisible(CheckBox10->isChecked(), QString());

    // 14. The naming mask.
    Offlinelistfile = MainHooks.ValidateRomNamingMask ? MainHooks.ValidateRomNamingMask(Edit3->text()) : Edit3->text();

    // 15. Priority.
    if (Fmain) {
        // Row 0 is high and row 2 low; anything else, including no chosen row, counts as normal.
        switch (ComboBox2->currentIndex()) {
        case 0:
            Fmain->High1Click();
            break;
        case 2:
            Fmain->Low1Click();
            break;
        default:
            Fmain->Normal1Click();
            break;
        }
        // A priority the system refused is not shown as chosen.
        ComboBox2->setCurrentIndex(Fmain->High1 && Fmain->High1->isChecked() ? 0
                                   : Fmain->Low1 && Fmain->Low1->isChecked() ? 2
                                                                              : 1);
    }

    // 16.-18. Repaint the lists, refresh the current profile tab and the builder.
    if (Fmain) {
        // Comes after the settings above have been stored, so the rows are painted with the new
        // values.
        for (QAbstractItemView *view : Fmain->findChildren<QAbstractItemView *>())
            view->viewport()->update();
        for (QAbstractItemView *view : ListsOf(CommunityWindow(), communityLists))
            view->viewport()->update();
        Guarded([] { Fmain->RefreshProfileTab(false, false, Fmain->GetCurrentProfileId(), true, true); });
        Fmain->UpdateBuilderCounters();
        Fmain->UpdateBuilderSelectedPanel();
    }
    ApplyPreventSleep();

    // 19. DAT groups.
    ApplyDatGroups();

    // 20. Browser tab and community window.
    if (Fmain)
        Guarded([] { Fmain->UpdateBrowserTabState(Fmain->ActiveBrowser()); });
    // Called on every Apply, not only after a change of language.
    Guarded([] { CallHook(MainHooks.ServerApplyLanguage); });

    // 21. Changes the community connection only takes after reconnecting.
    if (!notice.isEmpty()) {
        // Captions may end in a colon, which would read badly once they are joined by dashes.
        notice.remove(QLatin1Char(':'));
        ShowWarningMessage(GetLangText(615) + QStringLiteral("\r\n\r\n") + notice);
    }
}
