#pragma once
// The favourites window: the page to add (title, address, picture) and the list of favourite
// pages, which can be opened in new browser tabs or deleted.
#include <QDialog>
#include <QIcon>
#include <QList>

#include "online/UrlsDatabase.h"

class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QToolButton;
class QTreeWidget;

class TFfavorites : public QDialog
{
    Q_OBJECT
public:
    explicit TFfavorites(QWidget *owner = nullptr);
    ~TFfavorites() override;

    void LoadFavorites();
    void SpeedButton1Click(); // adds or updates the page of Edit1 / Edit2
    void Open1Click();
    void Delete1Click();
    void PopupMenu1Popup();
    // The picture of the page to add, 16 x 16.
    void SetPagePicture(const QIcon &icon);

    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr, *Label5 = nullptr;
    QLabel *Image322 = nullptr;
    QLineEdit *Edit1 = nullptr, *Edit2 = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    QTreeWidget *VirtualStringTree2 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *Open1 = nullptr, *Delete1 = nullptr, *selectall1 = nullptr, *invertselection1 = nullptr;
    QPushButton *BitBtn1 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void SelectRow(int row);
    void HeaderClick(int column);

    QList<TFavourite> rows;
    int sortColumn = 0;
    bool sortDescending = false;
};

// The favourites button: the window for the page with that title, address and picture, shown
// modally over the main window while the browser database is open.
void ShowFavouritesWindow(const QString &title, const QString &address, const QIcon &icon);
