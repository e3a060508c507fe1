// The browser page's address box: completion from the history as the user types, and the
// favourites button.
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QStringListModel>
#include <QTabWidget>

#include "app/Umain.h"
#include "online/BrowserPage.h"
#include "online/BrowserView.h"
#include "online/Ufavorites.h"
#include "online/UrlsDatabase.h"

namespace {

// The completer is made on first use and found again by its object name, so repeated calls for one
// box share it; the box owns both the completer and its list model.
QCompleter *AddressCompleter(QComboBox *box)
{
    auto *completer = box->findChild<QCompleter *>(QStringLiteral("AddressCompleter"));
    if (completer)
        return completer;
    completer = new QCompleter(new QStringListModel(box), box);
    completer->setObjectName(QStringLiteral("AddressCompleter"));
    // The model already holds just the matches that CompleteAddress gave, so the list is shown
    // whole instead of being filtered a second time.
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setWidget(box->lineEdit()); // keys typed while the list is open still go to the box
    QObject::connect(completer, qOverload<const QString &>(&QCompleter::activated), box, [box](const QString &text) {
        if (auto *page = qobject_cast<TBrowserPage *>(box->parentWidget())) {
            box->setEditText(text);
            page->ComboBox3Select();
        }
    });
    return completer;
}

QStringListModel *CompletionList(QComboBox *box)
{
    return static_cast<QStringListModel *>(AddressCompleter(box)->model());
}

} // namespace

// Runs on textEdited, which text set by code does not emit, so filling in a suggestion below does
// not start another completion. skipCompletion is used up by one edit.
void TBrowserPage::ComboBox3Change(const QString &text)
{
    if (skipCompletion) {
        skipCompletion = false;
        return;
    }
    if (text.isEmpty())
        return;
    QLineEdit *edit = ComboBox3->lineEdit();
    const int caret = edit->cursorPosition();
    QCompleter *completer = AddressCompleter(ComboBox3);
    QStringListModel *list = CompletionList(ComboBox3);
    // A longer text cannot match where a shorter one did not.
    if (caret == text.size() && text.size() > 1 && list->rowCount() == 0)
        return;
    list->setStringList({});
    QStringList items;
    if (AbsDatabase *db = OpenedUrlsDatabase()) {
        // A failing history query counts as no match: typing goes on and the list is closed.
        try {
            items = CompleteAddress(*db, text);
        } catch (...) {
        }
    }
    if (items.isEmpty()) {
        edit->setCursorPosition(caret);
        completer->popup()->hide();
        return;
    }
    list->setStringList(items);
    if (!completer->popup()->isVisible())
        completer->complete();
    completer->popup()->setCurrentIndex(QModelIndex());
    // The rest of the first match is filled in and selected, so the next key overwrites it: "exa"
    // with the match "example.com" selects 8 characters from position 3.
    edit->setText(items.first());
    edit->setSelection(int(text.size()), int(items.first().size() - text.size()));
}

void TBrowserPage::ComboBox3Select()
{
    skipCompletion = true;
}

// Called before the key changes the text, so the flag set for Backspace is seen by the edit it
// causes; otherwise the tail just deleted would be filled in again.
void TBrowserPage::ComboBox3KeyDown(int key)
{
    if (key == Qt::Key_Backspace && !ComboBox3->currentText().isEmpty()) {
        skipCompletion = true;
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        AddressCompleter(ComboBox3)->popup()->hide();
        ComboBox3->lineEdit()->selectAll();
        SpeedButton53Click();
    }
}

void TBrowserPage::SpeedButton66Click()
{
    TTabSheetEx *tab = ActiveTab();
    TBrowserView *browser = ActiveBrowser();
    if (!tab || !browser || !OpenUrlsDatabase())
        return;
    const int index = PageControl3->indexOf(tab);
    QIcon icon = tab->busy || tab->icon.isNull() ? pagePicture : tab->icon;
    // The tool tip holds the full page title, while the text on the tab is shortened.
    ShowFavouritesWindow(PageControl3->tabToolTip(index), browser->Address(), icon);
}
