#pragma once
// The two preview pictures of the selected set of an OfflineList tab, in the right-hand bar of the
// Scanner page: picture "a" above picture "b", or the "NOT AVAILABLE" placeholder. The pictures
// are PNG files in the profile's images folder, grouped by 500 in subfolders ("1-500",
// "501-1000", ...) and named by the set's image number only.
#include <QImage>
#include <QObject>
#include <QWidget>
#include <functional>

class QLineEdit;
class QToolButton;
class TScannerPage;
class TProfileTab;

// A picture file of this size or more is not loaded.
constexpr qint64 SetImageSizeLimit = 5000000;

// "1-500/500a.png" for image 500 and which 'a'; subfolders group the numbers by 500.
QString SetImageRelativePath(qint64 imageNumber, QChar which);
// The picture in the file, or a null image when it is missing, not smaller than the size limit,
// or cannot be decoded as PNG within Qt's allocation limit (a small file may declare a picture
// far too large to hold).
QImage LoadSetImageFile(const QString &path);

// The shared placeholder picture ("NOT AVAILABLE" in the current language).
void MakeNotAvailableImage();
QImage NotAvailableImage();

// The images folder the pictures are read from (the active tab's, with its trailing "/").
extern QString CurrentImagesFolder;

// Where a picture of that size is drawn in the area: as large as fits with its aspect ratio
// kept, in the middle (up or down as the area asks); empty for an empty picture or area.
QRect FittedImageRect(const QSize &image, const QRect &area);

// A picture view that scales the picture to fit the view, keeping its aspect ratio (linear
// resampling); the rest of the view is white.
class TImageView : public QWidget
{
    Q_OBJECT
public:
    explicit TImageView(QWidget *parent = nullptr);
    void SetImage(const QImage &image);
    const QImage &Image() const { return image; }
    // Whether it shows the placeholder.
    bool ShowsPlaceholder() const { return placeholder; }
    void ShowPlaceholder();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage image;
    bool placeholder = true;
};

// The images part of the right-hand bar: the images-folder edit and its chooser, the two views,
// and the "Show images" toggle in the bar's button column.
class TSetImages : public QObject
{
    Q_OBJECT
public:
    explicit TSetImages(TScannerPage *page);

    // Shows the two pictures of the set the active tab's ROM list shows, or the placeholder.
    void ShowSetImages();
    // Folder dialog for a profile's images folder; profileId empty = the active tab's profile.
    void ChooseImagesFolder(QLineEdit *edit, const QString &profileId = QString());
    void SpeedButton32Click() { ChooseImagesFolder(Edit3); }
    void SpeedButton33Click();
    // The fill's part: the buttons and the bar's width by the tab's kind and its IMG flag, the
    // images folder of the active tab, the pictures.
    void FillSideBar(TProfileTab *tab, bool offlineTab, bool offlineProfile, bool showImages);
    void Translate();

    QWidget *Panel54 = nullptr, *Panel58 = nullptr;
    QLineEdit *Edit3 = nullptr;
    QToolButton *SpeedButton32 = nullptr, *SpeedButton33 = nullptr;
    TImageView *Image321 = nullptr, *Image322 = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Panel58Resize();
    void SetBarWide(bool wide);

    TScannerPage *page;
};

// The Scanner page's images part (none before the page exists).
TSetImages *SetImages();

// Replaces the images-folder dialog in tests: (caption, start folder) -> chosen folder or "".
extern std::function<QString(const QString &caption, const QString &start)> ChooseImagesFolderHook;
